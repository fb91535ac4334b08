/*
 * Drives engine requests against a test database and checks when a computed run is stored, when an
 * earlier one answers instead, and what the in-memory caches keep. LifeProject writes sample
 * periods and counts the project's rows in engine_runs, which is how reuse is told from a second
 * store. Requests go through testing::run_engine and resolved() unwraps the replies, while one
 * test calls store_run directly to control the result text exactly. Tests work under fresh project
 * ids, so rows left by another test do not disturb the counts.
 */
#include "services/run_store.hpp"

#include <latch>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "db/period_import.hpp"
#include "db/sample_rows.hpp"
#include "services/critical_path_run.hpp"
#include "services/period_cache.hpp"
#include "services/run_engine_request.hpp"

namespace quorvelin::services {
namespace {

using nlohmann::json;

// A project of sample periods whose first activity lasts a week, so that each period's
// critical path finishes after its data date (sequence n: 2026-0n-01T08:00).
struct LifeProject {
  std::string project_id = testing::add_project();
  // In the order added. trend() asks for the last one, so add a period first, and add them in
  // ascending sequence.
  std::vector<std::string> period_ids;

  // The period's import, with `activities` more activities chained behind the sample's.
  std::string add_period(int sequence, int activities = 0) {
    const auto period_id = testing::unique_id("period");
    auto import = db::sample::small_import(period_id, project_id);
    import.period = db::sample::period(period_id, project_id, sequence);
    import.activities[0].remaining_duration_hours = 40.0;
    // The extra activities follow one another from the sample's last one, 8 hours each, so 3000 of
    // them add 24000 hours of work in a single chain.
    std::string previous = import.activities.back().id;
    for (int index = 0; index < activities; ++index) {
      auto activity = db::sample::activity(fmt::format("c{}-{}", index, period_id), period_id);
      activity.remaining_duration_hours = 8.0;
      import.relationships.push_back(
          {"rc" + activity.id, period_id, previous, activity.id, "PR_FS", 0.0});
      // Copied before the move below, after which activity.id can no longer be relied on.
      previous = activity.id;
      import.activities.push_back(std::move(activity));
    }
    // The handle goes out of scope on return, so the caller does not hold the connection while it
    // runs an engine.
    auto conn = testing::locked_database();
    auto written = db::write_period_import(*conn, import);
    // A fatal assertion cannot be used in a function that returns a value, so after a failed
    // import the test carries on with the id of a period that was not written.
    EXPECT_TRUE(written) << written.error().detail().value_or("");
    period_ids.push_back(period_id);
    return period_id;
  }

