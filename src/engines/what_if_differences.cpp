/*
 * Finds what differs between two critical-path results and gathers it in one delta. The base rows
 * are numbered by id and the modified rows matched to those numbers; ids left over on either side
 * become the added and removed activities. A pair gets a record only if its early dates, its float
 * or its critical flags moved, and the same loop feeds the counts and extremes of the summary. The
 * critical paths are compared as sets of ids, and the other summary figures are taken from the two
 * results. Working sets hold views into both results, which must stay unchanged while a comparison
 * runs.
 */
#include "engines/what_if_differences.hpp"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engines/id_index.hpp"

namespace quorvelin::engines {
namespace {

// Serves days and hours alike, and a difference equal to it does not count. A day difference is a
// multiple of 1/24, about 0.042, so one whole hour already passes; a float difference passes above
// 3.6 seconds.
constexpr double change_threshold = 0.001;

constexpr std::uint32_t no_row = UINT32_MAX;

// Rows come in topological order, their ids' bytes in input order: each id read and each slot
// probed is a wait for memory, so the texts and slots a few rows ahead are asked for early.
constexpr std::uint32_t lookahead = 16;

void prefetch_id(const std::vector<ScheduledActivity>& rows, std::uint32_t row) {
  // Callers pass row + lookahead without checking it, so the bound is tested here and the last 16
  // rows ask for nothing.
  if (row < rows.size()) __builtin_prefetch(rows[row].activity_id.view().data());
}

// The rows of one result numbered by id, each id hashed once: ids are numbered in order of
// first appearance, and a later row with the same id wins.
class RowsById {
 public:
  // With the ids A, B, A the numbers become {0, 1, 0} and the winners {2, 1}: row 2 has taken A
  // from row 0, while A keeps the number it got first.
  explicit RowsById(const std::vector<ScheduledActivity>& rows) : index_(rows.size()) {
    numbers_.reserve(rows.size());
    winners_.reserve(rows.size());
    for (std::uint32_t row = 0; row < rows.size(); ++row) {
      prefetch_id(rows, row + lookahead);
      bool inserted = false;
      const std::uint32_t number = index_.insert(rows[row].activity_id, inserted);
      numbers_.push_back(number);
      if (inserted) {
        // A new id's number must equal the count of winners so far, since this push puts its row
        // at exactly that slot.
        winners_.push_back(row);
      } else {
        winners_[number] = row;
      }
    }
  }

  const IdIndex& index() const { return index_; }
  std::uint32_t number_of_row(std::uint32_t row) const { return numbers_[row]; }
  std::size_t id_count() const { return winners_.size(); }
  bool wins(std::uint32_t row) const { return winners_[numbers_[row]] == row; }

