/*
 * Checks a scenario's modifications against the base schedule and turns each target into a list of
 * activity ids. One lookup over the base activities serves the whole run, and one validator takes
 * the modifications in order, first resolving the target and then applying the checks for the kind
 * of change. Problems are collected rather than ending the run, so the caller gets all that were
 * found at once, and resolved ids only when there were none. Each modification is judged against
 * the base alone: an activity, calendar or date that an earlier modification would bring in does
 * not count here.
 */
#include "engines/what_if_validation.hpp"

#include <optional>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "engines/id_index.hpp"

namespace quorvelin::engines {
namespace {

using M = ModificationType;
using T = ModificationTarget;

// Merges several lambdas into one visitor. The using-declaration brings every base's call operator
// into one overload set; without it, a call would be ambiguous between the bases.
template <typename... Handlers>
struct Overloaded : Handlers... {
  using Handlers::operator()...;
};
// Spelled out: clang 16 does not deduce an aggregate's template arguments from its bases.
template <typename... Handlers>
Overloaded(Handlers...) -> Overloaded<Handlers...>;

// "2025-03-14 17:00:00", with a fraction only when the seconds have one.
std::string message_datetime(core::DateTime value) {
  std::string text = core::format_iso_datetime(value);
  // Index 10 is the separator right after the ten characters of "2025-03-14", so this relies on a
  // four-digit year.
  text[10] = ' ';
  return text;
}

// Gives an empty text for no parts. The views need to stay valid only during the call, as the
// result is a copy.
std::string join(const std::vector<std::string_view>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += ", ";
    out += parts[i];
  }
  return out;
}

// The base activity list seen by id and by task code; texts are views into the base input. A
// scenario names a few activities of a schedule of up to 100,000, so each id is hashed once
// into a flat index, and task codes only once a modification names one.
class BaseLookup {
 public:
  explicit BaseLookup(const CpmInput& base)
      : activities_(base.activities), ids_(base.activities.size()) {
    // The push below happens only for a new id, so `first_position_` stays indexed by id number as
    // long as the index numbers new ids 0, 1, 2 and so on. Ids A, A, B get numbers 0, 0, 1 and
    // leave {0, 2}: B has number 1 and is found at position 2, and the repeated A keeps its first
    // position.
    first_position_.reserve(activities_.size());
    for (std::size_t pos = 0; pos < activities_.size(); ++pos) {
      bool inserted = false;
      ids_.insert(activities_[pos].id, inserted);
      if (inserted) first_position_.push_back(pos);
    }
  }

  bool contains(std::string_view id) const { return ids_.find(id).has_value(); }

  // The first activity of the list with that id.
  const CpmActivity* find(std::string_view id) const {
    const auto number = ids_.find(id);
    return number ? &activities_[first_position_[*number]] : nullptr;
  }

  // The ids of the activities with that task code, in list order.
  std::vector<std::string_view> with_task_code(std::string_view code) {
    // Not const because the first call builds the code numbers. Later calls hash only the code
    // asked for and then compare integers along the list.
    if (!code_numbers_) number_task_codes();
    std::vector<std::string_view> ids;
    const auto number = task_codes_.find(code);
    if (!number) return ids;
    for (std::size_t pos = 0; pos < activities_.size(); ++pos) {
      if ((*code_numbers_)[pos] == *number) ids.push_back(activities_[pos].id);
    }
    return ids;
  }

 private:
  void number_task_codes() {
    // Replaces the empty index with one sized for the list before any code goes in.
    // `code_numbers_` gets one entry per activity, repeats included, so it stays parallel to the
    // list; it is engaged even for an empty list, which keeps this from running twice.
    task_codes_ = IdIndex(activities_.size());
    code_numbers_.emplace();
    code_numbers_->reserve(activities_.size());
    for (const CpmActivity& activity : activities_) {
      bool inserted = false;
      code_numbers_->push_back(task_codes_.insert(activity.task_code, inserted));
    }
  }

  // A reference, not a copy: the base input must outlive the lookup and stay unmodified, since the
  // returned pointers and views lead into it.
  const std::vector<CpmActivity>& activities_;
  IdIndex ids_;
  // Position in the list of the first activity with each id number of `ids_`.
  std::vector<std::size_t> first_position_;
  IdIndex task_codes_{0};
  // The number in `task_codes_` of each activity's task code, by position; built on first use.
  std::optional<std::vector<std::uint32_t>> code_numbers_;
};

class Validator {
 public:
  Validator(const CpmInput& base, BaseLookup& lookup) : base_(base), lookup_(lookup) {}

