/*
 * Matches the activities of two periods by task id through a hash index and derives which changed
 * status, which exist on one side only and whose finish shifted. build_period_comparison looks up
 * both periods by id and fills one record from the other functions; build_status_movements also
 * works alone on a pair of neighbours. The first period is the base throughout, so a difference is
 * second minus first, even if the caller names the later period first.
 */
#include "engines/trending.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <unordered_map>

#include "engines/schedule_codes.hpp"
#include "engines/trending_internal.hpp"

// Two periods side by side: the status movements between neighbours (also part of the whole
// trend) and the optional comparison of two chosen periods, its scope changes, metric changes
// and top movers.

namespace quorvelin::engines {
namespace {

using trending_detail::count_difference;
using trending_detail::metric_direction;

constexpr std::size_t max_transition_ids = 100;
constexpr std::size_t max_scope_task_codes = 50;
constexpr std::size_t max_top_movers = 20;

using ActivityIndex = std::unordered_map<std::string_view, const TrendActivity*>;

// A later activity with the same id replaces an earlier one, as in every matching here.
ActivityIndex index_by_task_id(const std::vector<TrendActivity>& activities) {
  // Keys and values refer to memory held by `activities`, so that vector must outlive the index
  // and stay unchanged while it is used.
  ActivityIndex index;
  index.reserve(activities.size());
  for (const auto& activity : activities) index[activity.p6_task_id] = &activity;
  return index;
}

std::optional<core::DateTime> finish_of(const TrendActivity& activity) {
  // A recorded actual finish wins over the calculated early one. With neither the result is empty,
  // and build_top_movers skips the activity.
  return activity.actual_end_date ? activity.actual_end_date : activity.early_end_date;
}

PeriodComparisonSide comparison_side(const PeriodSnapshot& period) {
  return PeriodComparisonSide{period.period_id,
                              period.data_date,
                              period.period_label,
                              period.forecast_completion_date,
                              period.critical_path_duration_hours,
                              period.activity_count,
                              period.near_critical_count,
                              period.float_distribution.negative_count};
}

// Activities of `side` whose id is missing from `other`: their count and the first task codes.
void collect_scope_difference(const std::vector<TrendActivity>& side, const ActivityIndex& other,
                              std::uint32_t& count, std::vector<std::string>& task_codes) {
  for (const auto& activity : side) {
    if (other.contains(activity.p6_task_id)) continue;
    // The count goes on after the code list is full: 120 missing activities give a count of 120
    // and 50 codes.
    ++count;
    if (task_codes.size() < max_scope_task_codes) task_codes.push_back(activity.task_code);
  }
}

PeriodScopeChanges build_scope_changes(const PeriodSnapshot& a, const PeriodSnapshot& b) {
  const auto index_a = index_by_task_id(a.activities);
  const auto index_b = index_by_task_id(b.activities);
  PeriodScopeChanges changes;
  collect_scope_difference(b.activities, index_a, changes.added_count, changes.added_task_codes);
  collect_scope_difference(a.activities, index_b, changes.removed_count,
                           changes.removed_task_codes);
  return changes;
}

// The result points into `sorted` and is null when no period has the id. If several share it, the
// first in trend order is taken.
const PeriodSnapshot* find_period(const std::vector<PeriodSnapshot>& sorted,
                                  const std::string& id) {
  const auto found = std::find_if(sorted.begin(), sorted.end(),
                                  [&](const PeriodSnapshot& p) { return p.period_id == id; });
  return found == sorted.end() ? nullptr : &*found;
}

}  // namespace

// The order of the tests decides. A complete activity is Complete whatever its float, and low
// float outranks the not-started status. With a threshold of 40 hours, a float of 0 is Critical,
// 40 is NearCritical, and 41 falls through to NotStarted or OnTrack. An absent float also falls
// through.
StatusCategory classify_status_category(const TrendActivity& activity, double threshold_hours) {
  if (activity.status_code == status_complete) return StatusCategory::Complete;
  if (activity.total_float_hours && *activity.total_float_hours <= 0.0) {
    return StatusCategory::Critical;
  }
  if (activity.total_float_hours && *activity.total_float_hours <= threshold_hours) {
    return StatusCategory::NearCritical;
  }
  if (activity.status_code == status_not_started) return StatusCategory::NotStarted;
  return StatusCategory::OnTrack;
}

// Each activity of `to` is counted once, either as added or in one transition, while the second
// loop finds those that only `from` has. The self-checks rely on this split when they compare the
// totals with the activity lists.
StatusMovementPeriod build_status_movements(const PeriodSnapshot& from, const PeriodSnapshot& to,
                                            double threshold_hours) {
  constexpr std::size_t category_count = 5;
  StatusMovementPeriod movement{
      from.period_id, to.period_id, from.period_label, to.period_label, {}, 0, 0, 0};
  const auto from_index = index_by_task_id(from.activities);
  const auto to_index = index_by_task_id(to.activities);
  // Slot of each (from, to) pair in `transitions`, so the list keeps first-seen order.
  std::array<int, category_count * category_count> slot_of_pair;
  // -1 marks a pair not met yet, because 0 is a valid position in `transitions`.
  slot_of_pair.fill(-1);
  for (const auto& activity : to.activities) {
    const auto found = from_index.find(activity.p6_task_id);
    if (found == from_index.end()) {
      ++movement.added_count;
      continue;
    }
    const auto from_category = classify_status_category(*found->second, threshold_hours);
    const auto to_category = classify_status_category(activity, threshold_hours);
    // The pair is flattened row by row: category values 1 and 3 land at 1 * 5 + 3 = 8. This holds
    // only while the enum values run from 0 to 4, so a new category needs a larger category_count.
    auto& slot = slot_of_pair[static_cast<std::size_t>(from_category) * category_count +
                              static_cast<std::size_t>(to_category)];
    if (slot < 0) {
      slot = static_cast<int>(movement.transitions.size());
      movement.transitions.push_back({from_category, to_category, 0, {}});
    }
    auto& transition = movement.transitions[static_cast<std::size_t>(slot)];
    ++transition.count;
    // Only the id list is capped; the count above stays complete, as the matrix check needs it.
    if (transition.activity_ids.size() < max_transition_ids) {
      transition.activity_ids.push_back(activity.p6_task_id);
    }
  }
  for (const auto& activity : from.activities) {
    if (!to_index.contains(activity.p6_task_id)) ++movement.removed_count;
  }
  // The sizes are unsigned, so they are made signed before subtracting: 90 activities after 100
  // give -10 instead of a wrapped value.
  movement.net_activity_change =
      static_cast<std::int32_t>(static_cast<std::int64_t>(to.activities.size()) -
                                static_cast<std::int64_t>(from.activities.size()));
  return movement;
}

// Every metric of the table gets an entry, in table order. When either period lacks the value, the
// change stays empty and the direction stays Insufficient, so a missing figure is not mistaken for
// zero.
std::vector<RiskMetricChange> build_risk_metric_changes(const PeriodSnapshot& a,
                                                        const PeriodSnapshot& b) {
  std::vector<RiskMetricChange> changes;
  for (const auto& metric : trend_metric_definitions()) {
    RiskMetricChange change{
        std::string(metric.metric_name), trend_metric_value(a, metric.metric_name),
        trend_metric_value(b, metric.metric_name), std::nullopt, TrendDirection::Insufficient};
    if (change.value_a && change.value_b) {
      change.change = *change.value_b - *change.value_a;
      change.direction = metric_direction(metric, *change.change);
    }
    changes.push_back(std::move(change));
  }
  return changes;
}

std::vector<TopMover> build_top_movers(const PeriodSnapshot& a, const PeriodSnapshot& b,
                                       double threshold_hours) {
  const auto index_a = index_by_task_id(a.activities);
  std::vector<TopMover> movers;
  for (const auto& activity_b : b.activities) {
    const auto found = index_a.find(activity_b.p6_task_id);
    if (found == index_a.end()) continue;
    const auto& activity_a = *found->second;
    const auto finish_a = finish_of(activity_a);
    const auto finish_b = finish_of(activity_b);
    if (!finish_a || !finish_b) continue;
    const auto movement = whole_days_between(*finish_b, *finish_a);
    // Finishes on the same calendar day count as unmoved, even if their hours differ.
    if (movement == 0) continue;
    movers.push_back({activity_b.p6_task_id, activity_b.task_code, activity_b.task_name, finish_a,
                      finish_b, movement, classify_status_category(activity_a, threshold_hours),
                      classify_status_category(activity_b, threshold_hours)});
  }
  // Size ignores direction, so a finish 12 days earlier ranks above one 5 days later. Movers equal
  // in size and task code keep their order from `b`.
  std::stable_sort(movers.begin(), movers.end(), [](const TopMover& left, const TopMover& right) {
    const auto left_size = std::abs(left.movement_days);
    const auto right_size = std::abs(right.movement_days);
    if (left_size != right_size) return left_size > right_size;
    return left.task_code < right.task_code;
  });
  // Cutting must wait for the sort, or large movements late in the list would be lost.
  if (movers.size() > max_top_movers) movers.resize(max_top_movers);
  return movers;
}

std::expected<PeriodComparison, TrendingError> build_period_comparison(
    const std::vector<PeriodSnapshot>& sorted, const std::pair<std::string, std::string>& ids,
    double threshold_hours) {
  const auto* a = find_period(sorted, ids.first);
  if (a == nullptr) return std::unexpected(TrendingError::period_not_found(ids.first));
  const auto* b = find_period(sorted, ids.second);
  if (b == nullptr) return std::unexpected(TrendingError::period_not_found(ids.second));
  // The values are matched to the fields by position, so their order must follow the struct. A
  // negative completion movement means that the second period forecasts an earlier finish.
  return PeriodComparison{
      comparison_side(*a),
      comparison_side(*b),
      whole_days_between(b->forecast_completion_date, a->forecast_completion_date),
      b->critical_path_duration_hours - a->critical_path_duration_hours,
      count_difference(b->near_critical_count, a->near_critical_count),
      count_difference(b->float_distribution.negative_count, a->float_distribution.negative_count),
      count_difference(b->activity_count, a->activity_count),
      build_scope_changes(*a, *b),
      build_status_movements(*a, *b, threshold_hours),
      build_risk_metric_changes(*a, *b),
      build_top_movers(*a, *b, threshold_hours)};
}

}  // namespace quorvelin::engines
