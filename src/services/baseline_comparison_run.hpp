#pragma once
// The baseline comparison of one stored period against one stored baseline: load the rows,
// build the engine's input, run the engine, write the result. The run_engine step and the
// import (which discards the value) share these steps; none stores anything.
//
// Nothing ties the baseline to the period's project: any stored baseline compares with any
// stored period. Stored dates are read with parse_stored_datetime; a baseline activity whose
// target dates do not read is left out of the comparison, and a current activity date that
// does not read is absent, neither being an error.

#include <expected>
#include <string>

#include "core/app_error.hpp"
#include "engines/baseline_comparison.hpp"
#include "services/engine_step.hpp"
#include "services/period_cache.hpp"

namespace quorvelin::services {

// The engine input of the period's rows and the baseline's, in row order; its activity texts
// are views of the rows, which must outlive it and its result. DATABASE_ERROR
// "Invalid data_date: <text>" when the period's data date does not read, else "Invalid
// locked_at: <text>" when the baseline's lock time does not.
std::expected<engines::BaselineComparisonInput, core::AppError> build_baseline_comparison_input(
    const PeriodRows& period, const BaselineRows& baseline);

// The compact JSON text of the comparison with the trend's figures of it. The project id is
// accepted and not used. The loaders' errors (ENGINE_PERIOD_NOT_FOUND before
// BASELINE_NOT_FOUND, DATABASE_ERROR) come back unchanged, then those of
// build_baseline_comparison_input.
EngineResult execute_baseline_comparison(const std::string& project_id,
                                         const std::string& period_id,
                                         const std::string& baseline_id);

// The run_engine step of "baseline_comparison": reads "baseline_id" (parse_baseline_id_param)
// before anything is loaded.
EngineResult baseline_comparison_step(const EngineRun& run);

}  // namespace quorvelin::services
