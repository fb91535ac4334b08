#pragma once
// The risk inference of one stored period: load its activities, logic and WBS (through the
// period cache), build the
// engine's input, run the engine, write the result. The run_engine step and the import (which
// discards the value) share these steps; none stores anything.
//
// The run computes no critical path and reads no other engine's result, so the engine gets no
// CPM, baseline or trend context and the fixed thresholds; every result therefore opens its
// warnings with RISK_NO_CPM, RISK_NO_BASELINE and RISK_NO_TRENDING.

#include <expected>
#include <string>

#include "core/app_error.hpp"
#include "engines/risk_inference.hpp"
#include "services/engine_step.hpp"
#include "services/period_cache.hpp"

namespace quorvelin::services {

// The engine input of the period's rows, in row order. Stored counts
// and WBS levels keep their low 32 bits; an activity's early start that does not read is
// absent. DATABASE_ERROR "Invalid data_date: <text>" when the period's data date does not read.
std::expected<engines::RiskInferenceInput, core::AppError> build_risk_inference_input(
    const PeriodRows& rows);

// The compact JSON text of the period's risk result. The project id is accepted and not used.
// The loader's errors (ENGINE_PERIOD_NOT_FOUND, DATABASE_ERROR) come back unchanged, then
// those of build_risk_inference_input.
std::expected<std::string, core::AppError> execute_risk_inference(const std::string& project_id,
                                                                  const std::string& period_id);

// The run_engine step of "risk_inference".
EngineResult risk_inference_step(const EngineRun& run);

}  // namespace quorvelin::services
