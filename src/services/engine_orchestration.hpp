#pragma once
// Running an engine by name over a stored period, and storing the run.
//
// execute_engine fixes the run's parameter text ("{}" when none was sent), starts the clock,
// selects the engine's step by its exact name and awaits it, takes the duration, the finishing
// time and a new run id, and inserts the engine_runs row. Nothing is stored for a run that
// fails; a run whose insert fails discards its result.
//
// Looking at a project costs no disk: a request whose engine reads only rows that never change
// after their import (the period, a baseline named by id), and for which a run of exactly the
// same project, period, engine and parameter text is stored, is answered with that stored run
// (its id, result, duration and time) without running anything. The engines whose results
// depend on rows that change (trending, earned value) run every time; a result byte-identical
// to the latest stored run of the same request is answered with that run instead of stored
// again. Stored runs are kept in memory (services/period_cache.hpp), so such an answer reads no
// result back from the database once the run has been stored or read.
//
// Every engine step has one signature, EngineStep: it receives the run (the request's ids,
// unchanged, and the parameter text), reads its own parameter key if it has one (a reader of
// services/engine_parameters.hpp, before any database work), runs each database load as its
// own closure through shell::run_blocking, runs the engine on the calling thread, and returns
// the compact JSON text of the result: an object whose members are in ascending byte order of
// their keys at every level, written once with core::write_json (or an engine's own writer of
// the same form). That very text is stored and spliced into the reply. Failures are AppErrors
// with the codes and detail texts of that engine's run.
//
// The steps are declared below, one per engine name; any other name answers
// ANALYSIS_TYPE_UNSUPPORTED.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "db/engine_runs.hpp"

namespace quorvelin::services {

// What one engine step is given.
struct EngineRun {
  std::string project_id;
  std::string period_id;
  // The request's parameters, or "{}" when it sent none; never parsed by the engines that
  // read no parameter.
  std::string parameters;
};

// The compact JSON text of the engine's result, or the run's failure.
using EngineResult = std::expected<std::string, core::AppError>;
using EngineStep = EngineResult (*)(const EngineRun& run);

// The step of an engine name (matched whole, byte for byte), or none when the name is not one
// of the seven.
std::optional<EngineStep> select_engine(std::string_view engine_name);

// Runs the named engine and stores the run, or answers with the stored run that stands for it
// (see above). The row's id, result, duration_ms and executed_at are what the reply carries;
// the row is shared with the cache of stored runs and never changes.
// ANALYSIS_TYPE_UNSUPPORTED for an unknown name (nothing is loaded), the step's own failure, or
// DATABASE_ERROR "Insert engine_run failed: ..." (an unknown project or period id included) or
// "Blocking task failed: ...".
std::expected<std::shared_ptr<const db::EngineRunRow>, core::AppError> execute_engine(
    std::string engine_name, std::string project_id, std::string period_id,
    std::optional<std::string> parameters);

// The engine steps, one per engine name.

// "critical_path": services/critical_path_run.hpp.
EngineResult critical_path_step(const EngineRun& run);

// "baseline_comparison": reads "baseline_id"; services/baseline_comparison_run.hpp.
EngineResult baseline_comparison_step(const EngineRun& run);

// "risk_inference": services/risk_inference_run.hpp.
EngineResult risk_inference_step(const EngineRun& run);

// "trending".
EngineResult trending_step(const EngineRun& run);

// "earned_value": reads "cost_period_id".
EngineResult earned_value_step(const EngineRun& run);

// "chunking": reads "config".
EngineResult chunking_step(const EngineRun& run);

// "what_if": reads "scenario".
EngineResult what_if_step(const EngineRun& run);

}  // namespace quorvelin::services
