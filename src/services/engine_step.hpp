#pragma once
// What every engine step is given and gives back. Each step, declared in its own
// services/<engine>_run.hpp, receives the run (the request's ids, unchanged, and the parameter
// text), reads its own parameter key if it has one (a reader of services/engine_parameters.hpp,
// before any database work), runs each database load as its own closure through
// runtime::run_blocking, runs the engine on the calling thread, and returns the compact JSON text
// of the result: an object whose members are in ascending byte order of their keys at every
// level, written once with core::write_json (or an engine's own writer of the same form). That
// very text is stored and spliced into the reply. Failures are AppErrors with the codes and
// detail texts of that engine's run.

#include <expected>
#include <string>

#include "core/app_error.hpp"

namespace quorvelin::services {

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

}  // namespace quorvelin::services
