/*
 * Runs the "earned_value" engine through the request path against the test database and checks
 * both the reply and what is stored. CostProject seeds a project with its schedules, and each test
 * adds the cost periods and items it needs before calling testing::run_engine. The first test
 * follows one selected cost period through the figures, the trend and the row kept in engine_runs.
 * The second checks that a refused request returns its code and leaves the project without a
 * stored run.
 */
#include "services/earned_value_run.hpp"

#include <regex>

#include <gtest/gtest.h>

#include "db/engine_runs.hpp"
#include "db/period_import.hpp"
#include "db/sample_rows.hpp"
#include "services/run_engine_request.hpp"

namespace quorvelin::services {
namespace {

using nlohmann::json;

// A project with `periods` sample schedules (WBS "ROOT" > "ROOT.1"; the latest period names
// the child "Latest child") and cost data seeded directly, as no import writes it yet.
struct CostProject {
  std::string project_id = testing::add_project();
  std::vector<std::string> period_ids;

  // With 0 periods the loop does not run, which leaves a project with no schedule and an empty
  // period_ids.
  explicit CostProject(int periods) {
    auto conn = testing::locked_database();
    for (int sequence = 1; sequence <= periods; ++sequence) {
      const auto period_id = testing::unique_id("period");
      auto import = db::sample::small_import(period_id, project_id);
      import.period = db::sample::period(period_id, project_id, sequence);
      // Only the highest sequence gets this name, so a result showing "Latest child" proves which
      // period's WBS was read.
      if (sequence == periods) import.wbs_nodes[1].wbs_name = "Latest child";
      auto written = db::write_period_import(*conn, import);
      EXPECT_TRUE(written) << written.error().detail().value_or("");
      period_ids.push_back(period_id);
    }
  }

  // The uploaded text decides the place in the trend, and an empty label stands for a cost period
  // that was never named.
  std::string add_cost_period(const std::string& uploaded,
                              const std::optional<std::string>& label) const {
    const auto id = testing::unique_id("cost");
    testing::execute_sql("INSERT INTO cost_periods VALUES (?1, ?2, ?3, ?4, '{}')", id, project_id,
                         uploaded, label);
    return id;
  }

