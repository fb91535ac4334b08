/*
 * Carries one risk run from plain input structs to result records that can be walked by key. The
 * caller fills RiskInferenceInput, whose optional contexts switch groups of rules on and whose
 * thresholds set the limits and weights. run_risk_inference turns that into a RiskInferenceResult,
 * where activities and WBS nodes are named by the ids they had in the input. The result structs
 * declared here own their strings, so they do not borrow from the input. Their static fields()
 * tuples pair a key with a member pointer; a new member needs an entry there too, or code that
 * walks the tuple will not see it.
 */
#pragma once
// Risk inference: scored schedule risks of one period's incomplete activities, gathered per
// activity, per WBS node and for the whole project, with the schedule-quality indicators.
//
// Model. Hours are working hours; "working days" in texts are hours / `hours_per_day`, rounded
// half away from zero. Each of eighteen rules can raise one risk on an activity; its score is
// the rule's base score (scaled by a capped factor for measured rules) times the activity's
// weight (critical, near-critical or 1.0) times a multiplier for a deteriorating trend. Rules
// that need CPM, baseline or trend facts run only when the matching context is present (the
// trend also needs at least two periods). The engine is pure: it reads only its input and
// always returns a complete result; problems become warnings.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/record_fields.hpp"
#include "core/time.hpp"
#include "engines/schedule_codes.hpp"
#include "engines/schedule_quality.hpp"

