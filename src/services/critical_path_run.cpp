/*
 * Builds the CPM input from stored rows, runs the engine on it and writes the result as text with
 * its figures. The execute function relies on critical_path_of_period, which gets its input
 * through load_cpm_input and so through the period cache. Engine and serializer failures become
 * database errors with a prefix that tells the stage, while loader errors pass through.
 */
#include "services/critical_path_run.hpp"

#include "services/engine_inputs.hpp"
#include "services/period_cache.hpp"

namespace quorvelin::services {

std::expected<engines::CpmInput, core::AppError> build_cpm_input(const db::ScheduleInputs& rows) {
  const auto data_date = parse_stored_datetime(rows.period.data_date);
  if (!data_date) {
    return std::unexpected(core::database_error("Invalid data_date: " + rows.period.data_date));
  }
  engines::CpmInput input;
  // This is a row id, the same key build_work_calendars uses for its map, so the default can be
  // looked up there; with no calendars it is "default" and the map is empty.
  input.default_calendar_id = default_calendar_id(rows.calendars);
  input.calendars = build_work_calendars(rows.calendars, rows.calendar_exceptions);
  input.activities = build_cpm_activities(rows.activities);
  input.relationships = build_cpm_relationships(rows.relationships);
  input.near_critical_threshold_hours = near_critical_threshold_hours;
  input.lag_calendar_mode = engines::LagCalendar::Predecessor;
  input.progress_override = false;
  input.use_must_finish_by = true;
  input.must_finish_by = std::nullopt;
  input.data_date = *data_date;
  return input;
}

std::expected<SharedCpmInput, core::AppError> load_cpm_input(const std::string& period_id) {
  return load_built_from_period<engines::CpmInput>(
      period_id, [](const PeriodRows& rows) { return build_cpm_input(rows.schedule); });
}

std::expected<engines::CriticalPathResult, core::AppError> critical_path_of_period(
    const std::string& period_id) {
  auto input = load_cpm_input(period_id);
  if (!input) return std::unexpected(std::move(input.error()));
  // The second star opens a shared pointer to const: the engine reads the kept input in place, and
  // other runs of the period may hold the same one.
  auto result = engines::run_critical_path(**input);
  if (!result) {
    return std::unexpected(core::database_error("CPM engine error: " + result.error().display()));
  }
  return std::move(*result);
}

EngineResult execute_critical_path(const std::string& /*project_id*/,
                                   const std::string& period_id) {
  auto result = critical_path_of_period(period_id);
  if (!result) return std::unexpected(std::move(result.error()));
  auto text = result->serialize();
  if (!text) return std::unexpected(core::database_error("Serialise CPM result: " + text.error()));
  return EngineOutput(std::move(*text), critical_path_figures_of(*result));
}

EngineResult critical_path_step(const EngineRun& run) {
  return execute_critical_path(run.project_id, run.period_id);
}

}  // namespace quorvelin::services
