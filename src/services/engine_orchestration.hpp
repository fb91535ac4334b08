#pragma once
// Running an engine by name over a stored period, and storing the run.
//
// execute_engine fixes the run's parameter text ("{}" when none was sent), starts the clock,
// selects the engine's step by its exact name, and then, through the run store
// (services/run_store.hpp): answers with the stored run that stands for the request, or waits
// for an identical request already computing, or awaits the step, takes the duration, the
// finishing time and a new run id, and stores the engine_runs row. Nothing is stored for a run
// that fails; a run whose insert fails discards its result.
//
// The steps are declared beside their engines (services/<engine>_run.hpp); any other name
// answers ANALYSIS_TYPE_UNSUPPORTED.

#include <expected>
#include <optional>
#include <string>

#include "core/app_error.hpp"
#include "services/run_store.hpp"

namespace quorvelin::services {

// Runs the named engine and stores the run, or answers with the stored run that stands for it
// (see above). The row's id, result, duration_ms and executed_at are what the reply carries;
// the row is shared with the cache of stored runs and never changes.
// ANALYSIS_TYPE_UNSUPPORTED for an unknown name (nothing is loaded), the step's own failure, or
// DATABASE_ERROR "Insert engine_run failed: ..." (an unknown project or period id included) or
// "Blocking task failed: ...".
StoredRun execute_engine(std::string engine_name, std::string project_id, std::string period_id,
                         std::optional<std::string> parameters);

}  // namespace quorvelin::services
