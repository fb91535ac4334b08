/*
 * Plain data records that the trend builders fill and the JSON writer reads, with TrendingResult
 * as the root that holds the rest by value. Records meant for the JSON text carry a static
 * fields() that pairs each key with a pointer to its member. A trend record joins a vector of
 * points, in the order of the periods, to a direction that starts as Insufficient and changes only
 * once neighbouring periods can be compared. Optional movements keep "nothing to compare with"
 * apart from a movement of 0. Several records are filled by position in braces, so the order of
 * their members matters.
 */
#pragma once
// The result records of trending (engines/trending.hpp): the trends, the status movements, the
// optional two-period comparison, the warnings and the fatal outcomes. Floats and durations are
// hours, day figures whole calendar days. A float point carries its period's distribution as
// the input gave it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "core/record_fields.hpp"
#include "core/time.hpp"
#include "engines/trending_input.hpp"

namespace quorvelin::engines {

// Insufficient means that no two values could be compared, while Stable means that a comparison
// was made and found no change. Trend records start with Insufficient.
enum class TrendDirection : std::uint8_t { Improving, Worsening, Stable, Insufficient };

// The enumerator names reach the output through enum_text in trending_json.cpp. A new category
// needs its own case there, or it would be written as "OnTrack", the text returned after the
// switch.
enum class StatusCategory : std::uint8_t { NotStarted, OnTrack, NearCritical, Critical, Complete };

// Warnings travel inside a completed result, in TrendingResult::warnings, whereas TrendingError
// stands for the fatal outcomes.
struct TrendingWarning {
  std::string code;
  std::string message;
  std::vector<std::string> affected_period_ids;

  // Needs no instance, because the tuple holds only keys and pointers to members. The JSON object
  // is written from this list, so a new member needs an entry here as well as its declaration.
  static constexpr auto fields() {
    using R = TrendingWarning;
    return std::tuple{core::field("code", &R::code), core::field("message", &R::message),
                      core::field("affected_period_ids", &R::affected_period_ids)};
  }
};

// The engine's fatal outcomes. `period_id` is set for PeriodNotFound only.
struct TrendingError {
  // NoPeriods is the default kind, so a default-constructed error already equals no_periods().
  enum class Kind : std::uint8_t { NoPeriods, PeriodNotFound };
  Kind kind = Kind::NoPeriods;
  std::string period_id;

  // Both factories fill the members by position, kind first and then period_id; here the id is
  // left empty.
  static TrendingError no_periods() { return {Kind::NoPeriods, {}}; }
  // Takes the id by value, so a caller can hand over a temporary and the text is moved into the
  // error instead of copied again.
  static TrendingError period_not_found(std::string id) {
    return {Kind::PeriodNotFound, std::move(id)};
  }
  // Compares kind and period_id together, so two PeriodNotFound errors for different ids are not
  // equal.
  friend bool operator==(const TrendingError&, const TrendingError&) = default;
};

// "NoPeriods", or PeriodNotFound("<id>") with '"' and '\' in the id escaped by a backslash:
// the text a failed trending run reports after "Trending engine error: ".
std::string trending_error_debug_text(const TrendingError& error);

// build_date_range fills this by position. The two dates have the same type, so swapping their
// declarations would still compile and would exchange the earliest and latest dates.
struct TrendDateRange {
  core::DateTime earliest_data_date;
  core::DateTime latest_data_date;
  // Whole days from the earliest to the latest date, held at 0 or above. From 1 March to 31 May at
  // the same hour it is 91, and for a single period it is 0.
  std::uint32_t span_days = 0;

  static constexpr auto fields() {
    using R = TrendDateRange;
    return std::tuple{core::field("earliest_data_date", &R::earliest_data_date),
                      core::field("latest_data_date", &R::latest_data_date),
                      core::field("span_days", &R::span_days)};
  }
};

// period_id, data_date and period_label are set by the point_of template in trending_series.cpp,
// which finds them by name. Every point record used with it must keep these three names.
struct CompletionTrendPoint {
  std::string period_id;
  core::DateTime data_date;
  std::string period_label;
  core::DateTime forecast_completion_date;
  std::optional<core::DateTime> baseline_completion_date;
  // Copied from the snapshot's completion_variance_days, not worked out from the two dates beside
  // it, so it can be absent even when a baseline date is present.
  std::optional<std::int64_t> variance_from_baseline_days;
  // This period's forecast minus the one before, so a positive figure is a slip to a later date.
  // Absent for the first period.
  std::optional<std::int64_t> movement_from_previous_days;

