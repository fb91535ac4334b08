// When run_engine answers with a stored run instead of running again, and when it must not.

#include <gtest/gtest.h>

#include "db/period_import.hpp"
#include "db/sample_rows.hpp"
#include "services/run_engine_request.hpp"
#include "services/run_store.hpp"

namespace quorvelin::services {
namespace {

using nlohmann::json;

// A project with `periods` sample schedules, each with its primary baseline "b-<period id>".
struct ReuseProject {
  // Set before the constructor's body runs, so add_period can already store periods under it.
  std::string project_id = testing::add_project();
  std::vector<std::string> period_ids;

  // Sequences count from 1 and ids from 0: period_ids[0] is the period of sequence 1.
  explicit ReuseProject(int periods) {
    for (int sequence = 1; sequence <= periods; ++sequence) add_period(sequence);
  }

  // ASSERT_TRUE needs a function that returns void and leaves only this one, so a failed write
  // records no id. The connection is held until the end of the call.
  void add_period(int sequence) {
    const auto period_id = testing::unique_id("period");
    auto import = db::sample::small_import(period_id, project_id);
    import.period = db::sample::period(period_id, project_id, sequence);
    auto conn = testing::locked_database();
    auto written = db::write_period_import(*conn, import);
    ASSERT_TRUE(written) << written.error().detail().value_or("");
    period_ids.push_back(period_id);
  }

  std::int64_t runs() const { return testing::stored_run_count(project_id); }
};

// Uses EXPECT_TRUE because ASSERT_TRUE cannot be used in a function that returns a value; a
// rejected request is reported with its payload and gives a null json.
json resolved(const testing::Answer& answer) {
  EXPECT_TRUE(answer.resolved) << answer.json;
  return answer.resolved ? testing::reply(answer) : json();
}

// One scenario with a single change: for period id p and 8.0, the duration of activity a1-p is
// adjusted by 8 hours. Only delta_hours differs between two calls for the same period, so it alone
// makes the requests different.
std::string what_if_parameters(const std::string& period_id, double delta_hours) {
  return json{
      {"scenario",
       {{"name", "S"},
        {"base_period_id", period_id},
        {"scenario_type", "Compound"},
        {"modifications",
         json::array({{{"id", "m1"},
                       {"modification_type", {{"AdjustDuration", {{"delta_hours", delta_hours}}}}},
                       {"target", {{"SingleActivity", {{"activity_id", "a1-" + period_id}}}}},
                       {"description", "longer"}}})}}}}
      .dump();
}

TEST(StoredRunReuse, SameRequestOverUnchangedRowsIsAnsweredByTheStoredRun) {
  struct Case {
    std::string engine_name;
    std::optional<std::string> parameters;
  };
  const ReuseProject project(1);
  const std::string& period_id = project.period_ids[0];
  // critical_path comes before trending for the count's sake: a trend also runs and stores the
  // critical paths its periods lack, so without the earlier run it would add two rows instead of
  // one.
  const Case cases[] = {
      {"critical_path", std::nullopt},
      {"risk_inference", std::nullopt},
      {"chunking", R"({"config":{"grouping_mode":"Phase"}})"},
      {"what_if", what_if_parameters(period_id, 8.0)},
      {"baseline_comparison", json{{"baseline_id", "b-" + period_id}}.dump()},
      {"trending", std::nullopt},
  };
  std::int64_t expected_runs = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.engine_name);
    const json first =
        resolved(testing::run_engine(c.engine_name, project.project_id, period_id, c.parameters));
    const json second =
        resolved(testing::run_engine(c.engine_name, project.project_id, period_id, c.parameters));
    // Checked after both requests, so the count may rise by one per engine: 1 after critical_path,
    // 6 after trending.
    EXPECT_EQ(project.runs(), ++expected_runs) << "the second request stores nothing";
    // A new computation could give an equal result, but hardly the same id, duration and time as
    // well; together they show that the stored row answered.
    for (const char* key : {"engine_run_id", "result", "duration_ms", "executed_at"}) {
      EXPECT_EQ(second[key], first[key]) << key;
    }
    // The request id belongs to the call, not to the run, so it is new even when the run is
    // reused.
    EXPECT_NE(second["request_id"], first["request_id"]);
  }
}

TEST(StoredRunReuse, ADifferentRequestRuns) {
  const ReuseProject project(2);
  // The second period is the one asked for, which leaves the first to supply another baseline of
  // the same project.
  const std::string& period_id = project.period_ids[1];
  const auto run = [&](const std::string& engine_name, const std::string& parameters) {
    return resolved(testing::run_engine(engine_name, project.project_id, period_id, parameters));
  };
  const json longer = run("what_if", what_if_parameters(period_id, 8.0));
  const json longest = run("what_if", what_if_parameters(period_id, 16.0));
  EXPECT_NE(longest["engine_run_id"], longer["engine_run_id"]);
  // Different ids alone would not show that the parameters reached the engine; 8 and 16 hours must
  // also give different deltas.
  EXPECT_NE(longest["result"]["delta"], longer["result"]["delta"]);

  // Another baseline, here the earlier period's.
  const auto own = run("baseline_comparison", json{{"baseline_id", "b-" + period_id}}.dump());
  const auto earlier =
      run("baseline_comparison", json{{"baseline_id", "b-" + project.period_ids[0]}}.dump());
  EXPECT_NE(earlier["engine_run_id"], own["engine_run_id"]);
  // Two what-if runs and two baseline comparisons, each stored on its own.
  EXPECT_EQ(project.runs(), 4);
}