namespace quorvelin::engines {

// The rules only test whether a CPM result stands behind the per-activity CPM facts.
struct CpmRiskContext {};

// Its presence is what enables the baseline rules; those rules take their variances from the
// activities, not from this struct.
struct BaselineRiskContext {
  std::int64_t completion_variance_days = 0;
};

// The trend rules and the trend multiplier need this context with period_count of at least 2. With
// one period there is nothing to compare, so it is treated as if it were absent.
struct TrendRiskContext {
  std::uint32_t period_count = 0;
  // "Improving", "Worsening" or "Stable"; any other text counts as insufficient data.
  std::string completion_direction;
  std::string near_critical_direction;
};

// One activity with the facts the rules test. An empty optional means the fact is unknown, and a
// rule that needs it is skipped instead of assuming zero. This matters for float, where 0.0 is a
// real value that can raise CRITICAL_PATH.
struct RiskActivityInput {
  std::string activity_id;
  std::string p6_task_id;
  std::string task_code;
  std::string task_name;
  // Decides the open-end exemptions: a start milestone may lack predecessors and a finish
  // milestone may lack successors.
  std::string task_type;
  // An activity whose code equals status_complete gets no assessment.
  std::string status_code;
  // Looked up among the WBS nodes of the input; an id that is not found leaves the WBS code of the
  // assessment empty.
  std::string wbs_node_id;
  // Negative, zero and positive values lead to different rules, so the sign must be kept.
  std::optional<double> total_float_hours;
  std::optional<double> remaining_duration_hours;
  // Base of the duration growth ratio; an absent, zero or negative value switches that rule off,
  // which also avoids a division by zero.
  std::optional<double> original_duration_hours;
  std::optional<std::string> constraint_type;
  std::optional<core::DateTime> early_start;
  // Zero means an open start, so a count left at its default raises OPEN_START when CPM facts are
  // present, unless the activity is a start milestone.
  std::uint32_t predecessor_count = 0;
  std::uint32_t successor_count = 0;
  // If this and is_near_critical are both set, the critical weight wins.
  bool is_critical = false;
  bool is_near_critical = false;
  bool is_out_of_sequence = false;
  // Positive is the direction that can raise a risk; a negative variance raises none, however
  // large.
  std::optional<std::int64_t> finish_variance_days;
  std::optional<std::int64_t> start_variance_days;
  std::optional<double> duration_growth_hours;
  std::optional<core::DateTime> baseline_finish;
  // Compared with the present critical and near-critical flags to find activities that have newly
  // become so.
  std::optional<double> previous_total_float_hours;
  // A negative value is float lost. Even a small loss brings in the trend multiplier, while
  // FLOAT_DETERIORATION needs a loss beyond its threshold.
  std::optional<double> float_movement_hours;
  // A positive value is a slip. One day is enough for the trend multiplier, but with the default
  // limit FINISH_SLIPPAGE needs at least six.
  std::optional<std::int64_t> finish_movement_days;
};

// A link between two activities. A lag below the lead threshold is counted against the successor,
// so the predecessor gets no NEGATIVE_LAG risk from it.
struct RiskRelationshipInput {
  std::string predecessor_activity_id;
  std::string successor_activity_id;
  double lag_hours = 0.0;
};

struct RiskWbsNodeInput {
  std::string wbs_node_id;
  std::string wbs_code;
  std::string wbs_name;
  std::optional<std::string> parent_id;
  std::uint32_t wbs_level = 0;
};

// The defaults are the values every stored-period run uses.
struct RiskThresholds {
  // Multiplies the score of each risk on a critical activity. CRITICAL_PATH with base 80 becomes
  // 240, and 360 when the trend multiplier of 1.5 applies as well.
  double critical_weight = 3.0;
  double near_critical_weight = 1.5;
  // Applied on top of the weight when float was lost or the finish slipped, to the whole set of
  // risks on the activity and not just to the trend ones.
  double trend_multiplier = 1.5;
  // Serves as the upper bound of near-critical float and as the divisor that scales negative
  // float, so it must be positive.
  double near_critical_threshold_hours = engines::near_critical_threshold_hours;
  // Float must exceed this value; 352 hours is 44 days of 8 hours, and exactly 352 raises nothing.
  double high_float_threshold_hours = 352.0;
  // The variance must exceed this, and it is also the divisor of the scaling factor, so it must
  // not be zero. The same holds for the start variance and finish slippage limits.
  std::int64_t finish_variance_threshold_days = 20;
  std::int64_t start_variance_threshold_days = 20;
  // Negative because it is compared with a movement: -16 raises nothing, -17 does. It also divides
  // the movement, so it must not be zero.
  double float_deterioration_threshold_hours = -16.0;
  std::int64_t finish_slippage_threshold_days = 5;
  double min_logic_density = 2.0;
  // A lag strictly below this is a lead. At 0.0 an ordinary zero lag does not count.
  double lead_threshold_hours = 0.0;
  double long_duration_threshold_hours = 352.0;
  // Turns hours into working days for the risk texts; the scores do not use it.
  double hours_per_day = 8.0;
  // A critical activity needs more successors than this, so 11 is the first count that raises
  // CRITICAL_FAN_OUT by default.
  std::uint32_t fan_out_threshold = 10;
};

// Everything one run reads. While the rules run, lookup tables hold views and pointers into these
// vectors, so the input must stay alive and unchanged until the run returns.
struct RiskInferenceInput {
  std::vector<RiskActivityInput> activities;
  std::vector<RiskRelationshipInput> relationships;
  std::vector<RiskWbsNodeInput> wbs_nodes;
  // Enables the float rules and also the logic rules, such as open starts and fan-out.
  std::optional<CpmRiskContext> cpm;
  std::optional<BaselineRiskContext> baseline;
  std::optional<TrendRiskContext> trend;
  RiskThresholds thresholds;
  core::DateTime data_date;
};

// One raised rule. The score is final, with weight and multiplier already in it, and the severity
// is derived from that score, so changing one without the other makes them disagree.
struct ActivityRisk {
  // The rule's name, such as "NEGATIVE_FLOAT"; other code finds a risk by comparing this text.
  std::string risk_id;
  std::string risk_category;
  double risk_score = 0.0;
  std::string severity;
  std::string description;
  std::string recommended_action;
  std::string data_source;
  // The measured value and the limit it crossed, in the unit of the rule: hours, days or a count.
  // Both stay empty for rules that test a plain condition, such as OPEN_START or HARD_CONSTRAINT.
  std::optional<double> trigger_value;
  std::optional<double> threshold_value;

