#include "services/trending_run.hpp"

#include <utility>

#include "core/log.hpp"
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

// Gives every period without a stored critical-path run one, oldest first, so that memory
// holds one period's run at a time.
std::expected<void, core::AppError> run_missing_critical_paths(
    const std::string& project_id, const std::vector<db::PeriodRow>& periods,
    const PeriodPathRun& run_critical_path) {
  std::vector<std::string> period_ids;
  period_ids.reserve(periods.size());
  for (const auto& period : periods) period_ids.push_back(period.id);
  auto missing = periods_without_run(project_id, std::move(period_ids), "critical_path");
  if (!missing) return std::unexpected(std::move(missing.error()));
  for (const auto& period_id : *missing) {
    if (auto run = run_critical_path(project_id, period_id); !run) {
      core::log::warn("quorvelin::services::trending_run",
                      "Critical path of period {} failed; it trends on its data date: {}",
                      period_id, run.error().detail().value_or(std::string(run.error().name())));
    }
  }
  return {};
}

}  // namespace

std::expected<std::string, core::AppError> execute_trending(const std::string& project_id,
                                                            const PeriodPathRun& run_critical_path) {
  auto rows = run_database_work([project_id](db::Connection& conn) {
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