  // planned_values is raw JSON text stored as given, so a test can choose the shape of the series.
  void add_item(const std::string& cost_period_id, const std::string& wbs_code, double bac,
                const std::string& planned_values, double actual, double earned, double forecast,
                std::optional<double> contingency = std::nullopt) const {
    testing::execute_sql(
        "INSERT INTO cost_items VALUES (?1, ?2, ?3, 0, ?4, ?5, ?6, ?7, ?8, ?9, NULL)",
        testing::unique_id("item"), cost_period_id, wbs_code, bac, planned_values, actual, earned,
        forecast, contingency);
  }
};

TEST(EarnedValueRun, SelectedCostPeriodAgainstTheLatestWbs) {
  const CostProject project(2);
  const auto january = project.add_cost_period("2026-01-05T00:00:00+00:00", std::nullopt);
  const auto february = project.add_cost_period("2026-02-05T00:00:00+00:00", "Feb");
  const auto march = project.add_cost_period("2026-03-05T00:00:00+00:00", "Mar");
  // January stores its series as objects and February as label and value pairs; both shapes have
  // to load within one run.
  project.add_item(january, "ROOT.1", 1000.0, R"([{"period_label": "Jan", "value": 100}])", 100.0,
                   100.0, 1000.0);
  project.add_item(february, "ROOT.1", 1000.0, R"([["Jan", 200], ["Feb", 400]])", 300.0, 250.0,
                   1100.0, 50.0);
  // This code matches no WBS node. Its 10.0 must stay out of the totals while the code itself is
  // reported as unmapped.
  project.add_item(february, "NOT.IN.WBS", 10.0, "[]", 0.0, 0.0, 10.0);
  project.add_item(march, "ROOT.1", 1000.0, "[]", 500.0, 500.0, 1000.0);

  // The request's period plays no part: the WBS is the latest period's.
  const auto answer = testing::run_engine("earned_value", project.project_id, project.period_ids[0],
                                          json{{"cost_period_id", february}}.dump());
  ASSERT_TRUE(answer.resolved) << answer.json;
  const json result = testing::reply(answer)["result"];

  EXPECT_EQ(result["project_id"], project.project_id);
  EXPECT_EQ(result["cost_period_id"], february);
  EXPECT_EQ(result["period_label"], "Feb");
  // The total is 1000 and not 1010, as the unmapped item is left out.
  EXPECT_EQ(result["bac"], 1000.0);
  // The planned series is cumulative: from 200 for Jan and 400 for Feb the result is 400, not the
  // sum of 600.
  EXPECT_EQ(result["pv"], 400.0);
  EXPECT_EQ(result["ev"], 250.0);
  EXPECT_EQ(result["ac"], 300.0);
  // Cost variance is 250 - 300 = -50, and schedule variance below is 250 - 400 = -150.
  EXPECT_EQ(result["cv"], -50.0);
  EXPECT_EQ(result["sv"], -150.0);
  // CPI is 250 / 300 and SPI is 250 / 400; the estimate at completion is then 1000 / (250 / 300) =
  // 1200, not the item's own forecast of 1100.
  EXPECT_NEAR(result["cpi"].get<double>(), 0.8333, 1e-4);
  EXPECT_EQ(result["spi"], 0.625);
  EXPECT_NEAR(result["eac_cpi"].get<double>(), 1200.0, 1e-9);
  // The single estimate the engine needs is the CPI-based one: (BAC - EV) / (EAC - AC).
  EXPECT_NEAR(result["tcpi_eac"].get<double>(), 750.0 / 900.0, 1e-9);
  EXPECT_EQ(result["contingency_total"], 50.0);
  EXPECT_EQ(result["unmapped_wbs_codes"], json::array({"NOT.IN.WBS"}));
  EXPECT_TRUE(std::regex_match(result["calculated_at"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));

  // The run gives the engine no parent links, so only the coded line has a row.
  ASSERT_EQ(result["wbs_results"].size(), 1u);
  EXPECT_EQ(result["wbs_results"][0]["wbs_code"], "ROOT.1");
  EXPECT_EQ(result["wbs_results"][0]["wbs_name"], "Latest child");
  EXPECT_EQ(result["wbs_results"][0]["wbs_level"], 2);
  EXPECT_EQ(result["wbs_results"][0]["contingency"], 50.0);

  // The other cost periods in upload order, the selected one last; no label trends as "".
  std::vector<std::pair<std::string, std::string>> trend;
  for (const auto& point : result["eac_trend"]["points"]) {
    trend.emplace_back(point["cost_period_id"], point["period_label"]);
  }
  // March comes before February although it was uploaded later, because the selected period is
  // moved to the end.
  EXPECT_EQ(trend, (std::vector<std::pair<std::string, std::string>>{
                       {january, ""}, {march, "Mar"}, {february, "Feb"}}));

  auto conn = testing::locked_database();
  // The run is stored under the period named in the request, even though the WBS came from the
  // latest one.
  const auto stored =
      db::engine_runs::get_latest(*conn, project.project_id, project.period_ids[0], "earned_value");
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ(json::parse((*stored)->result), result);
  // Keys are in alphabetical order and whole doubles keep their ".0", so the stored text itself is
  // pinned here, not just its parsed value.
  EXPECT_TRUE((*stored)->result.starts_with(R"({"ac":300.0,"bac":1000.0,)"));
  // The selected cost period appears in the result JSON, while the row's own column stays empty.
  EXPECT_FALSE((*stored)->cost_period_id.has_value());
}

TEST(EarnedValueRun, FailuresStoreNothing) {
  const CostProject scheduled(1);
  const auto empty_cost_period = scheduled.add_cost_period("2026-01-05T00:00:00+00:00", "Jan");
  const CostProject unscheduled(0);
  const auto unmatched_cost_period =
      unscheduled.add_cost_period("2026-01-05T00:00:00+00:00", "Jan");
  // The item is there so that the missing schedule, and not an empty cost period, causes the
  // refusal.
  unscheduled.add_item(unmatched_cost_period, "ROOT.1", 1000.0, "[]", 1.0, 1.0, 1000.0);

  const auto with_id = [](const std::string& id) { return json{{"cost_period_id", id}}.dump(); };
  struct Case {
    const char* name;
    // A reference, so both projects must outlive the case table.
    const CostProject& project;
    std::optional<std::string> parameters;
    std::string code;
  };
  const Case cases[] = {
      {"unknown cost period", scheduled, with_id("no-such-cost-period"),
       "ENGINE_COST_PERIOD_NOT_FOUND"},
      {"no parameters", scheduled, std::nullopt, "ENGINE_INVALID_PARAMETERS"},
      {"id not a string", scheduled, R"({"cost_period_id": 7})", "ENGINE_INVALID_PARAMETERS"},
      {"parameters not JSON", scheduled, "cost_period_id=1", "ENGINE_INVALID_PARAMETERS"},
      // The engine's own refusals come back as they are.
      {"cost period without items", scheduled, with_id(empty_cost_period),
       "ENGINE_EXECUTION_FAILED"},
      {"project without a schedule", unscheduled, with_id(unmatched_cost_period),
       "ENGINE_EXECUTION_FAILED"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The unscheduled project has no period to name, so a fresh id that matches no row is sent.
    const std::string period_id =
        c.project.period_ids.empty() ? testing::unique_id("period") : c.project.period_ids[0];
    const auto answer =
        testing::run_engine("earned_value", c.project.project_id, period_id, c.parameters);
    // These codes carry no detail.
    EXPECT_EQ(testing::error_of(answer), c.code);
    // The count covers the whole project, so a run stored by an earlier case would also fail the
    // later ones that share it.
    EXPECT_EQ(testing::stored_run_count(c.project.project_id), 0);
  }
}

}  // namespace
}  // namespace quorvelin::services
