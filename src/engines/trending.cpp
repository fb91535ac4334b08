#include "engines/trending.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <unordered_map>

#include <fmt/format.h>

#include "engines/schedule_codes.hpp"

namespace quorvelin::engines {
namespace {

constexpr std::string_view closed_status = "Closed";
constexpr std::size_t max_transition_ids = 100;
constexpr std::size_t max_scope_task_codes = 50;
constexpr std::size_t max_top_movers = 20;
constexpr double structure_change_ratio = 0.2;
constexpr double stable_tolerance = std::numeric_limits<double>::epsilon();

using ActivityIndex = std::unordered_map<std::string_view, const TrendActivity*>;

// A later activity with the same id replaces an earlier one, as in every matching here.
ActivityIndex index_by_task_id(const std::vector<TrendActivity>& activities) {
  ActivityIndex index;
  index.reserve(activities.size());
  for (const auto& activity : activities) index[activity.p6_task_id] = &activity;
  return index;
}

std::int32_t count_difference(std::uint32_t later, std::uint32_t earlier) {
  return static_cast<std::int32_t>(static_cast<std::int64_t>(later) -
                                   static_cast<std::int64_t>(earlier));
}

// Negative movements are good for dates and near-critical counts.
TrendDirection direction_of_movement(std::int64_t movement) {
  if (movement < 0) return TrendDirection::Improving;
  if (movement > 0) return TrendDirection::Worsening;
  return TrendDirection::Stable;
}

TrendDirection metric_direction(const TrendMetricDefinition& metric, double change) {
  if (std::abs(change) < stable_tolerance) return TrendDirection::Stable;
  const bool went_up = change > 0;
  return went_up == metric.higher_is_better ? TrendDirection::Improving : TrendDirection::Worsening;
}

TrendingWarning missing_data_warning(const std::vector<PeriodSnapshot>& sorted,
                                     bool PeriodSnapshot::*flag, std::string_view code,
                                     std::string_view message_format) {
  TrendingWarning warning{std::string(code), {}, {}};
  for (const auto& period : sorted) {
    if (!(period.*flag)) warning.affected_period_ids.push_back(period.period_id);
  }
  warning.message = fmt::format(fmt::runtime(message_format), warning.affected_period_ids.size());
  return warning;
}

std::optional<TrendingWarning> duplicate_date_warning(const PeriodSnapshot& earlier,
                                                      const PeriodSnapshot& later) {
  if (earlier.data_date != later.data_date) return std::nullopt;
  return TrendingWarning{
      "TRENDING_DUPLICATE_DATE",
      fmt::format("Two periods share data date {}: '{}' (sequence {}) and '{}' (sequence {}). "
                  "Both are included. The higher-sequence period is treated as later.",
                  core::format_date(later.data_date.day), earlier.period_label,
                  earlier.period_sequence, later.period_label, later.period_sequence),
      {earlier.period_id, later.period_id}};
}

std::optional<TrendingWarning> structure_change_warning(const PeriodSnapshot& previous,
                                                        const PeriodSnapshot& current) {
  if (previous.activity_count == 0) return std::nullopt;
  const double before = previous.activity_count;
  const double ratio = std::abs(static_cast<double>(current.activity_count) - before) / before;
  if (!(ratio > structure_change_ratio)) return std::nullopt;
  const double percentage = std::clamp(std::round(ratio * 100.0), 0.0, 4294967295.0);
  return TrendingWarning{
      "TRENDING_STRUCTURE_CHANGE",
      fmt::format("Activity count changed by {}% between {} ({} activities) and {} ({} "
                  "activities). Large scope changes may affect trend reliability.",
                  static_cast<std::uint32_t>(percentage), previous.period_label,
                  previous.activity_count, current.period_label, current.activity_count),
      {previous.period_id, current.period_id}};
}

template <typename Point>
Point point_of(const PeriodSnapshot& period) {
  Point point{};
  point.period_id = period.period_id;
  point.data_date = period.data_date;
  point.period_label = period.period_label;
  return point;
}

// One point per period, in date order: `fill(point, period, previous)` adds a point's figures,
// `previous` being null for the first period.
template <typename Point, typename Fill>
std::vector<Point> points_of(const std::vector<PeriodSnapshot>& sorted, Fill fill) {
  std::vector<Point> points;
  points.reserve(sorted.size());
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    auto point = point_of<Point>(sorted[i]);
    fill(point, sorted[i], i > 0 ? &sorted[i - 1] : nullptr);
    points.push_back(std::move(point));
  }
  return points;
}

std::optional<core::DateTime> finish_of(const TrendActivity& activity) {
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

const PeriodSnapshot* find_period(const std::vector<PeriodSnapshot>& sorted,
                                  const std::string& id) {
  const auto found = std::find_if(sorted.begin(), sorted.end(),
                                  [&](const PeriodSnapshot& p) { return p.period_id == id; });
  return found == sorted.end() ? nullptr : &*found;
}

// One side of a status movement matrix balances when the period's activities are the ones that
// moved plus the ones that only that side has (`extra`: "removed" from, "added" to).
void check_matrix_side(std::vector<TrendingWarning>& warnings, std::string_view side,
                       const std::string& label, std::size_t activities, std::uint64_t transitioned,
                       std::string_view extra_name, std::uint64_t extra,
                       const std::vector<std::string>& ids) {
  if (transitioned + extra == activities) return;
  warnings.push_back(
      {"TRENDING_SELF_CHECK_FAIL",
       fmt::format("Status movement matrix imbalance ({} side): period '{}' has {} "
                   "activities but transitioned ({}) + {} ({}) = {}.",
                   side, label, activities, transitioned, extra_name, extra, transitioned + extra),
       ids});
}

std::vector<TrendingWarning> status_matrix_checks(
    const std::vector<PeriodSnapshot>& sorted,
    const std::vector<StatusMovementPeriod>& status_movements) {
  std::vector<TrendingWarning> warnings;
  const std::size_t pair_count = sorted.empty() ? 0 : sorted.size() - 1;
  for (std::size_t k = 0; k < status_movements.size() && k < pair_count; ++k) {
    const auto& movement = status_movements[k];
    std::uint64_t transitioned = 0;
    for (const auto& transition : movement.transitions) transitioned += transition.count;
    const std::vector<std::string> ids{movement.from_period_id, movement.to_period_id};
    check_matrix_side(warnings, "from", movement.from_label, sorted[k].activities.size(),
                      transitioned, "removed", movement.removed_count, ids);
    check_matrix_side(warnings, "to", movement.to_label, sorted[k + 1].activities.size(),
                      transitioned, "added", movement.added_count, ids);
  }
  return warnings;
}

}  // namespace

std::string trending_error_debug_text(const TrendingError& error) {
  if (error.kind == TrendingError::Kind::NoPeriods) return "NoPeriods";
  std::string text = "PeriodNotFound(\"";
  for (char c : error.period_id) {
    if (c == '"' || c == '\\') text += '\\';
    text += c;
  }
  text += "\")";
  return text;
}

std::int64_t whole_days_between(const core::DateTime& later, const core::DateTime& earlier) {
  return (later.day - earlier.day).count();
}

std::vector<PeriodSnapshot> sort_trend_periods(const std::vector<PeriodSnapshot>& periods) {
  std::vector<PeriodSnapshot> sorted = periods;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const PeriodSnapshot& left, const PeriodSnapshot& right) {
                     if (left.data_date != right.data_date) return left.data_date < right.data_date;
                     return left.period_sequence < right.period_sequence;
                   });
  return sorted;
}

