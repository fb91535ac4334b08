/*
 * Carries out a scenario's modifications on a working copy of the schedule and records which
 * activities were touched and what went wrong along the way. The copy is first built with spare
 * room, then one object walks the list: it dispatches on the kind of each modification, finds the
 * target activities through an index of ids to positions, edits them in place and collects marks
 * and warnings. Those positions are shared by all later modifications, so a step that shifts
 * activities must refresh them. A non-finite duration stops the walk and leaves the copy partly
 * changed, so the copy is then of no further use.
 */
#include "engines/what_if_apply.hpp"

#include <cmath>
#include <cstdint>
#include <utility>

#include <fmt/format.h>

#include "core/large_pages.hpp"
#include "core/uuid.hpp"
#include "engines/id_index.hpp"

namespace quorvelin::engines {
namespace {

using M = ModificationType;

// Applies modifications to the working copy, one after the other. Only the scenario's
// targets are ever looked up, so only they are indexed, and the copy is searched for them in
// one pass.
class Applier {
 public:
  // The targets are counted with repeats, which gives the index an upper bound on the distinct ids
  // it will hold.
  Applier(CpmInput& copy, const std::vector<std::vector<std::string>>& all_targets)
      : copy_(copy), index_(target_count(all_targets)) {
    for (const auto& targets : all_targets) {
      for (const std::string& id : targets) {
        bool inserted = false;
        index_.insert(id, inserted);
      }
    }
    // Must follow the inserts: the position table takes its size from the finished index.
    locate_targets();
  }

  // Fails only when a duration change summed to a value that is not finite.
  std::expected<void, WhatIfError> apply(const Modification& modification,
                                         const std::vector<std::string>& targets) {
    // The handlers and helpers read these two pointers instead of taking parameters, so they have
    // to be set before the dispatch.
    modification_ = &modification;
    targets_ = &targets;
    std::visit([&](const auto& kind) { apply_kind(kind); }, modification.modification_type.value);
    // The failure stays set after this, so the caller must stop at the first error and not call
    // again.
    if (failure_) return std::unexpected(WhatIfError{std::move(*failure_)});
    return {};
  }

  // Moves the marks and warnings out, so it is meant to be called once, after the last
  // modification.
  AppliedModifications take() { return std::move(applied_); }

 private:
  static constexpr std::size_t absent = SIZE_MAX;

  static std::size_t target_count(const std::vector<std::vector<std::string>>& all_targets) {
    std::size_t count = 0;
    for (const auto& targets : all_targets) count += targets.size();
    return count;
  }

  void locate_targets() {
    // Every entry goes back to absent first. Without that, a target that has just been removed
    // would keep its old position and a later modification would edit whichever activity now sits
    // there.
    positions_.assign(index_.size(), absent);
    for (std::size_t pos = 0; pos < copy_.activities.size(); ++pos) enter(pos);
  }

  // Later positions win for an id listed twice.
  void enter(std::size_t pos) {
    if (const auto number = index_.find(copy_.activities[pos].id)) positions_[*number] = pos;
  }

  // Each target still in the copy, in target order (an id listed twice is visited twice).
  template <typename Change>
  void for_each_target(Change change) {
    for (const std::string& id : *targets_) {
      // The result of the lookup is used unchecked: the ids must be among those given to the
      // constructor. An activity removed by an earlier modification is still in the index but has
      // no position, and is skipped without a warning.
      const std::size_t pos = positions_[*index_.find(id)];
      if (pos == absent) continue;
      // The callback gets a reference into the activity list, so it must not add or remove
      // activities.
      change(copy_.activities[pos]);
      if (failure_) return;
    }
  }

  void mark(const std::string& id) { applied_.directly_modified.insert(id); }

  // Reads the current modification's id, so it may be called only while a modification is being
  // applied.
  void warn(std::string code, std::string message) {
    applied_.warnings.push_back({std::move(code), std::move(message), modification_->id});
  }

