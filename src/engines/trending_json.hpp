#pragma once
// JSON form of the trending result. Every record becomes an object keyed by its field names
// (nlohmann::json keeps them sorted, so the text lists them in ascending byte order), every
// absent value is null, counts and day figures are integers and floats that are not finite
// are null. TrendingResult::serialize and StatusMovementPeriod::serialize are defined here.

#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "engines/trending.hpp"

namespace quorvelin::engines {

std::string_view serialize_direction(TrendDirection direction);
std::string_view serialize_status_category(StatusCategory category);

nlohmann::json serialize_date_range(const TrendDateRange& range);
nlohmann::json serialize_completion_date_trend(const CompletionDateTrend& trend);
nlohmann::json serialize_float_distribution(const FloatDistribution& distribution);
nlohmann::json serialize_float_trend(const FloatTrend& trend);
nlohmann::json serialize_near_critical_trend(const NearCriticalTrend& trend);
nlohmann::json serialize_status_transitions(const std::vector<StatusTransition>& transitions);
nlohmann::json serialize_status_movements(const std::vector<StatusMovementPeriod>& movements);
nlohmann::json serialize_risk_trends(const std::vector<RiskTrend>& trends);
nlohmann::json serialize_action_carry_forward(const ActionCarryForward& carry);
nlohmann::json serialize_action_trend(const ActionTrend& trend);
nlohmann::json serialize_period_comparison_side(const PeriodComparisonSide& side);
nlohmann::json serialize_period_scope_changes(const PeriodScopeChanges& changes);
nlohmann::json serialize_status_movement(const StatusMovementPeriod& movement);
nlohmann::json serialize_risk_metric_changes(const std::vector<RiskMetricChange>& changes);
nlohmann::json serialize_top_movers(const std::vector<TopMover>& movers);
// Null when absent.
nlohmann::json serialize_period_comparison(const std::optional<PeriodComparison>& comparison);
nlohmann::json serialize_trending_warnings(const std::vector<TrendingWarning>& warnings);

}  // namespace quorvelin::engines