  static constexpr auto fields() {
    using R = CompletionTrendPoint;
    return std::tuple{core::field("period_id", &R::period_id),
                      core::field("data_date", &R::data_date),
                      core::field("period_label", &R::period_label),
                      core::field("forecast_completion_date", &R::forecast_completion_date),
                      core::field("baseline_completion_date", &R::baseline_completion_date),
                      core::field("variance_from_baseline_days", &R::variance_from_baseline_days),
                      core::field("movement_from_previous_days", &R::movement_from_previous_days)};
  }
};

struct CompletionDateTrend {
  std::vector<CompletionTrendPoint> points;
  // Last forecast minus first forecast, across the whole range. Absent when there are fewer than
  // two periods.
  std::optional<std::int64_t> overall_drift_days;
  // The movement of the last point, repeated here. It alone decides the direction; the overall
  // drift has no say in it.
  std::optional<std::int64_t> latest_movement_days;
  TrendDirection direction = TrendDirection::Insufficient;

  static constexpr auto fields() {
    using R = CompletionDateTrend;
    return std::tuple{core::field("points", &R::points),
                      core::field("overall_drift_days", &R::overall_drift_days),
                      core::field("latest_movement_days", &R::latest_movement_days),
                      core::field("direction", &R::direction)};
  }
};

struct FloatTrendPoint {
  std::string period_id;
  core::DateTime data_date;
  std::string period_label;
  double critical_path_float_hours = 0.0;
  std::uint32_t near_critical_count = 0;
  // Taken from the negative_count of the period's float distribution, not from the snapshot's own
  // negative_float_count, which the risk trend "Negative float count" uses.
  std::uint32_t negative_float_count = 0;
  // The same figure as average_float_hours inside float_distribution, so the two must be set from
  // one source.
  double average_float_hours = 0.0;
  FloatDistribution float_distribution;
  // Signed, although the counts are not, because a count can fall: 12 near-critical activities
  // followed by 9 gives -3. Absent for the first period.
  std::optional<std::int32_t> movement_near_critical;
  std::optional<std::int32_t> movement_negative_float;

  static constexpr auto fields() {
    using R = FloatTrendPoint;
    return std::tuple{core::field("period_id", &R::period_id),
                      core::field("data_date", &R::data_date),
                      core::field("period_label", &R::period_label),
                      core::field("critical_path_float_hours", &R::critical_path_float_hours),
                      core::field("near_critical_count", &R::near_critical_count),
                      core::field("negative_float_count", &R::negative_float_count),
                      core::field("average_float_hours", &R::average_float_hours),
                      core::field("float_distribution", &R::float_distribution),
                      core::field("movement_near_critical", &R::movement_near_critical),
                      core::field("movement_negative_float", &R::movement_negative_float)};
  }
};

struct FloatTrend {
  std::vector<FloatTrendPoint> points;
  // Follows the latest movement of the near-critical count only. A change in negative or average
  // float leaves it as it is.
  TrendDirection direction = TrendDirection::Insufficient;

  static constexpr auto fields() {
    using R = FloatTrend;
    return std::tuple{core::field("points", &R::points), core::field("direction", &R::direction)};
  }
};

struct NearCriticalTrendPoint {
  std::string period_id;
  core::DateTime data_date;
  std::string period_label;
  std::uint32_t near_critical_count = 0;
  // On a scale where 100 is the whole, and measured against the activities not yet complete
  // instead of all of them. Stays 0 when nothing is left to complete.
  double near_critical_percentage = 0.0;
  std::optional<std::int32_t> movement_from_previous;

  static constexpr auto fields() {
    using R = NearCriticalTrendPoint;
    return std::tuple{core::field("period_id", &R::period_id),
                      core::field("data_date", &R::data_date),
                      core::field("period_label", &R::period_label),
                      core::field("near_critical_count", &R::near_critical_count),
                      core::field("near_critical_percentage", &R::near_critical_percentage),
                      core::field("movement_from_previous", &R::movement_from_previous)};
  }
};

struct NearCriticalTrend {
  std::vector<NearCriticalTrendPoint> points;
  // Rests on the same near-critical movement as FloatTrend::direction, so for the same periods the
  // two agree.
  TrendDirection direction = TrendDirection::Insufficient;

