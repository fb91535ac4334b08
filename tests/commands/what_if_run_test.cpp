/*
 * Runs the what-if engine through the run_engine command against stored schedules and checks both
 * the reply and what the database keeps. Requests are built as text: scenario_of makes the
 * scenario, what_if_request wraps it into the parameters, and testing::call sends it. A successful
 * call must leave one run whose parameters and result match the request and the reply to the
 * letter; a failed one must leave none. The two tests use different project ids, so stored_runs
 * gives each just its own runs.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/command_test_support.hpp"
#include "commands/engine_test_support.hpp"

namespace quorvelin::commands {
namespace {

using engine_test_support::small_schedule;
using engine_test_support::store;
using engine_test_support::stored_runs;
using nlohmann::json;

// A run_engine request for the what-if engine with `scenario` (JSON text) as its scenario.
std::string what_if_request(const std::string& project_id, const std::string& period_id,
                            const std::string& scenario) {
  // The scenario is joined in as raw text, because a nlohmann::json object would sort its keys.
  // The parameters field is itself a string, so dump() escapes the quotes and the engine receives
  // the text as written here.
  return json{{"engine_name", "what_if"},
              {"project_id", project_id},
              {"period_id", period_id},
              {"parameters", R"({"scenario":)" + scenario + "}"}}
      .dump();
}

// The modifications must be the text of a JSON array, since they are inserted unescaped. Compound
// is the default because Single demands exactly one modification, a rule the validation case below
// breaks on purpose.
std::string scenario_of(const std::string& modifications, const std::string& type = "Compound") {
  return R"({"name":"S","base_period_id":"elsewhere","scenario_type":")" + type +
         R"(","modifications":)" + modifications + "}";
}

TEST(WhatIfRun, RunEngineComputesTheRequestsPeriodAndStoresTheRun) {
  store(small_schedule("wi-p", "wi-per"));
  const std::string scenario = scenario_of(
      R"([{"id":"m1","modification_type":{"AdjustDuration":{"delta_hours":8}},)"
      R"("target":{"SingleActivity":{"activity_id":"A-wi-per"}},"description":"longer"}])");
  const auto answer = testing::call("run_engine", what_if_request("wi-p", "wi-per", scenario));
  ASSERT_TRUE(answer.resolved) << answer.json;

  const auto runs = stored_runs("wi-p");
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].engine_name, "what_if");
  EXPECT_EQ(runs[0].period_id, "wi-per");
  // Compared as text, so parameters stored reformatted or with reordered keys would fail here.
  EXPECT_EQ(runs[0].parameters, R"({"scenario":)" + scenario + "}");
  // The reply must carry the stored result byte for byte, between its neighbouring fields.
  EXPECT_NE(answer.json.find(R"(,"result":)" + runs[0].result + R"(,"duration_ms":)"),
            std::string::npos);

  const json result = json::parse(runs[0].result);
  // The scenario names another base period, yet the run belongs to wi-per: the request's period is
  // computed and the scenario's is merely echoed.
  EXPECT_EQ(result["scenario_definition"]["base_period_id"], "elsewhere");
  // The 8 hours added to activity A come out as a completion 1.0 day later.
  EXPECT_EQ(result["delta"]["summary"]["completion_date_delta_days"], 1.0);
  EXPECT_EQ(result["delta"]["summary"]["activities_directly_modified"], 1);
  EXPECT_EQ(result["warnings"], json::array());
  EXPECT_EQ(result["modified_cpm_result"]["cpm_output"]["scheduled_activities"].size(), 3u);
}

TEST(WhatIfRun, FailuresStoreNothing) {
  store(small_schedule("wi-fail", "wi-fail-per"));
  auto loop = small_schedule("wi-fail", "wi-fail-loop");
  // This link from the second activity back to the first closes a circle inside the stored
  // schedule, so its base calculation fails before a scenario matters.
  loop.relationships.push_back({"back-wi-fail-loop", "wi-fail-loop", loop.activities[1].id,
                                loop.activities[0].id, "FS", 0.0});
  store(loop, false);

  const std::string remove_a =
      R"([{"id":"m1","modification_type":"RemoveActivity",)"
      R"("target":{"SingleActivity":{"activity_id":"A-wi-fail-per"}},"description":"d"}])";
  // Each case breaks one thing. The overflow case names the same activity twice, so 1.7e308 is
  // added to itself, and 3.4e308 is beyond the largest double of about 1.8e308; it must be refused
  // as a bad parameter and not yield infinity.
  const struct {
    const char* name;
    std::string period_id;
    std::string parameters;
    std::string error;
  } cases[] = {
      {"no scenario key", "wi-fail-per", "{}", "ENGINE_INVALID_PARAMETERS"},
      {"unreadable scenario", "wi-fail-per",
       R"({"scenario":)" +
           scenario_of(R"([{"id":"m1","modification_type":"SetDuration",)"
                       R"("target":"Global","description":"d"}])") +
           "}",
       "ENGINE_INVALID_PARAMETERS"},
      {"validation", "wi-fail-per", R"({"scenario":)" + scenario_of("[]", "Single") + "}",
       R"(DATABASE_ERROR: What-if engine error: ValidationFailed([ValidationError { code: )"
       R"("WHATIF_SINGLE_MULTIPLE_MODS", message: "ScenarioType::Single requires exactly 1 )"
       R"(modification, got 0.", modification_id: None, context: {} }]))"},
      {"sum overflow", "wi-fail-per",
       R"({"scenario":)" +
           scenario_of(R"([{"id":"m1","modification_type":{"AdjustDuration":[1.7e308]},)"
                       R"("target":{"MultipleActivities":[["A-wi-fail-per","A-wi-fail-per"]]},)"
                       R"("description":"d"}])") +
           "}",
       "ENGINE_INVALID_PARAMETERS"},
      {"unknown period", "nowhere", R"({"scenario":)" + scenario_of(remove_a) + "}",
       "ENGINE_PERIOD_NOT_FOUND"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto request = json{
        {"engine_name", "what_if"},
        {"project_id", "wi-fail"},
        {"period_id", c.period_id},
        {"parameters",
         c.parameters}}.dump();
    EXPECT_EQ(testing::error_of(testing::call("run_engine", request)), c.error);
  }

  // Here the stored schedule is sound and the scenario itself adds the link from M back to A, so
  // the error comes from the what-if engine and not from the base calculation.
  const std::string cycle =
      R"([{"id":"m1","modification_type":{"AddRelationship":["M-wi-fail-per","A-wi-fail-per",)"
      R"("FS",0]},"target":"Global","description":"d"}])";
  EXPECT_TRUE(
      testing::error_of(testing::call("run_engine", what_if_request("wi-fail", "wi-fail-per",
                                                                    scenario_of(cycle))))
          .starts_with("DATABASE_ERROR: What-if engine error: CpmFailed { cpm_error: "
                       "CircularLogic(\"Circular logic detected: "));
  EXPECT_TRUE(
      testing::error_of(testing::call("run_engine", what_if_request("wi-fail", "wi-fail-loop",
                                                                    scenario_of("[]"))))
          .starts_with("DATABASE_ERROR: CPM engine error (base): CPM_CIRCULAR_LOGIC: "));
  // Checked once at the end, as all seven failing calls above use this project.
  EXPECT_TRUE(stored_runs("wi-fail").empty());
}

}  // namespace
}  // namespace quorvelin::commands
