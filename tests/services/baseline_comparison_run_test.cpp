/*
 * Checks the baseline comparison engine on stored rows, and its input builder on its own. Most
 * tests take rows from comparison_rows(), adjust them in memory, write them to the database and
 * call run_engine() with the project, the period and a JSON text that names the baseline. The
 * reply holds either a result or an error code with a detail, and latest_run() then shows whether
 * a run was left behind. Each call of comparison_rows() asks for fresh project and period ids, so
 * one test doesn't see the runs of another. The last test needs no database and passes its rows
 * straight to build_baseline_comparison_input().
 */
#include "services/baseline_comparison_run.hpp"

#include <gtest/gtest.h>

#include "db/baselines.hpp"
#include "db/connection.hpp"
#include "db/sample_rows.hpp"
#include "services/engine_loaders.hpp"
#include "services/stored_period_support.hpp"

namespace quorvelin::services {
namespace {

using core::make_datetime;
using test_support::Json;
using test_support::keys_of;
using test_support::run_engine;

// A stored period with its own primary baseline. Its activities against the baseline:
// A-a1 starts on its baseline day and finishes four days late (Tuesday 17:00 against
// Friday 17:00); A-a2 is not in the baseline (an addition); the baseline's A-gone is not in
// the period (a deletion).
struct StoredComparison {
  // The accessors below read from these rows, so the ids they give follow whatever a test changes
  // here before storing.
  db::PeriodImport rows;
  std::string project_id() const { return rows.period.project_id; }
  std::string period_id() const { return rows.period.id; }
  // Dereferences the optional baseline, so this and parameters() may be called only while
  // rows.baseline is set.
  std::string baseline_id() const { return rows.baseline->id; }
  // Splices the id into the JSON without escaping, so ids must hold no quote or backslash. The
  // exact text matters, because the parameters of the stored run are compared with it as a string.
  std::string parameters() const { return R"({"baseline_id": ")" + baseline_id() + R"("})"; }
};

// Builds the rows in memory only, so a caller can still edit dates or drop the baseline before
// storing. The two task codes are fixed while the period and project ids are fresh, which lets
// activities of different projects match by code.
StoredComparison comparison_rows() {
  StoredComparison stored{db::sample::small_import(test_support::fresh_id("period"),
                                                   test_support::fresh_id("project"))};
  auto& a1 = stored.rows.activities[0];
  a1.task_code = "A-a1";
  stored.rows.activities[1].task_code = "A-a2";
  // The baseline finish is Friday 2026-03-06 17:00, so this Tuesday gives 10 - 6 = 4 days. The
  // weekend counts: variance is in calendar days, where working days would give 2.
  a1.early_end_date = "2026-03-10T17:00:00";
  a1.remaining_duration_hours = 56.0;
  // The reference stays valid during the push_back below, which grows a different vector.
  const auto& baseline_id = stored.rows.baseline->id;
  // Appended behind the sample's own baseline row, so tests reach it at index 1. Its February
  // finish lies before A-a1's in March, so it leaves the baseline's completion date alone.
  stored.rows.baseline_activities.push_back({baseline_id + "-gone", baseline_id, "t-gone", "A-gone",
                                             "Gone", "2026-02-02T08:00:00", "2026-02-03T17:00:00",
                                             16.0, "TT_Task", std::nullopt});
  return stored;
}

// Takes the rows by value and hands the same rows back once written, so the caller keeps the ids
// it needs for the request and for latest_run().
StoredComparison store(StoredComparison stored) {
  test_support::store_new_project_period(stored.rows);
  return stored;
}

TEST(BaselineComparisonRun, ComparesThePeriodWithItsBaselineAndStoresTheRun) {
  const auto stored = store(comparison_rows());
  const auto reply = run_engine("baseline_comparison", stored.project_id(), stored.period_id(),
                                stored.parameters());
  // Stops the test on failure, since an error reply has no result to read; the dump shows its
  // code.
  ASSERT_TRUE(reply.resolved) << reply.json.dump();
  const Json& result = reply.json["result"];

  // The names are compared as one ordered list, so an extra key fails just as a missing one does.
  EXPECT_EQ(keys_of(result), (std::vector<std::string>{"activity_variances", "milestones",
                                                       "scope_changes", "summary", "warnings"}));
  const Json& summary = result["summary"];
  EXPECT_EQ(keys_of(summary).front(), "average_finish_variance_days");
  EXPECT_EQ(keys_of(summary).back(), "worst_finish_variance");
  EXPECT_EQ(summary["baseline_id"], stored.baseline_id());
  EXPECT_EQ(summary["baseline_name"], "Baseline 1");
  EXPECT_EQ(summary["baseline_locked_at"], "2026-01-01T00:00:00");
  EXPECT_EQ(summary["project_data_date"], "2026-01-01T08:00:00");
  // A-a1 is the one activity on both sides. It counts twice below, as an on-time start and as a
  // late finish, because starts and finishes are judged separately.
  EXPECT_EQ(summary["total_matched_activities"], 1);
  EXPECT_EQ(summary["total_late_finish"], 1);
  EXPECT_EQ(summary["total_on_time_start"], 1);
  EXPECT_EQ(summary["worst_finish_variance"]["task_code"], "A-a1");

  ASSERT_EQ(result["activity_variances"].size(), 1u);
  const Json& variance = result["activity_variances"][0];
  EXPECT_EQ(variance["task_code"], "A-a1");
  EXPECT_EQ(variance["start_variance_days"], 0);
  EXPECT_EQ(variance["finish_variance_days"], 4);
  EXPECT_EQ(variance["baseline_finish_date"], "2026-03-06T17:00:00");
  EXPECT_EQ(variance["current_finish_date"], "2026-03-10T17:00:00");

  const Json& scope = result["scope_changes"];
  EXPECT_EQ(scope["added_count"], 1);
  EXPECT_EQ(scope["added_activities"][0]["task_code"], "A-a2");
  EXPECT_EQ(scope["deleted_count"], 1);
  EXPECT_EQ(scope["deleted_activities"][0]["task_code"], "A-gone");
  // 1 added - 1 deleted = 0, so a zero here doesn't mean an unchanged scope; the two counts have
  // to be read with it.
  EXPECT_EQ(scope["net_activity_change"], 0);

  const auto run =
      test_support::latest_run(stored.project_id(), stored.period_id(), "baseline_comparison");
  ASSERT_TRUE(run.has_value());
  // The reply must name the run just written. Parameters are compared as text, so they have to be
  // stored as sent, while the result is parsed first and compared by value.
  EXPECT_EQ(run->id, reply.json["engine_run_id"].get<std::string>());
  EXPECT_EQ(run->parameters, stored.parameters());
  EXPECT_EQ(Json::parse(run->result), result);
}

TEST(BaselineComparisonRun, RefusesBadParametersAndUnknownRowsAndStoresNothing) {
  const auto stored = store(comparison_rows());
  // A baseline that exists, so the "unknown period" case can fail only because of its period.
  const std::string known = stored.baseline_id();
  // known_period chooses between the stored period and an id that no period has. Combined with
  // good or bad parameters, it pins the order of the checks.
  struct Case {
    const char* name;
    std::optional<std::string> parameters;
    bool known_period;
    const char* code;
  };
  // Where two things are wrong, the code shows which check comes first: an unknown period with an
  // unknown baseline gives ENGINE_PERIOD_NOT_FOUND, so the period is settled before the baseline.
  const Case cases[] = {
      {"no parameters", std::nullopt, true, "ENGINE_INVALID_PARAMETERS"},
      {"empty object", "{}", true, "ENGINE_INVALID_PARAMETERS"},
      {"not JSON", "baseline", true, "ENGINE_INVALID_PARAMETERS"},
      {"number id", R"({"baseline_id": 7})", true, "ENGINE_INVALID_PARAMETERS"},
      // Parameters are read before anything is loaded.
      {"bad parameters, unknown period", R"({"baseline_id": null})", false,
       "ENGINE_INVALID_PARAMETERS"},
      {"unknown baseline", R"({"baseline_id": "no-such-baseline"})", true, "BASELINE_NOT_FOUND"},
      {"unknown period", R"({"baseline_id": ")" + known + R"("})", false,
       "ENGINE_PERIOD_NOT_FOUND"},
      {"unknown period and baseline", R"({"baseline_id": "no-such-baseline"})", false,
       "ENGINE_PERIOD_NOT_FOUND"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string period_id = c.known_period ? stored.period_id() : "no-such-period";
    const auto reply =
        run_engine("baseline_comparison", stored.project_id(), period_id, c.parameters);
    ASSERT_FALSE(reply.resolved);
    EXPECT_EQ(reply.json["code"], c.code);
    // These codes come without a detail, unlike the DATABASE_ERROR replies for unreadable dates in
    // the next test.
    EXPECT_TRUE(reply.json["detail"].is_null());
  }
  // Asked once after the loop: a run stored by any case on the known period would still be found
  // here.
  EXPECT_FALSE(
      test_support::latest_run(stored.project_id(), stored.period_id(), "baseline_comparison"));
}

TEST(BaselineComparisonRun, ReadsStoredDataDatesAndLockTimes) {
  struct Case {
    const char* data_date;
    const char* locked_at;
    // On success: the written project_data_date and baseline_locked_at; else the error detail.
    std::optional<std::pair<const char*, const char*>> written;
    // Compared only when written is empty, so the successful cases leave it blank.
    const char* detail;
  };
  // A space or a T may separate date and time, and a date alone reads as midnight, but a time
  // needs its seconds. In the offset case 09:30:00.250 on the 15th minus 13 hours is 20:30:00.250
  // on the 14th, so the written day changes too.
  const Case cases[] = {
      {"2026-01-01 08:00:00", "2026-01-15", {{"2026-01-01T08:00:00", "2026-01-15T00:00:00"}}, ""},
      // The lock time the import stores is an RFC 3339 instant; it is compared in UTC.
      {"2026-01-01",
       "2026-01-15T09:30:00.250+13:00",
       {{"2026-01-01T00:00:00", "2026-01-14T20:30:00.250"}},
       ""},
      {"2026-01-01T08:00:00", "15/01/2026", std::nullopt, "Invalid locked_at: 15/01/2026"},
      // The data date is read first.
      {"15/01/2026", "15/01/2026", std::nullopt, "Invalid data_date: 15/01/2026"},
      {"2026-01-01T08:00", "2026-01-15", std::nullopt, "Invalid data_date: 2026-01-01T08:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.data_date) + " / " + c.locked_at);
    // New rows for each case give it a project of its own, so the check for a missing run can't
    // find the run of an earlier, successful case.
    auto rows = comparison_rows();
    rows.rows.period.data_date = c.data_date;
    rows.rows.baseline->locked_at = c.locked_at;
    const auto stored = store(std::move(rows));
    const auto reply = run_engine("baseline_comparison", stored.project_id(), stored.period_id(),
                                  stored.parameters());
    if (c.written) {
      ASSERT_TRUE(reply.resolved) << reply.json.dump();
      EXPECT_EQ(reply.json["result"]["summary"]["project_data_date"], c.written->first);
      EXPECT_EQ(reply.json["result"]["summary"]["baseline_locked_at"], c.written->second);
    } else {
      ASSERT_FALSE(reply.resolved);
      EXPECT_EQ(reply.json["code"], "DATABASE_ERROR");
      // The detail names the field and repeats the stored text unchanged.
      EXPECT_EQ(reply.json["detail"], c.detail);
      EXPECT_FALSE(
          test_support::latest_run(stored.project_id(), stored.period_id(), "baseline_comparison"));
    }
  }
}

TEST(BaselineComparisonRun, ComparesAPeriodWithoutBaselineAgainstAnotherProjectsBaseline) {
  const auto with_baseline = store(comparison_rows());
  auto other = comparison_rows();
  // The baseline and its activities go together, because the activities carry the id of the row
  // removed here. After this, other.baseline_id() and other.parameters() must not be called.
  other.rows.baseline.reset();
  other.rows.baseline_activities.clear();
  test_support::store_new_project_period(other.rows);

  // Project and period come from one import and the baseline id from the other, so the baseline
  // needn't belong to the requested project.
  const auto reply = run_engine("baseline_comparison", other.project_id(), other.period_id(),
                                with_baseline.parameters());
  ASSERT_TRUE(reply.resolved) << reply.json.dump();
  const Json& summary = reply.json["result"]["summary"];
  EXPECT_EQ(summary["baseline_id"], with_baseline.baseline_id());
  // Task codes match across projects.
  EXPECT_EQ(summary["total_matched_activities"], 1);
}

TEST(BaselineComparisonRun, ABaselineWithoutReadableTargetsComparesAsEmpty) {
  auto rows = comparison_rows();
  // One unreadable date is enough to drop a baseline row: this one loses its finish, and A-gone
  // below gets a start without seconds. With both dropped, no target is left to compare.
  rows.rows.baseline_activities[0].target_end_date = "";
  rows.rows.baseline_activities[1].target_start_date = "2026-02-02T08:00";
  const auto stored = store(std::move(rows));
  const auto reply = run_engine("baseline_comparison", stored.project_id(), stored.period_id(),
                                stored.parameters());
  ASSERT_TRUE(reply.resolved) << reply.json.dump();
  const Json& result = reply.json["result"];
  ASSERT_FALSE(result["warnings"].empty());
  EXPECT_EQ(result["warnings"][0]["code"], "BASELINE_EMPTY");
  EXPECT_TRUE(result["summary"]["worst_finish_variance"].is_null());
  // A-gone was dropped while the rows were read, so it isn't reported as deleted either.
  EXPECT_EQ(result["scope_changes"]["deleted_count"], 0);
}

// Alpha (project 1) and its baseline project "Alpha BL": A100 (a milestone) and A200 finish
// three days later than planned, A300 is new and A250 was dropped. The export gives no data
// date, so the period's data date and the baseline's lock time are both the upload instant.
TEST(BaselineComparisonRun, ComparesAnImportedPeriodWithItsImportedBaseline) {
  const Json import_request = {
      {"file_path", std::string(QUORVELIN_FIXTURE_DIR) + "/services/baseline_project.xer"},
      {"project_index", 0},
      {"import_mode", nullptr},
      {"existing_project_id", nullptr}};
  const auto imported = test_support::invoke("import_project", import_request);
  // Has to come before the resolved check, or a build without the command would fail here instead
  // of being skipped.
  if (!imported.dispatched) GTEST_SKIP() << "this build has no import_project command";
  ASSERT_TRUE(imported.resolved) << imported.json.dump();
  const std::string project_id = imported.json["project_id"];
  const std::string period_id = imported.json["period_id"];
  // The lambda ends the connection's scope before run_engine() is called, so the test doesn't hold
  // it during the run.
  const auto baseline_id = [&] {
    auto conn = db::get_connection();
    return db::find_primary_baseline(**conn, project_id);
  }();
  // Two levels are checked: the query may fail, or it may succeed and find no primary baseline.
  // Both must hold before the double dereference below.
  ASSERT_TRUE(baseline_id && *baseline_id) << "the import stored no primary baseline";

  const auto reply = run_engine("baseline_comparison", project_id, period_id,
                                Json{{"baseline_id", **baseline_id}}.dump());
  ASSERT_TRUE(reply.resolved) << reply.json.dump();
  const Json& result = reply.json["result"];
  const Json& summary = result["summary"];
  EXPECT_EQ(summary["baseline_name"], "Alpha BL");
  // The upload instant differs from run to run, so no literal can be expected. The string check is
  // needed beside the equality, because two nulls would be equal as well.
  EXPECT_EQ(summary["project_data_date"], summary["baseline_locked_at"]);
  EXPECT_TRUE(summary["baseline_locked_at"].is_string());
  // A100 and A200 are the matches and both are late, so the late count equals the matched count.
  EXPECT_EQ(summary["total_matched_activities"], 2);
  EXPECT_EQ(summary["total_late_finish"], 2);
  EXPECT_EQ(summary["worst_finish_variance"]["finish_variance_days"], 3);
  EXPECT_EQ(summary["completion_variance_days"], 3);
  ASSERT_EQ(result["milestones"].size(), 1u);
  EXPECT_EQ(result["milestones"][0]["task_code"], "A100");
  EXPECT_EQ(result["milestones"][0]["variance_days"], 3);
  EXPECT_EQ(result["scope_changes"]["added_activities"][0]["task_code"], "A300");
  EXPECT_EQ(result["scope_changes"]["deleted_activities"][0]["task_code"], "A250");

  // A second engine on the same period counts A100, A200 and A300. A250 exists only in the
  // baseline project, so a total of 4 would mean that baseline rows had got into the period.
  const auto risk = run_engine("risk_inference", project_id, period_id, std::nullopt);
  ASSERT_TRUE(risk.resolved) << risk.json.dump();
  EXPECT_EQ(risk.json["result"]["project_summary"]["total_activities"], 3);
}

TEST(BaselineComparisonRun, StoredRunFeedsTheTrendSnapshot) {
  const auto stored = store(comparison_rows());
  const auto reply = run_engine("baseline_comparison", stored.project_id(), stored.period_id(),
                                stored.parameters());
  ASSERT_TRUE(reply.resolved) << reply.json.dump();
  // The latest baseline finish is A-a1's on 6 March, not A-gone's on 3 February.
  EXPECT_EQ(reply.json["result"]["summary"]["baseline_completion_date"], "2026-03-06T17:00:00");
  EXPECT_EQ(reply.json["result"]["summary"]["completion_variance_days"], 4);

  // The snapshot is built from the run as stored, not from the reply, so this also covers reading
  // the result text back. The other run arguments stay empty, so the baseline figures can come
  // only from this run.
  const auto run =
      test_support::latest_run(stored.project_id(), stored.period_id(), "baseline_comparison");
  const auto snapshot = test_support::snapshot_of_runs(stored.rows.period, {}, std::nullopt, run);
  ASSERT_TRUE(snapshot.has_value());
  EXPECT_TRUE(snapshot->has_baseline);
  EXPECT_EQ(snapshot->baseline_completion_date, make_datetime(2026, 3, 6, 17));
  EXPECT_EQ(snapshot->completion_variance_days, 4);
}

// Rows are listed out of code order, B3 before B0 and C1 before C0, so any sorting in the builder
// would show.
TEST(BuildBaselineComparisonInput, KeepsRowOrderAndReadsEachDate) {
  PeriodRows period;
  period.schedule.period.data_date = "2026-01-05T08:00:00";
  BaselineRows rows;
  rows.baseline = {"b", "p", "Plan", "99", std::nullopt, true, "2026-01-01T00:00:00+00:00"};
  const auto baseline_row = [](std::string code, std::string start, std::string end) {
    return db::BaselineActivityRow{
        "ba-" + code,   "b", "t-" + code, code, "Name " + code, std::move(start),
        std::move(end), 8.0, "TT_Task",   "cal"};
  };
  // B1 has an unreadable finish and B2 an empty start, so both are left out, and B3 and B0 remain
  // in that order. B3 also pairs a bare date with a space-separated time.
  rows.baseline_activities = {baseline_row("B3", "2026-01-07", "2026-01-08 17:00:00"),
                              baseline_row("B1", "2026-01-05T08:00:00", "bad"),
                              baseline_row("B2", "", "2026-01-06T17:00:00"),
                              baseline_row("B0", "2026-01-05T08:00:00", "2026-01-05T17:00:00")};
  db::ActivityRow dated;
  dated.id = "a-dated";
  dated.task_code = "C1";
  dated.early_start_date = "2026-01-05T08:00:00";
  dated.early_end_date = "2026-01-05T17:00";  // no seconds: unreadable
  dated.actual_start_date = "2026-01-02";
  dated.actual_end_date = "2026-01-03T17:00:00Z";
  dated.total_float_hours = -8.0;
  db::ActivityRow undated;
  undated.id = "a-undated";
  undated.task_code = "C0";
  // Unlike a baseline row, a current activity is kept when its dates are missing or unreadable;
  // only the date itself becomes empty.
  period.schedule.activities = {dated, undated};

  const auto input = build_baseline_comparison_input(period, rows);
  ASSERT_TRUE(input.has_value());
  EXPECT_EQ(input->baseline_id, "b");
  EXPECT_EQ(input->baseline_name, "Plan");
  EXPECT_EQ(input->baseline_locked_at, make_datetime(2026, 1, 1));
  EXPECT_EQ(input->data_date, make_datetime(2026, 1, 5, 8));

  ASSERT_EQ(input->baseline_activities.size(), 2u);
  const auto& b3 = input->baseline_activities[0];
  EXPECT_EQ(b3.task_code, "B3");
  EXPECT_EQ(b3.target_start_date, make_datetime(2026, 1, 7));
  EXPECT_EQ(b3.target_end_date, make_datetime(2026, 1, 8, 17));
  EXPECT_EQ(b3.calendar_id_ref, "cal");
  EXPECT_EQ(input->baseline_activities[1].task_code, "B0");

  ASSERT_EQ(input->current_activities.size(), 2u);
  const auto& current = input->current_activities[0];
  EXPECT_EQ(current.id, "a-dated");
  EXPECT_EQ(current.early_start_date, make_datetime(2026, 1, 5, 8));
  EXPECT_EQ(current.early_end_date, std::nullopt);
  EXPECT_EQ(current.actual_start_date, make_datetime(2026, 1, 2));
  EXPECT_EQ(current.actual_end_date, make_datetime(2026, 1, 3, 17));
  EXPECT_EQ(current.total_float_hours, -8.0);
  const auto& bare = input->current_activities[1];
  EXPECT_EQ(bare.task_code, "C0");
  // The optionals are joined with ||, so a single one that is set fails the check.
  EXPECT_FALSE(bare.early_start_date || bare.early_end_date || bare.actual_start_date ||
               bare.actual_end_date);
}

}  // namespace
}  // namespace quorvelin::services
