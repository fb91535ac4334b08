/*
 * Checks how stored rows are gathered and reduced to the inputs of the earned value and trending
 * engines. The earned value tests use a private temporary database, the snapshot tests build rows
 * in memory, and the trending test goes through the shared test database. A snapshot combines one
 * period's activities with its stored critical path and baseline runs. Unusable values in a stored
 * result become fallbacks or empty fields rather than errors, and the case tables fix which of
 * these applies.
 */
#include "services/engine_loaders.hpp"

#include <gtest/gtest.h>

#include "db/period_import.hpp"
#include "db/sample_rows.hpp"
#include "db/test_support.hpp"
#include "services/run_engine_request.hpp"
#include "services/stored_period_support.hpp"
#include "support/error_of.hpp"
#include "support/temp_database.hpp"

namespace quorvelin::services {
namespace {

using core::ErrorCode;
using db::test::run;

// A database holding project "p" with the given periods (each the small sample schedule) and
// project "q" with none.
struct SeededDatabase {
  testing::TempDatabase db;

  // Both projects are inserted first, since the imported periods belong to "p". Periods are
  // written in the order given, so a test can make the insertion order differ from the sequence.
  explicit SeededDatabase(std::vector<db::PeriodImport> periods) {
    EXPECT_TRUE(db::projects::insert(db.conn(), db::sample::project("p")));
    EXPECT_TRUE(db::projects::insert(db.conn(), db::sample::project("q")));
    for (const auto& period : periods) {
      auto written = db::write_period_import(db.conn(), period);
      EXPECT_TRUE(written) << written.error().detail().value_or("");
    }
  }
  db::Connection& conn() { return db.conn(); }
};

// The sample period is kept as it is apart from its sequence, which decides which schedule is the
// latest.
db::PeriodImport period_import(const std::string& id, std::int64_t sequence) {
  auto import = db::sample::small_import(id, "p");
  import.period.period_sequence = sequence;
  return import;
}

// Adds one cost period with a single item named after it, so a loaded item shows which period it
// came from. The values are joined into the SQL text as they are, so ids and dates must not
// contain quotes.
void add_cost_period(db::Connection& conn, const std::string& id, const std::string& project,
                     const std::string& uploaded, bool labelled = true) {
  run(conn, "INSERT INTO cost_periods VALUES ('" + id + "', '" + project + "', '" + uploaded +
                "', " + (labelled ? "'Label " + id + "'" : "NULL") + ", '{}')");
  run(conn, "INSERT INTO cost_items VALUES ('item-" + id + "', '" + id +
                "', 'ROOT.1', 1, 100.0, '[]', 10.0, 20.0, 110.0, NULL, NULL)");
}

TEST(LoadEarnedValueInputs, RequestedPeriodOthersInUploadOrderAndLatestWbs) {
  auto third = period_import("per3", 3);
  third.wbs_nodes[1].wbs_name = "Latest child";
  // The third period is written before the second. Choosing the last one inserted would therefore
  // give the wrong WBS names.
  SeededDatabase seeded({period_import("per1", 1), third, period_import("per2", 2)});
  // The cost periods go in as C, A, B so that upload order and insertion order differ.
  add_cost_period(seeded.conn(), "C", "p", "2026-03-01T00:00:00+00:00");
  add_cost_period(seeded.conn(), "A", "p", "2026-01-01T00:00:00+00:00");
  add_cost_period(seeded.conn(), "B", "p", "2026-02-01T00:00:00+00:00", false);
  add_cost_period(seeded.conn(), "Q", "q", "2026-01-15T00:00:00+00:00");

  auto rows = load_earned_value_inputs(seeded.conn(), "B", "p");
  ASSERT_TRUE(rows) << rows.error().detail().value_or("");
  EXPECT_EQ(rows->cost_period.id, "B");
  EXPECT_EQ(rows->cost_period.period_label, std::nullopt);
  ASSERT_EQ(rows->cost_items.size(), 1u);
  EXPECT_EQ(rows->cost_items[0].id, "item-B");
  ASSERT_EQ(rows->wbs_nodes.size(), 2u);
  EXPECT_EQ(rows->wbs_nodes[1].wbs_name, "Latest child");
  // B is the selected period and Q belongs to the other project, which leaves A and C.
  ASSERT_EQ(rows->other_cost_periods.size(), 2u);
  EXPECT_EQ(rows->other_cost_periods[0].cost_period.id, "A");
  EXPECT_EQ(rows->other_cost_periods[0].cost_items.at(0).id, "item-A");
  EXPECT_EQ(rows->other_cost_periods[1].cost_period.id, "C");

  // A cost period of another project is found by its id; the others are the request project's.
  auto foreign = load_earned_value_inputs(seeded.conn(), "Q", "p");
  ASSERT_TRUE(foreign);
  EXPECT_EQ(foreign->cost_period.project_id, "q");
  // A, B and C are all "others" here, as the selected period Q is not one of this project's own.
  EXPECT_EQ(foreign->other_cost_periods.size(), 3u);

  // A project without a schedule is not an error at this stage: the load succeeds with no WBS
  // nodes.
  auto no_schedule = load_earned_value_inputs(seeded.conn(), "Q", "q");
  ASSERT_TRUE(no_schedule);
  EXPECT_TRUE(no_schedule->wbs_nodes.empty());
  EXPECT_TRUE(no_schedule->other_cost_periods.empty());

  EXPECT_EQ(testing::error_of(load_earned_value_inputs(seeded.conn(), "nothing", "p")),
            core::AppError(ErrorCode::ENGINE_COST_PERIOD_NOT_FOUND));
}

// Only the result text is filled in, as a snapshot takes its figures from there.
db::EngineRunRow stored_run(std::string result) {
  db::EngineRunRow run;
  run.result = std::move(result);
  return run;
}

// One predecessor and one successor by default, so a row counts as an open end only when a test
// asks for it.
db::ActivityRow activity(std::string status, std::optional<double> total_float,
                         std::int64_t predecessors = 1, std::int64_t successors = 1) {
  auto row = db::sample::activity("a", "per");
  row.status_code = std::move(status);
  row.total_float_hours = total_float;
  row.predecessor_count = predecessors;
  row.successor_count = successors;
  return row;
}

TEST(BuildPeriodSnapshot, FiguresOfTheStoredCriticalPathRun) {
  auto period = db::sample::period("per", "p", 3);
  period.data_date = "2024-06-30";
  const auto data_date = core::make_datetime(2024, 6, 30);
  // Used when a run exists but yields no readable finish date. With no run at all the forecast is
  // the data date instead.
  const auto fallback = core::make_datetime(2000, 1, 1);
  struct Case {
    const char* name;
    std::optional<std::string> result;  // none: no stored run
    bool has_cpm;
    core::DateTime forecast;
    double duration_hours;
    double path_float_hours;
    std::uint32_t near_critical;
  };
  // has_cpm depends only on whether the text parses as JSON, so "{}" and even "[1]" count as a
  // run. The path float comes out as -8 in the full case, and as 0 where the first path entry has
  // no float, although the second has 4.0. Text such as "1200" or "x" is not converted to a number
  // or counted as a list.
  const Case cases[] = {
      {"no run", std::nullopt, false, data_date, 0.0, 0.0, 0},
      {"not JSON", "{oops", false, fallback, 0.0, 0.0, 0},
      {"empty object", "{}", true, fallback, 0.0, 0.0, 0},
      {"not an object", "[1]", true, fallback, 0.0, 0.0, 0},
      {"full",
       R"({"cpm_output":{"project_finish_date":"2026-02-27 17:00:00"},"critical_path":[)"
       R"({"total_float_hours":-8},{"total_float_hours":4.0}],"near_critical_activities":["x","y"],)"
       R"("total_critical_path_duration_hours":1200})",
       true, core::make_datetime(2026, 2, 27, 17), 1200.0, -8.0, 2},
      {"wrong types",
       R"({"cpm_output":{"project_finish_date":"27/02/2026"},"critical_path":[{},)"
       R"({"total_float_hours":4.0}],"near_critical_activities":"x",)"
       R"("total_critical_path_duration_hours":"1200"})",
       true, fallback, 0.0, 0.0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Left empty when the case has no result, which is different from a run whose text cannot be
    // parsed.
    std::optional<db::EngineRunRow> run;
    if (c.result) run = stored_run(*c.result);
    const auto snapshot = test_support::snapshot_of_runs(period, {}, run, std::nullopt);
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->period_id, "per");
    EXPECT_EQ(snapshot->period_label, "Period 3");
    EXPECT_EQ(snapshot->period_sequence, 3u);
    EXPECT_EQ(snapshot->data_date, data_date);
    EXPECT_EQ(snapshot->has_cpm, c.has_cpm);
    EXPECT_EQ(snapshot->forecast_completion_date, c.forecast);
    EXPECT_EQ(snapshot->critical_path_duration_hours, c.duration_hours);
    EXPECT_EQ(snapshot->critical_path_float_hours, c.path_float_hours);
    EXPECT_EQ(snapshot->near_critical_count, c.near_critical);
  }
}

TEST(BuildPeriodSnapshot, FiguresOfTheStoredBaselineRun) {
  const auto period = db::sample::period("per", "p", 1);
  struct Case {
    const char* result;
    bool has_baseline;
    std::optional<core::DateTime> completion;
    std::optional<std::int64_t> variance_days;
  };
  // The variance must be a JSON integer that fits in 64 signed bits: 4.5, 4.0 and
  // 18446744073709551615 all leave it empty. A bad field does not cancel the baseline; only text
  // that does not parse does.
  const Case cases[] = {
      {R"({"baseline_completion_date":"2026-01-31T17:00:00","completion_variance_days":-12})", true,
       core::make_datetime(2026, 1, 31, 17), -12},
      {R"({"baseline_completion_date":5,"completion_variance_days":4.5})", true, std::nullopt,
       std::nullopt},
      {R"({"completion_variance_days":4.0})", true, std::nullopt, std::nullopt},
      {R"({"completion_variance_days":18446744073709551615})", true, std::nullopt, std::nullopt},
      {"[]", true, std::nullopt, std::nullopt},
      {"nope", false, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result);
    const auto snapshot = test_support::snapshot_of_runs(period, {}, std::nullopt, stored_run(c.result));
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->has_baseline, c.has_baseline);
    EXPECT_EQ(snapshot->baseline_completion_date, c.completion);
    EXPECT_EQ(snapshot->completion_variance_days, c.variance_days);
  }
  const auto without = test_support::snapshot_of_runs(period, {}, std::nullopt, std::nullopt);
  EXPECT_FALSE(without->has_baseline);
}

TEST(BuildPeriodSnapshot, ActivityFigures) {
  const auto period = db::sample::period("per", "p", 1);
  auto missed = activity("TK_Complete", std::nullopt, 0, 0);
  // The readable actual finish and the unreadable early finish sit on one row, to show that each
  // date is read separately.
  auto finished = activity("TK_Complete", std::nullopt, 0, 0);
  finished.actual_end_date = "2026-01-05T17:00:00";
  finished.early_end_date = "bad date";
  // Five rows have a float, in hours: -8, 0, 40, 80 and 500. The other three have none and must
  // stay out of the distribution.
  const std::vector<db::ActivityRow> rows = {
      activity("TK_NotStart", -8.0),
      activity("TK_NotStart", 0.0),
      activity("TK_Active", 40.0, 0, 0),
      activity("TK_Active ", 80.0, 2, 3),
      activity("TK_NotStart", 500.0),
      activity("TK_NotStart", std::nullopt, 0, 1),
      missed,
      finished,
  };
  const auto snapshot = test_support::snapshot_of_runs(period, rows, std::nullopt, std::nullopt);
  ASSERT_TRUE(snapshot);
  const auto& floats = snapshot->float_distribution;
  EXPECT_EQ(floats.negative_count, 1u);
  EXPECT_EQ(floats.zero_count, 1u);
  // 40 and 80 hours fall in this band, while 500 is counted as positive only.
  EXPECT_EQ(floats.near_critical_count, 2u);
  EXPECT_EQ(floats.positive_count, 1u);
  EXPECT_EQ(floats.min_float_hours, -8.0);
  EXPECT_EQ(floats.max_positive_float_hours, 500.0);
  // (-8 + 0 + 40 + 80 + 500) / 5 = 122.4; dividing by all eight rows would give 76.5.
  EXPECT_DOUBLE_EQ(floats.average_float_hours, 122.4);
  EXPECT_EQ(snapshot->negative_float_count, 1u);
  EXPECT_EQ(snapshot->high_float_count, 1u);
  EXPECT_EQ(snapshot->activity_count, 8u);
  EXPECT_EQ(snapshot->complete_count, 2u);
  EXPECT_EQ(snapshot->missed_activities, 1u);
  // Completed activities never count as open ends, whatever their logic.
  EXPECT_EQ(snapshot->open_ended_predecessors, 2u);
  EXPECT_EQ(snapshot->open_ended_successors, 1u);
  // Predecessors and successors are added over all rows, completed ones included: three rows with
  // 2 links, one with 5 and one with 1 give 12 / 8 = 1.5.
  EXPECT_DOUBLE_EQ(snapshot->logic_density, (2.0 * 3 + 5 + 1) / 8.0);
  EXPECT_EQ(snapshot->bei, std::nullopt);
  EXPECT_EQ(snapshot->cpli, std::nullopt);
  ASSERT_EQ(snapshot->activities.size(), 8u);
  EXPECT_EQ(snapshot->activities[7].actual_end_date, core::make_datetime(2026, 1, 5, 17));
  EXPECT_EQ(snapshot->activities[7].early_end_date, std::nullopt);
  // The status is kept exactly as stored, trailing space included.
  EXPECT_EQ(snapshot->activities[3].status_code, "TK_Active ");

  const auto negative_only =
      test_support::snapshot_of_runs(period, {activity("TK_NotStart", -16.0), activity("TK_NotStart", -8.0)},
                            std::nullopt, std::nullopt);
  // With no positive float the maximum stays at 0 and does not become -8, the largest value
  // present.
  EXPECT_EQ(negative_only->float_distribution.max_positive_float_hours, 0.0);
  EXPECT_EQ(negative_only->float_distribution.min_float_hours, -16.0);

  const auto empty = test_support::snapshot_of_runs(period, {}, std::nullopt, std::nullopt);
  // With no activities there is nothing to divide by, so the ratios are 0 rather than
  // not-a-number.
  EXPECT_EQ(empty->logic_density, 0.0);
  EXPECT_EQ(empty->float_distribution.average_float_hours, 0.0);
  EXPECT_EQ(empty->float_distribution.min_float_hours, 0.0);
}

TEST(LoadTrendingInputs, LatestRunsPerPeriodAndUnreadableDatesSkipped) {
  const auto project_id = testing::add_project();
  const auto other_project_id = testing::add_project();
  // The database is shared with other tests, so period ids have to be unique instead of fixed
  // names.
  const auto per1 = testing::unique_id("per1"), per2 = testing::unique_id("per2"),
             per3 = testing::unique_id("per3");
  auto unreadable = db::sample::small_import(per2, project_id);
  // An empty data date cannot be read, so this period should be missing from the snapshots without
  // failing the load.
  unreadable.period.data_date = "";
  unreadable.period.period_sequence = 2;
  auto third = db::sample::small_import(per3, project_id);
  third.period.period_sequence = 3;
  const auto run_row = [&](const std::string& period_id, const std::string& engine,
                           const std::string& executed_at, const std::string& result) {
    return db::EngineRunRow{testing::unique_id("run"), project_id, period_id, std::nullopt,
                            engine, "{}", result, executed_at, 1, std::nullopt};
  };
  {
    // The connection is held only until the end of this block. load_trending_inputs takes no
    // connection argument and is called once nothing here holds one.
    auto conn = testing::locked_database();
    for (const auto& import : {db::sample::small_import(per1, project_id), unreadable, third}) {
      ASSERT_TRUE(db::write_period_import(*conn, import));
    }
    // The newest run of per1 is inserted second of three, so taking either the first or the last
    // row inserted would give 10 or 30 instead of 20.
    for (const auto& run : {
             run_row(per1, "critical_path", "2026-01-02T00:00:00+00:00",
                     R"({"total_critical_path_duration_hours":10.0})"),
             run_row(per1, "critical_path", "2026-01-03T00:00:00+00:00",
                     R"({"total_critical_path_duration_hours":20.0})"),
             run_row(per1, "critical_path", "2026-01-01T00:00:00+00:00",
                     R"({"total_critical_path_duration_hours":30.0})"),
             run_row(per3, "baseline_comparison", "2026-01-01T00:00:00+00:00",
                     R"({"completion_variance_days":3})"),
         }) {
      ASSERT_TRUE(db::engine_runs::insert(*conn, run));
    }
  }
  std::vector<db::PeriodRow> periods;
  {
    auto conn = testing::locked_database();
    auto listed = db::periods::list_for_project(*conn, project_id);
    ASSERT_TRUE(listed);
    // The rows are moved out so that they outlive the connection's block.
    periods = std::move(*listed);
  }
  auto snapshots = load_trending_inputs(project_id, periods);
  ASSERT_TRUE(snapshots) << snapshots.error().detail().value_or("");
  // Three periods go in and two snapshots come out, as per2 has no readable data date.
  ASSERT_EQ(snapshots->size(), 2u);
  const auto& first = (*snapshots)[0];
  EXPECT_EQ(first.period_id, per1);
  EXPECT_TRUE(first.has_cpm);
  EXPECT_EQ(first.critical_path_duration_hours, 20.0);
  EXPECT_FALSE(first.has_baseline);
  EXPECT_EQ(first.activity_count, 2u);
  const auto& last = (*snapshots)[1];
  EXPECT_EQ(last.period_id, per3);
  EXPECT_FALSE(last.has_cpm);
  // per3 has only a baseline run, so its forecast falls back to its own data date.
  EXPECT_EQ(last.forecast_completion_date, last.data_date);
  EXPECT_TRUE(last.has_baseline);
  EXPECT_EQ(last.completion_variance_days, 3);

  // Runs are looked up under the given project id only.
  auto other_project = load_trending_inputs(other_project_id, periods);
  ASSERT_TRUE(other_project);
  EXPECT_FALSE((*other_project)[0].has_cpm);

  EXPECT_TRUE(load_trending_inputs(project_id, {}).value().empty());
}

}  // namespace
}  // namespace quorvelin::services