  static constexpr auto fields() {
    using R = NearCriticalTrend;
    return std::tuple{core::field("points", &R::points), core::field("direction", &R::direction)};
  }
};

struct StatusTransition {
  StatusCategory from_category = StatusCategory::NotStarted;
  StatusCategory to_category = StatusCategory::NotStarted;
  // Kept apart from activity_ids because that list is capped: with 250 activities in a transition,
  // the size of the list could not give the number.
  std::uint32_t count = 0;
  std::vector<std::string> activity_ids;  // at most 100

  static constexpr auto fields() {
    using R = StatusTransition;
    return std::tuple{core::field("from_category", &R::from_category),
                      core::field("to_category", &R::to_category), core::field("count", &R::count),
                      core::field("activity_ids", &R::activity_ids)};
  }
};

// The same record serves the list TrendingResult::status_movements and the single pair of periods
// in PeriodComparison::status_movement.
struct StatusMovementPeriod {
  std::string from_period_id;
  std::string to_period_id;
  std::string from_label;
  std::string to_label;
  std::vector<StatusTransition> transitions;
  std::uint32_t added_count = 0;
  std::uint32_t removed_count = 0;
  // Signed, unlike the two counts above, so that a shrinking schedule can be shown as a negative
  // change.
  std::int32_t net_activity_change = 0;

  static constexpr auto fields() {
    using R = StatusMovementPeriod;
    return std::tuple{core::field("from_period_id", &R::from_period_id),
                      core::field("to_period_id", &R::to_period_id),
                      core::field("from_label", &R::from_label),
                      core::field("to_label", &R::to_label),
                      core::field("transitions", &R::transitions),
                      core::field("added_count", &R::added_count),
                      core::field("removed_count", &R::removed_count),
                      core::field("net_activity_change", &R::net_activity_change)};
  }
};

// A row of the metric table, not a part of the JSON, hence no fields(). RiskTrend copies the name,
// unit and threshold out of it. The rows are written by position, so the order of these members
// must match them.
struct TrendMetricDefinition {
  std::optional<double> threshold;
  // A view that owns nothing: the text must outlive the definition, as the string literals in the
  // table do.
  std::string_view metric_name;
  std::string_view metric_unit;
  // Decides which way counts as Improving in metric_direction. It is independent of the breach
  // side below, which only matters when a threshold is set.
  bool higher_is_better = false;
  // True makes a value above the threshold a breach, false a value below it. A value equal to the
  // threshold is no breach either way.
  bool breach_when_above = false;
};

struct RiskTrendPoint {
  std::string period_id;
  core::DateTime data_date;
  std::string period_label;
  // Absent when the snapshot has no figure for the metric, as can happen with bei and cpli. The
  // point itself is still present, so every risk trend has one point per period.
  std::optional<double> value;
  // Needs a value in both this period and the one directly before it; an absent value on either
  // side leaves it absent.
  std::optional<double> movement_from_previous;

  static constexpr auto fields() {
    using R = RiskTrendPoint;
    return std::tuple{
        core::field("period_id", &R::period_id), core::field("data_date", &R::data_date),
        core::field("period_label", &R::period_label), core::field("value", &R::value),
        core::field("movement_from_previous", &R::movement_from_previous)};
  }
};

// build_risk_trends fills this by position. Name and unit are both strings, so exchanging their
// declarations would compile and mix up the two.
struct RiskTrend {
  std::string metric_name;
  std::string metric_unit;
  std::vector<RiskTrendPoint> points;
  TrendDirection direction = TrendDirection::Insufficient;
  std::optional<double> threshold;
  // Judged on the latest point only. It is also false when the metric has no threshold or the
  // latest value is absent, so false alone does not show that a limit was met.
  bool threshold_breached = false;

  static constexpr auto fields() {
    using R = RiskTrend;
    return std::tuple{core::field("metric_name", &R::metric_name),
                      core::field("metric_unit", &R::metric_unit),
                      core::field("points", &R::points),
                      core::field("direction", &R::direction),
                      core::field("threshold", &R::threshold),
                      core::field("threshold_breached", &R::threshold_breached)};
  }
};

// Filled by position in build_action_carry_forward. action_id and action_text share a type, so a
// change of their order would go unnoticed by the compiler.
struct CarriedForwardAction {
  std::string action_id;
  std::string action_text;
  std::optional<std::string> owner;
  std::int32_t priority = 0;
  std::string created_period_label;
  // Difference between the latest period's sequence number and that of the creating period. At
  // least 1 for every action in the list, since age 0 counts as new.
  std::uint32_t age_in_periods = 0;
  std::optional<core::DateTime> target_date;
  // True when the target date lies before the data date of the latest period. An action without a
  // target date is not overdue.
  bool is_overdue = false;

