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
#include <tuple>
#include <variant>
#include <vector>

#include "core/app_error.hpp"
#include "core/record_fields.hpp"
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

  static constexpr auto fields() {
    using R = WhatIfWarning;
    return std::tuple{core::field("code", &R::code), core::field("message", &R::message),
                      core::field("modification_id", &R::modification_id)};
  }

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

  static constexpr auto fields() {
    using R = ActivityDelta;
    return std::tuple{core::field("activity_id", &R::activity_id),
                      core::field("task_code", &R::task_code),
                      core::field("task_name", &R::task_name),
                      core::field("early_start_delta_days", &R::early_start_delta_days),
                      core::field("early_finish_delta_days", &R::early_finish_delta_days),
                      core::field("late_start_delta_days", &R::late_start_delta_days),
                      core::field("late_finish_delta_days", &R::late_finish_delta_days),
                      core::field("total_float_delta_hours", &R::total_float_delta_hours),
                      core::field("free_float_delta_hours", &R::free_float_delta_hours),
                      core::field("was_critical", &R::was_critical),
                      core::field("is_critical", &R::is_critical),
                      core::field("was_near_critical", &R::was_near_critical),
                      core::field("is_near_critical", &R::is_near_critical),
                      core::field("directly_modified", &R::directly_modified),
                      core::field("ripple_effect", &R::ripple_effect)};
  }
};

struct WhatIfAddedActivity {
  std::string activity_id;
  std::string task_code;
  std::string task_name;
  core::DateTime early_start;
  core::DateTime early_finish;
  double total_float_hours = 0.0;
  bool is_critical = false;

  static constexpr auto fields() {
    using R = WhatIfAddedActivity;
    return std::tuple{core::field("activity_id", &R::activity_id),
                      core::field("task_code", &R::task_code),
                      core::field("task_name", &R::task_name),
                      core::field("early_start", &R::early_start),
                      core::field("early_finish", &R::early_finish),
                      core::field("total_float_hours", &R::total_float_hours),
                      core::field("is_critical", &R::is_critical)};
  }
};

struct WhatIfRemovedActivity {
  std::string activity_id;
  std::string task_code;
  std::string task_name;
  bool was_critical = false;

  static constexpr auto fields() {
    using R = WhatIfRemovedActivity;
    return std::tuple{
        core::field("activity_id", &R::activity_id), core::field("task_code", &R::task_code),
        core::field("task_name", &R::task_name), core::field("was_critical", &R::was_critical)};
  }
};

struct CriticalPathChanges {
  std::vector<std::string> activities_added_to_critical_path;
  std::vector<std::string> activities_removed_from_critical_path;
  bool critical_path_changed = false;
  // The last activity of each critical path.
  std::optional<std::string> base_driving_activity;
  std::optional<std::string> modified_driving_activity;

  static constexpr auto fields() {
    using R = CriticalPathChanges;
    return std::tuple{
        core::field("activities_added_to_critical_path", &R::activities_added_to_critical_path),
        core::field("activities_removed_from_critical_path",
                    &R::activities_removed_from_critical_path),
        core::field("critical_path_changed", &R::critical_path_changed),
        core::field("base_driving_activity", &R::base_driving_activity),
        core::field("modified_driving_activity", &R::modified_driving_activity)};
  }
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

  static constexpr auto fields() {
    using R = WhatIfSummary;
    return std::tuple{
        core::field("base_completion_date", &R::base_completion_date),
        core::field("modified_completion_date", &R::modified_completion_date),
        core::field("completion_date_delta_days", &R::completion_date_delta_days),
        core::field("base_critical_path_count", &R::base_critical_path_count),
        core::field("modified_critical_path_count", &R::modified_critical_path_count),
        core::field("base_critical_path_duration_hours", &R::base_critical_path_duration_hours),
        core::field("modified_critical_path_duration_hours",
                    &R::modified_critical_path_duration_hours),
        core::field("base_negative_float_count", &R::base_negative_float_count),
        core::field("modified_negative_float_count", &R::modified_negative_float_count),
        core::field("base_near_critical_count", &R::base_near_critical_count),
        core::field("modified_near_critical_count", &R::modified_near_critical_count),
        core::field("activities_with_date_change", &R::activities_with_date_change),
        core::field("activities_with_float_change", &R::activities_with_float_change),
        core::field("activities_with_path_change", &R::activities_with_path_change),
        core::field("activities_directly_modified", &R::activities_directly_modified),
        core::field("activities_with_ripple_effect", &R::activities_with_ripple_effect),
        core::field("largest_finish_date_increase", &R::largest_finish_date_increase),
        core::field("largest_finish_date_decrease", &R::largest_finish_date_decrease),
        core::field("largest_float_loss", &R::largest_float_loss)};
  }
};

struct WhatIfDelta {
  WhatIfSummary summary;
  std::vector<ActivityDelta> activity_deltas;
  std::vector<WhatIfAddedActivity> added_activities;
  std::vector<WhatIfRemovedActivity> removed_activities;
  CriticalPathChanges critical_path_changes;

  static constexpr auto fields() {
    using R = WhatIfDelta;
    return std::tuple{core::field("summary", &R::summary),
                      core::field("activity_deltas", &R::activity_deltas),
                      core::field("added_activities", &R::added_activities),
                      core::field("removed_activities", &R::removed_activities),
                      core::field("critical_path_changes", &R::critical_path_changes)};
  }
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

  static constexpr auto fields() {
    using R = WhatIfPerformance;
    return std::tuple{core::field("validation_ms", &R::validation_ms),
                      core::field("clone_ms", &R::clone_ms),
                      core::field("modification_ms", &R::modification_ms),
                      core::field("cpm_ms", &R::cpm_ms),
                      core::field("analysis_ms", &R::analysis_ms),
                      core::field("delta_ms", &R::delta_ms),
                      core::field("total_ms", &R::total_ms)};
  }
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
