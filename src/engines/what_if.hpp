#pragma once
// The what-if engine: validates a scenario against a period's schedule, applies it to a copy of
// that schedule, runs the critical path on the copy and compares the result with the base.
//
// Stages, in order: the scenario-type check; target resolution and the per-type checks, which
// collect every problem before any modification is applied; application to a copy, in list
// order, where each modification sees what the earlier ones left and problems are warnings;
// the critical-path run on the copy; the comparison. Day differences are calendar days of 24
// hours (modified minus base, whole hours / 24), float differences are working hours. The base
// input, the scenario and the base result are only read.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/app_error.hpp"
#include "engines/critical_path.hpp"
#include "engines/what_if_scenario.hpp"

namespace quorvelin::engines {

// A modification refused before anything is applied.
struct ValidationError {
  std::string code;
  std::string message;
  // Absent only for the scenario-type check.
  std::optional<std::string> modification_id;
  std::map<std::string, std::string> context;

  bool operator==(const ValidationError&) const = default;
};

struct WhatIfWarning {
  std::string code;
  std::string message;
  std::string modification_id;

  bool operator==(const WhatIfWarning&) const = default;
};

// One activity present in both schedules whose dates, floats or flags changed.
struct ActivityDelta {
  std::string activity_id;
  std::string task_code;
  std::string task_name;
  double early_start_delta_days = 0.0;
  double early_finish_delta_days = 0.0;
  double late_start_delta_days = 0.0;
  double late_finish_delta_days = 0.0;
  double total_float_delta_hours = 0.0;
  double free_float_delta_hours = 0.0;
  bool was_critical = false;
  bool is_critical = false;
  bool was_near_critical = false;
  bool is_near_critical = false;
  bool directly_modified = false;
  // Dates or floats moved although no modification touched the activity itself.
  bool ripple_effect = false;
};

struct WhatIfAddedActivity {
  std::string activity_id;
  std::string task_code;
  std::string task_name;
  core::DateTime early_start;
  core::DateTime early_finish;
  double total_float_hours = 0.0;
  bool is_critical = false;
};

struct WhatIfRemovedActivity {
  std::string activity_id;
  std::string task_code;
  std::string task_name;
  bool was_critical = false;
};

struct CriticalPathChanges {
  std::vector<std::string> activities_added_to_critical_path;
  std::vector<std::string> activities_removed_from_critical_path;
  bool critical_path_changed = false;
  // The last activity of each critical path.
  std::optional<std::string> base_driving_activity;
  std::optional<std::string> modified_driving_activity;
};

struct WhatIfSummary {
  core::DateTime base_completion_date;
  core::DateTime modified_completion_date;
  double completion_date_delta_days = 0.0;
  std::uint32_t base_critical_path_count = 0;
  std::uint32_t modified_critical_path_count = 0;
  double base_critical_path_duration_hours = 0.0;
  double modified_critical_path_duration_hours = 0.0;
  std::uint32_t base_negative_float_count = 0;
  std::uint32_t modified_negative_float_count = 0;
  std::uint32_t base_near_critical_count = 0;
  std::uint32_t modified_near_critical_count = 0;
  // These five count emitted deltas only.
  std::uint32_t activities_with_date_change = 0;
  std::uint32_t activities_with_float_change = 0;
  std::uint32_t activities_with_path_change = 0;
  std::uint32_t activities_directly_modified = 0;
  std::uint32_t activities_with_ripple_effect = 0;
  std::optional<ActivityDelta> largest_finish_date_increase;
  std::optional<ActivityDelta> largest_finish_date_decrease;
  std::optional<ActivityDelta> largest_float_loss;
};

struct WhatIfDelta {
  WhatIfSummary summary;
  std::vector<ActivityDelta> activity_deltas;
  std::vector<WhatIfAddedActivity> added_activities;
  std::vector<WhatIfRemovedActivity> removed_activities;
  CriticalPathChanges critical_path_changes;
};

// Whole milliseconds per stage; `analysis_ms` is always 0.
struct WhatIfPerformance {
  std::uint64_t validation_ms = 0;
  std::uint64_t clone_ms = 0;
  std::uint64_t modification_ms = 0;
  std::uint64_t cpm_ms = 0;
  std::uint64_t analysis_ms = 0;
  std::uint64_t delta_ms = 0;
  std::uint64_t total_ms = 0;
};

struct WhatIfResult {
  ScenarioDefinition scenario_definition;
  CriticalPathResult modified_cpm_result;
  WhatIfDelta delta;
  std::vector<WhatIfWarning> warnings;
  WhatIfPerformance performance;

  // The stored form: compact JSON text whose members are in ascending byte order of their keys
  // at every level, the critical-path result spliced in from its own writer. The error is the
  // critical-path writer's message.
  std::expected<std::string, std::string> serialize_text() const;
};

struct WhatIfError {
  struct ValidationFailed {
    std::vector<ValidationError> errors;
  };
  // The critical path could not be computed on the changed copy.
  struct CpmFailed {
    CpmError cpm_error;
    // The scenario's whole modification list: all of it had been applied.
    std::vector<Modification> applied_modifications;
  };
  // A duration change summed to a value that is not finite (for example two huge adjustments).
  struct NonFiniteDuration {
    std::string modification_id;
    std::string activity_id;
  };

  std::variant<ValidationFailed, CpmFailed, NonFiniteDuration> value;

  // `ValidationFailed([ValidationError { code: "...", ... }])`,
  // `CpmFailed { cpm_error: CircularLogic("..."), applied_modifications: [...] }`.
  std::string fmt_debug() const;
  // How a run reports the error: a non-finite duration is a parameter the schedule cannot take
  // (ENGINE_INVALID_PARAMETERS, no detail); the others are DATABASE_ERROR
  // "What-if engine error: " followed by the debug text.
  core::AppError to_app_error() const;
};

// Runs the scenario over `base`, whose critical-path result is `base_result`. The input, the
// scenario and the base result are never changed.
std::expected<WhatIfResult, WhatIfError> run_what_if(const CpmInput& base,
                                                     const ScenarioDefinition& scenario,
                                                     const CriticalPathResult& base_result);

}  // namespace quorvelin::engines
