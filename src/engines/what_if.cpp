/*
 * Takes one scenario from check to finished comparison and renders any failure as debug text or an
 * application error. Each stage feeds the next: the resolved targets go to the apply step, the
 * changed copy goes to the critical-path run, and that result goes to the comparison together with
 * the ids the apply step marked. The first failing stage ends the run, so the caller gets either a
 * full result or one error, without timings.
 */
#include "engines/what_if.hpp"

#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "engines/debug_notation.hpp"
#include "engines/what_if_apply.hpp"
#include "engines/what_if_differences.hpp"
#include "engines/what_if_validation.hpp"

namespace quorvelin::engines {
namespace {

using Clock = std::chrono::steady_clock;

std::uint64_t elapsed_ms(Clock::time_point since) {
  // The cast drops the fraction: 1.9 ms is stored as 1 and anything under 1 ms as 0, so the stage
  // figures can add up to less than the total. A steady clock never steps back, so the difference
  // cannot turn negative and wrap when made unsigned.
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

std::string validation_error_debug(const ValidationError& error) {
  std::string context = "{";
  bool first = true;
  // The context is an ordered map, so entries come out in ascending key order and equal errors
  // give equal text. An empty context gives {}.
  for (const auto& [key, value] : error.context) {
    if (!first) context += ", ";
    context += debug_quoted(key) + ": " + debug_quoted(value);
    first = false;
  }
  context += "}";
  return fmt::format(
      "ValidationError {{ code: {}, message: {}, modification_id: {}, context: {} }}",
      debug_quoted(error.code), debug_quoted(error.message),
      debug_optional_text(error.modification_id), context);
}

}  // namespace

std::expected<WhatIfResult, WhatIfError> run_what_if(const CpmInput& base,
                                                     const ScenarioDefinition& scenario,
                                                     const CriticalPathResult& base_result) {
  const Clock::time_point run_start = Clock::now();
  const auto& modifications = scenario.modifications;
  // An empty list is refused here just like a list of two or more, before any target is resolved.
  if (scenario.scenario_type == ScenarioType::Single && modifications.size() != 1) {
    return std::unexpected(WhatIfError{WhatIfError::ValidationFailed{{ValidationError{
        "WHATIF_SINGLE_MULTIPLE_MODS",
        fmt::format("ScenarioType::Single requires exactly 1 modification, got {}.",
                    modifications.size()),
        std::nullopt,
        {}}}}});
  }

  WhatIfPerformance performance;
  const Clock::time_point validation_start = Clock::now();
  auto resolved_targets = validate_modifications(base, modifications);
  if (!resolved_targets) {
    return std::unexpected(
        WhatIfError{WhatIfError::ValidationFailed{std::move(resolved_targets.error())}});
  }
  performance.validation_ms = elapsed_ms(validation_start);

  const Clock::time_point clone_start = Clock::now();
  CpmInput copy = copy_with_room(base, modifications);
  performance.clone_ms = elapsed_ms(clone_start);

  const Clock::time_point modification_start = Clock::now();
  auto applied = apply_modifications(copy, modifications, *resolved_targets);
  if (!applied) return std::unexpected(std::move(applied.error()));
  performance.modification_ms = elapsed_ms(modification_start);

  const Clock::time_point cpm_start = Clock::now();
  auto modified = run_critical_path(copy);
  if (!modified) {
    return std::unexpected(
        WhatIfError{WhatIfError::CpmFailed{std::move(modified.error()), modifications}});
  }
  performance.cpm_ms = elapsed_ms(cpm_start);

  const Clock::time_point delta_start = Clock::now();
  WhatIfResult result;
  // The comparison has to run before the moves below, because it still reads the modified
  // schedule.
  result.delta = compare_schedules(base_result, *modified, applied->directly_modified);
  performance.delta_ms = elapsed_ms(delta_start);
  // Read before the result is filled in, so copying the scenario is not part of the total.
  performance.total_ms = elapsed_ms(run_start);

  result.scenario_definition = scenario;
  result.modified_cpm_result = std::move(*modified);
  result.warnings = std::move(applied->warnings);
  result.performance = performance;
  return result;
}

std::string WhatIfError::fmt_debug() const {
  if (const auto* failed = std::get_if<ValidationFailed>(&value)) {
    std::string out = "ValidationFailed([";
    for (std::size_t i = 0; i < failed->errors.size(); ++i) {
      if (i > 0) out += ", ";
      out += validation_error_debug(failed->errors[i]);
    }
    return out + "])";
  }
  if (const auto* failed = std::get_if<CpmFailed>(&value)) {
    return fmt::format("CpmFailed {{ cpm_error: {}, applied_modifications: {} }}",
                       failed->cpm_error.debug(),
                       engines::fmt_debug(failed->applied_modifications));
  }
  // The other two alternatives have returned above, so this get finds the one that is left.
  const auto& non_finite = std::get<NonFiniteDuration>(value);
  return fmt::format("NonFiniteDuration {{ modification_id: {}, activity_id: {} }}",
                     debug_quoted(non_finite.modification_id),
                     debug_quoted(non_finite.activity_id));
}

core::AppError WhatIfError::to_app_error() const {
  if (std::holds_alternative<NonFiniteDuration>(value)) {
    return core::AppError(core::ErrorCode::ENGINE_INVALID_PARAMETERS);
  }
  return core::database_error("What-if engine error: " + fmt_debug());
}

}  // namespace quorvelin::engines
