/*
 * Scores incomplete activities against the rule set and builds a record for each. The caller first
 * derives the availability flags and the WBS index, then passes both to
 * assess_incomplete_activities, which sends the activities through one shared ActivityAssessor.
 * Its rule groups test facts and call raise, which applies the activity's weight and trend
 * multiplier and hands the final score to build_activity_risk. That function takes category,
 * source and texts from the rule table and the severity from the score. The index and the assessor
 * borrow from the input, so it must outlive them; the returned assessments hold their own copies.
 */
#include "engines/risk_rules.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "engines/risk_texts.hpp"
#include "engines/schedule_codes.hpp"

namespace quorvelin::engines {
namespace {

// Upper limit of the scaling factor, reached when the measure is 2, so an extreme value can at
// most triple a base score.
constexpr double factor_cap = 3.0;

struct RuleInfo {
  RiskCode code;
  std::string_view name;
  std::string_view category;
  std::string_view data_source;
};

// rule_name uses a RiskCode as an index into this table, so the rows must stay in the order of the
// enumerators. A row out of place would give risks the name of another rule.
constexpr std::array<RuleInfo, 18> rule_table{{
    {RiskCode::NegativeFloat, "NEGATIVE_FLOAT", "schedule", "cpm"},
    {RiskCode::CriticalPath, "CRITICAL_PATH", "schedule", "cpm"},
    {RiskCode::NearCritical, "NEAR_CRITICAL", "schedule", "cpm"},
    {RiskCode::HighFloat, "HIGH_FLOAT", "scope", "cpm"},
    {RiskCode::FinishVariance, "FINISH_VARIANCE", "schedule", "baseline"},
    {RiskCode::StartVariance, "START_VARIANCE", "schedule", "baseline"},
    {RiskCode::DurationGrowth, "DURATION_GROWTH", "resource", "baseline"},
    {RiskCode::FloatDeterioration, "FLOAT_DETERIORATION", "schedule", "trending"},
    {RiskCode::FinishSlippage, "FINISH_SLIPPAGE", "schedule", "trending"},
    {RiskCode::BecameCritical, "BECAME_CRITICAL", "schedule", "trending"},
    {RiskCode::BecameNearCritical, "BECAME_NEAR_CRITICAL", "schedule", "trending"},
    {RiskCode::OpenStart, "OPEN_START", "logic", "logic"},
    {RiskCode::OpenFinish, "OPEN_FINISH", "logic", "logic"},
    {RiskCode::OutOfSequence, "OUT_OF_SEQUENCE", "logic", "logic"},
    {RiskCode::CriticalFanOut, "CRITICAL_FAN_OUT", "logic", "logic"},
    {RiskCode::NegativeLag, "NEGATIVE_LAG", "logic", "logic"},
    {RiskCode::LongDuration, "LONG_DURATION", "scope", "cpm"},
    {RiskCode::HardConstraint, "HARD_CONSTRAINT", "logic", "logic"},
}};

// Linear search by exact name. The pointer goes into the static table and stays valid; an unknown
// name gives nullptr, which the caller must handle.
const RuleInfo* find_rule(std::string_view name) {
  for (const auto& rule : rule_table) {
    if (rule.name == name) return &rule;
  }
  return nullptr;
}

std::string_view rule_name(RiskCode code) {
  return rule_table[static_cast<std::size_t>(code)].name;
}

// Lower bounds are inclusive: 200 is critical, 199.9 is high. Since the score is already weighted,
// the same rule can differ in severity between activities: base 80 is medium at weight 1.0 and
// critical at weight 3.0.
std::string_view severity_of(double score) {
  if (score >= 200.0) return "critical";
  if (score >= 100.0) return "high";
  if (score >= 50.0) return "medium";
  return "low";
}

// Starts at 1 for a zero measure and grows linearly up to the cap: 0.5 gives 1.5, and 2 or more
// gives 3. Callers pass a ratio that is not negative, so a base score is not reduced.
double scaled_factor(double measure) { return std::min(1.0 + measure, factor_cap); }

// Successor id to the lowest lead into it; an entry starts at 0 and takes any lower lag.
std::unordered_map<std::string_view, double> build_lead_index(const RiskInferenceInput& input) {
  // Keys are views into the relationship strings of the input, which must therefore outlive the
  // map.
  std::unordered_map<std::string_view, double> leads;
  for (const auto& relationship : input.relationships) {
    if (!(relationship.lag_hours < input.thresholds.lead_threshold_hours)) continue;
    // Several leads into one successor share an entry, so the activity gets one NEGATIVE_LAG risk.
    // Lags of -8 and -16 leave -16.
    auto [it, inserted] = leads.try_emplace(relationship.successor_activity_id, 0.0);
    if (relationship.lag_hours < it->second) it->second = relationship.lag_hours;
  }
  return leads;
}

// Applies the rules to one activity at a time. The lead index is built once in the constructor,
// which saves a scan of the relationships per activity. It keeps references to the thresholds and
// the WBS index, so both must outlive it.
class ActivityAssessor {
 public:
  ActivityAssessor(const RiskInferenceInput& input, const RiskAvailability& available,
                   const WbsIndex& wbs_index)
      : thresholds_(input.thresholds),
        available_(available),
        wbs_index_(wbs_index),
        leads_(build_lead_index(input)) {}

