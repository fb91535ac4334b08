#include "services/trending_run.hpp"

#include <utility>

#include "services/critical_path_run.hpp"
#include "services/database_work.hpp"
#include "services/engine_inputs.hpp"
#include "services/engine_loaders.hpp"
#include "services/engine_orchestration.hpp"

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

std::expected<std::string, core::AppError> execute_trending(const std::string& project_id) {
  auto rows = run_database_work([project_id](db::Connection& conn) {
    return db::load_action_trend_inputs(conn, project_id);
  });
  if (!rows) return std::unexpected(std::move(rows.error()));
  auto snapshots =
      run_database_work([project_id, periods = std::move(rows->periods)](db::Connection& conn) {
        return load_trending_inputs(conn, project_id, periods);
      });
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

EngineResult trending_step(const EngineRun& run) { return execute_trending(run.project_id); }

}  // namespace quorvelin::services