  // Counts stored rows, not requests: a request answered by an earlier run leaves the number as it
  // was.
  std::int64_t runs(const std::string& engine_name) const {
    return testing::query_integer("SELECT COUNT(*) FROM engine_runs WHERE project_id = '" +
                                  project_id + "' AND engine_name = '" + engine_name + "'");
  }
};

// Records a failure with the answer's text and hands back a null json when the request did not
// resolve; the calling test is not stopped.
json resolved(const testing::Answer& answer) {
  EXPECT_TRUE(answer.resolved) << answer.json;
  return answer.resolved ? testing::reply(answer) : json();
}

json trend(const LifeProject& project) {
  return resolved(
      testing::run_engine("trending", project.project_id, project.period_ids.back()))["result"];
}

// No critical path is requested before the trend, so the four runs counted after it can only come
// from the trend itself.
TEST(RunStore, PeriodsNeverOpenedTrendOnTheirOwnCriticalPathFinish) {
  LifeProject project;
  for (int sequence = 1; sequence <= 4; ++sequence) project.add_period(sequence);
  const json result = trend(project);
  EXPECT_EQ(project.runs("critical_path"), 4) << "one run stored per period";

  const json& points = result["completion_date_trend"]["points"];
  ASSERT_EQ(points.size(), 4u);
  std::set<std::string> finishes;
  for (std::size_t index = 0; index < 4; ++index) {
    SCOPED_TRACE(index);
    // The period's own critical path, answered now by the run the trend stored.
    const json path = resolved(
        testing::run_engine("critical_path", project.project_id, project.period_ids[index]));
    // Points are expected in the order in which the periods were added.
    EXPECT_EQ(points[index]["period_id"], project.period_ids[index]);
    EXPECT_EQ(points[index]["forecast_completion_date"],
              path["result"]["cpm_output"]["project_finish_date"]);
    // Without this check, a trend that merely repeated each data date as the finish could go
    // unnoticed.
    EXPECT_NE(points[index]["forecast_completion_date"], points[index]["data_date"]);
    finishes.insert(points[index]["forecast_completion_date"].get<std::string>());
  }
  EXPECT_EQ(finishes.size(), 4u) << "each period on its own finish";
  EXPECT_EQ(project.runs("critical_path"), 4) << "reused, not stored again";
  for (const auto& warning : result["warnings"]) EXPECT_NE(warning["code"], "TRENDING_NO_CPM");

  // A second trend runs no critical path again.
  EXPECT_EQ(trend(project)["completion_date_trend"], result["completion_date_trend"]);
  EXPECT_EQ(project.runs("critical_path"), 4);
}

TEST(RunStore, TheStoredRunThatAnsweredLastIsTheLatestForTheTrend) {
  LifeProject project;
  // This period's baseline has the id "b-" plus the period id, which the UPDATE and both
  // comparisons below rely on.
  const auto period_id = project.add_period(1);
  const auto other_period_id = project.add_period(2);
  // The second period's baseline finishes two weeks later than the first's.
  testing::execute_sql(
      "UPDATE baseline_activities SET target_end_date = '2026-03-20T17:00:00' "
      "WHERE baseline_id = ?1",
      "b-" + other_period_id);
  // The period stays the same and only the baseline_id parameter changes, so the two baselines
  // make two different requests with a stored run each.
  const auto compare = [&](const std::string& baseline_id) {
    return resolved(testing::run_engine("baseline_comparison", project.project_id, period_id,
                                        json{{"baseline_id", baseline_id}}.dump()));
  };
  const json a = compare("b-" + period_id);
  const json b = compare("b-" + other_period_id);
  // If both baselines finished on the same date, the final check could not tell which run the
  // trend had used, so the test stops here.
  ASSERT_NE(a["result"]["summary"]["baseline_completion_date"],
            b["result"]["summary"]["baseline_completion_date"]);
  const json a_again = compare("b-" + period_id);
  EXPECT_EQ(a_again["engine_run_id"], a["engine_run_id"]) << "answered by the stored run";
  EXPECT_EQ(project.runs("baseline_comparison"), 2) << "and not stored again";

  // Run b was stored after run a, but a answered last. The trend must therefore show a's baseline
  // date, which picking the most recently stored row would miss.
  const json result = trend(project);
  const json& point = result["completion_date_trend"]["points"][0];
  EXPECT_EQ(point["period_id"], period_id);
  EXPECT_EQ(point["baseline_completion_date"], a["result"]["summary"]["baseline_completion_date"]);
}

TEST(RunStore, IdenticalRequestsAtOnceShareOneRun) {
  LifeProject project;
  // The long chain stretches the computation, so that the requests overlap and the later ones do
  // not simply find a finished run.
  const auto period_id = project.add_period(1, 3000);
  constexpr int requests = 6;
  // Each thread counts the latch down and waits on it, so no request is sent before all six
  // threads are running.
  std::latch start(requests);
  std::vector<testing::Answer> answers(requests);
  std::vector<std::thread> senders;
  for (int index = 0; index < requests; ++index) {
    senders.emplace_back([&, index] {
      start.arrive_and_wait();
      // The vector has its full size before the threads start and each writes only its own
      // element, so no lock is needed. The answers are read after the joins.
      answers[index] = testing::run_engine("critical_path", project.project_id, period_id);
    });
  }
  for (auto& sender : senders) sender.join();
  std::set<std::string> run_ids;
  for (const auto& answer : answers) run_ids.insert(resolved(answer)["engine_run_id"]);
  EXPECT_EQ(run_ids.size(), 1u);
  EXPECT_EQ(project.runs("critical_path"), 1);
}

// A run whose inputs change is stored again unless the latest run of its request holds the
// same result; only the top-level member named as the time of the computation may differ.
TEST(RunStore, ARunThatChangesOnlyInItsTimeIsAnsweredByTheStoredOne) {
  // Both texts are stored for the same project, period, engine and parameters, stored first and
  // fresh second. clock_member names the member that may differ; an empty name allows no
  // difference.
  struct Case {
    const char* name;
    std::string stored;
    std::string fresh;
    std::string_view clock_member;
    bool answered_by_stored;
  };
  // In the nested and the in-text cases the key's characters appear where they are not a top-level
  // member, so a plain text search for the key would wrongly take the two results as equal.
  const Case cases[] = {
      {"the time alone", R"({"a":1,"calculated_at":"2026-01-01T00:00:00Z","z":[2]})",
       R"({"a":1,"calculated_at":"2026-01-01T00:00:01Z","z":[2]})", "calculated_at", true},
      {"the time, last", R"({"a":1,"calculated_at":"t1"})", R"({"a":1,"calculated_at":"t2"})",
       "calculated_at", true},
      {"another member too", R"({"a":1,"calculated_at":"t1"})", R"({"a":2,"calculated_at":"t2"})",
       "calculated_at", false},
      {"a member of that name further down", R"({"b":{"calculated_at":"x"},"calculated_at":"t1"})",
       R"({"b":{"calculated_at":"y"},"calculated_at":"t1"})", "calculated_at", false},
      {"that key inside a text", R"({"b":"\",\"calculated_at\":\"x","calculated_at":"t1"})",
       R"({"b":"\",\"calculated_at\":\"y","calculated_at":"t1"})", "calculated_at", false},
      {"no time in the result", R"({"a":1})", R"({"a":2})", "calculated_at", false},
      {"an engine without a time", R"({"calculated_at":"t1"})", R"({"calculated_at":"t2"})", "",
       false},
      {"the same bytes", R"({"a":1})", R"({"a":1})", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LifeProject project;
    const auto period_id = project.add_period(1);
    const auto row = [&](std::string result) {
      db::EngineRunRow run;
      // A new id on every call, so two equal ids below can only mean that store_run returned the
      // first row instead of the second.
      run.id = testing::unique_id("run");
      run.project_id = project.project_id;
      run.period_id = period_id;
      run.engine_name = "earned_value";
      run.parameters = "{}";
      run.result = std::move(result);
      run.executed_at = "2026-01-01T00:00:00.000+00:00";
      return run;
    };
    const auto first = store_run(row(c.stored), RunInputs::changing, c.clock_member);
    ASSERT_TRUE(first);
    const auto second = store_run(row(c.fresh), RunInputs::changing, c.clock_member);
    ASSERT_TRUE(second);
    EXPECT_EQ((*second)->id == (*first)->id, c.answered_by_stored);
    // When the stored run answers, its own text comes back with the old time in it, not the fresh
    // one.
    EXPECT_EQ((*second)->result, c.answered_by_stored ? c.stored : c.fresh);
    EXPECT_EQ(project.runs("earned_value"), c.answered_by_stored ? 1 : 2);
  }
}

