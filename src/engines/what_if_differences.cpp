#include "engines/what_if_differences.hpp"

#include <chrono>
#include <cmath>
#include <string_view>
#include <unordered_map>

namespace quorvelin::engines {
namespace {

constexpr double change_threshold = 0.001;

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

bool changed(double difference) { return std::fabs(difference) > change_threshold; }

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

WhatIfDelta compare_schedules(const CriticalPathResult& base, const CriticalPathResult& modified,
                              const std::unordered_set<std::string>& directly_modified) {
  WhatIfDelta delta;
  compare_activities(base, modified, directly_modified, delta);
  delta.critical_path_changes = compare_paths(base, modified);
  fill_summary_figures(base, modified, delta.summary);
  return delta;
}

}  // namespace quorvelin::engines
