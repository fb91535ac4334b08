#include "engines/what_if.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "core/uuid.hpp"
#include "engines/id_index.hpp"

namespace quorvelin::engines {
namespace {

using Clock = std::chrono::steady_clock;
using M = ModificationType;
using T = ModificationTarget;

constexpr double kChangeThreshold = 0.001;

std::uint64_t elapsed_ms(Clock::time_point since) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

template <typename... Handlers>
struct Overloaded : Handlers... {
  using Handlers::operator()...;
};

// "2025-03-14 17:00:00", with a fraction only when the seconds have one.
std::string message_datetime(core::DateTime value) {
  std::string text = core::format_iso_datetime(value);
  text[10] = ' ';
  return text;
}

std::string join(const std::vector<std::string_view>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += ", ";
    out += parts[i];
  }
  return out;
}

// ---- validation -------------------------------------------------------------------------

// The base activity list seen by id and by task code; texts are views into the base input.
class BaseLookup {
 public:
  explicit BaseLookup(const CpmInput& base) : activities_(base.activities) {
    first_position_.reserve(activities_.size());
    for (std::size_t pos = 0; pos < activities_.size(); ++pos) {
      const CpmActivity& activity = activities_[pos];
      first_position_.emplace(activity.id, pos);
      by_task_code_[activity.task_code].push_back(activity.id);
    }
  }

  bool contains(std::string_view id) const { return first_position_.contains(id); }

  // The first activity of the list with that id.
  const CpmActivity* find(std::string_view id) const {
    const auto it = first_position_.find(id);
    return it == first_position_.end() ? nullptr : &activities_[it->second];
  }

  const std::vector<std::string_view>* with_task_code(std::string_view code) const {
    const auto it = by_task_code_.find(code);
    return it == by_task_code_.end() ? nullptr : &it->second;
  }

 private:
  const std::vector<CpmActivity>& activities_;
  std::unordered_map<std::string_view, std::size_t> first_position_;
  std::unordered_map<std::string_view, std::vector<std::string_view>> by_task_code_;
};

class Validator {
 public:
  Validator(const CpmInput& base, const BaseLookup& lookup) : base_(base), lookup_(lookup) {}

  // The activities the modification applies to; its problems go to the error list.
  std::vector<std::string> check(const Modification& modification) {
    modification_ = &modification;
    std::vector<std::string> resolved = resolve(modification.target);
    check_type(modification.modification_type, resolved);
    return resolved;
  }

  std::vector<ValidationError> take_errors() { return std::move(errors_); }

 private:
  void fail(std::string code, std::string message,
            std::map<std::string, std::string> context = {}) {
    errors_.push_back({std::move(code), std::move(message), modification_->id, std::move(context)});
  }

  void not_found(std::string message) { fail("WHATIF_ACTIVITY_NOT_FOUND", std::move(message)); }

  std::vector<std::string> resolve(const ModificationTarget& target) {
    return std::visit(
        Overloaded{
            [&](const T::SingleActivity& single) -> std::vector<std::string> {
              if (lookup_.contains(single.activity_id)) return {single.activity_id};
              not_found(fmt::format("Activity '{}' not found.", single.activity_id));
              return {};
            },
            [&](const T::MultipleActivities& multiple) {
              for (const std::string& id : multiple.activity_ids) {
                if (!lookup_.contains(id)) not_found(fmt::format("Activity '{}' not found.", id));
              }
              return multiple.activity_ids;
            },
            [&](const T::ByTaskCode& by_code) -> std::vector<std::string> {
              const auto* ids = lookup_.with_task_code(by_code.task_code);
              if (ids == nullptr) {
                not_found(fmt::format("No activity with task_code '{}'.", by_code.task_code));
                return {};
              }
              if (ids->size() > 1) {
                fail("WHATIF_AMBIGUOUS_TARGET",
                     fmt::format("Task code '{}' matches {} activities.", by_code.task_code,
                                 ids->size()),
                     {{"matched_task_codes", join(*ids)}});
                return {};
              }
              return {std::string(ids->front())};
            },
            [&](const T::ByActivityCodeValue&) -> std::vector<std::string> {
              fail("WHATIF_UNRESOLVED_CODE_TARGET",
                   "ByActivityCodeValue must be resolved to activity IDs before engine call.");
              return {};
            },
            [&](const T::Global&) -> std::vector<std::string> { return {}; },
        },
        target.value);
  }

