/*
 * Loads one cost period with its companions, reshapes the rows into the engine's input and returns
 * the result's text. The loading is one database closure, so the cost period, the other periods
 * and the WBS are read under a single hold of the connection; the conversion and the engine run
 * after that lock is released. The loaded rows are then consumed: cost items and the cost periods'
 * strings are moved into the input.
 */
#include "services/earned_value_run.hpp"

#include <cstdint>
#include <utility>

#include "engines/earned_value.hpp"
#include "engines/earned_value_json.hpp"
#include "services/database_work.hpp"
#include "services/engine_loaders.hpp"
#include "services/engine_parameters.hpp"

namespace quorvelin::services {
namespace {

std::vector<engines::EvWbsNode> ev_wbs_nodes(const std::vector<db::WbsNodeRow>& rows) {
  std::vector<engines::EvWbsNode> nodes;
  nodes.reserve(rows.size());
  for (const auto& row : rows) {
    // The casts are written out because brace initialization refuses an implicit narrowing; the
    // third field stays empty for every node.
    nodes.push_back({row.wbs_code, row.wbs_name, std::nullopt,
                     static_cast<std::int32_t>(row.wbs_level),
                     static_cast<std::uint32_t>(row.sort_order)});
  }
  return nodes;
}

// Every estimate where the engine needs one is the CPI-based one; a cost period without a
// label trends under the empty label.
engines::EarnedValueInput build_earned_value_input(const std::string& project_id,
                                                   EarnedValueRows rows) {
  engines::EarnedValueInput input;
  input.project_id = project_id;
  input.cost_period_id = std::move(rows.cost_period.id);
  input.cost_items = engines::convert_cost_items(std::move(rows.cost_items));
  input.wbs_nodes = ev_wbs_nodes(rows.wbs_nodes);
  input.other_cost_periods.reserve(rows.other_cost_periods.size());
  // The loop variable is a non-const reference so that each period's id, label and items can be
  // moved out; the elements are not read again afterwards.
  for (auto& other : rows.other_cost_periods) {
    input.other_cost_periods.push_back({std::move(other.cost_period.id),
                                        std::move(other.cost_period.period_label).value_or(""),
                                        engines::convert_cost_items(std::move(other.cost_items))});
  }
  input.period_label = std::move(rows.cost_period.period_label);
  input.eac_method = engines::EacMethod::Cpi;
  return input;
}

}  // namespace

std::expected<std::string, core::AppError> execute_earned_value(const std::string& project_id,
                                                                const std::string& cost_period_id) {
  // Both ids are captured by copy, so the closure does not depend on the caller's strings.
  auto rows = run_database_work([cost_period_id, project_id](db::Connection& conn) {
    return load_earned_value_inputs(conn, cost_period_id, project_id);
  });
  if (!rows) return std::unexpected(std::move(rows.error()));
  auto result = engines::run_earned_value(build_earned_value_input(project_id, std::move(*rows)));
  if (!result) return std::unexpected(std::move(result.error()));
  return engines::earned_value_result_text(*result);
}

EngineResult earned_value_step(const EngineRun& run) {
  // The parameter is read before anything is loaded.
  auto cost_period_id = parse_cost_period_id_param(run.parameters);
  if (!cost_period_id) return std::unexpected(std::move(cost_period_id.error()));
  return execute_earned_value(run.project_id, *cost_period_id);
}

}  // namespace quorvelin::services