TEST(RunStore, APeriodGoneWhileItsRowsAreInMemoryIsNotFound) {
  for (const char* engine_name : {"critical_path", "risk_inference", "chunking"}) {
    SCOPED_TRACE(engine_name);
    LifeProject project;
    const auto period_id = project.add_period(1);
    // Both loads must come before the deletes, since afterwards there would be no rows left to
    // bring into memory.
    ASSERT_TRUE(load_period_rows(period_id));
    ASSERT_TRUE(load_cpm_input(period_id));
    // Gone as a delete removes it, its rows still in memory.
    testing::execute_sql("DELETE FROM baselines WHERE source_period_id = ?1", period_id);
    // The baseline names this period as its source, so it is removed before the period.
    testing::execute_sql("DELETE FROM periods WHERE id = ?1", period_id);
    const auto answer = testing::run_engine(engine_name, project.project_id, period_id);
    EXPECT_EQ(testing::error_of(answer), "ENGINE_PERIOD_NOT_FOUND");
    // Rows in memory must not be enough to compute and store a run for a period that the database
    // no longer has.
    EXPECT_EQ(project.runs(engine_name), 0);
  }
}

TEST(StoredRunCache, AStoredRunIsReadOnceKeptByItsIdAndForgottenWithItsProject) {
  const auto project_id = testing::add_project();
  const auto period_id = testing::unique_id("period");
  {
    auto conn = testing::locked_database();
    ASSERT_TRUE(db::write_period_import(*conn, db::sample::small_import(period_id, project_id)));
  }
  const auto answer = testing::run_engine("critical_path", project_id, period_id);
  ASSERT_TRUE(answer.resolved) << answer.json;
  const std::string run_id = nlohmann::json::parse(answer.json)["engine_run_id"];

  // Taken only once run_engine has returned, then held to the end of the test for all the lookups.
  auto conn = testing::locked_database();
  // The result has three layers: whether the lookup succeeded, whether the run exists, and the
  // pointer to its row. An unknown id is a successful lookup holding nullopt.
  const auto first = find_stored_run(*conn, run_id);
  ASSERT_TRUE(first && *first) << "kept when stored";
  EXPECT_EQ((**first)->id, run_id);
  // Compares pointers, not contents: an equal row read a second time would have another address
  // and fail here.
  EXPECT_EQ(*find_stored_run(*conn, run_id).value(), **first) << "the same row, not read again";
  EXPECT_EQ(find_stored_run(*conn, "no-such-run").value(), std::nullopt);

  // Periods are dropped before runs to show that the two caches are separate: the same pointer
  // must still come back in between.
  const auto periods_dropped = drop_cached_periods(project_id);
  EXPECT_FALSE(periods_dropped.empty()) << "the period's rows were cached";
  EXPECT_EQ(*find_stored_run(*conn, run_id).value(), **first) << "a period's drop keeps runs";
  EXPECT_FALSE(drop_stored_runs(project_id).empty());
  // A different pointer with equal contents proves a new read. The old row is still compared after
  // the drop, so first has to keep it alive.
  const auto reread = find_stored_run(*conn, run_id);
  ASSERT_TRUE(reread && *reread);
  EXPECT_NE(**reread, **first) << "read back from the database";
  EXPECT_EQ(***reread, ***first) << "the row as stored";
}

}  // namespace
}  // namespace quorvelin::services
