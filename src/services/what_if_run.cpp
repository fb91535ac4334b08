#include "services/what_if_run.hpp"

#include "core/log.hpp"
#include "engines/what_if.hpp"
#include "services/critical_path_run.hpp"
#include "services/engine_parameters.hpp"

namespace quorvelin::services {

std::expected<std::string, core::AppError> execute_what_if(
    const std::string& /*project_id*/, const std::string& period_id,
    const engines::ScenarioDefinition& scenario) {
  auto input = load_cpm_input(period_id);
  if (!input) return std::unexpected(std::move(input.error()));
  auto base = engines::run_critical_path(**input);
  if (!base) {
    return std::unexpected(
        core::database_error("CPM engine error (base): " + base.error().display()));
  }
  auto result = engines::run_what_if(**input, scenario, *base);
  if (!result) return std::unexpected(result.error().to_app_error());
  auto text = result->serialize_text();
  if (!text)
    return std::unexpected(core::database_error("Serialise what-if result: " + text.error()));
  return std::move(*text);
}

// The scenario is read before anything is loaded; a scenario that does not read is a bad
// parameter whatever the reader's reason, which goes to the debug log only.
EngineResult what_if_step(const EngineRun& run) {
  auto scenario_text = parse_scenario_param(run.parameters);
  if (!scenario_text) return std::unexpected(std::move(scenario_text.error()));
  auto scenario = engines::ScenarioDefinition::deserialize(*scenario_text);
  if (!scenario) {
    core::log::debug("quorvelin::services::what_if_run", "Unreadable scenario: {}",
                     scenario.error());
    return std::unexpected(core::AppError(core::ErrorCode::ENGINE_INVALID_PARAMETERS));
  }
  return execute_what_if(run.project_id, run.period_id, *scenario);
}

}  // namespace quorvelin::services