  // The tuple holds member pointers, not values, so one constexpr description serves every
  // instance. The key text is separate from the member name, and renaming a member does not change
  // the key.
  static constexpr auto fields() {
    using R = ActivityRisk;
    return std::tuple{core::field("risk_id", &R::risk_id),
                      core::field("risk_category", &R::risk_category),
                      core::field("risk_score", &R::risk_score),
                      core::field("severity", &R::severity),
                      core::field("description", &R::description),
                      core::field("recommended_action", &R::recommended_action),
                      core::field("data_source", &R::data_source),
                      core::field("trigger_value", &R::trigger_value),
                      core::field("threshold_value", &R::threshold_value)};
  }
};

// The risks of one incomplete activity with the facts needed to show them. An activity that raised
// nothing still gets a record, with an empty list, zero scores and no highest risk.
struct ActivityRiskAssessment {
  std::string activity_id;
  std::string p6_task_id;
  std::string task_code;
  std::string task_name;
  std::string wbs_node_id;
  std::string wbs_code;
  std::vector<ActivityRisk> risks;
  // Sum of the risk scores in the list, so several small risks can outweigh one large one: 60, 45
  // and 30 give 135, above a single 120.
  double activity_risk_score = 0.0;
  std::uint32_t risk_count = 0;
  // Empty when there are no risks; on equal scores it names the risk that was raised later.
  std::optional<std::string> highest_risk_id;
  double highest_risk_score = 0.0;
  bool is_critical = false;
  bool is_near_critical = false;
  std::optional<double> total_float_hours;
  std::optional<std::int64_t> finish_variance_days;
  std::optional<double> float_movement_hours;

  static constexpr auto fields() {
    using R = ActivityRiskAssessment;
    return std::tuple{core::field("activity_id", &R::activity_id),
                      core::field("p6_task_id", &R::p6_task_id),
                      core::field("task_code", &R::task_code),
                      core::field("task_name", &R::task_name),
                      core::field("wbs_node_id", &R::wbs_node_id),
                      core::field("wbs_code", &R::wbs_code),
                      core::field("risks", &R::risks),
                      core::field("activity_risk_score", &R::activity_risk_score),
                      core::field("risk_count", &R::risk_count),
                      core::field("highest_risk_id", &R::highest_risk_id),
                      core::field("highest_risk_score", &R::highest_risk_score),
                      core::field("is_critical", &R::is_critical),
                      core::field("is_near_critical", &R::is_near_critical),
                      core::field("total_float_hours", &R::total_float_hours),
                      core::field("finish_variance_days", &R::finish_variance_days),
                      core::field("float_movement_hours", &R::float_movement_hours)};
  }
};

// One counter for each of the four category texts the rule table uses; a new category there would
// have no counter here.
struct RiskCountByCategory {
  std::uint32_t schedule = 0;
  std::uint32_t resource = 0;
  std::uint32_t logic = 0;
  std::uint32_t scope = 0;

  static constexpr auto fields() {
    using R = RiskCountByCategory;
    return std::tuple{core::field("schedule", &R::schedule), core::field("resource", &R::resource),
                      core::field("logic", &R::logic), core::field("scope", &R::scope)};
  }
};

// One counter for each severity text a risk can carry. Bounds are on the weighted score: 200 for
// critical, 100 for high and 50 for medium.
struct RiskCountBySeverity {
  std::uint32_t critical = 0;
  std::uint32_t high = 0;
  std::uint32_t medium = 0;
  std::uint32_t low = 0;

  static constexpr auto fields() {
    using R = RiskCountBySeverity;
    return std::tuple{core::field("critical", &R::critical), core::field("high", &R::high),
                      core::field("medium", &R::medium), core::field("low", &R::low)};
  }
};

// The activity and the risk a summary line names.
struct NamedRisk {
  std::string activity_id;
  std::string p6_task_id;
  std::string task_code;
  std::string task_name;
  std::string risk_id;
  std::string risk_category;
  double risk_score = 0.0;

  static constexpr auto fields() {
    using R = NamedRisk;
    return std::tuple{core::field("activity_id", &R::activity_id),
                      core::field("p6_task_id", &R::p6_task_id),
                      core::field("task_code", &R::task_code),
                      core::field("task_name", &R::task_name),
                      core::field("risk_id", &R::risk_id),
                      core::field("risk_category", &R::risk_category),
                      core::field("risk_score", &R::risk_score)};
  }
};

// Extends NamedRisk, so its fields() joins the inherited entries with its own. The base member
// pointers also work on the derived object, and a key added to NamedRisk appears here without
// further change.
struct DrivingRisk : NamedRisk {
  std::string description;
  std::optional<std::int64_t> impact_on_completion_days;
  std::string recommended_action;

