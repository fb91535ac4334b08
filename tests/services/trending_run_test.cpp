#include "services/trending_run.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "db/actions.hpp"
#include "db/engine_runs.hpp"
#include "db/period_import.hpp"
#include "db/sample_rows.hpp"
#include "services/engine_orchestration.hpp"
#include "services/run_engine_request.hpp"

namespace quorvelin::services {
namespace {

using nlohmann::json;

// A project whose periods are the small sample schedule at the data dates 2026-01-01T08:00
// (sequence 1) and 2026-02-01T08:00 (sequence 2); `periods` 0 gives a project without one.
struct TrendProject {
  std::string project_id = testing::add_project();
  std::vector<std::string> period_ids;

  explicit TrendProject(int periods) {
    for (int sequence = 1; sequence <= periods; ++sequence) add_period(sequence, true);
  }

  // A period of the sample schedule, or of no activity at all (whose critical path fails).
  void add_period(int sequence, bool with_activities) {
    const auto period_id = testing::unique_id("period");
    auto import = db::sample::small_import(period_id, project_id);
    import.period = db::sample::period(period_id, project_id, sequence);
    import.baseline.reset();
    if (!with_activities) {
      db::PeriodImport bare;
      bare.period = import.period;
      import = std::move(bare);
    }
    auto conn = testing::locked_database();
    auto written = db::write_period_import(*conn, import);
    EXPECT_TRUE(written) << written.error().detail().value_or("");
    period_ids.push_back(period_id);
  }