  static constexpr auto fields() {
    using R = CarriedForwardAction;
    return std::tuple{core::field("action_id", &R::action_id),
                      core::field("action_text", &R::action_text),
                      core::field("owner", &R::owner),
                      core::field("priority", &R::priority),
                      core::field("created_period_label", &R::created_period_label),
                      core::field("age_in_periods", &R::age_in_periods),
                      core::field("target_date", &R::target_date),
                      core::field("is_overdue", &R::is_overdue)};
  }
};

// total_open_actions is the sum of carried_forward_count and new_this_period_count, because each
// open action is put into exactly one of the two.
struct ActionCarryForward {
  std::uint32_t total_open_actions = 0;
  std::uint32_t carried_forward_count = 0;
  std::uint32_t new_this_period_count = 0;
  // Holds the carried actions only, in the order of the input, so its size equals
  // carried_forward_count.
  std::vector<CarriedForwardAction> carried_forward_actions;
  // Covers new actions as well as carried ones, so it can be larger than the number of overdue
  // entries in the list above.
  std::uint32_t overdue_count = 0;

  static constexpr auto fields() {
    using R = ActionCarryForward;
    return std::tuple{core::field("total_open_actions", &R::total_open_actions),
                      core::field("carried_forward_count", &R::carried_forward_count),
                      core::field("new_this_period_count", &R::new_this_period_count),
                      core::field("carried_forward_actions", &R::carried_forward_actions),
                      core::field("overdue_count", &R::overdue_count)};
  }
};

struct ActionTrendPoint {
  std::string period_id;
  core::DateTime data_date;
  std::string period_label;
  std::uint32_t open_count = 0;
  std::uint32_t closed_this_period = 0;
  std::uint32_t opened_this_period = 0;
  std::optional<std::int32_t> movement_from_previous;

  static constexpr auto fields() {
    using R = ActionTrendPoint;
    return std::tuple{core::field("period_id", &R::period_id),
                      core::field("data_date", &R::data_date),
                      core::field("period_label", &R::period_label),
                      core::field("open_count", &R::open_count),
                      core::field("closed_this_period", &R::closed_this_period),
                      core::field("opened_this_period", &R::opened_this_period),
                      core::field("movement_from_previous", &R::movement_from_previous)};
  }
};

// build_action_trend supplies a single point, for the latest period, and so leaves the direction
// at Insufficient.
struct ActionTrend {
  std::vector<ActionTrendPoint> points;
  TrendDirection direction = TrendDirection::Insufficient;

  static constexpr auto fields() {
    using R = ActionTrend;
    return std::tuple{core::field("points", &R::points), core::field("direction", &R::direction)};
  }
};

struct PeriodComparisonSide {
  std::string period_id;
  core::DateTime data_date;
  std::string period_label;
  core::DateTime forecast_completion_date;
  double critical_path_duration_hours = 0.0;
  std::uint32_t total_activities = 0;
  std::uint32_t near_critical_count = 0;
  std::uint32_t negative_float_count = 0;

  static constexpr auto fields() {
    using R = PeriodComparisonSide;
    return std::tuple{core::field("period_id", &R::period_id),
                      core::field("data_date", &R::data_date),
                      core::field("period_label", &R::period_label),
                      core::field("forecast_completion_date", &R::forecast_completion_date),
                      core::field("critical_path_duration_hours", &R::critical_path_duration_hours),
                      core::field("total_activities", &R::total_activities),
                      core::field("near_critical_count", &R::near_critical_count),
                      core::field("negative_float_count", &R::negative_float_count)};
  }
};

struct PeriodScopeChanges {
  // The counts are separate from the code lists because those are capped: 80 added activities
  // cannot be read from a list of at most 50.
  std::uint32_t added_count = 0;
  std::uint32_t removed_count = 0;
  std::vector<std::string> added_task_codes;    // at most 50
  std::vector<std::string> removed_task_codes;  // at most 50

  static constexpr auto fields() {
    using R = PeriodScopeChanges;
    return std::tuple{core::field("added_count", &R::added_count),
                      core::field("removed_count", &R::removed_count),
                      core::field("added_task_codes", &R::added_task_codes),
                      core::field("removed_task_codes", &R::removed_task_codes)};
  }
};

struct RiskMetricChange {
  std::string metric_name;
  // Both values are optional because a snapshot may lack a metric, and change is optional so that
  // a missing value is not mistaken for a change of 0.
  std::optional<double> value_a;
  std::optional<double> value_b;
  std::optional<double> change;
  TrendDirection direction = TrendDirection::Insufficient;