  void check_not_complete(const std::vector<std::string>& resolved) {
    for (const std::string& id : resolved) {
      const CpmActivity* activity = lookup_.find(id);
      if (activity != nullptr && activity->status == ActivityStatus::Complete) {
        fail("WHATIF_COMPLETED_ACTIVITY",
             fmt::format("Cannot modify duration of completed activity '{}' ({}).",
                         activity->task_name, activity->task_code));
      }
    }
  }

  void check_calendar(const std::string& calendar_id, bool list_valid) {
    if (base_.calendars.contains(calendar_id)) return;
    std::map<std::string, std::string> context;
    if (list_valid) {
      std::vector<std::string_view> keys;
      for (const auto& entry : base_.calendars) keys.push_back(entry.first);
      context["valid_calendars"] = join(keys);
    }
    fail("WHATIF_INVALID_CALENDAR", fmt::format("Calendar '{}' does not exist.", calendar_id),
         std::move(context));
  }

  void check_type(const ModificationType& type, const std::vector<std::string>& resolved) {
    std::visit(
        Overloaded{
            [&](const M::SetDuration&) { check_not_complete(resolved); },
            [&](const M::AdjustDuration&) { check_not_complete(resolved); },
            [&](const M::AdjustDurationByPercent&) { check_not_complete(resolved); },
            [&](const M::AddRelationship& add) {
              if (!lookup_.contains(add.predecessor_id)) {
                not_found(fmt::format("Predecessor '{}' not found.", add.predecessor_id));
              }
              if (!lookup_.contains(add.successor_id)) {
                not_found(fmt::format("Successor '{}' not found.", add.successor_id));
              }
            },
            [&](const M::ChangeCalendarAssignment& change) {
              check_calendar(change.new_calendar_id, true);
            },
            [&](const M::AddCalendarException& add) { check_calendar(add.calendar_id, false); },
            [&](const M::RemoveCalendarException& remove) {
              check_calendar(remove.calendar_id, false);
            },
            [&](const M::SetActualStart& start) {
              for (const std::string& id : resolved) {
                const CpmActivity* activity = lookup_.find(id);
                if (activity == nullptr || !activity->actual_finish) continue;
                if (start.actual_start_date > *activity->actual_finish) {
                  fail(
                      "WHATIF_DATE_INCONSISTENCY",
                      fmt::format("Actual start ({}) is after actual finish ({}) for '{}'.",
                                  message_datetime(start.actual_start_date),
                                  message_datetime(*activity->actual_finish), activity->task_name));
                }
              }
            },
            [&](const M::SetActualFinish& finish) {
              for (const std::string& id : resolved) {
                const CpmActivity* activity = lookup_.find(id);
                if (activity == nullptr || !activity->actual_start) continue;
                if (finish.actual_end_date < *activity->actual_start) {
                  fail("WHATIF_DATE_INCONSISTENCY",
                       fmt::format("Actual finish ({}) is before actual start ({}) for '{}'.",
                                   message_datetime(finish.actual_end_date),
                                   message_datetime(*activity->actual_start), activity->task_name));
                }
              }
            },
            [](const auto&) {},
        },
        type.value);
  }

