#pragma once
// The trending engine over every stored period of a project. The trend always covers all the
// project's periods, whatever period the request names; a period's figures come from its
// activity rows and from its latest stored critical-path and baseline-comparison runs. Every
// period without a stored critical-path run gets one first, through run_engine's own path, so
// each period trends on its own critical-path finish; only a period whose run fails trends at
// its data date with zeros, named by the engine's TRENDING_NO_CPM warning.

#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "db/actions.hpp"
#include "engines/trending.hpp"
#include "services/engine_step.hpp"
#include "services/run_store.hpp"

namespace quorvelin::services {

// One OpenAction per open action row, same order: the priority keeps its low 32 bits, and a
// target date that reads as no stored date-time is none. Never fails.
std::vector<engines::OpenAction> collect_trend_inputs(const std::vector<db::ActionRow>& actions);

// Runs and stores (or answers with the stored run of) one period's critical path, the way
// run_engine does; called from several threads at once.
using PeriodPathRun =
    std::function<StoredRun(const std::string& project_id, const std::string& period_id)>;

// The compact JSON text of the project's trend. Loads the periods and open actions; runs the
// critical path of each period that has no stored one, several side by side (on the calling
// thread and on helpers of the blocking pool; a failed run is logged and leaves its period on
// its data date); then loads the period snapshots, taking the figures of the runs just made
// from memory. PROJECT_NOT_FOUND when no project has the id; the loaders' errors come back
// unchanged; an engine failure is DATABASE_ERROR
// "Trending engine error: " with its debug text ("NoPeriods" for a project without a readable
// period).
std::expected<std::string, core::AppError> execute_trending(const std::string& project_id,
                                                            const PeriodPathRun& run_critical_path);

// The run_engine step of "trending", with the critical-path runs it asks for made by
// `run_critical_path`.
EngineResult trending_step(const EngineRun& run, const PeriodPathRun& run_critical_path);

}  // namespace quorvelin::services
