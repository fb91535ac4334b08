#pragma once
// The critical-path engine over a stored period: load the period's schedule, build the CPM
// input, run the engine, write the result. The run_engine step and the chunking run (which
// reads the path) share these steps; none stores anything.
//
// Every CPM input built here carries the same constants: a near-critical threshold of 80.0
// hours, lags on the predecessor's calendar, no progress override and no must-finish-by date,
// so the passes are bounded by the data date alone.

#include <expected>
#include <memory>
#include <string>

#include "core/app_error.hpp"
#include "db/schedule.hpp"
#include "engines/cpm.hpp"
#include "engines/critical_path.hpp"
#include "engines/schedule_codes.hpp"
#include "services/engine_step.hpp"

namespace quorvelin::services {

using engines::near_critical_threshold_hours;

// The CPM input of one period's rows. DATABASE_ERROR "Invalid data_date: <text>" when the
// period's data date is not a stored date-time; nothing else fails.
std::expected<engines::CpmInput, core::AppError> build_cpm_input(const db::ScheduleInputs& rows);

// The period's CPM input, built from its rows once and then kept beside them
// (services/period_cache.hpp). The loader's errors (ENGINE_PERIOD_NOT_FOUND, DATABASE_ERROR)
// come back unchanged.
using SharedCpmInput = std::shared_ptr<const engines::CpmInput>;
std::expected<SharedCpmInput, core::AppError> load_cpm_input(const std::string& period_id);

// load_cpm_input, then the engine. A CPM failure is DATABASE_ERROR "CPM engine error: " with
// the error's display text.
std::expected<engines::CriticalPathResult, core::AppError> critical_path_of_period(
    const std::string& period_id);

// The compact JSON text of the period's critical-path result with the trend's figures of it.
// The project id is accepted and not used. Adds DATABASE_ERROR "Serialise CPM result: ..." to
// the failures above.
EngineResult execute_critical_path(const std::string& project_id, const std::string& period_id);

// The run_engine step of "critical_path": execute_critical_path of the run's ids.
EngineResult critical_path_step(const EngineRun& run);

}  // namespace quorvelin::services