  ActivityRiskAssessment assess(const RiskActivityInput& activity) const {
    ActivityRiskAssessment assessment;
    assessment.activity_id = activity.activity_id;
    assessment.p6_task_id = activity.p6_task_id;
    assessment.task_code = activity.task_code;
    assessment.task_name = activity.task_name;
    assessment.wbs_node_id = activity.wbs_node_id;
    // An unknown node is not an error; the code just stays empty.
    if (auto it = wbs_index_.find(activity.wbs_node_id); it != wbs_index_.end()) {
      assessment.wbs_code = it->second->wbs_code;
    }
    assessment.risks = risks_of(activity);
    // Sums the weighted scores; with no risks the total stays at its initial 0.0.
    for (const auto& risk : assessment.risks) assessment.activity_risk_score += risk.risk_score;
    assessment.risk_count = static_cast<std::uint32_t>(assessment.risks.size());
    // The pointer refers into assessment.risks, so the list must not change before both values are
    // copied.
    if (const ActivityRisk* highest = highest_risk(assessment.risks)) {
      assessment.highest_risk_id = highest->risk_id;
      assessment.highest_risk_score = highest->risk_score;
    }
    assessment.is_critical = activity.is_critical;
    assessment.is_near_critical = activity.is_near_critical;
    assessment.total_float_hours = activity.total_float_hours;
    assessment.finish_variance_days = activity.finish_variance_days;
    assessment.float_movement_hours = activity.float_movement_hours;
    return assessment;
  }

 private:
  // What the rule groups share for one activity: its facts, its two score factors and the list to
  // append to. It holds references to locals of risks_of and must not outlive that call.
  struct Scoring {
    const RiskActivityInput& activity;
    double weight;
    double multiplier;
    std::vector<ActivityRisk>& risks;
  };

  // Critical is tested first, so it wins when both flags are set.
  double weight_of(const RiskActivityInput& a) const {
    if (a.is_critical) return thresholds_.critical_weight;
    if (a.is_near_critical) return thresholds_.near_critical_weight;
    return 1.0;
  }

  // Any loss of float or any slip of the finish counts, without a threshold. An unknown movement
  // counts as none, and without usable trend data the result is 1.0.
  double multiplier_of(const RiskActivityInput& a) const {
    const bool losing_float = a.float_movement_hours && *a.float_movement_hours < 0.0;
    const bool slipping = a.finish_movement_days && *a.finish_movement_days > 0;
    return available_.trend && (losing_float || slipping) ? thresholds_.trend_multiplier : 1.0;
  }

  // The one place where weight and multiplier enter the score, so rules must pass an unweighted
  // base. A base of 40 on a near-critical activity that is losing float gives 40 * 1.5 * 1.5 = 90
  // with the default thresholds.
  void raise(Scoring& s, RiskCode code, double base, std::optional<double> trigger = std::nullopt,
             std::optional<double> threshold = std::nullopt) const {
    s.risks.push_back(build_activity_risk(rule_name(code), base * s.weight * s.multiplier,
                                          s.activity, trigger, threshold,
                                          thresholds_.hours_per_day));
  }

