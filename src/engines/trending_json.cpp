#include "engines/trending_json.hpp"

#include "engines/result_json_values.hpp"

namespace quorvelin::engines {
namespace {

using nlohmann::json;

// The three fields every per-period point carries.
template <typename Point>
json point_object(const Point& point) {
  return json{{"period_id", point.period_id},
              {"data_date", json_datetime(point.data_date)},
              {"period_label", point.period_label}};
}

json completion_point(const CompletionTrendPoint& point) {
  auto object = point_object(point);
  object["forecast_completion_date"] = json_datetime(point.forecast_completion_date);
  object["baseline_completion_date"] = json_datetime(point.baseline_completion_date);
  object["variance_from_baseline_days"] = json_integer(point.variance_from_baseline_days);
  object["movement_from_previous_days"] = json_integer(point.movement_from_previous_days);
  return object;
}

json float_point(const FloatTrendPoint& point) {
  auto object = point_object(point);
  object["critical_path_float_hours"] = json_number(point.critical_path_float_hours);
  object["near_critical_count"] = point.near_critical_count;
  object["negative_float_count"] = point.negative_float_count;
  object["average_float_hours"] = json_number(point.average_float_hours);
  object["float_distribution"] = serialize_float_distribution(point.float_distribution);
  object["movement_near_critical"] = json_integer(point.movement_near_critical);
  object["movement_negative_float"] = json_integer(point.movement_negative_float);
  return object;
}

json near_critical_point(const NearCriticalTrendPoint& point) {
  auto object = point_object(point);
  object["near_critical_count"] = point.near_critical_count;
  object["near_critical_percentage"] = json_number(point.near_critical_percentage);
  object["movement_from_previous"] = json_integer(point.movement_from_previous);
  return object;
}

json risk_trend_point(const RiskTrendPoint& point) {
  auto object = point_object(point);
  object["value"] = json_number(point.value);
  object["movement_from_previous"] = json_number(point.movement_from_previous);
  return object;
}

json risk_trend(const RiskTrend& trend) {
  return json{{"metric_name", trend.metric_name},
              {"metric_unit", trend.metric_unit},
              {"points", json_array(trend.points, risk_trend_point)},
              {"direction", serialize_direction(trend.direction)},
              {"threshold", json_number(trend.threshold)},
              {"threshold_breached", trend.threshold_breached}};
}

json carried_forward_action(const CarriedForwardAction& action) {
  return json{{"action_id", action.action_id},
              {"action_text", action.action_text},
              {"owner", json_text(action.owner)},
              {"priority", action.priority},
              {"created_period_label", action.created_period_label},
              {"age_in_periods", action.age_in_periods},
              {"target_date", json_datetime(action.target_date)},
              {"is_overdue", action.is_overdue}};
}

json action_trend_point(const ActionTrendPoint& point) {
  auto object = point_object(point);
  object["open_count"] = point.open_count;
  object["closed_this_period"] = point.closed_this_period;
  object["opened_this_period"] = point.opened_this_period;
  object["movement_from_previous"] = json_integer(point.movement_from_previous);
  return object;
}

json risk_metric_change(const RiskMetricChange& change) {
  return json{{"metric_name", change.metric_name},
              {"value_a", json_number(change.value_a)},
              {"value_b", json_number(change.value_b)},
              {"change", json_number(change.change)},
              {"direction", serialize_direction(change.direction)}};
}

json top_mover(const TopMover& mover) {
  return json{{"p6_task_id", mover.p6_task_id},
              {"task_code", mover.task_code},
              {"task_name", mover.task_name},
              {"finish_date_a", json_datetime(mover.finish_date_a)},
              {"finish_date_b", json_datetime(mover.finish_date_b)},
              {"movement_days", mover.movement_days},
              {"category_a", serialize_status_category(mover.category_a)},
              {"category_b", serialize_status_category(mover.category_b)}};
}

json warning_object(const TrendingWarning& warning) {
  return json{{"code", warning.code},
              {"message", warning.message},
              {"affected_period_ids", warning.affected_period_ids}};
}

}  // namespace

std::string_view serialize_direction(TrendDirection direction) {
  switch (direction) {
    case TrendDirection::Improving:
      return "Improving";
    case TrendDirection::Worsening:
      return "Worsening";
    case TrendDirection::Stable:
      return "Stable";
    case TrendDirection::Insufficient:
      return "Insufficient";
  }
  return "Insufficient";
}

std::string_view serialize_status_category(StatusCategory category) {
  switch (category) {
    case StatusCategory::NotStarted:
      return "NotStarted";
    case StatusCategory::OnTrack:
      return "OnTrack";
    case StatusCategory::NearCritical:
      return "NearCritical";
    case StatusCategory::Critical:
      return "Critical";
    case StatusCategory::Complete:
      return "Complete";
  }
  return "OnTrack";
}

json serialize_date_range(const TrendDateRange& range) {
  return json{{"earliest_data_date", json_datetime(range.earliest_data_date)},
              {"latest_data_date", json_datetime(range.latest_data_date)},
              {"span_days", range.span_days}};
}

json serialize_completion_date_trend(const CompletionDateTrend& trend) {
  return json{{"points", json_array(trend.points, completion_point)},
              {"overall_drift_days", json_integer(trend.overall_drift_days)},
              {"latest_movement_days", json_integer(trend.latest_movement_days)},
              {"direction", serialize_direction(trend.direction)}};
}

json serialize_float_distribution(const FloatDistribution& distribution) {
  return json{{"negative_count", distribution.negative_count},
              {"zero_count", distribution.zero_count},
              {"near_critical_count", distribution.near_critical_count},
              {"positive_count", distribution.positive_count},
              {"max_positive_float_hours", json_number(distribution.max_positive_float_hours)},
              {"min_float_hours", json_number(distribution.min_float_hours)},
              {"average_float_hours", json_number(distribution.average_float_hours)}};
}

json serialize_float_trend(const FloatTrend& trend) {
  return json{{"points", json_array(trend.points, float_point)},
              {"direction", serialize_direction(trend.direction)}};
}

json serialize_near_critical_trend(const NearCriticalTrend& trend) {
  return json{{"points", json_array(trend.points, near_critical_point)},
              {"direction", serialize_direction(trend.direction)}};
}

json serialize_status_transitions(const std::vector<StatusTransition>& transitions) {
  return json_array(transitions, [](const StatusTransition& transition) {
    return json{{"from_category", serialize_status_category(transition.from_category)},
                {"to_category", serialize_status_category(transition.to_category)},
                {"count", transition.count},
                {"activity_ids", transition.activity_ids}};
  });
}

json StatusMovementPeriod::serialize() const {
  return json{{"from_period_id", from_period_id},
              {"to_period_id", to_period_id},
              {"from_label", from_label},
              {"to_label", to_label},
              {"transitions", serialize_status_transitions(transitions)},
              {"added_count", added_count},
              {"removed_count", removed_count},
              {"net_activity_change", net_activity_change}};
}

json serialize_status_movements(const std::vector<StatusMovementPeriod>& movements) {
  return json_array(movements, serialize_status_movement);
}

json serialize_status_movement(const StatusMovementPeriod& movement) {
  return movement.serialize();
}

json serialize_risk_trends(const std::vector<RiskTrend>& trends) {
  return json_array(trends, risk_trend);
}

json serialize_action_carry_forward(const ActionCarryForward& carry) {
  return json{{"total_open_actions", carry.total_open_actions},
              {"carried_forward_count", carry.carried_forward_count},
              {"new_this_period_count", carry.new_this_period_count},
              {"carried_forward_actions",
               json_array(carry.carried_forward_actions, carried_forward_action)},
              {"overdue_count", carry.overdue_count}};
}

json serialize_action_trend(const ActionTrend& trend) {
  return json{{"points", json_array(trend.points, action_trend_point)},
              {"direction", serialize_direction(trend.direction)}};
}

json serialize_period_comparison_side(const PeriodComparisonSide& side) {
  return json{{"period_id", side.period_id},
              {"data_date", json_datetime(side.data_date)},
              {"period_label", side.period_label},
              {"forecast_completion_date", json_datetime(side.forecast_completion_date)},
              {"critical_path_duration_hours", json_number(side.critical_path_duration_hours)},
              {"total_activities", side.total_activities},
              {"near_critical_count", side.near_critical_count},
              {"negative_float_count", side.negative_float_count}};
}

json serialize_period_scope_changes(const PeriodScopeChanges& changes) {
  return json{{"added_count", changes.added_count},
              {"removed_count", changes.removed_count},
              {"added_task_codes", changes.added_task_codes},
              {"removed_task_codes", changes.removed_task_codes}};
}

json serialize_risk_metric_changes(const std::vector<RiskMetricChange>& changes) {
  return json_array(changes, risk_metric_change);
}

json serialize_top_movers(const std::vector<TopMover>& movers) {
  return json_array(movers, top_mover);
}

json serialize_period_comparison(const std::optional<PeriodComparison>& comparison) {
  if (!comparison) return nullptr;
  const auto& c = *comparison;
  return json{
      {"period_a", serialize_period_comparison_side(c.period_a)},
      {"period_b", serialize_period_comparison_side(c.period_b)},
      {"completion_date_movement_days", c.completion_date_movement_days},
      {"critical_path_duration_change_hours", json_number(c.critical_path_duration_change_hours)},
      {"near_critical_count_change", c.near_critical_count_change},
      {"negative_float_count_change", c.negative_float_count_change},
      {"activity_count_change", c.activity_count_change},
      {"scope_changes", serialize_period_scope_changes(c.scope_changes)},
      {"status_movement", serialize_status_movement(c.status_movement)},
      {"risk_metric_changes", serialize_risk_metric_changes(c.risk_metric_changes)},
      {"top_movers", serialize_top_movers(c.top_movers)}};
}

json serialize_trending_warnings(const std::vector<TrendingWarning>& warnings) {
  return json_array(warnings, warning_object);
}

json TrendingResult::serialize() const {
  return json{{"period_count", period_count},
              {"date_range", serialize_date_range(date_range)},
              {"completion_date_trend", serialize_completion_date_trend(completion_date_trend)},
              {"float_trend", serialize_float_trend(float_trend)},
              {"near_critical_trend", serialize_near_critical_trend(near_critical_trend)},
              {"status_movements", serialize_status_movements(status_movements)},
              {"risk_trends", serialize_risk_trends(risk_trends)},
              {"action_carry_forward", serialize_action_carry_forward(action_carry_forward)},
              {"action_trend", serialize_action_trend(action_trend)},
              {"comparison", serialize_period_comparison(comparison)},
              {"warnings", serialize_trending_warnings(warnings)}};
}

}  // namespace quorvelin::engines
