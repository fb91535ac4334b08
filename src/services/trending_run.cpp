#include "services/trending_run.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "core/log.hpp"
#include "db/schedule.hpp"
#include "runtime/runtime.hpp"
#include "services/critical_path_run.hpp"
#include "services/database_work.hpp"
#include "services/engine_inputs.hpp"
#include "services/engine_loaders.hpp"

namespace quorvelin::services {

std::vector<engines::OpenAction> collect_trend_inputs(const std::vector<db::ActionRow>& actions) {
  std::vector<engines::OpenAction> open_actions;
  open_actions.reserve(actions.size());
  for (const auto& row : actions) {
    open_actions.push_back(
        {row.id, row.action_text, row.current_status, row.owner, row.created_period_id,
         static_cast<std::int32_t>(row.priority),
         row.target_date ? parse_stored_datetime(*row.target_date) : std::nullopt});
  }
  return open_actions;
}

namespace {

// A 10,000-activity period's critical-path run builds tens of MB on the way (rows, engine input,
// passes, result text), a 100,000-activity one hundreds.
constexpr std::size_t cpm_bytes_per_activity = std::size_t{4} << 10;
// What the critical paths of one trend, run side by side, may build at once.
constexpr std::size_t side_by_side_bytes = std::size_t{1} << 30;
// A period's run reads its rows and stores its result on the one connection, which takes about
// as long as its engine and result text take beside it: a few runs side by side keep the
// connection busy, more would only queue for it and keep the pool from small commands.
constexpr std::size_t most_side_by_side = 4;

// How many of the periods to run side by side: no more than the connection keeps busy, than
// there are cores, nor than the largest of them fits in memory; at least one.
std::size_t side_by_side(const std::vector<std::size_t>& activity_counts) {
  const std::size_t largest =
      std::max<std::size_t>(1, std::ranges::max(activity_counts) * cpm_bytes_per_activity);
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  return std::clamp<std::size_t>(
      std::min({side_by_side_bytes / largest, cores, most_side_by_side, activity_counts.size()}), 1,
      activity_counts.size());
}

// The periods still to run, shared by the trend's own thread and the helpers it posts: each
// takes the next period until none is left. The trend's thread then waits only for periods a
// running helper has taken, never for a helper that has not started: on a full pool that one
// may start only later, and then finds nothing left to take.
class MissingPaths {
 public:
  MissingPaths(std::string project_id, std::vector<std::string> period_ids,
               PeriodPathRun run_critical_path)
      : project_id_(std::move(project_id)),
        period_ids_(std::move(period_ids)),
        run_critical_path_(std::move(run_critical_path)) {}

  void run_until_none_left() {
    while (auto period_id = take()) {
      const Taken taken{*this};
      run(*period_id);
    }
  }

  void wait_for_taken() {
    std::unique_lock lock(mutex_);
    all_done_.wait(lock, [&] { return running_ == 0; });
  }

 private:
  // Counts a taken period as done however its run ends.
  struct Taken {
    MissingPaths& paths;
    ~Taken() {
      std::lock_guard lock(paths.mutex_);
      if (--paths.running_ == 0) paths.all_done_.notify_all();
    }
  };

  std::optional<std::string> take() {
    std::lock_guard lock(mutex_);
    if (next_ == period_ids_.size()) return std::nullopt;
    ++running_;
    return period_ids_[next_++];
  }

  void run(const std::string& period_id) {
    if (auto ran = run_critical_path_(project_id_, period_id); !ran) {
      core::log::warn("quorvelin::services::trending_run",
                      "Critical path of period {} failed; it trends on its data date: {}",
                      period_id, ran.error().detail().value_or(std::string(ran.error().name())));
    }
  }

  const std::string project_id_;
  const std::vector<std::string> period_ids_;
  const PeriodPathRun run_critical_path_;
  std::mutex mutex_;
  std::condition_variable all_done_;
  std::size_t next_ = 0;
  std::size_t running_ = 0;
};

// The number of activities of each period, in one short hold of the connection.
std::expected<std::vector<std::size_t>, core::AppError> activity_counts(
    const std::vector<std::string>& period_ids) {
  return run_database_work([period_ids](db::Connection& conn)
                               -> std::expected<std::vector<std::size_t>, core::AppError> {
    std::vector<std::size_t> counts;
    counts.reserve(period_ids.size());
    for (const auto& period_id : period_ids) {
      auto count = db::activities::count_for_period(conn, period_id);
      if (!count) return std::unexpected(std::move(count.error()));
      counts.push_back(*count);
    }
    return counts;
  });
}

// Gives every period without a stored critical-path run one, side by side as far as the cores
// and memory allow (see side_by_side).
std::expected<void, core::AppError> run_missing_critical_paths(
    const std::string& project_id, const std::vector<db::PeriodRow>& periods,
    const PeriodPathRun& run_critical_path) {
  std::vector<std::string> period_ids;
  period_ids.reserve(periods.size());
  for (const auto& period : periods) period_ids.push_back(period.id);
  auto missing = periods_without_run(project_id, std::move(period_ids), "critical_path");
  if (!missing) return std::unexpected(std::move(missing.error()));
  if (missing->empty()) return {};
  auto counts = activity_counts(*missing);
  if (!counts) return std::unexpected(std::move(counts.error()));

  auto paths = std::make_shared<MissingPaths>(project_id, std::move(*missing), run_critical_path);
  for (std::size_t helper = 1; helper < side_by_side(*counts); ++helper) {
    runtime::post_blocking([paths] { paths->run_until_none_left(); });
  }
  paths->run_until_none_left();
  paths->wait_for_taken();
  return {};
}

}  // namespace

std::expected<std::string, core::AppError> execute_trending(
    const std::string& project_id, const PeriodPathRun& run_critical_path) {
  // A project deleted meanwhile (from another page) is said to be gone, not taken for one
  // without periods.
  auto rows = run_project_work(project_id, [project_id](db::Connection& conn) {
    return db::load_action_trend_inputs(conn, project_id);
  });
  if (!rows) return std::unexpected(std::move(rows.error()));
  if (auto ran = run_missing_critical_paths(project_id, rows->periods, run_critical_path); !ran) {
    return std::unexpected(std::move(ran.error()));
  }
  auto snapshots = load_trending_inputs(project_id, rows->periods);
  if (!snapshots) return std::unexpected(std::move(snapshots.error()));

  engines::TrendingInput input;
  input.periods = std::move(*snapshots);
  input.open_actions = collect_trend_inputs(rows->open_actions);
  input.near_critical_threshold_hours = near_critical_threshold_hours;
  const auto result = engines::run_trending(input);
  if (!result) {
    return std::unexpected(core::database_error(
        "Trending engine error: " + engines::trending_error_debug_text(result.error())));
  }
  return result->serialize();
}

EngineResult trending_step(const EngineRun& run, const PeriodPathRun& run_critical_path) {
  return execute_trending(run.project_id, run_critical_path);
}

}  // namespace quorvelin::services
