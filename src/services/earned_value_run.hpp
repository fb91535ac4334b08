#pragma once
// The earned-value engine over one cost period of a project. Cost periods and cost items are
// read as stored (nothing in the application writes them yet); the WBS they are matched
// against is that of the project's latest schedule period, whatever period the request names.

#include <expected>
#include <string>

#include "core/app_error.hpp"
#include "services/engine_step.hpp"

namespace quorvelin::services {

// The compact JSON text of the cost period's earned value. ENGINE_COST_PERIOD_NOT_FOUND for
// an unknown cost period and the loader's DATABASE_ERROR texts; the engine's own failure
// (ENGINE_EXECUTION_FAILED: no cost items, or no WBS to match them) comes back unchanged.
std::expected<std::string, core::AppError> execute_earned_value(const std::string& project_id,
                                                                const std::string& cost_period_id);

// The run_engine step of "earned_value": reads "cost_period_id" before anything is loaded.
EngineResult earned_value_step(const EngineRun& run);

}  // namespace quorvelin::services
