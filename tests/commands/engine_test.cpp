/*
 * Tests the run_engine command from request text to stored row. Each test stores a small schedule
 * under project and period ids of its own, sends a request through the dispatcher, then compares
 * the answer with the rows in engine_runs. The distinct ids keep the tests apart in the shared
 * database. Together they cover the reply's exact text, the form of the result, how parameters are
 * stored and reused, and the requests and schedules that must leave no run behind.
 */
#include "commands/engine.hpp"

#include <regex>
#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/command_test_support.hpp"
#include "commands/engine_test_support.hpp"
#include "db/connection.hpp"
#include "db/engine_runs.hpp"
#include "db/period_import.hpp"

namespace quorvelin::commands {
namespace {

using engine_test_support::small_schedule;
using engine_test_support::store;
using engine_test_support::stored_runs;

using nlohmann::json;
using nlohmann::ordered_json;

testing::Answer invoke(const std::string& request) { return testing::call("run_engine", request); }

// Leaves out the parameters, which the command accepts as absent.
std::string request(const std::string& engine, const std::string& project_id,
                    const std::string& period_id) {
  return json{{"engine_name", engine}, {"project_id", project_id}, {"period_id", period_id}}.dump();
}

// Reads the stored row first and builds the expected reply from it, since ids, times and duration
// differ on each run.
TEST(RunEngine, ReplySplicesTheStoredRun) {
  store(small_schedule("reply-p", "reply-per"));
  const auto answer = invoke(request("critical_path", "reply-p", "reply-per"));
  ASSERT_TRUE(answer.resolved) << answer.json;

  const auto runs = stored_runs("reply-p");
  ASSERT_EQ(runs.size(), 1u);
  const auto& row = runs[0];
  EXPECT_EQ(row.period_id, "reply-per");
  EXPECT_EQ(row.engine_name, "critical_path");
  EXPECT_EQ(row.parameters, "{}");
  EXPECT_EQ(row.cost_period_id, std::nullopt);
  EXPECT_EQ(row.calendar_context, std::nullopt);
  EXPECT_GE(row.duration_ms, 0);
  // The fraction of a second is absent or has exactly 3, 6 or 9 digits, and the offset is written
  // as +00:00, not Z.
  EXPECT_TRUE(std::regex_match(
      row.executed_at,
      std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)")))
      << row.executed_at;

  const auto reply = ordered_json::parse(answer.json);
  const std::string request_id = reply.at("request_id");
  EXPECT_TRUE(std::regex_match(
      request_id,
      std::regex("req_[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  // Dropping the four characters of "req_" leaves the bare UUID, which must not be the run's own
  // id.
  EXPECT_NE(request_id.substr(4), row.id);
  // The whole text is compared, so key order, spacing and the stored result's bytes all count.
  // Comparing parsed values would miss a result that was written anew with other number forms.
  const std::string expected =
      R"({"request_id":")" + request_id + R"(","engine_run_id":")" + row.id +
      R"(","engine_name":"critical_path","project_id":"reply-p","period_id":"reply-per","result":)" +
      row.result + R"(,"duration_ms":)" + std::to_string(row.duration_ms) + R"(,"executed_at":")" +
      row.executed_at + R"("})";
  EXPECT_EQ(answer.json, expected);
}

TEST(RunEngine, CriticalPathResultForm) {
  store(small_schedule("form-p", "form-per"));
  const auto answer = invoke(request("critical_path", "form-p", "form-per"));
  ASSERT_TRUE(answer.resolved) << answer.json;
  const std::string text = stored_runs("form-p").at(0).result;

  // Members sorted by key at every level, in the text itself.
  const auto result = ordered_json::parse(text);
  // ordered_json keeps the keys as they stand in the text; plain json would sort them itself and
  // make this check pass for any order.
  std::vector<std::string> keys;
  for (const auto& [key, value] : result.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "cpm_output", "critical_path", "critical_path_activity_count",
                      "loe_activities", "near_critical_activities", "near_critical_threshold_hours",
                      "negative_float_count", "out_of_sequence_count", "statistics",
                      "summary_activities", "total_critical_path_duration_hours"}));
  EXPECT_TRUE(text.starts_with(R"({"cpm_output":{"project_finish_date":")")) << text;

  const auto& activities = result["cpm_output"]["scheduled_activities"];
  // The schedule has four activities: A, B, M and the level-of-effort row L.
  ASSERT_EQ(activities.size(), 3u) << "the level-of-effort row is left out";
  EXPECT_EQ(activities[0]["activity_id"], "A-form-per");
  EXPECT_EQ(activities[0]["calendar_id"], "cal-form-per");
  EXPECT_EQ(activities[1]["calendar_id"], "long-form-per");
  // Day hours run from midnight, so the data date Monday 08:00 ends Monday's working time.
  EXPECT_EQ(activities[0]["early_start"], "2025-03-04T00:00:00");
  EXPECT_EQ(activities[0]["constraint_applied"], nullptr);
  EXPECT_EQ(activities[0]["driving_predecessors"], ordered_json::array());
  EXPECT_EQ(activities[0]["status"], "NotStarted");
  // A, B and M form one chain, so all three are critical.
  EXPECT_EQ(result["critical_path"].size(), 3u);
  EXPECT_EQ(result["critical_path"][0]["sequence_position"], 1);
  // The first activity on the path has no predecessor, so its link is null. The next link is
  // stored as PR_FS and must be reported as FS.
  EXPECT_EQ(result["critical_path"][0]["driving_link_from_predecessor"], nullptr);
  EXPECT_EQ(result["critical_path"][1]["driving_link_from_predecessor"]["relationship_type"], "FS");
  EXPECT_EQ(result["loe_activities"], ordered_json::array());
  EXPECT_EQ(result["summary_activities"], ordered_json::array());
  // The count includes the link from A to L, although L itself is not among the scheduled
  // activities.
  EXPECT_EQ(result["statistics"]["total_relationships_processed"], 3);
  EXPECT_EQ(result["statistics"]["backward_pass_duration_ms"], 0);

  // Number forms: reals keep a fraction, counts have none.
  for (const char* fragment :
       {R"("near_critical_threshold_hours":80.0)", R"("critical_path_activity_count":3)",
        R"("total_float_hours":0.0)", R"("lag_hours":0.0)",
        R"("total_critical_path_duration_hours":24.0)", R"("negative_float_count":0)"}) {
    // Searched in the raw text because parsed numbers compare equal whether written 80 or 80.0.
    // The path's 24.0 hours are 16 for A, 8 for B and none for the milestone.
    EXPECT_NE(text.find(fragment), std::string::npos) << fragment << " in " << text;
  }
}