  // Runs the groups whose context is present. Their order fixes the order of the list, and
  // highest_risk settles ties in favour of the later entry, so reordering the groups can change
  // which risk is reported as highest.
  std::vector<ActivityRisk> risks_of(const RiskActivityInput& a) const {
    std::vector<ActivityRisk> risks;
    Scoring s{a, weight_of(a), multiplier_of(a), risks};
    if (available_.cpm) float_rules(s);
    if (available_.baseline) baseline_rules(s);
    if (available_.trend) trend_rules(s);
    // Although these rules look at links, they are tied to CPM being present, like the float
    // rules.
    if (available_.cpm) logic_rules(s);
    plain_rules(s);
    return risks;
  }

  void float_rules(Scoring& s) const {
    const auto& a = s.activity;
    const double near = thresholds_.near_critical_threshold_hours;
    if (a.total_float_hours) {
      const double tf = *a.total_float_hours;
      // The sign of the float picks at most one of the three rules in this chain. Negative float
      // scales with its size against the near-critical threshold: a shortfall equal to that
      // threshold doubles the base to 200, and twice that reaches the cap at 300.
      if (tf < 0.0) {
        raise(s, RiskCode::NegativeFloat, 100.0 * scaled_factor(std::abs(tf) / near), tf, 0.0);
      } else if (tf == 0.0) {
        // Zero float alone is not enough; the activity must also be flagged critical.
        if (a.is_critical) raise(s, RiskCode::CriticalPath, 80.0, tf, 0.0);
      } else if (tf <= near && a.is_near_critical) {
        // The closer the float is to zero, the higher the score: 40 at the threshold itself, 60 at
        // half of it, and just under 80 near zero.
        raise(s, RiskCode::NearCritical, 40.0 * scaled_factor((near - tf) / near), tf, near);
      }
      // Tested apart from the chain above, so it does not depend on the critical flags.
      if (tf > thresholds_.high_float_threshold_hours) {
        raise(s, RiskCode::HighFloat, 15.0, tf, thresholds_.high_float_threshold_hours);
      }
    }
  }

  void baseline_rules(Scoring& s) const {
    const auto& a = s.activity;
    const std::int64_t finish_limit = thresholds_.finish_variance_threshold_days;
    // As the variance must exceed the limit, the factor starts above 2 and reaches its cap at
    // twice the limit. With a limit of 20, a variance of 30 days gives 60 * 2.5 = 150, and 40 days
    // or more gives 180.
    if (a.finish_variance_days && *a.finish_variance_days > finish_limit) {
      const double days = static_cast<double>(*a.finish_variance_days);
      raise(s, RiskCode::FinishVariance,
            risk_base_score("FINISH_VARIANCE") *
                scaled_factor(std::abs(days) / static_cast<double>(finish_limit)),
            days, static_cast<double>(finish_limit));
    }
    const std::int64_t start_limit = thresholds_.start_variance_threshold_days;
    if (a.start_variance_days && *a.start_variance_days > start_limit) {
      const double days = static_cast<double>(*a.start_variance_days);
      raise(s, RiskCode::StartVariance,
            40.0 * scaled_factor(std::abs(days) / static_cast<double>(start_limit)), days,
            static_cast<double>(start_limit));
    }
    // The ratio is formed last, after the original duration is known to be positive. Growth of 25
    // hours on 100 is 0.25 and raises the risk; 20 hours is exactly 0.2 and does not.
    if (a.duration_growth_hours && *a.duration_growth_hours > 0.0 && a.original_duration_hours &&
        *a.original_duration_hours > 0.0 &&
        *a.duration_growth_hours / *a.original_duration_hours > 0.2) {
      // The reported threshold is converted back to hours, here 20 for an original duration of
      // 100, so that it has the same unit as the trigger.
      raise(s, RiskCode::DurationGrowth, risk_base_score("DURATION_GROWTH"),
            *a.duration_growth_hours, *a.original_duration_hours * 0.2);
    }
  }

