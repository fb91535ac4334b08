/*
 * Carries a comparison from request to result text: the step takes the baseline id out of the
 * run's parameters, the execute function loads both row sets, and the builder turns them into one
 * engine input. Each stage gives an expected, and the first error ends the run. The row sets are
 * held in locals of the execute function until the text is written, since the input and the result
 * read strings that belong to them.
 */
#include "services/baseline_comparison_run.hpp"

#include <optional>
#include <utility>

#include "services/engine_inputs.hpp"
#include "services/engine_parameters.hpp"

namespace quorvelin::services {
namespace {

// Every row gives an entry, since a date that is absent or unreadable becomes nullopt;
// baseline_activity differs in that it can refuse a row.
engines::ComparisonCurrentActivity current_activity(const db::ActivityRow& row) {
  engines::ComparisonCurrentActivity activity;
  activity.id = row.id;
  copy_task_fields(row, activity);
  activity.early_start_date = stored_datetime(row.early_start_date);
  activity.early_end_date = stored_datetime(row.early_end_date);
  activity.actual_start_date = stored_datetime(row.actual_start_date);
  activity.actual_end_date = stored_datetime(row.actual_end_date);
  return activity;
}

// None when either target date does not read.
std::optional<engines::ComparisonBaselineActivity> baseline_activity(
    const db::BaselineActivityRow& row) {
  const auto start = parse_stored_datetime(row.target_start_date);
  if (!start) return std::nullopt;
  const auto end = parse_stored_datetime(row.target_end_date);
  if (!end) return std::nullopt;
  engines::ComparisonBaselineActivity activity;
  activity.id = row.id;
  activity.p6_task_id = row.p6_task_id;
  activity.task_code = row.task_code;
  activity.task_name = row.task_name;
  activity.task_type = row.task_type;
  activity.calendar_id_ref = row.calendar_id_ref;
  activity.target_duration_hours = row.target_duration_hours;
  activity.target_start_date = *start;
  activity.target_end_date = *end;
  return activity;
}

}  // namespace

std::expected<engines::BaselineComparisonInput, core::AppError> build_baseline_comparison_input(
    const PeriodRows& period, const BaselineRows& baseline) {
  const db::ScheduleInputs& schedule = period.schedule;
  // Both dates are checked before any activity is converted, so a failure costs no list building
  // and no half-filled input leaves this function.
  const auto data_date = parse_stored_datetime(schedule.period.data_date);
  if (!data_date) {
    return std::unexpected(core::database_error("Invalid data_date: " + schedule.period.data_date));
  }
  const auto locked_at = parse_stored_datetime(baseline.baseline.locked_at);
  if (!locked_at) {
    return std::unexpected(
        core::database_error("Invalid locked_at: " + baseline.baseline.locked_at));
  }

  engines::BaselineComparisonInput input;
  input.baseline_id = baseline.baseline.id;
  input.baseline_name = baseline.baseline.baseline_name;
  input.baseline_locked_at = *locked_at;
  input.data_date = *data_date;
  // Room is taken for every row although some may be skipped: of 10 rows with one unreadable
  // target end, 9 are pushed, so positions here need not match row positions.
  input.baseline_activities.reserve(baseline.baseline_activities.size());
  for (const auto& row : baseline.baseline_activities) {
    if (auto activity = baseline_activity(row)) {
      input.baseline_activities.push_back(std::move(*activity));
    }
  }
  input.current_activities.reserve(schedule.activities.size());
  for (const auto& row : schedule.activities) {
    input.current_activities.push_back(current_activity(row));
  }
  return input;
}

EngineResult execute_baseline_comparison(const std::string& /*project_id*/,
                                         const std::string& period_id,
                                         const std::string& baseline_id) {
  auto period = load_period_rows(period_id);
  if (!period) return std::unexpected(std::move(period.error()));
  auto baseline = load_baseline_rows(baseline_id);
  if (!baseline) return std::unexpected(std::move(baseline.error()));
  // The first star opens the expected and the second the pointer it holds; the input then refers
  // to those rows, so period and baseline must not be released or reassigned before the return
  // below.
  auto input = build_baseline_comparison_input(**period, **baseline);
  if (!input) return std::unexpected(std::move(input.error()));
  const auto result = engines::run_baseline_comparison(*input);
  return EngineOutput(engines::serialize_baseline_comparison_result(result),
                      baseline_figures_of(result));
}

EngineResult baseline_comparison_step(const EngineRun& run) {
  auto baseline_id = parse_baseline_id_param(run.parameters);
  if (!baseline_id) return std::unexpected(std::move(baseline_id.error()));
  return execute_baseline_comparison(run.project_id, run.period_id, *baseline_id);
}

}  // namespace quorvelin::services