// Sends four requests for one period: null parameters, none, text that is not JSON together with
// an unknown key, and the fields as a positional array. The first two share a run, so three rows
// remain.
TEST(RunEngine, ParameterTextIsStoredAsSent) {
  store(small_schedule("param-p", "param-per"));
  const std::string base =
      R"("engine_name":"critical_path","project_id":"param-p","period_id":"param-per")";
  std::set<std::string> request_ids;
  std::vector<std::string> answered_run_ids;
  for (const std::string& request_text :
       std::vector<std::string>{"{" + base + R"(,"parameters":null})", "{" + base + "}",
                                "{" + base + R"(,"parameters":"not json at all","panel":3})",
                                R"(["critical_path","param-p","param-per","{\"x\": 1}"])"}) {
    SCOPED_TRACE(request_text);
    const auto answer = invoke(request_text);
    ASSERT_TRUE(answer.resolved) << answer.json;
    const auto reply = json::parse(answer.json);
    request_ids.insert(reply.at("request_id").get<std::string>());
    answered_run_ids.push_back(reply.at("engine_run_id").get<std::string>());
  }
  // Each answer has a request id of its own, even the one that reuses an earlier run.
  EXPECT_EQ(request_ids.size(), 4u);
  // Null and absent parameters are the same request: the second is answered by the first run.
  EXPECT_EQ(answered_run_ids[0], answered_run_ids[1]);
  const auto runs = stored_runs("param-p");
  ASSERT_EQ(runs.size(), 3u);
  std::vector<std::string> parameters;
  for (const auto& run : runs) parameters.push_back(run.parameters);
  // Sorted by text so that the check does not depend on the order in which the runs were made. In
  // byte order "n" comes before "{", and {" before {}.
  std::sort(parameters.begin(), parameters.end());
  EXPECT_EQ(parameters, (std::vector<std::string>{"not json at all", "{\"x\": 1}", "{}"}));
}