  // Sets a remaining duration, clamping a negative one to 0 with a warning.
  void set_remaining(CpmActivity& activity, double hours) {
    // Checked before the sign, so negative infinity is reported as a failure and not clamped to 0.
    // The activity keeps its former duration.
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

  // Computes a new remaining duration from the current one, for each target. Since the current
  // value includes earlier modifications, changes compound: 100 h raised by 10 h and then cut by
  // 10 percent gives 110 h, then 99 h.
  template <typename Compute>
  void change_duration(Compute compute) {
    for_each_target([&](CpmActivity& activity) {
      // A completed activity is neither changed nor marked. This includes one that an earlier
      // modification in the same scenario has just completed.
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
    // With 40 h left, 25 percent gives 40 + 40 * 0.25 = 50 h, while -150 percent gives -20 h,
    // which is then clamped to 0.
    change_duration([&](double hours) { return hours + hours * (adjust.percent / 100.0); });
  }

  void apply_kind(const M::AddRelationship& add) {
    // The lag is not part of the match, so the same pair and type with another lag still counts as
    // a duplicate. A duplicate only causes a warning; the new relationship is added in either
    // case.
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
    // Erases every relationship with this id, and the count tells whether there was one.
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

  // The pointer leads into the relationship list and is valid only until that list grows or
  // shrinks; callers use it at once. Null means that no relationship has the id, and the lag and
  // type changes then do nothing.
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

  // Builds the activity completely, links it to its neighbours and only then moves it into the
  // list. Only the new activity is marked, not the ones it is linked to.
  void apply_kind(const M::AddActivity& add) {
    CpmActivity activity;
    activity.id = core::new_uuid_v4();
    activity.task_code = add.task_code;
    activity.task_name = add.task_name;
    activity.calendar_id = add.calendar_id ? *add.calendar_id : copy_.default_calendar_id;
    // The id and name must already be set, since a failure or a warning quotes them.
    set_remaining(activity, add.remaining_duration_hours);
    // Taken from the stored value and not from the request, so a requested -8 h gives 0 for both
    // durations.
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
    // The id has to be read before the next line moves the activity away.
    mark(activity.id);
    copy_.activities.push_back(std::move(activity));
    // Appending at the end leaves the recorded positions of all other activities correct, so no
    // full new pass is needed.
    enter(copy_.activities.size() - 1);
  }

  void apply_kind(const M::RemoveActivity&) {
    // The views point into the target list, not into the copy, so they stay valid while activities
    // are erased.
    const std::unordered_set<std::string_view> removed(targets_->begin(), targets_->end());
    if (removed.empty()) return;
    std::erase_if(copy_.activities,
                  [&](const CpmActivity& activity) { return removed.contains(activity.id); });
    // Relationships at either end of a removed activity go too, so none is left pointing at an id
    // that no longer exists. The neighbours at the other end are not marked.
    std::erase_if(copy_.relationships, [&](const CpmRelationship& r) {
      return removed.contains(r.predecessor_id) || removed.contains(r.successor_id);
    });
    for (const std::string& id : *targets_) mark(id);
    // Erasing shifts the activities behind the gap, so all positions have to be found again.
    locate_targets();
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
    // Replaces an exception already set for that date, without a warning. No activity is marked,
    // although activities on this calendar may move as a result.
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
      // Type and date are replaced together, so nothing of an earlier constraint remains.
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
      // From here on, later duration changes in the scenario skip this activity. The remaining
      // duration itself is left as it was.
      activity.status = ActivityStatus::Complete;
      mark(activity.id);
    });
  }

  void apply_kind(const M::RevertToNotStarted&) {
    for_each_target([&](CpmActivity& activity) {
      activity.actual_start.reset();
      activity.actual_finish.reset();
      activity.status = ActivityStatus::NotStarted;
      // Discards progress and any earlier duration change in the scenario: with an original 40 h,
      // a remaining duration set to 60 h goes back to 40 h.
      activity.remaining_duration_hours = activity.original_duration_hours;
      mark(activity.id);
    });
  }

  CpmInput& copy_;
  // The ids of every modification's targets.
  IdIndex index_;
  // Position in the copy's activity list of each id number of `index_`, or `absent`.
  std::vector<std::size_t> positions_;
  // Both pointers refer to the caller's objects, are not owned, and are null until the first
  // modification is applied.
  const Modification* modification_ = nullptr;
  const std::vector<std::string>* targets_ = nullptr;
  std::optional<WhatIfError::NonFiniteDuration> failure_;
  AppliedModifications applied_;
};

struct Additions {
  std::size_t activities = 0;
  std::size_t relationships = 0;
};

// Counts what the list can add at most, for reserving room. One new activity with two predecessors
// and one successor counts as one activity and three relationships. Removals are not subtracted.
Additions additions_of(const std::vector<Modification>& modifications) {
  Additions additions;
  for (const Modification& modification : modifications) {
    const auto& kind = modification.modification_type.value;
    if (std::holds_alternative<M::AddRelationship>(kind)) ++additions.relationships;
    if (const auto* add = std::get_if<M::AddActivity>(&kind)) {
      ++additions.activities;
      additions.relationships += add->predecessors.size() + add->successors.size();
    }
  }
  return additions;
}

}  // namespace

CpmInput copy_with_room(const CpmInput& base, const std::vector<Modification>& modifications) {
  const Additions additions = additions_of(modifications);
  CpmInput copy;
  // Room is reserved first because the advice below applies to that exact memory; the copy must
  // then land in it without a new allocation.
  copy.activities.reserve(base.activities.size() + additions.activities);
  copy.relationships.reserve(base.relationships.size() + additions.relationships);
  // Tens of megabytes of records, written once into fresh memory.
  core::advise_large_pages(copy.activities.data(),
                           copy.activities.capacity() * sizeof(CpmActivity));
  core::advise_large_pages(copy.relationships.data(),
                           copy.relationships.capacity() * sizeof(CpmRelationship));
  // Assigning a vector copies into the room it already has when that suffices.
  copy = base;
  return copy;
}

std::expected<AppliedModifications, WhatIfError> apply_modifications(
    CpmInput& copy, const std::vector<Modification>& modifications,
    const std::vector<std::vector<std::string>>& targets) {
  Applier applier(copy, targets);
  for (std::size_t i = 0; i < modifications.size(); ++i) {
    // The two lists run in parallel and the sizes are not checked: there must be at least one
    // target list, possibly empty, for each modification.
    auto applied = applier.apply(modifications[i], targets[i]);
    if (!applied) return std::unexpected(std::move(applied.error()));
  }
  return applier.take();
}

}  // namespace quorvelin::engines