  const CpmInput& base_;
  const BaseLookup& lookup_;
  const Modification* modification_ = nullptr;
  std::vector<ValidationError> errors_;
};

// ---- application ------------------------------------------------------------------------

struct Applied {
  std::vector<WhatIfWarning> warnings;
  std::unordered_set<std::string> directly_modified;
};

// Applies modifications to the working copy, one after the other.
class Applier {
 public:
  explicit Applier(CpmInput& copy) : copy_(copy), index_(0) { rebuild_index(); }

  // Fails only when a duration change summed to a value that is not finite.
  std::expected<void, WhatIfError> apply(const Modification& modification,
                                         const std::vector<std::string>& targets) {
    modification_ = &modification;
    targets_ = &targets;
    std::visit([&](const auto& kind) { apply_kind(kind); }, modification.modification_type.value);
    if (failure_) return std::unexpected(WhatIfError{std::move(*failure_)});
    return {};
  }

  Applied take() { return std::move(applied_); }

 private:
  void rebuild_index() {
    index_ = IdIndex(copy_.activities.size());
    positions_.clear();
    for (std::size_t pos = 0; pos < copy_.activities.size(); ++pos) enter(pos);
  }

  // Later positions win for an id listed twice.
  void enter(std::size_t pos) {
    bool inserted = false;
    const std::uint32_t number = index_.insert(copy_.activities[pos].id, inserted);
    if (inserted) {
      positions_.push_back(pos);
    } else {
      positions_[number] = pos;
    }
  }

  // Each target still in the copy, in target order (an id listed twice is visited twice).
  template <typename Change>
  void for_each_target(Change change) {
    for (const std::string& id : *targets_) {
      const auto number = index_.find(id);
      if (!number) continue;
      change(copy_.activities[positions_[*number]]);
      if (failure_) return;
    }
  }

  void mark(const std::string& id) { applied_.directly_modified.insert(id); }

  void warn(std::string code, std::string message) {
    applied_.warnings.push_back({std::move(code), std::move(message), modification_->id});
  }

  // Sets a remaining duration, clamping a negative one to 0 with a warning.
  void set_remaining(CpmActivity& activity, double hours) {
    if (!std::isfinite(hours)) {
      failure_ = WhatIfError::NonFiniteDuration{modification_->id, activity.id};
      return;
    }
    if (hours < 0.0) {
      warn("WHATIF_NEGATIVE_DURATION",
           fmt::format("{} on '{}' produced negative duration ({:.1f}h). Clamped to 0.",
                       modification_->modification_type.name(), activity.task_name, hours));
      hours = 0.0;
    }
    activity.remaining_duration_hours = hours;
  }

  template <typename Compute>
  void change_duration(Compute compute) {
    for_each_target([&](CpmActivity& activity) {
      if (activity.status == ActivityStatus::Complete) return;
      set_remaining(activity, compute(activity.remaining_duration_hours));
      if (!failure_) mark(activity.id);
    });
  }

  void apply_kind(const M::SetDuration& set) {
    change_duration([&](double) { return set.new_remaining_duration_hours; });
  }
  void apply_kind(const M::AdjustDuration& adjust) {
    change_duration([&](double hours) { return hours + adjust.delta_hours; });
  }
  void apply_kind(const M::AdjustDurationByPercent& adjust) {
    change_duration([&](double hours) { return hours + hours * (adjust.percent / 100.0); });
  }

  void apply_kind(const M::AddRelationship& add) {
    const auto duplicate = std::find_if(
        copy_.relationships.begin(), copy_.relationships.end(), [&](const CpmRelationship& r) {
          return r.predecessor_id == add.predecessor_id && r.successor_id == add.successor_id &&
                 r.relationship_type == add.relationship_type;
        });
    if (duplicate != copy_.relationships.end()) {
      warn("WHATIF_DUPLICATE_RELATIONSHIP",
           fmt::format("Relationship {} -> {} ({}) already exists. Adding duplicate.",
                       add.predecessor_id, add.successor_id,
                       relationship_type_text(add.relationship_type)));
    }
    copy_.relationships.push_back({core::new_uuid_v4(), add.predecessor_id, add.successor_id,
                                   add.lag_hours, add.relationship_type});
    mark(add.predecessor_id);
    mark(add.successor_id);
  }

