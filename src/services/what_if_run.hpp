#pragma once
// The what-if engine over a stored period: the period's schedule is loaded and scheduled once
// for the base, and the scenario is run against that base. The scenario's own base_period_id
// only travels into the result; the request's period is the one computed.

#include <expected>
#include <string>

#include "core/app_error.hpp"
#include "engines/what_if_scenario.hpp"
#include "services/engine_step.hpp"

namespace quorvelin::services {

// The compact JSON text of the what-if result. Failures: the loader's (ENGINE_PERIOD_NOT_FOUND,
// DATABASE_ERROR), DATABASE_ERROR "Invalid data_date: ...", "CPM engine error (base): ...",
// "What-if engine error: <debug text>" and "Serialise what-if result: ...", and
// ENGINE_INVALID_PARAMETERS for a duration change that sums to a value that is not finite.
std::expected<std::string, core::AppError> execute_what_if(
    const std::string& project_id, const std::string& period_id,
    const engines::ScenarioDefinition& scenario);

// The run_engine step of "what_if": reads "scenario" before anything is loaded; a scenario that
// does not read is ENGINE_INVALID_PARAMETERS.
EngineResult what_if_step(const EngineRun& run);

}  // namespace quorvelin::services