std::vector<TrendingWarning> collect_input_warnings(const std::vector<PeriodSnapshot>& sorted) {
  std::vector<TrendingWarning> warnings;
  for (std::size_t i = 1; i < sorted.size(); ++i) {
    if (auto warning = duplicate_date_warning(sorted[i - 1], sorted[i])) {
      warnings.push_back(std::move(*warning));
    }
  }
  auto no_cpm =
      missing_data_warning(sorted, &PeriodSnapshot::has_cpm, "TRENDING_NO_CPM",
                           "{} period(s) lack CPM engine data. Float-dependent metrics are null "
                           "for those periods.");
  if (!no_cpm.affected_period_ids.empty()) warnings.push_back(std::move(no_cpm));
  auto no_baseline = missing_data_warning(
      sorted, &PeriodSnapshot::has_baseline, "TRENDING_NO_BASELINE",
      "{} period(s) lack baseline comparison data. Baseline-dependent fields are null for those "
      "periods.");
  if (!no_baseline.affected_period_ids.empty()) warnings.push_back(std::move(no_baseline));
  for (std::size_t i = 1; i < sorted.size(); ++i) {
    if (auto warning = structure_change_warning(sorted[i - 1], sorted[i])) {
      warnings.push_back(std::move(*warning));
    }
  }
  return warnings;
}