  static constexpr auto fields() {
    using R = RiskMetricChange;
    return std::tuple{core::field("metric_name", &R::metric_name),
                      core::field("value_a", &R::value_a), core::field("value_b", &R::value_b),
                      core::field("change", &R::change), core::field("direction", &R::direction)};
  }
};

struct TopMover {
  std::string p6_task_id;
  std::string task_code;
  std::string task_name;
  // Optional on both sides, as a TrendActivity may have neither an early nor an actual end date.
  std::optional<core::DateTime> finish_date_a;
  std::optional<core::DateTime> finish_date_b;
  std::int64_t movement_days = 0;
  StatusCategory category_a = StatusCategory::NotStarted;
  StatusCategory category_b = StatusCategory::NotStarted;

  static constexpr auto fields() {
    using R = TopMover;
    return std::tuple{core::field("p6_task_id", &R::p6_task_id),
                      core::field("task_code", &R::task_code),
                      core::field("task_name", &R::task_name),
                      core::field("finish_date_a", &R::finish_date_a),
                      core::field("finish_date_b", &R::finish_date_b),
                      core::field("movement_days", &R::movement_days),
                      core::field("category_a", &R::category_a),
                      core::field("category_b", &R::category_b)};
  }
};

struct PeriodComparison {
  PeriodComparisonSide period_a;
  PeriodComparisonSide period_b;
  std::int64_t completion_date_movement_days = 0;
  double critical_path_duration_change_hours = 0.0;
  // The three count changes are signed because they compare unsigned counts, and the later one may
  // be the smaller.
  std::int32_t near_critical_count_change = 0;
  std::int32_t negative_float_count_change = 0;
  std::int32_t activity_count_change = 0;
  PeriodScopeChanges scope_changes;
  StatusMovementPeriod status_movement;
  std::vector<RiskMetricChange> risk_metric_changes;
  std::vector<TopMover> top_movers;

  static constexpr auto fields() {
    using R = PeriodComparison;
    return std::tuple{
        core::field("period_a", &R::period_a),
        core::field("period_b", &R::period_b),
        core::field("completion_date_movement_days", &R::completion_date_movement_days),
        core::field("critical_path_duration_change_hours", &R::critical_path_duration_change_hours),
        core::field("near_critical_count_change", &R::near_critical_count_change),
        core::field("negative_float_count_change", &R::negative_float_count_change),
        core::field("activity_count_change", &R::activity_count_change),
        core::field("scope_changes", &R::scope_changes),
        core::field("status_movement", &R::status_movement),
        core::field("risk_metric_changes", &R::risk_metric_changes),
        core::field("top_movers", &R::top_movers)};
  }
};

// The root of the output. Everything below is held by value, so a result stays usable after the
// input snapshots are gone.
struct TrendingResult {
  std::uint32_t period_count = 0;
  TrendDateRange date_range;
  CompletionDateTrend completion_date_trend;
  FloatTrend float_trend;
  NearCriticalTrend near_critical_trend;
  std::vector<StatusMovementPeriod> status_movements;
  // One entry per row of trend_metric_definitions, in the order of that table, even for a metric
  // whose values are all absent.
  std::vector<RiskTrend> risk_trends;
  ActionCarryForward action_carry_forward;
  ActionTrend action_trend;
  // Belongs to the optional pair of period ids in TrendingInput. When absent, its key is still
  // written, with null.
  std::optional<PeriodComparison> comparison;
  std::vector<TrendingWarning> warnings;

  static constexpr auto fields() {
    using R = TrendingResult;
    return std::tuple{core::field("period_count", &R::period_count),
                      core::field("date_range", &R::date_range),
                      core::field("completion_date_trend", &R::completion_date_trend),
                      core::field("float_trend", &R::float_trend),
                      core::field("near_critical_trend", &R::near_critical_trend),
                      core::field("status_movements", &R::status_movements),
                      core::field("risk_trends", &R::risk_trends),
                      core::field("action_carry_forward", &R::action_carry_forward),
                      core::field("action_trend", &R::action_trend),
                      core::field("comparison", &R::comparison),
                      core::field("warnings", &R::warnings)};
  }

  // The stored and returned JSON text: sorted keys at every level, absent values as null,
  // date-times as "%Y-%m-%dT%H:%M:%S" text, enumerations by name (trending_json.cpp).
  std::string serialize() const;
};

}  // namespace quorvelin::engines