  void apply_kind(const M::RemoveRelationship& remove) {
    const auto removed = std::erase_if(copy_.relationships, [&](const CpmRelationship& r) {
      return r.id == remove.relationship_id;
    });
    if (removed == 0) {
      warn("WHATIF_RELATIONSHIP_NOT_FOUND",
           fmt::format("Relationship '{}' not found (may have been removed by a prior "
                       "modification).",
                       remove.relationship_id));
    }
  }

  CpmRelationship* first_relationship(const std::string& id) {
    const auto it = std::find_if(copy_.relationships.begin(), copy_.relationships.end(),
                                 [&](const CpmRelationship& r) { return r.id == id; });
    return it == copy_.relationships.end() ? nullptr : &*it;
  }

  void mark_ends(const CpmRelationship& relationship) {
    mark(relationship.predecessor_id);
    mark(relationship.successor_id);
  }

  void apply_kind(const M::ChangeRelationshipLag& change) {
    if (CpmRelationship* relationship = first_relationship(change.relationship_id)) {
      relationship->lag_hours = change.new_lag_hours;
      mark_ends(*relationship);
    }
  }

  void apply_kind(const M::ChangeRelationshipType& change) {
    if (CpmRelationship* relationship = first_relationship(change.relationship_id)) {
      relationship->relationship_type = change.new_type;
      mark_ends(*relationship);
    }
  }

  void apply_kind(const M::AddActivity& add) {
    CpmActivity activity;
    activity.id = core::new_uuid_v4();
    activity.task_code = add.task_code;
    activity.task_name = add.task_name;
    activity.calendar_id = add.calendar_id ? *add.calendar_id : copy_.default_calendar_id;
    set_remaining(activity, add.remaining_duration_hours);
    activity.original_duration_hours = activity.remaining_duration_hours;
    for (const NewRelationship& predecessor : add.predecessors) {
      copy_.relationships.push_back({core::new_uuid_v4(), predecessor.related_activity_id,
                                     activity.id, predecessor.lag_hours,
                                     predecessor.relationship_type});
    }
    for (const NewRelationship& successor : add.successors) {
      copy_.relationships.push_back({core::new_uuid_v4(), activity.id,
                                     successor.related_activity_id, successor.lag_hours,
                                     successor.relationship_type});
    }
    mark(activity.id);
    copy_.activities.push_back(std::move(activity));
    enter(copy_.activities.size() - 1);
  }

  void apply_kind(const M::RemoveActivity&) {
    const std::unordered_set<std::string_view> removed(targets_->begin(), targets_->end());
    if (removed.empty()) return;
    std::erase_if(copy_.activities,
                  [&](const CpmActivity& activity) { return removed.contains(activity.id); });
    std::erase_if(copy_.relationships, [&](const CpmRelationship& r) {
      return removed.contains(r.predecessor_id) || removed.contains(r.successor_id);
    });
    for (const std::string& id : *targets_) mark(id);
    rebuild_index();
  }

  void apply_kind(const M::ChangeCalendarAssignment& change) {
    for_each_target([&](CpmActivity& activity) {
      activity.calendar_id = change.new_calendar_id;
      mark(activity.id);
    });
  }

  void apply_kind(const M::AddCalendarException& add) {
    const auto it = copy_.calendars.find(add.calendar_id);
    if (it == copy_.calendars.end()) return;
    it->second.exceptions[add.exception_date] = WorkDay{add.working_hours, add.is_working};
  }

  void apply_kind(const M::RemoveCalendarException& remove) {
    const auto it = copy_.calendars.find(remove.calendar_id);
    if (it == copy_.calendars.end()) return;
    if (it->second.exceptions.erase(remove.exception_date) == 0) {
      warn("WHATIF_EXCEPTION_NOT_FOUND",
           fmt::format("No calendar exception on {} for calendar '{}'.",
                       core::format_date(remove.exception_date), it->second.name));
    }
  }