TrendDateRange build_date_range(const std::vector<PeriodSnapshot>& sorted) {
  const auto& first = sorted.front().data_date;
  const auto& last = sorted.back().data_date;
  const auto span = std::clamp<std::int64_t>(whole_days_between(last, first), 0,
                                             std::numeric_limits<std::uint32_t>::max());
  return TrendDateRange{first, last, static_cast<std::uint32_t>(span)};
}

CompletionDateTrend build_completion_date_trend(const std::vector<PeriodSnapshot>& sorted) {
  CompletionDateTrend trend;
  trend.points = points_of<CompletionTrendPoint>(
      sorted, [](auto& point, const PeriodSnapshot& period, const PeriodSnapshot* previous) {
        point.forecast_completion_date = period.forecast_completion_date;
        point.baseline_completion_date = period.baseline_completion_date;
        point.variance_from_baseline_days = period.completion_variance_days;
        if (previous) {
          point.movement_from_previous_days = whole_days_between(
              period.forecast_completion_date, previous->forecast_completion_date);
        }
      });
  if (sorted.size() >= 2) {
    trend.overall_drift_days = whole_days_between(sorted.back().forecast_completion_date,
                                                  sorted.front().forecast_completion_date);
    trend.latest_movement_days = trend.points.back().movement_from_previous_days;
  }
  if (trend.latest_movement_days) {
    trend.direction = direction_of_movement(*trend.latest_movement_days);
  }
  return trend;
}

FloatTrend build_float_trend(const std::vector<PeriodSnapshot>& sorted) {
  FloatTrend trend;
  trend.points = points_of<FloatTrendPoint>(sorted, [](auto& point, const PeriodSnapshot& period,
                                                       const PeriodSnapshot* previous) {
    point.critical_path_float_hours = period.critical_path_float_hours;
    point.near_critical_count = period.near_critical_count;
    point.negative_float_count = period.float_distribution.negative_count;
    point.average_float_hours = period.float_distribution.average_float_hours;
    point.float_distribution = period.float_distribution;
    if (previous) {
      point.movement_near_critical =
          count_difference(period.near_critical_count, previous->near_critical_count);
      point.movement_negative_float = count_difference(period.float_distribution.negative_count,
                                                       previous->float_distribution.negative_count);
    }
  });
  if (sorted.size() >= 2) {
    trend.direction = direction_of_movement(*trend.points.back().movement_near_critical);
  }
  return trend;
}

NearCriticalTrend build_near_critical_trend(const std::vector<PeriodSnapshot>& sorted) {
  NearCriticalTrend trend;
  trend.points = points_of<NearCriticalTrendPoint>(
      sorted, [](auto& point, const PeriodSnapshot& period, const PeriodSnapshot* previous) {
        point.near_critical_count = period.near_critical_count;
        if (period.complete_count < period.activity_count) {
          const double incomplete = period.activity_count - period.complete_count;
          point.near_critical_percentage = period.near_critical_count / incomplete * 100.0;
        }
        if (previous) {
          point.movement_from_previous =
              count_difference(period.near_critical_count, previous->near_critical_count);
        }
      });
  if (sorted.size() >= 2) {
    trend.direction = direction_of_movement(*trend.points.back().movement_from_previous);
  }
  return trend;
}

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

StatusMovementPeriod build_status_movements(const PeriodSnapshot& from, const PeriodSnapshot& to,
                                            double threshold_hours) {
  constexpr std::size_t category_count = 5;
  StatusMovementPeriod movement{
      from.period_id, to.period_id, from.period_label, to.period_label, {}, 0, 0, 0};
  const auto from_index = index_by_task_id(from.activities);
  const auto to_index = index_by_task_id(to.activities);
  // Slot of each (from, to) pair in `transitions`, so the list keeps first-seen order.
  std::array<int, category_count * category_count> slot_of_pair;
  slot_of_pair.fill(-1);
  for (const auto& activity : to.activities) {
    const auto found = from_index.find(activity.p6_task_id);
    if (found == from_index.end()) {
      ++movement.added_count;
      continue;
    }
    const auto from_category = classify_status_category(*found->second, threshold_hours);
    const auto to_category = classify_status_category(activity, threshold_hours);
    auto& slot = slot_of_pair[static_cast<std::size_t>(from_category) * category_count +
                              static_cast<std::size_t>(to_category)];
    if (slot < 0) {
      slot = static_cast<int>(movement.transitions.size());
      movement.transitions.push_back({from_category, to_category, 0, {}});
    }
    auto& transition = movement.transitions[static_cast<std::size_t>(slot)];
    ++transition.count;
    if (transition.activity_ids.size() < max_transition_ids) {
      transition.activity_ids.push_back(activity.p6_task_id);
    }
  }
  for (const auto& activity : from.activities) {
    if (!to_index.contains(activity.p6_task_id)) ++movement.removed_count;
  }
  movement.net_activity_change =
      static_cast<std::int32_t>(static_cast<std::int64_t>(to.activities.size()) -
                                static_cast<std::int64_t>(from.activities.size()));
  return movement;
}

