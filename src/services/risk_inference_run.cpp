/*
 * Takes one period from stored rows to result text in a single pass: the rows are loaded, copied
 * into the engine's own input types, run through the engine and serialized. Loading and building
 * can fail, and the first error ends the pass before the engine starts. The functions keep no
 * state between calls, and the input is built from the loaded rows alone.
 */
#include "services/risk_inference_run.hpp"

#include <cstdint>
#include <utility>

#include "engines/risk_inference_json.hpp"
#include "services/engine_inputs.hpp"

namespace quorvelin::services {
namespace {

// The low 32 bits, as the engine counts.
std::uint32_t low_bits(std::int64_t value) { return static_cast<std::uint32_t>(value); }

engines::RiskActivityInput risk_activity(const db::ActivityRow& row) {
  engines::RiskActivityInput activity;
  activity.activity_id = row.id;
  copy_task_fields(row, activity);
  // A row without a WBS node gives an empty id, so the engine input does not tell a null from a
  // stored empty text.
  activity.wbs_node_id = row.wbs_node_id.value_or(std::string());
  activity.constraint_type = row.constraint_type;
  activity.early_start = stored_datetime(row.early_start_date);
  // The conversion wraps rather than clamps: 4294967298 becomes 2 and -1 becomes 4294967295.
  activity.predecessor_count = low_bits(row.predecessor_count);
  activity.successor_count = low_bits(row.successor_count);
  return activity;
}

engines::RiskWbsNodeInput risk_wbs_node(const db::WbsNodeRow& row) {
  // Values are matched by position, so this order must follow RiskWbsNodeInput.
  return {row.id, row.wbs_code, row.wbs_name, row.parent_id, low_bits(row.wbs_level)};
}

}  // namespace

std::expected<engines::RiskInferenceInput, core::AppError> build_risk_inference_input(
    const PeriodRows& rows) {
  const db::ScheduleInputs& schedule = rows.schedule;
  const auto data_date = parse_stored_datetime(schedule.period.data_date);
  if (!data_date) {
    return std::unexpected(core::database_error("Invalid data_date: " + schedule.period.data_date));
  }
  engines::RiskInferenceInput input;
  input.data_date = *data_date;
  input.activities.reserve(schedule.activities.size());
  for (const auto& row : schedule.activities) input.activities.push_back(risk_activity(row));
  input.relationships.reserve(schedule.relationships.size());
  for (const auto& row : schedule.relationships) {
    input.relationships.push_back(
        {row.predecessor_activity_id, row.successor_activity_id, row.lag_hours});
  }
  input.wbs_nodes.reserve(rows.wbs_nodes.size());
  for (const auto& row : rows.wbs_nodes) input.wbs_nodes.push_back(risk_wbs_node(row));
  return input;
}

std::expected<std::string, core::AppError> execute_risk_inference(const std::string& /*project_id*/,
                                                                  const std::string& period_id) {
  auto rows = load_period_rows(period_id);
  if (!rows) return std::unexpected(std::move(rows.error()));
  // The first dereference opens the expected, the second reaches the rows it holds.
  auto input = build_risk_inference_input(**rows);
  if (!input) return std::unexpected(std::move(input.error()));
  const auto result = engines::run_risk_inference(*input);
  return engines::serialize_risk_inference_result(result);
}

// The run's parameters are not read here, so they cannot change the result.
EngineResult risk_inference_step(const EngineRun& run) {
  return execute_risk_inference(run.project_id, run.period_id);
}

}  // namespace quorvelin::services
