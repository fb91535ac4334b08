#pragma once
// What every engine step is given and gives back. Each step, declared in its own
// services/<engine>_run.hpp, receives the run (the request's ids, unchanged, and the parameter
// text), reads its own parameter key if it has one (a reader of services/engine_parameters.hpp,
// before any database work), runs each database load as its own closure through
// services/database_work.hpp, runs the engine on the calling thread, and returns the compact
// JSON text of the result: an object whose members are in ascending byte order of their keys
// at every level, written once by the engine's own writer (engines/object_text.hpp). That very
// text is stored and spliced into the reply. Failures are AppErrors with the codes and detail
// texts of that engine's run.

#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "core/app_error.hpp"
#include "services/run_figures.hpp"

namespace quorvelin::services {

struct EngineRun {
  std::string project_id;
  std::string period_id;
  // The request's parameters, or "{}" when it sent none; never parsed by the engines that
  // read no parameter.
  std::string parameters;
};

// What the trend takes from the result, given by a step whose result the trend reads, so that
// a run just computed is never read back from its text.
using TrendFigures = std::variant<std::monostate, CriticalPathRunFigures, BaselineRunFigures>;

// The compact JSON text of the result and, from the steps the trend reads, its figures. A step
// with no figures to give returns its text alone.
struct EngineOutput {
  std::string result;
  TrendFigures figures;

  EngineOutput(std::string text) : result(std::move(text)) {}  // NOLINT: a step's plain text
  EngineOutput(std::string text, TrendFigures figures_of_result)
      : result(std::move(text)), figures(std::move(figures_of_result)) {}
};

// The step's output, or the run's failure.
using EngineResult = std::expected<EngineOutput, core::AppError>;
using EngineStep = EngineResult (*)(const EngineRun& run);

}  // namespace quorvelin::services