const std::vector<TrendMetricDefinition>& trend_metric_definitions() {
  static const std::vector<TrendMetricDefinition> definitions{
      {0.0, "Negative float count", "count", false, true},
      {5.0, "High float count", "count", false, true},
      {5.0, "Missed activities", "count", false, true},
      {2.0, "Logic density", "ratio", true, false},
      {0.95, "BEI", "index", true, false},
      {1.0, "CPLI", "index", true, false},
      {std::nullopt, "Open-ended predecessors", "count", false, false},
      {std::nullopt, "Open-ended successors", "count", false, false},
  };
  return definitions;
}

std::optional<double> trend_metric_value(const PeriodSnapshot& period, std::string_view name) {
  if (name == "Negative float count") return period.negative_float_count;
  if (name == "High float count") return period.high_float_count;
  if (name == "Missed activities") return period.missed_activities;
  if (name == "Logic density") return period.logic_density;
  if (name == "BEI") return period.bei;
  if (name == "CPLI") return period.cpli;
  if (name == "Open-ended predecessors") return period.open_ended_predecessors;
  if (name == "Open-ended successors") return period.open_ended_successors;
  return std::nullopt;
}

std::vector<RiskTrend> build_risk_trends(const std::vector<PeriodSnapshot>& sorted) {
  std::vector<RiskTrend> trends;
  for (const auto& metric : trend_metric_definitions()) {
    RiskTrend trend{std::string(metric.metric_name),
                    std::string(metric.metric_unit),
                    {},
                    TrendDirection::Insufficient,
                    metric.threshold,
                    false};
    trend.points.reserve(sorted.size());
    for (const auto& period : sorted) {
      auto point = point_of<RiskTrendPoint>(period);
      point.value = trend_metric_value(period, metric.metric_name);
      if (!trend.points.empty() && point.value && trend.points.back().value) {
        point.movement_from_previous = *point.value - *trend.points.back().value;
      }
      trend.points.push_back(std::move(point));
    }
    const auto& last = trend.points.back();
    if (sorted.size() >= 2 && last.movement_from_previous) {
      trend.direction = metric_direction(metric, *last.movement_from_previous);
    }
    if (metric.threshold && last.value) {
      trend.threshold_breached = metric.breach_when_above ? *last.value > *metric.threshold
                                                          : *last.value < *metric.threshold;
    }
    trends.push_back(std::move(trend));
  }
  return trends;
}

ActionCarryForward build_action_carry_forward(const std::vector<PeriodSnapshot>& sorted,
                                              const std::vector<OpenAction>& open_actions) {
  const auto& latest = sorted.back();
  std::unordered_map<std::string_view, const PeriodSnapshot*> period_by_id;
  period_by_id.reserve(sorted.size());
  for (const auto& period : sorted) period_by_id[period.period_id] = &period;

  ActionCarryForward carry;
  for (const auto& action : open_actions) {
    if (action.current_status == closed_status) continue;
    ++carry.total_open_actions;
    std::uint32_t age = 0;
    std::string created_label = "Unknown";
    if (action.created_period_id) {
      if (const auto found = period_by_id.find(*action.created_period_id);
          found != period_by_id.end()) {
        const auto created_sequence = found->second->period_sequence;
        age = latest.period_sequence > created_sequence ? latest.period_sequence - created_sequence
                                                        : 0;
        created_label = found->second->period_label;
      }
    }
    const bool overdue = action.target_date && *action.target_date < latest.data_date;
    if (overdue) ++carry.overdue_count;
    if (age == 0) {
      ++carry.new_this_period_count;
      continue;
    }
    ++carry.carried_forward_count;
    carry.carried_forward_actions.push_back({action.action_id, action.action_text, action.owner,
                                             action.priority, std::move(created_label), age,
                                             action.target_date, overdue});
  }
  return carry;
}