  static constexpr auto fields() {
    using R = DrivingRisk;
    return std::tuple_cat(
        NamedRisk::fields(),
        std::tuple{core::field("description", &R::description),
                   core::field("impact_on_completion_days", &R::impact_on_completion_days),
                   core::field("recommended_action", &R::recommended_action)});
  }
};

// Declared in rising order of risk; Low is what a fresh project summary starts with.
enum class CompletionRiskLevel { Low, Medium, High, Critical };

// Figures for the whole project. The driving risk is optional, since a project may have no risk to
// name.
struct ProjectRiskSummary {
  std::uint32_t total_activities = 0;
  std::uint32_t total_incomplete_activities = 0;
  std::uint32_t at_risk_activities = 0;
  double risk_percentage = 0.0;
  RiskCountByCategory risk_count_by_category;
  RiskCountBySeverity risk_count_by_severity;
  double aggregate_risk_score = 0.0;
  std::optional<DrivingRisk> driving_risk;
  CompletionRiskLevel completion_risk_level = CompletionRiskLevel::Low;
  DcmaIndicators dcma_risk_indicators;

  static constexpr auto fields() {
    using R = ProjectRiskSummary;
    return std::tuple{core::field("total_activities", &R::total_activities),
                      core::field("total_incomplete_activities", &R::total_incomplete_activities),
                      core::field("at_risk_activities", &R::at_risk_activities),
                      core::field("risk_percentage", &R::risk_percentage),
                      core::field("risk_count_by_category", &R::risk_count_by_category),
                      core::field("risk_count_by_severity", &R::risk_count_by_severity),
                      core::field("aggregate_risk_score", &R::aggregate_risk_score),
                      core::field("driving_risk", &R::driving_risk),
                      core::field("completion_risk_level", &R::completion_risk_level),
                      core::field("dcma_risk_indicators", &R::dcma_risk_indicators)};
  }
};

// One ranked risk, with the facts of its activity copied in so that a reader needs no lookup. It
// holds two scores: the inherited risk_score belongs to the single risk, activity_risk_score to
// its activity.
struct TopRisk : NamedRisk {
  std::uint32_t rank = 0;
  double activity_risk_score = 0.0;
  std::string description;
  std::optional<double> total_float_hours;
  std::optional<std::int64_t> finish_variance_days;
  std::optional<double> float_movement_hours;
  bool is_critical = false;
  bool is_near_critical = false;
  std::string wbs_code;
  std::string wbs_name;

  // The rank goes before the inherited entries, which is why three tuples are joined here and two
  // in DrivingRisk.
  static constexpr auto fields() {
    using R = TopRisk;
    return std::tuple_cat(
        std::tuple{core::field("rank", &R::rank)}, NamedRisk::fields(),
        std::tuple{core::field("activity_risk_score", &R::activity_risk_score),
                   core::field("description", &R::description),
                   core::field("total_float_hours", &R::total_float_hours),
                   core::field("finish_variance_days", &R::finish_variance_days),
                   core::field("float_movement_hours", &R::float_movement_hours),
                   core::field("is_critical", &R::is_critical),
                   core::field("is_near_critical", &R::is_near_critical),
                   core::field("wbs_code", &R::wbs_code), core::field("wbs_name", &R::wbs_name)});
  }
};

// The figures of one WBS node. The highest activity id is optional, while the score beside it is a
// plain 0.0 by default, so test the id to tell whether there is one.
struct WbsRiskSummary {
  std::string wbs_node_id;
  std::string wbs_code;
  std::string wbs_name;
  std::uint32_t wbs_level = 0;
  std::uint32_t total_activities = 0;
  std::uint32_t at_risk_activities = 0;
  RiskCountByCategory risk_count_by_category;
  RiskCountBySeverity risk_count_by_severity;
  double aggregate_risk_score = 0.0;
  std::optional<std::string> highest_risk_activity_id;
  double highest_risk_score = 0.0;
  std::uint32_t critical_path_activities_in_node = 0;
  std::uint32_t near_critical_activities_in_node = 0;
  std::uint32_t negative_float_activities_in_node = 0;