  void trend_rules(Scoring& s) const {
    const auto& a = s.activity;
    const double float_limit = thresholds_.float_deterioration_threshold_hours;
    // Both numbers are negative, so the ratio is positive. A movement of -24 against -16 gives
    // 1.5, a factor of 2.5 and a base of 150. The lost float also brings in the trend multiplier,
    // making 225 at weight 1.0.
    if (a.float_movement_hours && *a.float_movement_hours < float_limit) {
      raise(s, RiskCode::FloatDeterioration,
            60.0 * scaled_factor(std::abs(*a.float_movement_hours / float_limit)),
            *a.float_movement_hours, float_limit);
    }
    const std::int64_t slip_limit = thresholds_.finish_slippage_threshold_days;
    // Eight days against a limit of 5 gives a factor of 2.6 and a base of 182, which the trend
    // multiplier raises to 273 at weight 1.0.
    if (a.finish_movement_days && *a.finish_movement_days > slip_limit) {
      const double days = static_cast<double>(*a.finish_movement_days);
      raise(s, RiskCode::FinishSlippage,
            risk_base_score("FINISH_SLIPPAGE") *
                scaled_factor(std::abs(days) / static_cast<double>(slip_limit)),
            days, static_cast<double>(slip_limit));
    }
    // Critical now but with positive float in the previous period. If the earlier float is
    // unknown, nothing is raised, because the change cannot be shown.
    if (a.is_critical && a.previous_total_float_hours && *a.previous_total_float_hours > 0.0) {
      raise(s, RiskCode::BecameCritical, risk_base_score("BECAME_CRITICAL"));
    }
    // The earlier float must lie above the near-critical threshold, so an activity that eased from
    // critical to near-critical does not count as newly near-critical.
    if (a.is_near_critical && a.previous_total_float_hours &&
        *a.previous_total_float_hours > thresholds_.near_critical_threshold_hours) {
      raise(s, RiskCode::BecameNearCritical, 45.0);
    }
  }

  void logic_rules(Scoring& s) const {
    const auto& a = s.activity;
    // The project's start has no predecessor by nature, so a start milestone is exempt; the next
    // test does the same for a finish milestone without successors.
    if (a.predecessor_count == 0 && a.task_type != task_type_start_milestone)
      raise(s, RiskCode::OpenStart, 20.0);
    if (a.successor_count == 0 && a.task_type != task_type_finish_milestone)
      raise(s, RiskCode::OpenFinish, 15.0);
    if (a.is_out_of_sequence) raise(s, RiskCode::OutOfSequence, risk_base_score("OUT_OF_SEQUENCE"));
    // Needs the critical flag as well as the count. With 11 successors the score is 55 * 3 = 165,
    // before a trend multiplier.
    if (a.is_critical && a.successor_count > thresholds_.fan_out_threshold) {
      raise(s, RiskCode::CriticalFanOut, 55.0, static_cast<double>(a.successor_count),
            static_cast<double>(thresholds_.fan_out_threshold));
    }
  }

  // The rules that need no other engine's result.
  void plain_rules(Scoring& s) const {
    const auto& a = s.activity;
    // An entry exists only if some lag into this activity was below the lead threshold, so finding
    // one is the whole test; its value is the lowest such lag.
    if (auto lead = leads_.find(a.activity_id); lead != leads_.end()) {
      raise(s, RiskCode::NegativeLag, 25.0, lead->second, thresholds_.lead_threshold_hours);
    }
    // Tests the remaining duration, not the original one, so a long activity stops raising this
    // once enough of its work is done.
    if (a.remaining_duration_hours &&
        *a.remaining_duration_hours > thresholds_.long_duration_threshold_hours) {
      raise(s, RiskCode::LongDuration, 20.0, *a.remaining_duration_hours,
            thresholds_.long_duration_threshold_hours);
    }
    if (is_hard_constraint(a.constraint_type)) {
      raise(s, RiskCode::HardConstraint, risk_base_score("HARD_CONSTRAINT"));
    }
  }

