#include "services/baseline_comparison_run.hpp"

#include <optional>
#include <utility>

#include "services/database_work.hpp"
#include "services/engine_inputs.hpp"
#include "services/engine_orchestration.hpp"
#include "services/engine_parameters.hpp"

namespace quorvelin::services {
namespace {

engines::ComparisonCurrentActivity current_activity(db::ActivityRow& row) {
  engines::ComparisonCurrentActivity activity;
  activity.id = std::move(row.id);
  activity.p6_task_id = std::move(row.p6_task_id);
  activity.task_code = std::move(row.task_code);
  activity.task_name = std::move(row.task_name);
  activity.task_type = std::move(row.task_type);
  activity.status_code = std::move(row.status_code);
  activity.early_start_date = stored_datetime(row.early_start_date);
  activity.early_end_date = stored_datetime(row.early_end_date);
  activity.actual_start_date = stored_datetime(row.actual_start_date);
  activity.actual_end_date = stored_datetime(row.actual_end_date);
  activity.remaining_duration_hours = row.remaining_duration_hours;
  activity.original_duration_hours = row.original_duration_hours;
  activity.total_float_hours = row.total_float_hours;
  return activity;
}

// None when either target date does not read.
std::optional<engines::ComparisonBaselineActivity> baseline_activity(db::BaselineActivityRow& row) {
  const auto start = parse_stored_datetime(row.target_start_date);
  if (!start) return std::nullopt;
  const auto end = parse_stored_datetime(row.target_end_date);
  if (!end) return std::nullopt;
  engines::ComparisonBaselineActivity activity;
  activity.id = std::move(row.id);
  activity.p6_task_id = std::move(row.p6_task_id);
  activity.task_code = std::move(row.task_code);
  activity.task_name = std::move(row.task_name);
  activity.task_type = std::move(row.task_type);
  activity.calendar_id_ref = std::move(row.calendar_id_ref);
  activity.target_duration_hours = row.target_duration_hours;
  activity.target_start_date = *start;
  activity.target_end_date = *end;
  return activity;
}

}  // namespace

std::expected<engines::BaselineComparisonInput, core::AppError> build_baseline_comparison_input(
    BaselineComparisonRows rows) {
  const auto data_date = parse_stored_datetime(rows.period.data_date);
  if (!data_date) {
    return std::unexpected(core::database_error("Invalid data_date: " + rows.period.data_date));
  }
  const auto locked_at = parse_stored_datetime(rows.baseline.locked_at);
  if (!locked_at) {
    return std::unexpected(core::database_error("Invalid locked_at: " + rows.baseline.locked_at));
  }

  engines::BaselineComparisonInput input;
  input.baseline_id = std::move(rows.baseline.id);
  input.baseline_name = std::move(rows.baseline.baseline_name);
  input.baseline_locked_at = *locked_at;
  input.data_date = *data_date;
  input.baseline_activities.reserve(rows.baseline_activities.size());
  for (auto& row : rows.baseline_activities) {
    if (auto activity = baseline_activity(row)) {
      input.baseline_activities.push_back(std::move(*activity));
    }
  }
  input.current_activities.reserve(rows.activities.size());
  for (auto& row : rows.activities) input.current_activities.push_back(current_activity(row));
  return input;
}

std::expected<std::string, core::AppError> execute_baseline_comparison(
    const std::string& /*project_id*/, const std::string& period_id,
    const std::string& baseline_id) {
  auto rows = run_database_work([period_id, baseline_id](db::Connection& conn) {
    return load_baseline_comparison_inputs(conn, period_id, baseline_id);
  });
  if (!rows) return std::unexpected(std::move(rows.error()));
  auto input = build_baseline_comparison_input(std::move(*rows));
  if (!input) return std::unexpected(std::move(input.error()));
  const auto result = engines::run_baseline_comparison(*input);
  return engines::serialize_baseline_comparison_result(result);
}

EngineResult baseline_comparison_step(const EngineRun& run) {
  auto baseline_id = parse_baseline_id_param(run.parameters);
  if (!baseline_id) return std::unexpected(std::move(baseline_id.error()));
  return execute_baseline_comparison(run.project_id, run.period_id, *baseline_id);
}

}  // namespace quorvelin::services