ActionTrend build_action_trend(const std::vector<PeriodSnapshot>& sorted,
                               const std::vector<OpenAction>& open_actions) {
  auto point = point_of<ActionTrendPoint>(sorted.back());
  point.open_count = static_cast<std::uint32_t>(std::count_if(
      open_actions.begin(), open_actions.end(),
      [](const OpenAction& action) { return action.current_status != closed_status; }));
  point.opened_this_period = point.open_count;
  return ActionTrend{{std::move(point)}, TrendDirection::Insufficient};
}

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
    if (movement == 0) continue;
    movers.push_back({activity_b.p6_task_id, activity_b.task_code, activity_b.task_name, finish_a,
                      finish_b, movement, classify_status_category(activity_a, threshold_hours),
                      classify_status_category(activity_b, threshold_hours)});
  }
  std::stable_sort(movers.begin(), movers.end(), [](const TopMover& left, const TopMover& right) {
    const auto left_size = std::abs(left.movement_days);
    const auto right_size = std::abs(right.movement_days);
    if (left_size != right_size) return left_size > right_size;
    return left.task_code < right.task_code;
  });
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

std::vector<TrendingWarning> run_trending_self_checks(
    std::size_t period_count, const std::vector<PeriodSnapshot>& sorted,
    const std::vector<CompletionTrendPoint>& completion_points,
    const std::vector<StatusMovementPeriod>& status_movements) {
  std::vector<TrendingWarning> warnings;
  const auto fail = [&](std::string message, std::vector<std::string> ids) {
    warnings.push_back({"TRENDING_SELF_CHECK_FAIL", std::move(message), std::move(ids)});
  };
  if (completion_points.size() != period_count) {
    fail(fmt::format("Completion date trend has {} points but expected {} (one per period).",
                     completion_points.size(), period_count),
         {});
  }
  const std::size_t expected_movements = period_count == 0 ? 0 : period_count - 1;
  if (status_movements.size() != expected_movements) {
    fail(fmt::format("Status movements has {} entries but expected {} (one per consecutive "
                     "period pair).",
                     status_movements.size(), expected_movements),
         {});
  }
  if (completion_points.size() >= 2) {
    for (std::size_t i = 1; i < completion_points.size(); ++i) {
      if (completion_points[i].data_date < completion_points[i - 1].data_date) {
        fail(fmt::format("Completion date trend points are not in ascending date order at index "
                         "{}.",
                         i),
             {completion_points[i - 1].period_id, completion_points[i].period_id});
        break;
      }
    }
    const auto& first = completion_points.front();
    const auto& last = completion_points.back();
    const auto drift =
        whole_days_between(last.forecast_completion_date, first.forecast_completion_date);
    std::int64_t sum = 0;
    for (const auto& point : completion_points)
      sum += point.movement_from_previous_days.value_or(0);
    if (drift != sum) {
      fail(fmt::format("Drift-sum identity violated: overall drift is {} days but sum of "
                       "movement_from_previous_days is {} days.",
                       drift, sum),
           {first.period_id, last.period_id});
    }
  }
  auto matrix = status_matrix_checks(sorted, status_movements);
  warnings.insert(warnings.end(), std::make_move_iterator(matrix.begin()),
                  std::make_move_iterator(matrix.end()));
  return warnings;
}

std::expected<TrendingResult, TrendingError> run_trending(const TrendingInput& input) {
  if (input.periods.empty()) return std::unexpected(TrendingError::no_periods());
  const auto sorted = sort_trend_periods(input.periods);
  const double threshold = input.near_critical_threshold_hours;

  TrendingResult result;
  result.warnings = collect_input_warnings(sorted);
  result.date_range = build_date_range(sorted);
  result.completion_date_trend = build_completion_date_trend(sorted);
  result.float_trend = build_float_trend(sorted);
  result.near_critical_trend = build_near_critical_trend(sorted);
  result.status_movements.reserve(sorted.size() - 1);
  for (std::size_t i = 1; i < sorted.size(); ++i) {
    result.status_movements.push_back(build_status_movements(sorted[i - 1], sorted[i], threshold));
  }
  result.risk_trends = build_risk_trends(sorted);
  result.action_carry_forward = build_action_carry_forward(sorted, input.open_actions);
  result.action_trend = build_action_trend(sorted, input.open_actions);
  if (input.comparison_period_ids) {
    auto comparison = build_period_comparison(sorted, *input.comparison_period_ids, threshold);
    if (!comparison) return std::unexpected(std::move(comparison.error()));
    result.comparison = std::move(*comparison);
  }
  auto checks = run_trending_self_checks(
      input.periods.size(), sorted, result.completion_date_trend.points, result.status_movements);
  result.warnings.insert(result.warnings.end(), std::make_move_iterator(checks.begin()),
                         std::make_move_iterator(checks.end()));
  result.period_count = static_cast<std::uint32_t>(input.periods.size());
  return result;
}

}  // namespace quorvelin::engines