  void apply_kind(const M::SetConstraint& set) {
    for_each_target([&](CpmActivity& activity) {
      activity.constraint_type = set.constraint_type;
      activity.constraint_date = set.constraint_date;
      mark(activity.id);
    });
  }

  void apply_kind(const M::RemoveConstraint&) {
    for_each_target([&](CpmActivity& activity) {
      activity.constraint_type.reset();
      activity.constraint_date.reset();
      mark(activity.id);
    });
  }

  void apply_kind(const M::SetActualStart& set) {
    for_each_target([&](CpmActivity& activity) {
      activity.actual_start = set.actual_start_date;
      activity.status = ActivityStatus::Active;
      mark(activity.id);
    });
  }

  void apply_kind(const M::SetActualFinish& set) {
    for_each_target([&](CpmActivity& activity) {
      activity.actual_finish = set.actual_end_date;
      activity.status = ActivityStatus::Complete;
      mark(activity.id);
    });
  }

  void apply_kind(const M::RevertToNotStarted&) {
    for_each_target([&](CpmActivity& activity) {
      activity.actual_start.reset();
      activity.actual_finish.reset();
      activity.status = ActivityStatus::NotStarted;
      activity.remaining_duration_hours = activity.original_duration_hours;
      mark(activity.id);
    });
  }