  const RiskThresholds& thresholds_;
  RiskAvailability available_;
  const WbsIndex& wbs_index_;
  std::unordered_map<std::string_view, double> leads_;
};

}  // namespace

std::int64_t whole_toward_zero(double value) {
  if (!std::isfinite(value)) return 0;
  // Slightly below the largest 64-bit integer, about 9.223e18, so the clamped value fits on both
  // sides.
  constexpr double limit = 9.2e18;
  return static_cast<std::int64_t>(std::clamp(value, -limit, limit));
}

// std::round sends halves away from zero, so 2.5 gives 3 and -2.5 gives -3; the cast then has no
// fraction to drop.
std::int64_t round_half_away(double value) { return whole_toward_zero(std::round(value)); }

// Compares names because a risk stores its rule as text, not as a RiskCode.
bool has_risk(const ActivityRiskAssessment& assessment, RiskCode code) {
  const std::string_view name = rule_name(code);
  return std::any_of(assessment.risks.begin(), assessment.risks.end(),
                     [&](const ActivityRisk& risk) { return risk.risk_id == name; });
}

// The greatest score, the later risk on a tie.
const ActivityRisk* highest_risk(const std::vector<ActivityRisk>& risks) {
  // Stays null for an empty list. Otherwise the result points into the caller's vector and is
  // valid until that vector changes.
  const ActivityRisk* highest = nullptr;
  for (const auto& risk : risks) {
    if (!highest || risk.risk_score >= highest->risk_score) highest = &risk;
  }
  return highest;
}

// Reduces the optional contexts to three flags, so the rule code need not repeat the two-period
// condition for trends.
RiskAvailability risk_availability(const RiskInferenceInput& input) {
  return {input.cpm.has_value(), input.baseline.has_value(),
          input.trend.has_value() && input.trend->period_count >= 2};
}

// Maps node ids to pointers into the given vector, which must not be resized or destroyed while
// the index is in use. If an id occurs twice, the last node wins.
WbsIndex build_wbs_index(const std::vector<RiskWbsNodeInput>& nodes) {
  WbsIndex index;
  index.reserve(nodes.size());
  for (const auto& node : nodes) index[node.wbs_node_id] = &node;
  return index;
}

// Exact, case-sensitive match against four codes; an absent or different constraint is not hard.
bool is_hard_constraint(const std::optional<std::string>& constraint_type) {
  if (!constraint_type) return false;
  const std::string& c = *constraint_type;
  return c == "CS_MANDSTART" || c == "CS_MANDFIN" || c == "CS_MSO" || c == "CS_MEO";
}

// Base scores by rule name for six of the rules; the other rules pass their base as a number where
// they are raised. An unlisted name gives 0.0, so a misspelt one would yield a risk with no score
// instead of an error.
double risk_base_score(std::string_view code) {
  if (code == "FINISH_VARIANCE") return 60.0;
  if (code == "FINISH_SLIPPAGE") return 70.0;
  if (code == "BECAME_CRITICAL") return 75.0;
  if (code == "OUT_OF_SEQUENCE") return 50.0;
  if (code == "HARD_CONSTRAINT") return 30.0;
  if (code == "DURATION_GROWTH") return 35.0;
  return 0.0;
}

// Builds a risk from a score that is already final; no weight is applied here. An unknown code
// still gives a usable record, with category "schedule", source "cpm" and general texts.
ActivityRisk build_activity_risk(std::string_view code, double score,
                                 const RiskActivityInput& activity,
                                 std::optional<double> trigger_value,
                                 std::optional<double> threshold_value, double hours_per_day) {
  const RuleInfo* rule = find_rule(code);
  ActivityRisk risk;
  risk.risk_id = std::string(code);
  risk.risk_category = rule ? rule->category : "schedule";
  risk.data_source = rule ? rule->data_source : "cpm";
  risk.risk_score = score;
  risk.severity = severity_of(score);
  RiskTexts texts = rule ? risk_texts(rule->code, activity, trigger_value, hours_per_day)
                         : unknown_rule_texts(activity);
  risk.description = std::move(texts.description);
  risk.recommended_action = std::move(texts.recommended_action);
  risk.trigger_value = trigger_value;
  risk.threshold_value = threshold_value;
  return risk;
}

// Keeps the input order and skips completed activities, so the result can be shorter than the
// input and positions in the two lists need not match.
std::vector<ActivityRiskAssessment> assess_incomplete_activities(const RiskInferenceInput& input,
                                                                 const RiskAvailability& available,
                                                                 const WbsIndex& wbs_index) {
  const ActivityAssessor assessor(input, available, wbs_index);
  std::vector<ActivityRiskAssessment> assessments;
  // Counts first so that the vector is allocated once; the test must agree with the one in the
  // loop below.
  assessments.reserve(static_cast<std::size_t>(
      std::count_if(input.activities.begin(), input.activities.end(),
                    [](const RiskActivityInput& a) { return a.status_code != status_complete; })));
  for (const auto& activity : input.activities) {
    if (activity.status_code == status_complete) continue;
    assessments.push_back(assessor.assess(activity));
  }
  return assessments;
}

}  // namespace quorvelin::engines