  static constexpr auto fields() {
    using R = WbsRiskSummary;
    return std::tuple{
        core::field("wbs_node_id", &R::wbs_node_id),
        core::field("wbs_code", &R::wbs_code),
        core::field("wbs_name", &R::wbs_name),
        core::field("wbs_level", &R::wbs_level),
        core::field("total_activities", &R::total_activities),
        core::field("at_risk_activities", &R::at_risk_activities),
        core::field("risk_count_by_category", &R::risk_count_by_category),
        core::field("risk_count_by_severity", &R::risk_count_by_severity),
        core::field("aggregate_risk_score", &R::aggregate_risk_score),
        core::field("highest_risk_activity_id", &R::highest_risk_activity_id),
        core::field("highest_risk_score", &R::highest_risk_score),
        core::field("critical_path_activities_in_node", &R::critical_path_activities_in_node),
        core::field("near_critical_activities_in_node", &R::near_critical_activities_in_node),
        core::field("negative_float_activities_in_node", &R::negative_float_activities_in_node)};
  }
};

// Differences in risk counts. The changes are signed because a count can fall, while the new and
// resolved counts are unsigned tallies.
struct RiskMovement {
  std::int32_t critical_change = 0;
  std::int32_t high_change = 0;
  std::int32_t medium_change = 0;
  std::int32_t low_change = 0;
  std::int32_t total_change = 0;
  std::uint32_t new_risks_count = 0;
  std::uint32_t resolved_risks_count = 0;
  std::string direction;

  static constexpr auto fields() {
    using R = RiskMovement;
    return std::tuple{core::field("critical_change", &R::critical_change),
                      core::field("high_change", &R::high_change),
                      core::field("medium_change", &R::medium_change),
                      core::field("low_change", &R::low_change),
                      core::field("total_change", &R::total_change),
                      core::field("new_risks_count", &R::new_risks_count),
                      core::field("resolved_risks_count", &R::resolved_risks_count),
                      core::field("direction", &R::direction)};
  }
};

// The four severity counts again, with a total stored beside them; code that changes one count
// must keep the total in step.
struct Panel3Counts {
  std::uint32_t critical = 0;
  std::uint32_t high = 0;
  std::uint32_t medium = 0;
  std::uint32_t low = 0;
  std::uint32_t total = 0;

  static constexpr auto fields() {
    using R = Panel3Counts;
    return std::tuple{core::field("critical", &R::critical), core::field("high", &R::high),
                      core::field("medium", &R::medium), core::field("low", &R::low),
                      core::field("total", &R::total)};
  }
};

struct RiskWarning {
  std::string code;
  std::string message;

  static constexpr auto fields() {
    using R = RiskWarning;
    return std::tuple{core::field("code", &R::code), core::field("message", &R::message)};
  }
};

// The complete outcome of a run. risk_movement is the one part that may be absent; the lists may
// be empty.
struct RiskInferenceResult {
  ProjectRiskSummary project_summary;
  std::vector<ActivityRiskAssessment> activity_assessments;
  std::vector<WbsRiskSummary> wbs_summaries;
  std::vector<TopRisk> top_risks;
  std::optional<RiskMovement> risk_movement;
  Panel3Counts panel3_counts;
  DcmaIndicators dcma_indicators;
  DcmaPanelSummary dcma_panel_summary;
  std::vector<RiskWarning> warnings;

  static constexpr auto fields() {
    using R = RiskInferenceResult;
    return std::tuple{core::field("project_summary", &R::project_summary),
                      core::field("activity_assessments", &R::activity_assessments),
                      core::field("wbs_summaries", &R::wbs_summaries),
                      core::field("top_risks", &R::top_risks),
                      core::field("risk_movement", &R::risk_movement),
                      core::field("panel3_counts", &R::panel3_counts),
                      core::field("dcma_indicators", &R::dcma_indicators),
                      core::field("dcma_panel_summary", &R::dcma_panel_summary),
                      core::field("warnings", &R::warnings)};
  }
};

// The whole engine; never fails.
RiskInferenceResult run_risk_inference(const RiskInferenceInput& input);

// "Low", "Medium", "High" or "Critical".
std::string_view enum_text(CompletionRiskLevel level);

}  // namespace quorvelin::engines