  CpmInput& copy_;
  IdIndex index_;
  // Position in the activity list of each id number of `index_`.
  std::vector<std::size_t> positions_;
  const Modification* modification_ = nullptr;
  const std::vector<std::string>* targets_ = nullptr;
  std::optional<WhatIfError::NonFiniteDuration> failure_;
  Applied applied_;
};

// ---- differences ------------------------------------------------------------------------

using ActivityMap = std::unordered_map<std::string_view, const ScheduledActivity*>;

// By id; a later row with the same id wins.
ActivityMap map_by_id(const std::vector<ScheduledActivity>& rows) {
  ActivityMap map;
  map.reserve(rows.size());
  for (const ScheduledActivity& row : rows) map[row.activity_id] = &row;
  return map;
}

// Calls `visit` once per id, with the row that won the id, in list order.
template <typename Visit>
void for_each_winner(const std::vector<ScheduledActivity>& rows, const ActivityMap& map,
                     Visit visit) {
  for (const ScheduledActivity& row : rows) {
    if (map.at(row.activity_id) == &row) visit(row);
  }
}

std::unordered_set<std::string_view> path_ids(const CriticalPathResult& result) {
  std::unordered_set<std::string_view> ids;
  for (const CriticalPathActivity& entry : result.critical_path) ids.insert(entry.activity_id);
  return ids;
}

// The ids of `path` that `other` lacks, each once, in path order.
std::vector<std::string> path_difference(const CriticalPathResult& path,
                                         const std::unordered_set<std::string_view>& other) {
  std::vector<std::string> ids;
  std::unordered_set<std::string_view> listed;
  for (const CriticalPathActivity& entry : path.critical_path) {
    if (!other.contains(entry.activity_id) && listed.insert(entry.activity_id).second) {
      ids.push_back(entry.activity_id);
    }
  }
  return ids;
}

std::optional<std::string> driving_activity(const CriticalPathResult& result) {
  if (result.critical_path.empty()) return std::nullopt;
  return result.critical_path.back().activity_id;
}

bool changed(double difference) { return std::fabs(difference) > kChangeThreshold; }

void keep_extremes(const ActivityDelta& delta, WhatIfSummary& summary) {
  const double finish = delta.early_finish_delta_days;
  if (finish > 0 && (!summary.largest_finish_date_increase ||
                     finish > summary.largest_finish_date_increase->early_finish_delta_days)) {
    summary.largest_finish_date_increase = delta;
  }
  if (finish < 0 && (!summary.largest_finish_date_decrease ||
                     finish < summary.largest_finish_date_decrease->early_finish_delta_days)) {
    summary.largest_finish_date_decrease = delta;
  }
  const double float_change = delta.total_float_delta_hours;
  if (float_change < 0 && (!summary.largest_float_loss ||
                           float_change < summary.largest_float_loss->total_float_delta_hours)) {
    summary.largest_float_loss = delta;
  }
}

void compare_activities(const CriticalPathResult& base, const CriticalPathResult& modified,
                        const std::unordered_set<std::string>& directly_modified,
                        WhatIfDelta& delta) {
  const auto& base_rows = base.cpm_output.scheduled_activities;
  const auto& modified_rows = modified.cpm_output.scheduled_activities;
  const ActivityMap base_map = map_by_id(base_rows);
  const ActivityMap modified_map = map_by_id(modified_rows);
  WhatIfSummary& summary = delta.summary;

  for_each_winner(base_rows, base_map, [&](const ScheduledActivity& was) {
    const auto found = modified_map.find(was.activity_id);
    if (found == modified_map.end()) {
      delta.removed_activities.push_back(
          {was.activity_id, was.task_code, was.task_name, was.is_critical});
      return;
    }
    const ScheduledActivity& now = *found->second;
    ActivityDelta d;
    d.early_start_delta_days = day_difference(was.early_start, now.early_start);
    d.early_finish_delta_days = day_difference(was.early_finish, now.early_finish);
    d.late_start_delta_days = day_difference(was.late_start, now.late_start);
    d.late_finish_delta_days = day_difference(was.late_finish, now.late_finish);
    d.total_float_delta_hours = now.total_float_hours - was.total_float_hours;
    d.free_float_delta_hours = now.free_float_hours - was.free_float_hours;
    const bool date_change =
        changed(d.early_start_delta_days) || changed(d.early_finish_delta_days);
    const bool float_change =
        changed(d.total_float_delta_hours) || changed(d.free_float_delta_hours);
    const bool path_change =
        was.is_critical != now.is_critical || was.is_near_critical != now.is_near_critical;
    if (!date_change && !float_change && !path_change) return;

    d.activity_id = was.activity_id;
    d.task_code = was.task_code;
    d.task_name = was.task_name;
    d.was_critical = was.is_critical;
    d.is_critical = now.is_critical;
    d.was_near_critical = was.is_near_critical;
    d.is_near_critical = now.is_near_critical;
    d.directly_modified = directly_modified.contains(was.activity_id);
    d.ripple_effect = (date_change || float_change) && !d.directly_modified;

    summary.activities_with_date_change += date_change ? 1 : 0;
    summary.activities_with_float_change += float_change ? 1 : 0;
    summary.activities_with_path_change += path_change ? 1 : 0;
    summary.activities_directly_modified += d.directly_modified ? 1 : 0;
    summary.activities_with_ripple_effect += d.ripple_effect ? 1 : 0;
    keep_extremes(d, summary);
    delta.activity_deltas.push_back(std::move(d));
  });

  for_each_winner(modified_rows, modified_map, [&](const ScheduledActivity& now) {
    if (base_map.contains(now.activity_id)) return;
    delta.added_activities.push_back({now.activity_id, now.task_code, now.task_name,
                                      now.early_start, now.early_finish, now.total_float_hours,
                                      now.is_critical});
  });
}

CriticalPathChanges compare_paths(const CriticalPathResult& base,
                                  const CriticalPathResult& modified) {
  CriticalPathChanges changes;
  changes.activities_added_to_critical_path = path_difference(modified, path_ids(base));
  changes.activities_removed_from_critical_path = path_difference(base, path_ids(modified));
  changes.critical_path_changed = !changes.activities_added_to_critical_path.empty() ||
                                  !changes.activities_removed_from_critical_path.empty();
  changes.base_driving_activity = driving_activity(base);
  changes.modified_driving_activity = driving_activity(modified);
  return changes;
}

void fill_summary_figures(const CriticalPathResult& base, const CriticalPathResult& modified,
                          WhatIfSummary& summary) {
  summary.base_completion_date = base.cpm_output.project_finish_date;
  summary.modified_completion_date = modified.cpm_output.project_finish_date;
  summary.completion_date_delta_days =
      day_difference(summary.base_completion_date, summary.modified_completion_date);
  summary.base_critical_path_count = base.critical_path_activity_count;
  summary.modified_critical_path_count = modified.critical_path_activity_count;
  summary.base_critical_path_duration_hours = base.total_critical_path_duration_hours;
  summary.modified_critical_path_duration_hours = modified.total_critical_path_duration_hours;
  summary.base_negative_float_count = base.negative_float_count;
  summary.modified_negative_float_count = modified.negative_float_count;
  summary.base_near_critical_count =
      static_cast<std::uint32_t>(base.near_critical_activities.size());
  summary.modified_near_critical_count =
      static_cast<std::uint32_t>(modified.near_critical_activities.size());
}

}  // namespace