// These requests fail while the arguments are read, so no schedule needs to be stored. The array
// form needs all four elements, with three too few and five too many, while the object form may
// leave out the parameters.
TEST(RunEngine, UnreadableArgumentsAreRejectedBeforeAnyRun) {
  struct Case {
    std::string request;
    std::string cause;
  };
  const Case cases[] = {
      {R"({"engine_name":"critical_path","project_id":"x"})", "missing field `period_id`"},
      {R"({"engine_name":"critical_path","project_id":1,"period_id":"y"})",
       "invalid type: integer `1`, expected a string"},
      {R"({"engine_name":"critical_path","project_id":"x","period_id":"y","parameters":{}})",
       "invalid type: map, expected a string"},
      {R"({"engine_name":"a","engine_name":"b","project_id":"x","period_id":"y"})",
       "duplicate field `engine_name`"},
      {R"(["critical_path","x","y"])",
       "invalid length 3, expected struct RunEngineRequest with 4 elements"},
      {R"(["critical_path","x","y",null,null])",
       "invalid length 5, expected fewer elements in array"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    const auto answer = invoke(c.request);
    EXPECT_FALSE(answer.resolved);
    // The rejection is a bare JSON string, not an error object with a code, so the parsed value is
    // compared with the text directly.
    EXPECT_EQ(json::parse(answer.json),
              "invalid args `request` for command `run_engine`: " + c.cause);
  }
}

// Stores one good period and three that cannot be run, all in one project, so a single query at
// the end shows whether any failure left a row.
TEST(RunEngine, FailuresOfTheRunStoreNothing) {
  store(small_schedule("fail-p", "fail-per"));

  auto bad_date = small_schedule("fail-p", "fail-date");
  // The half second is what makes this date invalid.
  bad_date.period.data_date = "2025-03-03T08:00:00.500";
  // The project row was written with the first period, so it is not sent again.
  store(bad_date, false);

  auto no_activities = small_schedule("fail-p", "fail-empty");
  no_activities.activities = {no_activities.activities[3]};  // the level-of-effort row only
  // The links name activities that were just removed.
  no_activities.relationships.clear();
  store(no_activities, false);

  auto loop = small_schedule("fail-p", "fail-loop");
  // Adds B to A beside the existing A to B, which closes a circle.
  loop.relationships.push_back(
      {"back-fail-loop", "fail-loop", loop.activities[1].id, loop.activities[0].id, "FS", 0.0});
  store(loop, false);

  struct Case {
    std::string engine;
    std::string project_id;
    std::string period_id;
    std::string error;
  };
  // Engine names must match exactly: a capital letter, a trailing space and an empty name are all
  // unsupported. In the last case the period exists but the project does not, so the run fails
  // only when its row is inserted.
  const Case cases[] = {
      {"Critical_path", "fail-p", "fail-per", "ANALYSIS_TYPE_UNSUPPORTED"},
      {"critical_path ", "fail-p", "fail-per", "ANALYSIS_TYPE_UNSUPPORTED"},
      {"", "fail-p", "fail-per", "ANALYSIS_TYPE_UNSUPPORTED"},
      {"critical_path", "fail-p", "nowhere", "ENGINE_PERIOD_NOT_FOUND"},
      {"critical_path", "fail-p", "fail-date",
       "DATABASE_ERROR: Invalid data_date: 2025-03-03T08:00:00.500"},
      {"critical_path", "fail-p", "fail-empty",
       "DATABASE_ERROR: CPM engine error: CPM_NO_ACTIVITIES: No schedulable activities found in "
       "this period."},
      {"critical_path", "nobody", "fail-per",
       "DATABASE_ERROR: Insert engine_run failed: FOREIGN KEY constraint failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.engine + " / " + c.period_id);
    EXPECT_EQ(testing::error_of(invoke(request(c.engine, c.project_id, c.period_id))), c.error);
  }
  // Only the start is compared, which leaves the wording after the code open.
  EXPECT_TRUE(testing::error_of(invoke(request("critical_path", "fail-p", "fail-loop")))
                  .starts_with("DATABASE_ERROR: CPM engine error: CPM_CIRCULAR_LOGIC: "));

  EXPECT_TRUE(stored_runs("fail-p").empty());
  // The failed insert must leave nothing under the unknown project either.
  EXPECT_TRUE(stored_runs("nobody").empty());
}

}  // namespace
}  // namespace quorvelin::commands
