#pragma once
// Trending across the stored periods of one project.
//
// Model: each period arrives as a `PeriodSnapshot` whose figures were gathered by the loader
// (activity counts, float distribution, the latest stored critical-path and baseline runs).
// The engine only orders the periods and compares neighbours; it never recomputes a figure
// and touches no database, file, clock or thread.
//
// Units: floats and durations are hours; counts are unsigned 32-bit; differences of counts
// are signed 32-bit; day figures are whole calendar days (signed 64-bit), always taken from
// the calendar dates of two date-times so the time of day never counts. Activities of two
// periods are matched by `p6_task_id`.
//
// The records live in engines/trending_input.hpp and engines/trending_result.hpp; the steps are
// computed in trending.cpp (order, warnings, self-checks), trending_series.cpp (the trends over
// all periods) and trending_comparison.cpp (two periods side by side).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/time.hpp"
#include "engines/trending_input.hpp"
#include "engines/trending_result.hpp"

namespace quorvelin::engines {

// The whole trend. Fails with NoPeriods on an empty input, and with PeriodNotFound when a
// comparison id names no period; every other inconsistency is a warning in the result.
std::expected<TrendingResult, TrendingError> run_trending(const TrendingInput& input);

// The steps of run_trending. Every step below takes the periods in trend order and requires
// at least one period.
std::int64_t whole_days_between(const core::DateTime& later, const core::DateTime& earlier);
// Ascending by data date, then period sequence; stable.
std::vector<PeriodSnapshot> sort_trend_periods(const std::vector<PeriodSnapshot>& periods);
// Duplicate-date, missing-CPM, missing-baseline and structure-change warnings, in that order.
std::vector<TrendingWarning> collect_input_warnings(const std::vector<PeriodSnapshot>& sorted);
TrendDateRange build_date_range(const std::vector<PeriodSnapshot>& sorted);
CompletionDateTrend build_completion_date_trend(const std::vector<PeriodSnapshot>& sorted);
FloatTrend build_float_trend(const std::vector<PeriodSnapshot>& sorted);
NearCriticalTrend build_near_critical_trend(const std::vector<PeriodSnapshot>& sorted);

StatusCategory classify_status_category(const TrendActivity& activity, double threshold_hours);
StatusMovementPeriod build_status_movements(const PeriodSnapshot& from, const PeriodSnapshot& to,
                                            double threshold_hours);
const std::vector<TrendMetricDefinition>& trend_metric_definitions();
// Absent for BEI/CPLI when not supplied and for any name outside the metric table.
std::optional<double> trend_metric_value(const PeriodSnapshot& period, std::string_view name);
std::vector<RiskTrend> build_risk_trends(const std::vector<PeriodSnapshot>& sorted);

ActionCarryForward build_action_carry_forward(const std::vector<PeriodSnapshot>& sorted,
                                              const std::vector<OpenAction>& open_actions);
ActionTrend build_action_trend(const std::vector<PeriodSnapshot>& sorted,
                               const std::vector<OpenAction>& open_actions);
// Fails with PeriodNotFound carrying A's id first, then B's.
std::expected<PeriodComparison, TrendingError> build_period_comparison(
    const std::vector<PeriodSnapshot>& sorted, const std::pair<std::string, std::string>& ids,
    double threshold_hours);
std::vector<RiskMetricChange> build_risk_metric_changes(const PeriodSnapshot& a,
                                                        const PeriodSnapshot& b);
// At most 20, largest |movement| first, then task code ascending.
std::vector<TopMover> build_top_movers(const PeriodSnapshot& a, const PeriodSnapshot& b,
                                       double threshold_hours);
std::vector<TrendingWarning> run_trending_self_checks(
    std::size_t period_count, const std::vector<PeriodSnapshot>& sorted,
    const std::vector<CompletionTrendPoint>& completion_points,
    const std::vector<StatusMovementPeriod>& status_movements);

}  // namespace quorvelin::engines