 private:
  IdIndex index_;
  std::vector<std::uint32_t> numbers_;  // by row
  std::vector<std::uint32_t> winners_;  // by id number
};

// Hashing runs as a pass of its own so that match_rows already knows the hashes of the rows ahead
// when it asks for their slots.
std::vector<std::uint64_t> id_hashes(const std::vector<ScheduledActivity>& rows) {
  std::vector<std::uint64_t> hashes;
  hashes.reserve(rows.size());
  for (std::uint32_t row = 0; row < rows.size(); ++row) {
    prefetch_id(rows, row + lookahead);
    hashes.push_back(IdIndex::hash_of(rows[row].activity_id));
  }
  return hashes;
}

// For each id number of `base`, the modified row that won that id, or no_row; the modified
// rows whose id the base lacks go to `added`, winners only, in list order.
std::vector<std::uint32_t> match_rows(const RowsById& base,
                                      const std::vector<ScheduledActivity>& modified_rows,
                                      std::vector<std::uint32_t>& added) {
  const IdIndex& index = base.index();
  const std::vector<std::uint64_t> hashes = id_hashes(modified_rows);
  std::vector<std::uint32_t> matched(base.id_count(), no_row);
  // Ids the base lacks are the few a scenario adds; among them, too, a later row wins.
  std::unordered_map<std::string_view, std::uint32_t> new_ids;
  for (std::uint32_t row = 0; row < modified_rows.size(); ++row) {
    if (row + lookahead < hashes.size()) index.prefetch_slot(hashes[row + lookahead]);
    // The key is asked for 8 rows ahead, half the slot's distance, so the slot asked for earlier
    // has had 8 rows' time to arrive.
    if (row + lookahead / 2 < hashes.size()) index.prefetch_key(hashes[row + lookahead / 2]);
    const std::string_view id = modified_rows[row].activity_id;
    if (const auto number = index.find(id, hashes[row])) {
      matched[*number] = row;
    } else {
      new_ids[id] = row;
      // Every row of a new id goes in for now. For an id at rows 3 and 7, `added` holds both and
      // new_ids ends at 7, so the erase below drops row 3.
      added.push_back(row);
    }
  }
  std::erase_if(
      added, [&](std::uint32_t row) { return new_ids.at(modified_rows[row].activity_id) != row; });
  return matched;
}

// Whether the base row of each id number is one the scenario changed itself.
std::vector<bool> directly_modified_numbers(const RowsById& base,
                                            const std::unordered_set<std::string>& ids) {
  std::vector<bool> marked(base.id_count(), false);
  for (const std::string& id : ids) {
    // An id the base lacks, such as one the scenario added, has no number and is passed over.
    if (const auto number = base.index().find(id)) marked[*number] = true;
  }
  return marked;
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
    // insert gives false for an id listed before, which keeps repeats on the path out of the list.
    if (!other.contains(entry.activity_id) && listed.insert(entry.activity_id).second) {
      ids.push_back(entry.activity_id);
    }
  }
  return ids;
}

// Takes the last entry of the path as listed; no dates are compared to find it.
std::optional<std::string> driving_activity(const CriticalPathResult& result) {
  if (result.critical_path.empty()) return std::nullopt;
  return result.critical_path.back().activity_id;
}

// A NaN compares false here and so counts as no change.
bool changed(double difference) { return std::fabs(difference) > change_threshold; }

// Takes one delta at a time and keeps a copy of the leader so far. Comparisons are strict, so of
// finish moves +2, +3 and +3 the second stays, and a move of zero never becomes an extreme. If
// nothing moved in a direction, that field stays empty.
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

// Deltas and removed activities come out in base row order, added ones in the modified list's
// order. Added and removed activities enter none of the counts kept here.
void compare_activities(const CriticalPathResult& base, const CriticalPathResult& modified,
                        const std::unordered_set<std::string>& directly_modified,
                        WhatIfDelta& delta) {
  const auto& base_rows = base.cpm_output.scheduled_activities;
  const auto& modified_rows = modified.cpm_output.scheduled_activities;
  const RowsById base_ids(base_rows);
  std::vector<std::uint32_t> added;
  const std::vector<std::uint32_t> matched = match_rows(base_ids, modified_rows, added);
  const std::vector<bool> changed_by_scenario =
      directly_modified_numbers(base_ids, directly_modified);
  WhatIfSummary& summary = delta.summary;

  for (std::uint32_t row = 0; row < base_rows.size(); ++row) {
    // A row whose id comes again later is skipped, or that id would be reported twice.
    if (!base_ids.wins(row)) continue;
    const ScheduledActivity& was = base_rows[row];
    const std::uint32_t number = base_ids.number_of_row(row);
    if (matched[number] == no_row) {
      delta.removed_activities.push_back(
          {was.activity_id, was.task_code, was.task_name, was.is_critical});
      continue;
    }
    const ScheduledActivity& now = modified_rows[matched[number]];
    ActivityDelta d;
    // Differences are modified minus base, so a later date or more float is positive.
    d.early_start_delta_days = day_difference(was.early_start, now.early_start);
    d.early_finish_delta_days = day_difference(was.early_finish, now.early_finish);
    d.late_start_delta_days = day_difference(was.late_start, now.late_start);
    d.late_finish_delta_days = day_difference(was.late_finish, now.late_finish);
    d.total_float_delta_hours = now.total_float_hours - was.total_float_hours;
    d.free_float_delta_hours = now.free_float_hours - was.free_float_hours;
    // Late dates are recorded in the delta but decide nothing: if only they moved, the pair is
    // left out unless its float or flags changed too.
    const bool date_change =
        changed(d.early_start_delta_days) || changed(d.early_finish_delta_days);
    const bool float_change =
        changed(d.total_float_delta_hours) || changed(d.free_float_delta_hours);
    const bool path_change =
        was.is_critical != now.is_critical || was.is_near_critical != now.is_near_critical;
    // An activity the scenario changed itself is also left out when nothing here moved, so
    // activities_directly_modified counts only those with a visible effect.
    if (!date_change && !float_change && !path_change) continue;

    d.activity_id = was.activity_id;
    d.task_code = was.task_code;
    d.task_name = was.task_name;
    d.was_critical = was.is_critical;
    d.is_critical = now.is_critical;
    d.was_near_critical = was.is_near_critical;
    d.is_near_critical = now.is_near_critical;
    d.directly_modified = changed_by_scenario[number];
    // Ripple means that dates or float moved in an activity the scenario did not change itself; a
    // changed critical flag alone is not enough.
    d.ripple_effect = (date_change || float_change) && !d.directly_modified;

    summary.activities_with_date_change += date_change ? 1 : 0;
    summary.activities_with_float_change += float_change ? 1 : 0;
    summary.activities_with_path_change += path_change ? 1 : 0;
    summary.activities_directly_modified += d.directly_modified ? 1 : 0;
    summary.activities_with_ripple_effect += d.ripple_effect ? 1 : 0;
    // Must come before the move below, since it copies the delta, texts included.
    keep_extremes(d, summary);
    delta.activity_deltas.push_back(std::move(d));
  }

  for (const std::uint32_t row : added) {
    const ScheduledActivity& now = modified_rows[row];
    delta.added_activities.push_back({now.activity_id, now.task_code, now.task_name,
                                      now.early_start, now.early_finish, now.total_float_hours,
                                      now.is_critical});
  }
}

CriticalPathChanges compare_paths(const CriticalPathResult& base,
                                  const CriticalPathResult& modified) {
  // Only membership counts, so the same ids in another order leave critical_path_changed false,
  // even if the driving activities then differ.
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

// The span is never made one clock count: in nanoseconds it overflows past 292 years. Its whole
// hours are the days' hours plus the clock's whole hours, less one toward zero when what the
// clock leaves over points against the span (cutting the seconds first, then the hours, cuts
// the same as cutting the hours at once).
double day_difference(core::DateTime base, core::DateTime modified) {
  using namespace std::chrono;
  const std::int64_t days_apart = (modified.day - base.day).count();
  const nanoseconds clock_apart = modified.time_of_day - base.time_of_day;
  const auto clock_hours = duration_cast<hours>(clock_apart);
  const nanoseconds clock_rest = clock_apart - clock_hours;
  // Base 18:00 and modified 08:30 the next day: 1 day apart, clock -9:30, cut to -9 hours with -30
  // minutes left. 24 - 9 gives 15, and the leftover takes one off: 14, the whole hours of the true
  // 14:30.
  std::int64_t whole_hours = days_apart * 24 + clock_hours.count();
  if (whole_hours > 0 && clock_rest < nanoseconds{0}) --whole_hours;
  // The mirror case, from 08:30 back to 18:00 the day before: -24 + 9 gives -15, and the leftover
  // +30 minutes brings it to -14. A total of 0 needs no correction, as the leftover is under an
  // hour.
  if (whole_hours < 0 && clock_rest > nanoseconds{0}) ++whole_hours;
  return static_cast<double>(whole_hours) / 24.0;
}

WhatIfDelta compare_schedules(const CriticalPathResult& base, const CriticalPathResult& modified,
                              const std::unordered_set<std::string>& directly_modified) {
  WhatIfDelta delta;
  compare_activities(base, modified, directly_modified, delta);
  delta.critical_path_changes = compare_paths(base, modified);
  fill_summary_figures(base, modified, delta.summary);
  return delta;
}

}  // namespace quorvelin::engines