double day_difference(core::DateTime base, core::DateTime modified) {
  using namespace std::chrono;
  const nanoseconds span = (modified.day - base.day) + (modified.time_of_day - base.time_of_day);
  const auto whole_hours = duration_cast<seconds>(span).count() / 3600;
  return static_cast<double>(whole_hours) / 24.0;
}

std::expected<WhatIfResult, WhatIfError> run_what_if(const CpmInput& base,
                                                     const ScenarioDefinition& scenario,
                                                     const CriticalPathResult& base_result) {
  const Clock::time_point run_start = Clock::now();
  const auto& modifications = scenario.modifications;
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
  std::vector<std::vector<std::string>> resolved_targets;
  {
    const BaseLookup lookup(base);
    Validator validator(base, lookup);
    resolved_targets.reserve(modifications.size());
    for (const Modification& modification : modifications) {
      resolved_targets.push_back(validator.check(modification));
    }
    auto errors = validator.take_errors();
    if (!errors.empty()) {
      return std::unexpected(WhatIfError{WhatIfError::ValidationFailed{std::move(errors)}});
    }
  }
  performance.validation_ms = elapsed_ms(validation_start);

  const Clock::time_point clone_start = Clock::now();
  CpmInput copy = base;
  performance.clone_ms = elapsed_ms(clone_start);

  const Clock::time_point modification_start = Clock::now();
  Applier applier(copy);
  for (std::size_t i = 0; i < modifications.size(); ++i) {
    auto applied = applier.apply(modifications[i], resolved_targets[i]);
    if (!applied) return std::unexpected(std::move(applied.error()));
  }
  Applied applied = applier.take();
  performance.modification_ms = elapsed_ms(modification_start);

  const Clock::time_point cpm_start = Clock::now();
  auto modified = run_critical_path(copy);
  if (!modified) {
    return std::unexpected(
        WhatIfError{WhatIfError::CpmFailed{std::move(modified.error()), modifications}});
  }
  performance.cpm_ms = elapsed_ms(cpm_start);

  const Clock::time_point analysis_start = Clock::now();
  WhatIfResult result;
  compare_activities(base_result, *modified, applied.directly_modified, result.delta);
  result.delta.critical_path_changes = compare_paths(base_result, *modified);
  fill_summary_figures(base_result, *modified, result.delta.summary);
  performance.delta_ms = elapsed_ms(analysis_start);
  performance.total_ms = elapsed_ms(run_start);

  result.scenario_definition = scenario;
  result.modified_cpm_result = std::move(*modified);
  result.warnings = std::move(applied.warnings);
  result.performance = performance;
  return result;
}

}  // namespace quorvelin::engines
