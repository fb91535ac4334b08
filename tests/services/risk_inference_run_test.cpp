/*
 * Runs the risk inference engine on stored periods and checks the reply, the stored run and the
 * errors, then checks the step that turns period rows into engine input. The run tests store a
 * period under fresh ids, invoke the engine by name and read back the latest run for that project
 * and period. These periods come without a CPM result, baseline comparison or trend, so successful
 * results open with the same three warnings. The last test needs no database: it builds rows by
 * hand and calls build_risk_inference_input directly.
 */
#include "services/risk_inference_run.hpp"

#include <gtest/gtest.h>

#include "db/sample_rows.hpp"
#include "services/stored_period_support.hpp"

namespace quorvelin::services {
namespace {

using core::make_datetime;
using test_support::Json;
using test_support::keys_of;
using test_support::run_engine;

// Stores the sample import under fresh ids, so that runs of one test are not found by another, and
// returns the rows so that the caller can compare ids with the result. The data date is stored as
// given, even when it cannot be read as a date.
db::PeriodImport stored_period(std::string data_date = "2026-01-01T08:00:00") {
  auto rows =
      db::sample::small_import(test_support::fresh_id("period"), test_support::fresh_id("project"));
  rows.period.data_date = std::move(data_date);
  test_support::store_new_project_period(rows);
  return rows;
}

// Without a CPM result, baseline comparison or trend, every run opens with these.
void expect_context_warnings(const Json& warnings) {
  // Guards the three indexes below. A failure here leaves only this helper, not the test that
  // called it. Further warnings may follow the three.
  ASSERT_GE(warnings.size(), 3u);
  EXPECT_EQ(warnings[0], (Json{{"code", "RISK_NO_CPM"},
                               {"message",
                                "CPM engine output not available. Float-based and logic-based "
                                "risk analysis is not possible. Only baseline variance and trend "
                                "analysis are included."}}));
  EXPECT_EQ(warnings[1], (Json{{"code", "RISK_NO_BASELINE"},
                               {"message",
                                "Baseline comparison not available. Variance-based risks and BEI "
                                "are omitted."}}));
  EXPECT_EQ(warnings[2], (Json{{"code", "RISK_NO_TRENDING"},
                               {"message",
                                "Trending data not available or insufficient periods. Trend-based "
                                "risks and risk movement are omitted."}}));
}

TEST(RiskInferenceRun, AssessesTheStoredPeriodAndStoresTheRun) {
  const auto rows = stored_period();
  // A text that is not JSON: this engine reads no parameter, so it is kept as sent.
  const auto reply = run_engine("risk_inference", rows.period.project_id, rows.period.id, "n/a");
  ASSERT_TRUE(reply.resolved) << reply.json.dump();
  const Json& result = reply.json["result"];

  // The names are compared as a whole list, so a key added to the result or removed from it fails
  // here.
  EXPECT_EQ(keys_of(result),
            (std::vector<std::string>{"activity_assessments", "dcma_indicators",
                                      "dcma_panel_summary", "panel3_counts", "project_summary",
                                      "risk_movement", "top_risks", "warnings", "wbs_summaries"}));
  expect_context_warnings(result["warnings"]);
  // The key stays in the result with null when there is no trend to compare with.
  EXPECT_TRUE(result["risk_movement"].is_null());
  EXPECT_EQ(result["project_summary"]["total_activities"], 2);
  EXPECT_EQ(result["project_summary"]["total_incomplete_activities"], 2);
  EXPECT_EQ(result["dcma_indicators"].size(), 28u);

  // Both activities are assessed with the WBS the period stores; a2 belongs to no node.
  ASSERT_EQ(result["activity_assessments"].size(), 2u);
  EXPECT_EQ(result["activity_assessments"][0]["activity_id"], rows.activities[0].id);
  EXPECT_EQ(result["activity_assessments"][0]["wbs_code"], "ROOT.1");
  // An activity without a node carries an empty id, not null.
  EXPECT_EQ(result["activity_assessments"][1]["wbs_node_id"], "");
  ASSERT_EQ(result["wbs_summaries"].size(), 2u);
  EXPECT_EQ(result["wbs_summaries"][0]["wbs_code"], "ROOT");
  EXPECT_EQ(result["wbs_summaries"][0]["wbs_level"], 1);

  const auto run =
      test_support::latest_run(rows.period.project_id, rows.period.id, "risk_inference");
  ASSERT_TRUE(run.has_value());
  EXPECT_EQ(run->parameters, "n/a");
  // Compared as parsed JSON, so spacing in the stored text does not matter, but its values must
  // equal those of the reply.
  EXPECT_EQ(Json::parse(run->result), result);
}

TEST(RiskInferenceRun, PeriodWithoutRowsGivesTheEmptyResult) {
  // Only the period row is filled in. It has to be stored, since an unknown period is an error and
  // not an empty result.
  db::PeriodImport rows;
  rows.period =
      db::sample::period(test_support::fresh_id("period"), test_support::fresh_id("project"), 1);
  test_support::store_new_project_period(rows);
  const auto reply = run_engine("risk_inference", rows.period.project_id, rows.period.id, {});
  ASSERT_TRUE(reply.resolved) << reply.json.dump();
  const Json& result = reply.json["result"];
  expect_context_warnings(result["warnings"]);
  EXPECT_EQ(result["project_summary"]["total_activities"], 0);
  EXPECT_TRUE(result["activity_assessments"].empty());
  // The counts are present as zeros, not left out, when there is nothing to assess.
  EXPECT_EQ(result["panel3_counts"],
            (Json{{"critical", 0}, {"high", 0}, {"low", 0}, {"medium", 0}, {"total", 0}}));
}

TEST(RiskInferenceRun, FailsOnAnUnknownPeriodOrAnUnreadableDataDate) {
  struct Case {
    const char* name;
    std::optional<std::string> data_date;  // none: the period is not stored
    const char* code;
    std::optional<std::string> detail;
  };
  const Case cases[] = {
      {"unknown period", std::nullopt, "ENGINE_PERIOD_NOT_FOUND", std::nullopt},
      {"day first", "15/01/2024", "DATABASE_ERROR", "Invalid data_date: 15/01/2024"},
      {"no seconds", "2024-01-15T08:00", "DATABASE_ERROR", "Invalid data_date: 2024-01-15T08:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // In the unknown period case the sample rows are built but not stored; they only supply a
    // project id for the request.
    const auto rows = c.data_date ? stored_period(*c.data_date) : db::sample::small_import();
    const std::string period_id = c.data_date ? rows.period.id : "no-such-period";
    const auto reply = run_engine("risk_inference", rows.period.project_id, period_id, {});
    ASSERT_FALSE(reply.resolved);
    EXPECT_EQ(reply.json["code"], c.code);
    // A case without a detail expects JSON null, not an empty text.
    EXPECT_EQ(reply.json["detail"], c.detail ? Json(*c.detail) : Json(nullptr));
    // A failed run must leave no row behind, or a later look for the latest run would find it.
    EXPECT_FALSE(test_support::latest_run(rows.period.project_id, period_id, "risk_inference"));
  }
}

TEST(RiskInferenceRun, ADateAloneIsMidnight) {
  // A date with no time part is accepted, whereas the table above shows that a time without
  // seconds is refused.
  const auto rows = stored_period("2024-01-15");
  const auto reply = run_engine("risk_inference", rows.period.project_id, rows.period.id, {});
  ASSERT_TRUE(reply.resolved) << reply.json.dump();
  expect_context_warnings(reply.json["result"]["warnings"]);
}

TEST(BuildRiskInferenceInput, CarriesEachRowInOrder) {
  PeriodRows rows;
  rows.schedule.period.data_date = "2026-03-01T08:15:30.250+00:00";
  db::ActivityRow full;
  full.id = "a1";
  full.p6_task_id = "t1";
  full.task_code = "A1";
  full.task_name = "First";
  full.task_type = "TT_Task";
  full.status_code = "TK_Active";
  full.wbs_node_id = "w1";
  full.early_start_date = "2026-03-02 08:00:00";
  full.total_float_hours = -16.0;
  full.remaining_duration_hours = 40.0;
  full.original_duration_hours = 80.0;
  full.constraint_type = "CS_MSO";
  // Counts beyond 32 bits keep their low bits.
  full.predecessor_count = (std::int64_t{1} << 32) + 3;
  full.successor_count = 12;
  db::ActivityRow bare;
  bare.id = "a0";
  // An activity date in this form is dropped and the build goes on, while an unreadable data date
  // fails the whole run.
  bare.early_start_date = "02/03/2026";
  // The ids run backwards on purpose in both lists, a1 before a0 and r2 before r1, so that sorting
  // by id would be noticed.
  rows.schedule.activities = {full, bare};
  rows.schedule.relationships = {{"r2", "per", "a0", "a1", "PR_SS", -8.0},
                                 {"r1", "per", "a1", "a0", "PR_FS", 0.0}};
  rows.wbs_nodes = {{"w0", "per", "10", "ROOT", "Root", std::nullopt, 1, 1},
                    {"w1", "per", "11", "ROOT.1", "Child", "w0", (std::int64_t{1} << 32) + 2, 2}};

  const auto input = build_risk_inference_input(rows);
  ASSERT_TRUE(input.has_value());
  // The fraction .250 is a quarter of a second, which is 250,000,000 nanoseconds.
  EXPECT_EQ(input->data_date, make_datetime(2026, 3, 1, 8, 15, 30, 250'000'000));
  // The rows alone fill none of these three, which is what leads to the three opening warnings in
  // the runs above.
  EXPECT_FALSE(input->cpm || input->baseline || input->trend);

  ASSERT_EQ(input->activities.size(), 2u);
  const auto& a1 = input->activities[0];
  EXPECT_EQ(a1.activity_id, "a1");
  EXPECT_EQ(a1.task_code, "A1");
  EXPECT_EQ(a1.status_code, "TK_Active");
  EXPECT_EQ(a1.wbs_node_id, "w1");
  // The stored text has a space between date and time where the data date has a T; both forms are
  // read.
  EXPECT_EQ(a1.early_start, make_datetime(2026, 3, 2, 8));
  EXPECT_EQ(a1.total_float_hours, -16.0);
  EXPECT_EQ(a1.remaining_duration_hours, 40.0);
  EXPECT_EQ(a1.original_duration_hours, 80.0);
  EXPECT_EQ(a1.constraint_type, "CS_MSO");
  // 2^32 + 3 cut to its low 32 bits leaves 3.
  EXPECT_EQ(a1.predecessor_count, 3u);
  EXPECT_EQ(a1.successor_count, 12u);
  // With no CPM result, baseline or trend at hand, the flags stay false and the figures below stay
  // empty instead of becoming 0.
  EXPECT_FALSE(a1.is_critical || a1.is_near_critical || a1.is_out_of_sequence);
  EXPECT_FALSE(a1.finish_variance_days || a1.float_movement_hours || a1.baseline_finish);
  const auto& a0 = input->activities[1];
  EXPECT_EQ(a0.activity_id, "a0");
  // A missing node id becomes an empty text here, which is where the empty id in the stored result
  // comes from.
  EXPECT_EQ(a0.wbs_node_id, "");
  EXPECT_EQ(a0.early_start, std::nullopt);
  // An absent float stays absent: 0 would read as an activity with no float left.
  EXPECT_EQ(a0.total_float_hours, std::nullopt);

  ASSERT_EQ(input->relationships.size(), 2u);
  EXPECT_EQ(input->relationships[0].predecessor_activity_id, "a0");
  EXPECT_EQ(input->relationships[0].successor_activity_id, "a1");
  // A negative lag keeps its sign.
  EXPECT_EQ(input->relationships[0].lag_hours, -8.0);
  EXPECT_EQ(input->relationships[1].predecessor_activity_id, "a1");

  ASSERT_EQ(input->wbs_nodes.size(), 2u);
  EXPECT_EQ(input->wbs_nodes[0].wbs_node_id, "w0");
  EXPECT_EQ(input->wbs_nodes[0].parent_id, std::nullopt);
  EXPECT_EQ(input->wbs_nodes[1].parent_id, "w0");
  EXPECT_EQ(input->wbs_nodes[1].wbs_name, "Child");
  // The level is narrowed like the counts: 2^32 + 2 becomes 2.
  EXPECT_EQ(input->wbs_nodes[1].wbs_level, 2u);
}

}  // namespace
}  // namespace quorvelin::services