  // The activities the modification applies to; its problems go to the error list.
  std::vector<std::string> check(const Modification& modification) {
    // Must come first, because `fail` reads the id of the current modification through this
    // pointer. The type check runs even if the target did not resolve, so one modification can
    // produce several errors.
    modification_ = &modification;
    std::vector<std::string> resolved = resolve(modification.target);
    check_type(modification.modification_type, resolved);
    return resolved;
  }

  // Moves the list out, so call it once, after the last `check`.
  std::vector<ValidationError> take_errors() { return std::move(errors_); }

 private:
  void fail(std::string code, std::string message,
            std::map<std::string, std::string> context = {}) {
    errors_.push_back({std::move(code), std::move(message), modification_->id, std::move(context)});
  }

  void not_found(std::string message) { fail("WHATIF_ACTIVITY_NOT_FOUND", std::move(message)); }

  // Every handler must return the same type, hence the spelled-out return types where a handler
  // returns braces. There is no catch-all, so a new target kind does not compile until it is
  // handled here.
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
              // Returns the list as given, with unknown ids and repeats. Unknown ids have already
              // raised an error, which makes the caller drop all the resolved lists, but the type
              // checks still see them and must cope with a failed lookup.
              return multiple.activity_ids;
            },
            [&](const T::ByTaskCode& by_code) -> std::vector<std::string> {
              const std::vector<std::string_view> ids = lookup_.with_task_code(by_code.task_code);
              if (ids.empty()) {
                not_found(fmt::format("No activity with task_code '{}'.", by_code.task_code));
                return {};
              }
              // A task code has to match exactly one activity. With two matches, the error's
              // context carries both ids, joined as "A1, A2", and nothing is resolved.
              if (ids.size() > 1) {
                fail("WHATIF_AMBIGUOUS_TARGET",
                     fmt::format("Task code '{}' matches {} activities.", by_code.task_code,
                                 ids.size()),
                     {{"matched_task_codes", join(ids)}});
                return {};
              }
              return {std::string(ids.front())};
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
      // An unknown id is passed over here, since `resolve` has already reported it. An empty list,
      // as from a Global target, passes without error.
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
      // Bound by reference so that the collected views point at the map's own keys and not at a
      // loop copy.
      for (const auto& entry : base_.calendars) keys.push_back(entry.first);
      context["valid_calendars"] = join(keys);
    }
    fail("WHATIF_INVALID_CALENDAR", fmt::format("Calendar '{}' does not exist.", calendar_id),
         std::move(context));
  }

  // A new kind of modification without its own handler falls to the generic lambda at the end and
  // passes unchecked, with no compile error. The exact handlers win over it because a non-template
  // overload is preferred.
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
                // Equal times pass. Activities without an actual finish in the base have nothing
                // to conflict with and are skipped above.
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
                // For a base start of 2025-03-14 17:00, a finish at 16:00 the same day is an error
                // and one at 17:00 is accepted.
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
  BaseLookup& lookup_;
  // Borrowed from the caller and set anew by each `check`; null until the first one, so `fail`
  // must not be reached any other way.
  const Modification* modification_ = nullptr;
  std::vector<ValidationError> errors_;
};

}  // namespace

// On success, entry i holds the ids for modification i; a Global target keeps its place with an
// empty list. An empty scenario succeeds with an empty result.
std::expected<std::vector<std::vector<std::string>>, std::vector<ValidationError>>
validate_modifications(const CpmInput& base, const std::vector<Modification>& modifications) {
  BaseLookup lookup(base);
  Validator validator(base, lookup);
  std::vector<std::vector<std::string>> resolved_targets;
  resolved_targets.reserve(modifications.size());
  for (const Modification& modification : modifications) {
    resolved_targets.push_back(validator.check(modification));
  }
  auto errors = validator.take_errors();
  // A single error discards the targets of all modifications, including those that passed.
  if (!errors.empty()) return std::unexpected(std::move(errors));
  return resolved_targets;
}

}  // namespace quorvelin::engines