  void add_action(const std::string& id, std::int64_t priority,
                  std::optional<std::string> target_date) const {
    db::ActionRow action;
    action.id = id;
    action.project_id = project_id;
    action.action_text = "Chase " + id;
    action.target_date = std::move(target_date);
    action.priority = priority;
    action.current_status = "Open";
    action.created_by = "planner";
    action.created_period_id = period_ids.front();
    const db::ActionStatusHistoryRow history{
        "h-" + id,          id,          std::nullopt, "Open", "2026-01-02T00:00:00+00:00",
        period_ids.front(), std::nullopt};
    auto conn = testing::locked_database();
    auto done = db::actions::insert(*conn, action, history);
    EXPECT_TRUE(done) << done.error().detail().value_or("");
  }
};

json resolved_result(const testing::Answer& answer) {
  EXPECT_TRUE(answer.resolved) << answer.json;
  return answer.resolved ? testing::reply(answer)["result"] : json();
}

// The trend's missing critical paths run side by side, a few at a time, and the trend reads
// its periods only once every one of them is stored, those the helpers took included.
TEST(TrendingRun, MissingCriticalPathsRunSideBySideAndAllBeforeTheTrendReadsThem) {
  using namespace std::chrono_literals;
  TrendProject project(6);
  const bool cores_to_spare = std::thread::hardware_concurrency() > 1;
  const auto trend_thread = std::this_thread::get_id();
  std::mutex mutex;
  std::condition_variable changed;
  int running = 0;
  int most_at_once = 0;
  const PeriodPathRun run_path = [&](const std::string& project_id, const std::string& period_id) {
    {
      std::unique_lock lock(mutex);
      most_at_once = std::max(most_at_once, ++running);
      changed.notify_all();
      // Held until a second run is going, so that a busy machine still shows them side by side.
      if (cores_to_spare) changed.wait_for(lock, 5s, [&] { return most_at_once > 1; });
    }
    // A helper's run ends well after the trend's own thread has run out of periods.
    if (std::this_thread::get_id() != trend_thread) std::this_thread::sleep_for(300ms);
    auto run = execute_engine("critical_path", project_id, period_id, std::nullopt);
    std::lock_guard lock(mutex);
    --running;
    return run;
  };

  const auto trend = execute_trending(project.project_id, run_path);
  ASSERT_TRUE(trend) << trend.error().detail().value_or("");
  if (cores_to_spare) {
    EXPECT_GT(most_at_once, 1);
  }
  EXPECT_LE(most_at_once, 4);
  EXPECT_EQ(testing::stored_run_count(project.project_id), 6);
  const json result = json::parse(*trend);
  for (const json& warning : result["warnings"]) {
    EXPECT_NE(warning["code"], "TRENDING_NO_CPM") << warning.dump();
  }
}

TEST(TrendingRun, EveryPeriodOnItsOwnCriticalPathUnlessItsRunFails) {
  TrendProject project(2);
  project.add_period(3, false);
  const std::string& first = project.period_ids[0];
  const std::string& second = project.period_ids[1];
  const std::string& empty = project.period_ids[2];
  // An action of the first period, carried into the second: its priority keeps the low 32
  // bits, one target date is a bare date, the other is free text.
  project.add_action(testing::unique_id("overdue"), 4294967297, "2026-01-15");
  project.add_action(testing::unique_id("vague"), 2, "when the crane is free");

  const json path =
      resolved_result(testing::run_engine("critical_path", project.project_id, second));
  ASSERT_TRUE(path.is_object());
  ASSERT_FALSE(path["critical_path"].empty());

  // The request's period plays no part: every period of the project is trended.
  const auto answer = testing::run_engine("trending", project.project_id, first);
  const json result = resolved_result(answer);
  ASSERT_TRUE(result.is_object()) << answer.json;
  EXPECT_EQ(result["period_count"], 3);
  EXPECT_TRUE(result["comparison"].is_null());

  // The first period's critical path was run and stored for the trend: asked for now, it is
  // that stored run that answers.
  const auto trend_path = testing::run_engine("critical_path", project.project_id, first);
  const json first_path = resolved_result(trend_path);
  EXPECT_EQ(testing::stored_run_count(project.project_id), 3) << "two paths and the trend";

  const json& points = result["completion_date_trend"]["points"];
  ASSERT_EQ(points.size(), 3u);
  EXPECT_EQ(points[0]["period_id"], first);
  EXPECT_EQ(points[0]["period_label"], "Period 1");
  EXPECT_EQ(points[0]["forecast_completion_date"], first_path["cpm_output"]["project_finish_date"]);
  EXPECT_EQ(points[1]["period_id"], second);
  EXPECT_EQ(points[1]["forecast_completion_date"], path["cpm_output"]["project_finish_date"]);
  // A period whose critical path fails (it has no activity) trends at its data date.
  EXPECT_EQ(points[2]["period_id"], empty);
  EXPECT_EQ(points[2]["forecast_completion_date"], "2026-03-01T08:00:00");

  const json& floats = result["float_trend"]["points"];
  EXPECT_EQ(floats[0]["critical_path_float_hours"],
            first_path["critical_path"][0]["total_float_hours"]);
  EXPECT_EQ(floats[1]["critical_path_float_hours"], path["critical_path"][0]["total_float_hours"]);
  EXPECT_EQ(floats[2]["critical_path_float_hours"], 0.0);
  EXPECT_EQ(result["near_critical_trend"]["points"][1]["near_critical_count"],
            path["near_critical_activities"].size());

  const json no_cpm = {{"affected_period_ids", {empty}},
                       {"code", "TRENDING_NO_CPM"},
                       {"message",
                        "1 period(s) lack CPM engine data. Float-dependent metrics are null for "
                        "those periods."}};
  EXPECT_NE(std::find(result["warnings"].begin(), result["warnings"].end(), no_cpm),
            result["warnings"].end())
      << result["warnings"].dump();

  const json& carried = result["action_carry_forward"];
  EXPECT_EQ(carried["total_open_actions"], 2);
  EXPECT_EQ(carried["overdue_count"], 1);
  ASSERT_EQ(carried["carried_forward_actions"].size(), 2u);
  // Open actions arrive in the order of their stored priority, before it is narrowed.
  const json& vague = carried["carried_forward_actions"][0];
  EXPECT_EQ(vague["priority"], 2);
  EXPECT_TRUE(vague["target_date"].is_null());
  EXPECT_EQ(vague["is_overdue"], false);
  const json& overdue = carried["carried_forward_actions"][1];
  EXPECT_EQ(overdue["priority"], 1);
  EXPECT_EQ(overdue["target_date"], "2026-01-15T00:00:00");
  EXPECT_EQ(overdue["is_overdue"], true);

  // The reply carries the stored text, whose members are in key order.
  auto conn = testing::locked_database();
  const auto stored = db::engine_runs::get_latest(*conn, project.project_id, first, "trending");
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ(json::parse((*stored)->result), result);
  EXPECT_TRUE((*stored)->result.starts_with(R"({"action_carry_forward":)"));
  EXPECT_NE(answer.json.find(R"("result":)" + (*stored)->result + R"(,"duration_ms":)"),
            std::string::npos);
}

TEST(TrendingRun, FailuresStoreNothing) {
  const TrendProject empty(0);
  const TrendProject stored(1);
  struct Case {
    const char* name;
    std::string project_id;
    std::string period_id;
    std::string error_start;
  };
  const Case cases[] = {
      {"project without periods", empty.project_id, testing::unique_id("period"),
       "DATABASE_ERROR: Trending engine error: NoPeriods"},
      // Deleted from another page, say.
      {"no such project", testing::unique_id("project"), testing::unique_id("period"),
       "PROJECT_NOT_FOUND"},
      // The trend is built, then the run row names a period that is not stored.
      {"unknown period", stored.project_id, testing::unique_id("period"),
       "DATABASE_ERROR: Insert engine_run failed: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto answer = testing::run_engine("trending", c.project_id, c.period_id);
    EXPECT_TRUE(testing::error_of(answer).starts_with(c.error_start)) << answer.json;
    EXPECT_EQ(testing::query_integer("SELECT COUNT(*) FROM engine_runs WHERE project_id = '" +
                                     c.project_id + "' AND engine_name = 'trending'"),
              0);
  }
}

}  // namespace
}  // namespace quorvelin::services
