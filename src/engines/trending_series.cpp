/*
 * Builds the trends from one vector of snapshots that must be in date order and hold at least one
 * period, because several builders read its ends unchecked. points_of makes the points for
 * completion, float and near-critical work and hands each step the period before it. Risk trends
 * instead make one pass per metric in a constant table and read the values by name. Directions
 * come from the latest step between neighbouring periods, not from the whole range. The action
 * builders weigh the open actions against the latest period.
 */
#include "engines/trending.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string_view>
#include <unordered_map>

#include "engines/trending_internal.hpp"

// The trends over all periods in date order, one point per period: completion date, float,
// near-critical work, the risk metrics and the open actions.

namespace quorvelin::engines {
namespace {

using trending_detail::count_difference;
using trending_detail::metric_direction;

constexpr std::string_view closed_status = "Closed";

// Negative movements are good for dates and near-critical counts.
TrendDirection direction_of_movement(std::int64_t movement) {
  // A movement is later minus earlier: a forecast 3 days sooner gives -3 and Improving, one 3 days
  // later gives 3 and Worsening.
  if (movement < 0) return TrendDirection::Improving;
  if (movement > 0) return TrendDirection::Worsening;
  return TrendDirection::Stable;
}

template <typename Point>
Point point_of(const PeriodSnapshot& period) {
  // The empty braces set all other members to their defaults, so a figure that is not filled later
  // stays 0 or absent.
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
    // The pointer leads into `sorted`, so `fill` should use it during the call and not keep it.
    fill(point, sorted[i], i > 0 ? &sorted[i - 1] : nullptr);
    points.push_back(std::move(point));
  }
  return points;
}

}  // namespace

TrendDateRange build_date_range(const std::vector<PeriodSnapshot>& sorted) {
  const auto& first = sorted.front().data_date;
  const auto& last = sorted.back().data_date;
  // The later date goes first. Clamping comes before the cast because a span of -1 would turn into
  // 4294967295 as an unsigned number.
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
  // A single period leaves both figures absent instead of 0. For forecasts of 1, 11 and 9 June the
  // drift is 8 days but the latest movement is -2, so the direction is Improving.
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
    // With two or more periods the last point had a previous one, so the optional is set and can
    // be read without a check.
    trend.direction = direction_of_movement(*trend.points.back().movement_near_critical);
  }
  return trend;
}

NearCriticalTrend build_near_critical_trend(const std::vector<PeriodSnapshot>& sorted) {
  NearCriticalTrend trend;
  trend.points = points_of<NearCriticalTrendPoint>(
      sorted, [](auto& point, const PeriodSnapshot& period, const PeriodSnapshot* previous) {
        point.near_critical_count = period.near_critical_count;
        // Prevents a division by zero and an unsigned difference that wraps. With 50 activities,
        // 20 complete and 6 near critical, 6 / 30 * 100 gives 20.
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

const std::vector<TrendMetricDefinition>& trend_metric_definitions() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid. The order of rows is the order of the risk trends.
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

// The names must match the table exactly. An unknown name gives the same result as an absent
// value, so a new row needs a branch here too.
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
      // back() is still the previous period, as this point is not yet pushed. Gaps are not
      // bridged: 0.90, absent, 0.97 gives no movement at all.
      if (!trend.points.empty() && point.value && trend.points.back().value) {
        point.movement_from_previous = *point.value - *trend.points.back().value;
      }
      trend.points.push_back(std::move(point));
    }
    const auto& last = trend.points.back();
    // For BEI, 0.90 to 0.97 is a rise where higher is better, so Improving; a negative float count
    // from 3 to 5 is Worsening.
    if (sorted.size() >= 2 && last.movement_from_previous) {
      trend.direction = metric_direction(metric, *last.movement_from_previous);
    }
    // One period is enough here, as only the latest value counts. High float count 5 does not
    // breach its threshold of 5.0, but 6 does.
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
  // The keys are views of the ids inside `sorted`, which must stay unchanged while the map is in
  // use. If an id occurs twice, the later period wins.
  std::unordered_map<std::string_view, const PeriodSnapshot*> period_by_id;
  period_by_id.reserve(sorted.size());
  for (const auto& period : sorted) period_by_id[period.period_id] = &period;

  ActionCarryForward carry;
  for (const auto& action : open_actions) {
    if (action.current_status == closed_status) continue;
    ++carry.total_open_actions;
    // Age stays 0, and the action counts as new, when it names no creating period or one that is
    // not in `sorted`.
    std::uint32_t age = 0;
    std::string created_label = "Unknown";
    if (action.created_period_id) {
      if (const auto found = period_by_id.find(*action.created_period_id);
          found != period_by_id.end()) {
        const auto created_sequence = found->second->period_sequence;
        // Sequence 4 to 7 gives age 3, whether or not the periods between are present. The
        // comparison keeps the unsigned difference from wrapping when the creating period has the
        // higher number.
        age = latest.period_sequence > created_sequence ? latest.period_sequence - created_sequence
                                                        : 0;
        created_label = found->second->period_label;
      }
    }
    // Measured against the latest data date, not the clock; a target on that very date is not
    // overdue.
    const bool overdue = action.target_date && *action.target_date < latest.data_date;
    // Counted before new actions are skipped below, so they are included.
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
  // Uses the same test as build_action_carry_forward, so for the same actions open_count equals
  // total_open_actions. The match is exact: "closed" in lower case would count as open.
  point.open_count = static_cast<std::uint32_t>(std::count_if(
      open_actions.begin(), open_actions.end(),
      [](const OpenAction& action) { return action.current_status != closed_status; }));
  point.opened_this_period = point.open_count;
  return ActionTrend{{std::move(point)}, TrendDirection::Insufficient};
}

}  // namespace quorvelin::engines