// The baseline belongs to the other project, so deleting that project leaves the rows of the
// compared period as they were. Only a check of the baseline itself can tell that the stored run
// no longer applies.
TEST(StoredRunReuse, ABaselineGoneWithItsProjectIsNotAnsweredFromTheStoredRun) {
  const ReuseProject project(1);
  const ReuseProject other(1);
  const std::string parameters = json{{"baseline_id", "b-" + other.period_ids[0]}}.dump();
  // Called to store the run that the later request must not be given; the reply itself is not
  // needed.
  resolved(testing::run_engine("baseline_comparison", project.project_id, project.period_ids[0],
                               parameters));
  const auto deleted =
      testing::call("delete_project", json{{"project_id", other.project_id}}.dump());
  ASSERT_TRUE(deleted.resolved) << deleted.json;

  const auto answer = testing::run_engine("baseline_comparison", project.project_id,
                                          project.period_ids[0], parameters);
  EXPECT_EQ(testing::error_of(answer), "BASELINE_NOT_FOUND");
  // Still the first run: the failed request stored nothing, and the deletion of the other project
  // did not remove it.
  EXPECT_EQ(project.runs(), 1);
}

TEST(StoredRunReuse, TrendingRunsAgainOnceTheProjectHasAnotherPeriod) {
  ReuseProject project(1);
  const auto trend = [&] {
    return resolved(testing::run_engine("trending", project.project_id, project.period_ids[0]));
  };
  const json first = trend();
  // Reuse is shown first, so that the new id below can be put down to the added period.
  EXPECT_EQ(trend()["engine_run_id"], first["engine_run_id"]);
  project.add_period(2);
  const json second = trend();
  EXPECT_NE(second["engine_run_id"], first["engine_run_id"]);
  EXPECT_NE(second["result"], first["result"]);
  // Counts trending rows only, because the critical paths run for the trend are stored under the
  // same project and would raise project.runs().
  EXPECT_EQ(testing::query_integer("SELECT COUNT(*) FROM engine_runs WHERE engine_name = "
                                   "'trending' AND project_id = '" +
                                   project.project_id + "'"),
            2);
}

TEST(StoredRunReuse, EarnedValueRunsAgainOnceItsCostPeriodHasAnotherItem) {
  const ReuseProject project(1);
  const auto cost_period_id = testing::unique_id("cost");
  testing::execute_sql("INSERT INTO cost_periods VALUES (?1, ?2, '2026-01-05', 'Jan', '{}')",
                       cost_period_id, project.project_id);
  // The budget is bound once and used for two columns, as ?3 appears twice in the statement.
  const auto add_item = [&](double budget) {
    testing::execute_sql(
        "INSERT INTO cost_items VALUES (?1, ?2, 'ROOT.1', 1, ?3, '[]', 0, 0, ?3, NULL, NULL)",
        testing::unique_id("item"), cost_period_id, budget);
  };
  const auto earned_value = [&] {
    return resolved(testing::run_engine("earned_value", project.project_id, project.period_ids[0],
                                        json{{"cost_period_id", cost_period_id}}.dump()));
  };
  add_item(1000.0);
  const json first = earned_value();
  // The request text stays the same; only the rows under its cost period change.
  add_item(500.0);
  const json second = earned_value();
  // bac is the sum of the item budgets: 1000 at first, then 1000 + 500 = 1500.
  EXPECT_EQ(first["result"]["bac"], 1000.0);
  EXPECT_EQ(second["result"]["bac"], 1500.0);
  EXPECT_NE(second["engine_run_id"], first["engine_run_id"]);
  EXPECT_EQ(project.runs(), 2);
}

TEST(StoredRunReuse, EarnedValueIsAnsweredByItsStoredRunWhenOnlyItsTimeDiffers) {
  const ReuseProject project(1);
  const auto cost_period_id = testing::unique_id("cost");
  testing::execute_sql("INSERT INTO cost_periods VALUES (?1, ?2, '2026-01-05', 'Jan', '{}')",
                       cost_period_id, project.project_id);
  testing::execute_sql(
      "INSERT INTO cost_items VALUES (?1, ?2, 'ROOT.1', 1, 1000, '[]', 0, 0, 1000, NULL, NULL)",
      testing::unique_id("item"), cost_period_id);
  const auto earned_value = [&] {
    return resolved(testing::run_engine("earned_value", project.project_id, project.period_ids[0],
                                        json{{"cost_period_id", cost_period_id}}.dump()));
  };
  const json first = earned_value();
  // As if computed in another second: the stored run differs from a new one in its time alone.
  const std::string earlier = "2000-01-01T00:00:00Z";
  // Written straight to the row, behind the service's back; replace changes each occurrence of the
  // old time in the text and leaves the rest alone.
  testing::execute_sql("UPDATE engine_runs SET result = replace(result, ?1, ?2) WHERE id = ?3",
                       first["result"]["calculated_at"].get<std::string>(), earlier,
                       first["engine_run_id"].get<std::string>());
  // Must follow the update, so that the next request meets the changed row. The row itself stays,
  // as the same id and the count of 1 below require.
  drop_stored_runs(project.project_id);

  const json second = earned_value();
  EXPECT_EQ(second["engine_run_id"], first["engine_run_id"]);
  // A result computed now would carry the present time, so the year 2000 can only come from the
  // row.
  EXPECT_EQ(second["result"]["calculated_at"], earlier) << "the stored run's own result";
  EXPECT_EQ(project.runs(), 1);
}

}  // namespace
}  // namespace quorvelin::services
