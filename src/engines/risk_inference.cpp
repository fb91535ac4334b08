#include "engines/risk_inference.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <numeric>
#include <unordered_map>

#include <fmt/format.h>

#include "engines/object_text.hpp"
#include "engines/schedule_codes.hpp"

namespace quorvelin::engines {
namespace {

constexpr double kFactorCap = 3.0;
constexpr std::size_t kTopRiskCount = 10;

// The rules, in the order they run for one activity.
enum class RiskCode {
  NegativeFloat,
  CriticalPath,
  NearCritical,
  HighFloat,
  FinishVariance,
  StartVariance,
  DurationGrowth,
  FloatDeterioration,
  FinishSlippage,
  BecameCritical,
  BecameNearCritical,
  OpenStart,
  OpenFinish,
  OutOfSequence,
  CriticalFanOut,
  NegativeLag,
  LongDuration,
  HardConstraint,
};

struct RuleInfo {
  RiskCode code;
  std::string_view name;
  std::string_view category;
  std::string_view data_source;
};

constexpr std::array<RuleInfo, 18> kRules{{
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

const RuleInfo* find_rule(std::string_view name) {
  for (const auto& rule : kRules) {
    if (rule.name == name) return &rule;
  }
  return nullptr;
}

std::string_view rule_name(RiskCode code) { return kRules[static_cast<std::size_t>(code)].name; }

// A whole number from a real; values that are not finite give 0 and huge ones saturate, so a
// corrupt figure can never make the conversion undefined.
std::int64_t to_whole(double value) {
  if (!std::isfinite(value)) return 0;
  constexpr double kLimit = 9.2e18;
  return static_cast<std::int64_t>(std::clamp(value, -kLimit, kLimit));
}

std::int64_t round_half_away(double value) { return to_whole(std::round(value)); }

std::int64_t working_days(std::optional<double> hours, double hours_per_day) {
  if (!hours || !(hours_per_day > 0.0)) return 0;
  return round_half_away(*hours / hours_per_day);
}

std::int64_t whole_days(std::optional<double> trigger) { return to_whole(trigger.value_or(0.0)); }

// Shortest digits that read back to the same value, never an exponent: 8 or 4.5.
std::string hours_text(double hours) {
  char buffer[400];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, hours, std::chars_format::fixed);
  return std::string(buffer, result.ptr);
}

std::int64_t growth_percent(std::optional<double> growth, std::optional<double> original) {
  const double base = original.value_or(1.0);
  if (!(base > 0.0)) return 0;
  return round_half_away(growth.value_or(0.0) / base * 100.0);
}

struct RiskTexts {
  std::string description;
  std::string recommended_action;
};

RiskTexts texts_for(RiskCode code, const RiskActivityInput& a, std::optional<double> trigger,
                    double hours_per_day) {
  const std::string& tc = a.task_code;
  switch (code) {
    case RiskCode::NegativeFloat:
      return {fmt::format("Activity {} has negative float of {} working days{}.", tc,
                          working_days(a.total_float_hours, hours_per_day),
                          a.is_critical ? " and is on the critical path" : ""),
              fmt::format("Investigate critical path delay on {}. Review predecessor logic and "
                          "resource availability.",
                          tc)};
    case RiskCode::CriticalPath:
      return {fmt::format("Activity {} is on the critical path with zero float.", tc),
              fmt::format("Monitor {} closely. Any slippage on this activity will delay project "
                          "completion.",
                          tc)};
    case RiskCode::NearCritical:
      return {fmt::format("Activity {} has {} working days of float and is near-critical.", tc,
                          working_days(a.total_float_hours, hours_per_day)),
              fmt::format("{} is close to becoming critical. Review float consumption and consider "
                          "mitigation.",
                          tc)};
    case RiskCode::HighFloat: {
      const std::int64_t days = working_days(a.total_float_hours, hours_per_day);
      return {fmt::format("Activity {} has {} working days of float.", tc, days),
              fmt::format("{} has {} working days of float. Verify that the activity is correctly "
                          "linked in the schedule logic.",
                          tc, days)};
    }
    case RiskCode::FinishVariance:
      return {fmt::format("Activity {} finish has slipped {} days from baseline.", tc,
                          whole_days(trigger)),
              fmt::format("{} has slipped {} days from baseline. Investigate cause and assess "
                          "recovery options.",
                          tc, whole_days(trigger))};
    case RiskCode::StartVariance:
      return {fmt::format("Activity {} start has slipped {} days from baseline.", tc,
                          whole_days(trigger)),
              fmt::format("{} start slipped {} days from baseline. Investigate cause and assess "
                          "recovery options.",
                          tc, whole_days(trigger))};
    case RiskCode::DurationGrowth: {
      const std::string hours = hours_text(trigger.value_or(0.0));
      const std::int64_t percent = growth_percent(trigger, a.original_duration_hours);
      return {fmt::format("Activity {} duration increased by {} hours ({}%) from baseline.", tc,
                          hours, percent),
              fmt::format("{} duration increased by {} hours ({}%) from baseline. Investigate "
                          "whether scope or productivity has changed.",
                          tc, hours, percent)};
    }
    case RiskCode::FloatDeterioration: {
      const std::int64_t days = working_days(std::abs(trigger.value_or(0.0)), hours_per_day);
      return {fmt::format("Activity {} lost {} working days of float since last period.", tc, days),
              fmt::format("{} lost {} working days of float since last period. Assess whether this "
                          "trend will bring the activity onto the critical path.",
                          tc, days)};
    }
    case RiskCode::FinishSlippage:
      return {fmt::format("Activity {} finish date moved {} days later since last period.", tc,
                          whole_days(trigger)),
              fmt::format("{} finish date moved {} days later since last period. Determine whether "
                          "slippage will continue.",
                          tc, whole_days(trigger))};
    case RiskCode::BecameCritical:
      return {fmt::format("Activity {} was not critical last period but is now on the critical "
                          "path.",
                          tc),
              fmt::format("{} was not critical last period but is now. Understand what changed and "
                          "whether the critical path has shifted.",
                          tc)};
    case RiskCode::BecameNearCritical:
      return {fmt::format("Activity {} was not near-critical last period but is now near-critical.",
                          tc),
              fmt::format("{} was not near-critical last period but is now. Float is reducing. "
                          "Monitor closely.",
                          tc)};
    case RiskCode::OpenStart:
      return {fmt::format("Activity {} has no predecessors.", tc),
              fmt::format("{} has no predecessors. It may be starting at the wrong time. Add logic "
                          "ties or confirm the start date.",
                          tc)};
    case RiskCode::OpenFinish:
      return {fmt::format("Activity {} has no successors.", tc),
              fmt::format("{} has no successors. It does not drive the schedule completion. Add "
                          "logic ties or confirm this is intentional.",
                          tc)};
    case RiskCode::OutOfSequence:
      return {fmt::format("Activity {} has started out of sequence.", tc),
              fmt::format("{} has started out of sequence. Verify that predecessor constraints are "
                          "still valid or update the logic.",
                          tc)};
    case RiskCode::CriticalFanOut:
      return {fmt::format("Activity {} is on the critical path with {} successors.", tc,
                          a.successor_count),
              fmt::format("{} has {} successors on the critical path. A delay here affects {} "
                          "downstream activities.",
                          tc, a.successor_count, a.successor_count)};
    case RiskCode::NegativeLag: {
      const std::string hours = hours_text(std::abs(trigger.value_or(0.0)));
      return {fmt::format("A relationship to activity {} contains a lead of {} hours.", tc, hours),
              fmt::format("Relationship to {} contains a lead of {} hours. Leads mask dependency "
                          "risk. Consider replacing with an FS link to a new activity.",
                          tc, hours)};
    }
    case RiskCode::LongDuration: {
      const std::int64_t days = working_days(a.remaining_duration_hours, hours_per_day);
      return {fmt::format("Activity {} has remaining duration of {} working days.", tc, days),
              fmt::format("{} has remaining duration of {} working days. Consider breaking into "
                          "smaller activities for better progress visibility.",
                          tc, days)};
    }
    case RiskCode::HardConstraint: {
      const std::string& constraint = a.constraint_type ? *a.constraint_type : "unknown";
      return {fmt::format("Activity {} has a hard constraint ({}).", tc, constraint),
              fmt::format("{} has a hard constraint ({}). Hard constraints override schedule logic "
                          "and may hide real delays.",
                          tc, constraint)};
    }
  }
  return {};
}

std::string_view severity_of(double score) {
  if (score >= 200.0) return "critical";
  if (score >= 100.0) return "high";
  if (score >= 50.0) return "medium";
  return "low";
}

double scaled_factor(double measure) { return std::min(1.0 + measure, kFactorCap); }

bool has_risk(const ActivityRiskAssessment& assessment, RiskCode code) {
  const std::string_view name = rule_name(code);
  return std::any_of(assessment.risks.begin(), assessment.risks.end(),
                     [&](const ActivityRisk& risk) { return risk.risk_id == name; });
}

// The greatest score, the later risk on a tie.
const ActivityRisk* highest_risk(const std::vector<ActivityRisk>& risks) {
  const ActivityRisk* highest = nullptr;
  for (const auto& risk : risks) {
    if (!highest || risk.risk_score >= highest->risk_score) highest = &risk;
  }
  return highest;
}

struct Availability {
  bool cpm = false;
  bool baseline = false;
  bool trend = false;
};

Availability availability_of(const RiskInferenceInput& input) {
  return {input.cpm.has_value(), input.baseline.has_value(),
          input.trend.has_value() && input.trend->period_count >= 2};
}

std::vector<RiskWarning> availability_warnings(const Availability& available) {
  std::vector<RiskWarning> warnings;
  if (!available.cpm) {
    warnings.push_back({"RISK_NO_CPM",
                        "CPM engine output not available. Float-based and logic-based risk "
                        "analysis is not possible. Only baseline variance and trend analysis are "
                        "included."});
  }
  if (!available.baseline) {
    warnings.push_back({"RISK_NO_BASELINE",
                        "Baseline comparison not available. Variance-based risks and BEI are "
                        "omitted."});
  }
  if (!available.trend) {
    warnings.push_back({"RISK_NO_TRENDING",
                        "Trending data not available or insufficient periods. Trend-based risks "
                        "and risk movement are omitted."});
  }
  return warnings;
}

using WbsIndex = std::unordered_map<std::string_view, const RiskWbsNodeInput*>;

WbsIndex build_wbs_index(const std::vector<RiskWbsNodeInput>& nodes) {
  WbsIndex index;
  index.reserve(nodes.size());
  for (const auto& node : nodes) index[node.wbs_node_id] = &node;
  return index;
}

// Successor id to the lowest lead into it; an entry starts at 0 and takes any lower lag.
std::unordered_map<std::string_view, double> build_lead_index(const RiskInferenceInput& input) {
  std::unordered_map<std::string_view, double> leads;
  for (const auto& relationship : input.relationships) {
    if (!(relationship.lag_hours < input.thresholds.lead_threshold_hours)) continue;
    auto [it, inserted] = leads.try_emplace(relationship.successor_activity_id, 0.0);
    if (relationship.lag_hours < it->second) it->second = relationship.lag_hours;
  }
  return leads;
}

class ActivityAssessor {
 public:
  ActivityAssessor(const RiskInferenceInput& input, const Availability& available,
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
    if (auto it = wbs_index_.find(activity.wbs_node_id); it != wbs_index_.end()) {
      assessment.wbs_code = it->second->wbs_code;
    }
    assessment.risks = risks_of(activity);
    for (const auto& risk : assessment.risks) assessment.activity_risk_score += risk.risk_score;
    assessment.risk_count = static_cast<std::uint32_t>(assessment.risks.size());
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
  struct Scoring {
    const RiskActivityInput& activity;
    double weight;
    double multiplier;
    std::vector<ActivityRisk>& risks;
  };

  double weight_of(const RiskActivityInput& a) const {
    if (a.is_critical) return thresholds_.critical_weight;
    if (a.is_near_critical) return thresholds_.near_critical_weight;
    return 1.0;
  }

  double multiplier_of(const RiskActivityInput& a) const {
    const bool losing_float = a.float_movement_hours && *a.float_movement_hours < 0.0;
    const bool slipping = a.finish_movement_days && *a.finish_movement_days > 0;
    return available_.trend && (losing_float || slipping) ? thresholds_.trend_multiplier : 1.0;
  }

  void raise(Scoring& s, RiskCode code, double base, std::optional<double> trigger = std::nullopt,
             std::optional<double> threshold = std::nullopt) const {
    s.risks.push_back(build_activity_risk(rule_name(code), base * s.weight * s.multiplier,
                                          s.activity, trigger, threshold,
                                          thresholds_.hours_per_day));
  }

  std::vector<ActivityRisk> risks_of(const RiskActivityInput& a) const {
    std::vector<ActivityRisk> risks;
    Scoring s{a, weight_of(a), multiplier_of(a), risks};
    if (available_.cpm) float_rules(s);
    if (available_.baseline) baseline_rules(s);
    if (available_.trend) trend_rules(s);
    if (available_.cpm) logic_rules(s);
    plain_rules(s);
    return risks;
  }

  void float_rules(Scoring& s) const {
    const auto& a = s.activity;
    const double near = thresholds_.near_critical_threshold_hours;
    if (a.total_float_hours) {
      const double tf = *a.total_float_hours;
      if (tf < 0.0) {
        raise(s, RiskCode::NegativeFloat, 100.0 * scaled_factor(std::abs(tf) / near), tf, 0.0);
      } else if (tf == 0.0) {
        if (a.is_critical) raise(s, RiskCode::CriticalPath, 80.0, tf, 0.0);
      } else if (tf <= near && a.is_near_critical) {
        raise(s, RiskCode::NearCritical, 40.0 * scaled_factor((near - tf) / near), tf, near);
      }
      if (tf > thresholds_.high_float_threshold_hours) {
        raise(s, RiskCode::HighFloat, 15.0, tf, thresholds_.high_float_threshold_hours);
      }
    }
  }

  void baseline_rules(Scoring& s) const {
    const auto& a = s.activity;
    const std::int64_t finish_limit = thresholds_.finish_variance_threshold_days;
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
    if (a.duration_growth_hours && *a.duration_growth_hours > 0.0 && a.original_duration_hours &&
        *a.original_duration_hours > 0.0 &&
        *a.duration_growth_hours / *a.original_duration_hours > 0.2) {
      raise(s, RiskCode::DurationGrowth, risk_base_score("DURATION_GROWTH"),
            *a.duration_growth_hours, *a.original_duration_hours * 0.2);
    }
  }

  void trend_rules(Scoring& s) const {
    const auto& a = s.activity;
    const double float_limit = thresholds_.float_deterioration_threshold_hours;
    if (a.float_movement_hours && *a.float_movement_hours < float_limit) {
      raise(s, RiskCode::FloatDeterioration,
            60.0 * scaled_factor(std::abs(*a.float_movement_hours / float_limit)),
            *a.float_movement_hours, float_limit);
    }
    const std::int64_t slip_limit = thresholds_.finish_slippage_threshold_days;
    if (a.finish_movement_days && *a.finish_movement_days > slip_limit) {
      const double days = static_cast<double>(*a.finish_movement_days);
      raise(s, RiskCode::FinishSlippage,
            risk_base_score("FINISH_SLIPPAGE") *
                scaled_factor(std::abs(days) / static_cast<double>(slip_limit)),
            days, static_cast<double>(slip_limit));
    }
    if (a.is_critical && a.previous_total_float_hours && *a.previous_total_float_hours > 0.0) {
      raise(s, RiskCode::BecameCritical, risk_base_score("BECAME_CRITICAL"));
    }
    if (a.is_near_critical && a.previous_total_float_hours &&
        *a.previous_total_float_hours > thresholds_.near_critical_threshold_hours) {
      raise(s, RiskCode::BecameNearCritical, 45.0);
    }
  }

  void logic_rules(Scoring& s) const {
    const auto& a = s.activity;
    if (a.predecessor_count == 0 && a.task_type != task_type_start_milestone) raise(s, RiskCode::OpenStart, 20.0);
    if (a.successor_count == 0 && a.task_type != task_type_finish_milestone) raise(s, RiskCode::OpenFinish, 15.0);
    if (a.is_out_of_sequence) raise(s, RiskCode::OutOfSequence, risk_base_score("OUT_OF_SEQUENCE"));
    if (a.is_critical && a.successor_count > thresholds_.fan_out_threshold) {
      raise(s, RiskCode::CriticalFanOut, 55.0, static_cast<double>(a.successor_count),
            static_cast<double>(thresholds_.fan_out_threshold));
    }
  }

  // The rules that need no other engine's result.
  void plain_rules(Scoring& s) const {
    const auto& a = s.activity;
    if (auto lead = leads_.find(a.activity_id); lead != leads_.end()) {
      raise(s, RiskCode::NegativeLag, 25.0, lead->second, thresholds_.lead_threshold_hours);
    }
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
  Availability available_;
  const WbsIndex& wbs_index_;
  std::unordered_map<std::string_view, double> leads_;
};

void count_category(RiskCountByCategory& counts, std::string_view category) {
  if (category == "schedule") {
    ++counts.schedule;
  } else if (category == "resource") {
    ++counts.resource;
  } else if (category == "logic") {
    ++counts.logic;
  } else if (category == "scope") {
    ++counts.scope;
  }
}

// Unlike a risk's severity text, a score of 0 or less counts in no severity.
void count_severity(RiskCountBySeverity& counts, double score) {
  if (score >= 200.0) {
    ++counts.critical;
  } else if (score >= 100.0) {
    ++counts.high;
  } else if (score >= 50.0) {
    ++counts.medium;
  } else if (score > 0.0) {
    ++counts.low;
  }
}

void count_risks(const ActivityRiskAssessment& assessment, RiskCountByCategory& categories,
                 RiskCountBySeverity& severities) {
  for (const auto& risk : assessment.risks) {
    count_category(categories, risk.risk_category);
    count_severity(severities, risk.risk_score);
  }
}

using ActivityIndex = std::unordered_map<std::string_view, const RiskActivityInput*>;

// First input activity under each id.
ActivityIndex build_activity_index(const std::vector<RiskActivityInput>& activities) {
  ActivityIndex index;
  index.reserve(activities.size());
  for (const auto& activity : activities) index.try_emplace(activity.activity_id, &activity);
  return index;
}

const RiskActivityInput* find_activity(const ActivityIndex& index, std::string_view id) {
  const auto it = index.find(id);
  return it == index.end() ? nullptr : it->second;
}

std::vector<TopRisk> rank_top_risks(const std::vector<ActivityRiskAssessment>& assessments,
                                    const ActivityIndex& activities, const WbsIndex& wbs_index) {
  struct Candidate {
    const ActivityRiskAssessment* assessment;
    double float_key;
    double remaining_key;
  };
  std::vector<Candidate> candidates;
  for (const auto& assessment : assessments) {
    if (assessment.risks.empty()) continue;
    const RiskActivityInput* activity = find_activity(activities, assessment.activity_id);
    candidates.push_back({&assessment,
                          assessment.total_float_hours.value_or(std::numeric_limits<double>::max()),
                          activity ? activity->remaining_duration_hours.value_or(0.0) : 0.0});
  }
  // Each key falls through to the next when neither value is greater (equal, or a NaN).
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) {
                     const double score_a = a.assessment->activity_risk_score;
                     const double score_b = b.assessment->activity_risk_score;
                     if (score_a > score_b) return true;
                     if (score_b > score_a) return false;
                     if (a.float_key < b.float_key) return true;
                     if (b.float_key < a.float_key) return false;
                     if (a.remaining_key > b.remaining_key) return true;
                     if (b.remaining_key > a.remaining_key) return false;
                     return a.assessment->task_code < b.assessment->task_code;
                   });

  std::vector<TopRisk> top;
  const std::size_t count = std::min(kTopRiskCount, candidates.size());
  for (std::size_t i = 0; i < count; ++i) {
    const ActivityRiskAssessment& a = *candidates[i].assessment;
    const ActivityRisk& highest = *highest_risk(a.risks);
    TopRisk risk;
    risk.rank = static_cast<std::uint32_t>(i + 1);
    risk.activity_id = a.activity_id;
    risk.p6_task_id = a.p6_task_id;
    risk.task_code = a.task_code;
    risk.task_name = a.task_name;
    risk.risk_id = highest.risk_id;
    risk.risk_category = highest.risk_category;
    risk.risk_score = highest.risk_score;
    risk.activity_risk_score = a.activity_risk_score;
    risk.description = highest.description;
    risk.total_float_hours = a.total_float_hours;
    risk.finish_variance_days = a.finish_variance_days;
    risk.float_movement_hours = a.float_movement_hours;
    risk.is_critical = a.is_critical;
    risk.is_near_critical = a.is_near_critical;
    if (auto it = wbs_index.find(a.wbs_node_id); it != wbs_index.end()) {
      risk.wbs_code = it->second->wbs_code;
      risk.wbs_name = it->second->wbs_name;
    }
    top.push_back(std::move(risk));
  }
  return top;
}

// The driving activity comes from the critical and near-critical ones when any has a risk.
const ActivityRiskAssessment* driving_assessment(
    const std::vector<ActivityRiskAssessment>& assessments) {
  const ActivityRiskAssessment* best_critical = nullptr;
  const ActivityRiskAssessment* best_any = nullptr;
  for (const auto& a : assessments) {
    if (a.risks.empty()) continue;
    if (!best_any || a.activity_risk_score > best_any->activity_risk_score) best_any = &a;
    if ((a.is_critical || a.is_near_critical) &&
        (!best_critical || a.activity_risk_score > best_critical->activity_risk_score)) {
      best_critical = &a;
    }
  }
  return best_critical ? best_critical : best_any;
}

std::optional<DrivingRisk> find_driving_risk(const std::vector<ActivityRiskAssessment>& assessments,
                                             const ActivityIndex& activities,
                                             double hours_per_day) {
  const ActivityRiskAssessment* a = driving_assessment(assessments);
  if (!a) return std::nullopt;
  const ActivityRisk& highest = *highest_risk(a->risks);
  DrivingRisk driving;
  driving.activity_id = a->activity_id;
  driving.p6_task_id = a->p6_task_id;
  driving.task_code = a->task_code;
  driving.task_name = a->task_name;
  driving.risk_id = highest.risk_id;
  driving.risk_category = highest.risk_category;
  driving.risk_score = highest.risk_score;
  driving.description = highest.description;
  driving.recommended_action = highest.recommended_action;
  const RiskActivityInput* activity = find_activity(activities, a->activity_id);
  if (activity && activity->total_float_hours && *activity->total_float_hours < 0.0 &&
      hours_per_day > 0.0) {
    driving.impact_on_completion_days =
        round_half_away(*activity->total_float_hours / hours_per_day);
  }
  return driving;
}

CompletionRiskLevel completion_level(const RiskInferenceInput& input, const Availability& available,
                                     const std::vector<ActivityRiskAssessment>& assessments,
                                     std::size_t incomplete) {
  bool critical_negative_float = false;
  bool any_negative_float = false;
  std::size_t near_critical = 0;
  for (const auto& a : assessments) {
    if (a.is_near_critical) ++near_critical;
    if (has_risk(a, RiskCode::NegativeFloat)) {
      any_negative_float = true;
      if (a.is_critical) critical_negative_float = true;
    }
  }
  if (critical_negative_float) return CompletionRiskLevel::Critical;
  if (available.baseline && input.baseline->completion_variance_days > 0) {
    return available.trend && input.trend->completion_direction == "Worsening"
               ? CompletionRiskLevel::Critical
               : CompletionRiskLevel::High;
  }
  const double near_share =
      static_cast<double>(near_critical) / static_cast<double>(incomplete) * 100.0;
  if (available.trend && input.trend->near_critical_direction == "Worsening" && near_share > 20.0) {
    return CompletionRiskLevel::High;
  }
  if (near_share > 10.0) return CompletionRiskLevel::Medium;
  if (any_negative_float) return CompletionRiskLevel::Medium;
  return CompletionRiskLevel::Low;
}

WbsRiskSummary empty_wbs_summary(const RiskWbsNodeInput& node) {
  WbsRiskSummary summary;
  summary.wbs_node_id = node.wbs_node_id;
  summary.wbs_code = node.wbs_code;
  summary.wbs_name = node.wbs_name;
  summary.wbs_level = node.wbs_level;
  return summary;
}

void add_category_counts(RiskCountByCategory& into, const RiskCountByCategory& from) {
  into.schedule += from.schedule;
  into.resource += from.resource;
  into.logic += from.logic;
  into.scope += from.scope;
}

void add_severity_counts(RiskCountBySeverity& into, const RiskCountBySeverity& from) {
  into.critical += from.critical;
  into.high += from.high;
  into.medium += from.medium;
  into.low += from.low;
}

void add_subtree(WbsRiskSummary& parent, const WbsRiskSummary& child) {
  parent.aggregate_risk_score += child.aggregate_risk_score;
  add_category_counts(parent.risk_count_by_category, child.risk_count_by_category);
  add_severity_counts(parent.risk_count_by_severity, child.risk_count_by_severity);
  parent.total_activities += child.total_activities;
  parent.at_risk_activities += child.at_risk_activities;
  parent.critical_path_activities_in_node += child.critical_path_activities_in_node;
  parent.near_critical_activities_in_node += child.near_critical_activities_in_node;
  parent.negative_float_activities_in_node += child.negative_float_activities_in_node;
  if (child.highest_risk_score > parent.highest_risk_score) {
    parent.highest_risk_score = child.highest_risk_score;
    parent.highest_risk_activity_id = child.highest_risk_activity_id;
  }
}

void add_direct(WbsRiskSummary& summary, const ActivityRiskAssessment& a) {
  ++summary.total_activities;
  if (!a.risks.empty()) ++summary.at_risk_activities;
  count_risks(a, summary.risk_count_by_category, summary.risk_count_by_severity);
  summary.aggregate_risk_score += a.activity_risk_score;
  if (a.activity_risk_score > 0.0 && a.activity_risk_score > summary.highest_risk_score) {
    summary.highest_risk_score = a.activity_risk_score;
    summary.highest_risk_activity_id = a.activity_id;
  }
  if (a.is_critical) ++summary.critical_path_activities_in_node;
  if (a.is_near_critical) ++summary.near_critical_activities_in_node;
  if (has_risk(a, RiskCode::NegativeFloat)) ++summary.negative_float_activities_in_node;
}

std::vector<WbsRiskSummary> summarize_wbs(const std::vector<RiskWbsNodeInput>& nodes,
                                          const std::vector<ActivityRiskAssessment>& assessments) {
  // One summary per node id; a later node under the same id takes the earlier one's place.
  std::vector<WbsRiskSummary> summaries;
  std::vector<const RiskWbsNodeInput*> summary_nodes;
  std::unordered_map<std::string_view, std::size_t> by_id;
  by_id.reserve(nodes.size());
  for (const auto& node : nodes) {
    auto [it, inserted] = by_id.try_emplace(node.wbs_node_id, summaries.size());
    if (inserted) {
      summaries.push_back(empty_wbs_summary(node));
      summary_nodes.push_back(&node);
    } else {
      summaries[it->second] = empty_wbs_summary(node);
      summary_nodes[it->second] = &node;
    }
  }
  for (const auto& a : assessments) {
    if (auto it = by_id.find(a.wbs_node_id); it != by_id.end())
      add_direct(summaries[it->second], a);
  }

  // Deepest nodes first, so each child hands its whole subtree to its parent.
  std::vector<std::size_t> order(summaries.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return summary_nodes[a]->wbs_level > summary_nodes[b]->wbs_level;
  });
  for (std::size_t index : order) {
    const RiskWbsNodeInput& node = *summary_nodes[index];
    // A node named as its own parent would count its figures twice.
    if (!node.parent_id || *node.parent_id == node.wbs_node_id) continue;
    if (auto parent = by_id.find(*node.parent_id); parent != by_id.end()) {
      add_subtree(summaries[parent->second], summaries[index]);
    }
  }
  return summaries;
}

std::vector<RiskWarning> self_check(const RiskInferenceResult& result) {
  std::vector<RiskWarning> warnings;
  const auto fail = [&](std::string message) {
    warnings.push_back({"RISK_SELF_CHECK_FAIL", std::move(message)});
  };
  const auto& assessments = result.activity_assessments;
  const auto& summary = result.project_summary;

  const auto at_risk =
      std::count_if(assessments.begin(), assessments.end(),
                    [](const ActivityRiskAssessment& a) { return !a.risks.empty(); });
  if (static_cast<std::size_t>(at_risk) != summary.at_risk_activities) {
    fail("at_risk_activities does not match count of assessed activities with risks.");
  }
  double fresh_sum = 0.0;
  for (const auto& a : assessments) fresh_sum += a.activity_risk_score;
  if (std::abs(summary.aggregate_risk_score - fresh_sum) > 0.01) {
    fail(
        fmt::format("aggregate_risk_score ({:.2f}) does not match sum of activity scores ({:.2f}).",
                    summary.aggregate_risk_score, fresh_sum));
  }
  for (std::size_t i = 1; i < result.top_risks.size(); ++i) {
    const TopRisk& earlier = result.top_risks[i - 1];
    const TopRisk& later = result.top_risks[i];
    if (later.activity_risk_score - earlier.activity_risk_score > 0.01) {
      fail(fmt::format(
          "top_risks ranking is not in descending order at rank {} ({}) vs rank {} ({}).",
          earlier.rank, earlier.task_code, later.rank, later.task_code));
      break;
    }
  }
  for (const auto& a : assessments) {
    if (a.risk_count != a.risks.size()) {
      fail(fmt::format("Activity {} has risk_count {} but {} identified risks.", a.task_code,
                       a.risk_count, a.risks.size()));
      break;
    }
  }
  const auto& dcma = result.dcma_indicators;
  if (std::uint64_t{dcma.passing_checks} + dcma.failing_checks + dcma.indeterminate_checks != 12) {
    fail("DCMA total_checks does not equal sum of passing, failing, and indeterminate.");
  }
  for (const auto& wbs : result.wbs_summaries) {
    if (wbs.at_risk_activities > wbs.total_activities) {
      fail(fmt::format("WBS node {} has at_risk_activities ({}) > total_activities ({}).",
                       wbs.wbs_code, wbs.at_risk_activities, wbs.total_activities));
    }
  }
  return warnings;
}

RiskInferenceResult empty_result(const RiskInferenceInput& input,
                                 std::vector<RiskWarning> warnings) {
  RiskInferenceResult result;
  result.project_summary.total_activities = static_cast<std::uint32_t>(input.activities.size());
  result.project_summary.dcma_risk_indicators = result.dcma_indicators;
  result.dcma_panel_summary = summarize_schedule_quality(result.dcma_indicators);
  result.warnings = std::move(warnings);
  return result;
}

// JSON text of the records.

void append_risk(std::string& out, const ActivityRisk& r) {
  ObjectText o(out);
  o.text("data_source", r.data_source);
  o.text("description", r.description);
  o.text("recommended_action", r.recommended_action);
  o.text("risk_category", r.risk_category);
  o.text("risk_id", r.risk_id);
  o.number("risk_score", r.risk_score);
  o.text("severity", r.severity);
  o.optional_number("threshold_value", r.threshold_value);
  o.optional_number("trigger_value", r.trigger_value);
}

void append_assessment(std::string& out, const ActivityRiskAssessment& a) {
  ObjectText o(out);
  o.text("activity_id", a.activity_id);
  o.number("activity_risk_score", a.activity_risk_score);
  o.optional_integer("finish_variance_days", a.finish_variance_days);
  o.optional_number("float_movement_hours", a.float_movement_hours);
  o.optional_text("highest_risk_id", a.highest_risk_id);
  o.number("highest_risk_score", a.highest_risk_score);
  o.boolean("is_critical", a.is_critical);
  o.boolean("is_near_critical", a.is_near_critical);
  o.text("p6_task_id", a.p6_task_id);
  o.integer("risk_count", a.risk_count);
  serialize_risks(o.key("risks"), a.risks);
  o.text("task_code", a.task_code);
  o.text("task_name", a.task_name);
  o.optional_number("total_float_hours", a.total_float_hours);
  o.text("wbs_code", a.wbs_code);
  o.text("wbs_node_id", a.wbs_node_id);
}

void append_project_summary(std::string& out, const ProjectRiskSummary& s) {
  ObjectText o(out);
  o.number("aggregate_risk_score", s.aggregate_risk_score);
  o.integer("at_risk_activities", s.at_risk_activities);
  serialize_completion_risk_level(o.key("completion_risk_level"), s.completion_risk_level);
  o.value("dcma_risk_indicators", serialize_dcma_indicators(s.dcma_risk_indicators));
  serialize_driving_risk(o.key("driving_risk"), s.driving_risk);
  serialize_risk_count_by_category(o.key("risk_count_by_category"), s.risk_count_by_category);
  serialize_risk_count_by_severity(o.key("risk_count_by_severity"), s.risk_count_by_severity);
  o.number("risk_percentage", s.risk_percentage);
  o.integer("total_activities", s.total_activities);
  o.integer("total_incomplete_activities", s.total_incomplete_activities);
}

void append_top_risk(std::string& out, const TopRisk& t) {
  ObjectText o(out);
  o.text("activity_id", t.activity_id);
  o.number("activity_risk_score", t.activity_risk_score);
  o.text("description", t.description);
  o.optional_integer("finish_variance_days", t.finish_variance_days);
  o.optional_number("float_movement_hours", t.float_movement_hours);
  o.boolean("is_critical", t.is_critical);
  o.boolean("is_near_critical", t.is_near_critical);
  o.text("p6_task_id", t.p6_task_id);
  o.integer("rank", t.rank);
  o.text("risk_category", t.risk_category);
  o.text("risk_id", t.risk_id);
  o.number("risk_score", t.risk_score);
  o.text("task_code", t.task_code);
  o.text("task_name", t.task_name);
  o.optional_number("total_float_hours", t.total_float_hours);
  o.text("wbs_code", t.wbs_code);
  o.text("wbs_name", t.wbs_name);
}

void append_wbs_summary(std::string& out, const WbsRiskSummary& w) {
  ObjectText o(out);
  o.number("aggregate_risk_score", w.aggregate_risk_score);
  o.integer("at_risk_activities", w.at_risk_activities);
  o.integer("critical_path_activities_in_node", w.critical_path_activities_in_node);
  o.optional_text("highest_risk_activity_id", w.highest_risk_activity_id);
  o.number("highest_risk_score", w.highest_risk_score);
  o.integer("near_critical_activities_in_node", w.near_critical_activities_in_node);
  o.integer("negative_float_activities_in_node", w.negative_float_activities_in_node);
  serialize_risk_count_by_category(o.key("risk_count_by_category"), w.risk_count_by_category);
  serialize_risk_count_by_severity(o.key("risk_count_by_severity"), w.risk_count_by_severity);
  o.integer("total_activities", w.total_activities);
  o.text("wbs_code", w.wbs_code);
  o.integer("wbs_level", w.wbs_level);
  o.text("wbs_name", w.wbs_name);
  o.text("wbs_node_id", w.wbs_node_id);
}

void append_warning(std::string& out, const RiskWarning& w) {
  ObjectText o(out);
  o.text("code", w.code);
  o.text("message", w.message);
}

// Roughly the bytes of an assessment and of each of its risks, so the text is reserved once.
std::size_t estimated_size(const RiskInferenceResult& result) {
  std::size_t size = 4096;
  for (const auto& assessment : result.activity_assessments) {
    size += 320 + 360 * assessment.risks.size();
  }
  return size;
}

}  // namespace

bool is_hard_constraint(const std::optional<std::string>& constraint_type) {
  if (!constraint_type) return false;
  const std::string& c = *constraint_type;
  return c == "CS_MANDSTART" || c == "CS_MANDFIN" || c == "CS_MSO" || c == "CS_MEO";
}

double risk_base_score(std::string_view code) {
  if (code == "FINISH_VARIANCE") return 60.0;
  if (code == "FINISH_SLIPPAGE") return 70.0;
  if (code == "BECAME_CRITICAL") return 75.0;
  if (code == "OUT_OF_SEQUENCE") return 50.0;
  if (code == "HARD_CONSTRAINT") return 30.0;
  if (code == "DURATION_GROWTH") return 35.0;
  return 0.0;
}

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
  if (rule) {
    RiskTexts texts = texts_for(rule->code, activity, trigger_value, hours_per_day);
    risk.description = std::move(texts.description);
    risk.recommended_action = std::move(texts.recommended_action);
  } else {
    risk.description = fmt::format("Risk identified on activity {}.", activity.task_code);
    risk.recommended_action = fmt::format("Review activity {}.", activity.task_code);
  }
  risk.trigger_value = trigger_value;
  risk.threshold_value = threshold_value;
  return risk;
}

std::string_view completion_risk_level_name(CompletionRiskLevel level) {
  switch (level) {
    case CompletionRiskLevel::Low:
      return "Low";
    case CompletionRiskLevel::Medium:
      return "Medium";
    case CompletionRiskLevel::High:
      return "High";
    case CompletionRiskLevel::Critical:
      return "Critical";
  }
  return "Low";
}

RiskInferenceResult run_risk_inference(const RiskInferenceInput& input) {
  const Availability available = availability_of(input);
  std::vector<RiskWarning> warnings = availability_warnings(available);

  const std::size_t incomplete = static_cast<std::size_t>(
      std::count_if(input.activities.begin(), input.activities.end(),
                    [](const RiskActivityInput& a) { return a.status_code != status_complete; }));
  if (incomplete == 0) return empty_result(input, std::move(warnings));

  const WbsIndex wbs_index = build_wbs_index(input.wbs_nodes);
  const ActivityAssessor assessor(input, available, wbs_index);

  RiskInferenceResult result;
  auto& summary = result.project_summary;
  result.activity_assessments.reserve(incomplete);
  for (const auto& activity : input.activities) {
    if (activity.status_code == status_complete) continue;
    result.activity_assessments.push_back(assessor.assess(activity));
    const auto& assessment = result.activity_assessments.back();
    count_risks(assessment, summary.risk_count_by_category, summary.risk_count_by_severity);
    summary.aggregate_risk_score += assessment.activity_risk_score;
    if (!assessment.risks.empty()) ++summary.at_risk_activities;
  }

  const ActivityIndex activity_index = build_activity_index(input.activities);
  result.top_risks = rank_top_risks(result.activity_assessments, activity_index, wbs_index);
  summary.driving_risk = find_driving_risk(result.activity_assessments, activity_index,
                                           input.thresholds.hours_per_day);
  summary.completion_risk_level =
      completion_level(input, available, result.activity_assessments, incomplete);
  result.dcma_indicators = evaluate_schedule_quality(input);
  result.dcma_panel_summary = summarize_schedule_quality(result.dcma_indicators);
  summary.dcma_risk_indicators = result.dcma_indicators;
  result.wbs_summaries = summarize_wbs(input.wbs_nodes, result.activity_assessments);
  if (available.trend) {
    const std::string& direction = input.trend->completion_direction;
    RiskMovement movement;
    movement.direction =
        direction == "Worsening" || direction == "Improving" || direction == "Stable"
            ? direction
            : "Insufficient";
    result.risk_movement = std::move(movement);
  }

  summary.total_activities = static_cast<std::uint32_t>(input.activities.size());
  summary.total_incomplete_activities = static_cast<std::uint32_t>(incomplete);
  summary.risk_percentage =
      static_cast<double>(summary.at_risk_activities) / static_cast<double>(incomplete) * 100.0;
  const auto& severities = summary.risk_count_by_severity;
  result.panel3_counts = {
      severities.critical, severities.high, severities.medium, severities.low,
      severities.critical + severities.high + severities.medium + severities.low};

  std::vector<RiskWarning> checks = self_check(result);
  warnings.insert(warnings.end(), std::make_move_iterator(checks.begin()),
                  std::make_move_iterator(checks.end()));
  result.warnings = std::move(warnings);
  return result;
}

void serialize_risk_count_by_category(std::string& out, const RiskCountByCategory& c) {
  ObjectText o(out);
  o.integer("logic", c.logic);
  o.integer("resource", c.resource);
  o.integer("schedule", c.schedule);
  o.integer("scope", c.scope);
}

void serialize_risk_count_by_severity(std::string& out, const RiskCountBySeverity& c) {
  ObjectText o(out);
  o.integer("critical", c.critical);
  o.integer("high", c.high);
  o.integer("low", c.low);
  o.integer("medium", c.medium);
}

void serialize_completion_risk_level(std::string& out, CompletionRiskLevel level) {
  core::append_json_string(out, completion_risk_level_name(level));
}

void serialize_driving_risk(std::string& out, const std::optional<DrivingRisk>& driving) {
  if (!driving) {
    out += "null";
    return;
  }
  ObjectText o(out);
  o.text("activity_id", driving->activity_id);
  o.text("description", driving->description);
  o.optional_integer("impact_on_completion_days", driving->impact_on_completion_days);
  o.text("p6_task_id", driving->p6_task_id);
  o.text("recommended_action", driving->recommended_action);
  o.text("risk_category", driving->risk_category);
  o.text("risk_id", driving->risk_id);
  o.number("risk_score", driving->risk_score);
  o.text("task_code", driving->task_code);
  o.text("task_name", driving->task_name);
}

void serialize_risks(std::string& out, const std::vector<ActivityRisk>& risks) {
  append_array(out, risks, append_risk);
}

void serialize_risk_movement(std::string& out, const std::optional<RiskMovement>& movement) {
  if (!movement) {
    out += "null";
    return;
  }
  ObjectText o(out);
  o.integer("critical_change", movement->critical_change);
  o.text("direction", movement->direction);
  o.integer("high_change", movement->high_change);
  o.integer("low_change", movement->low_change);
  o.integer("medium_change", movement->medium_change);
  o.integer("new_risks_count", movement->new_risks_count);
  o.integer("resolved_risks_count", movement->resolved_risks_count);
  o.integer("total_change", movement->total_change);
}

void serialize_panel3_counts(std::string& out, const Panel3Counts& c) {
  ObjectText o(out);
  o.integer("critical", c.critical);
  o.integer("high", c.high);
  o.integer("low", c.low);
  o.integer("medium", c.medium);
  o.integer("total", c.total);
}

void serialize_risk_warnings(std::string& out, const std::vector<RiskWarning>& warnings) {
  append_array(out, warnings, append_warning);
}

std::string serialize_risk_inference_result(const RiskInferenceResult& result) {
  std::string out;
  out.reserve(estimated_size(result));
  {
    ObjectText o(out);
    append_array(o.key("activity_assessments"), result.activity_assessments, append_assessment);
    o.value("dcma_indicators", serialize_dcma_indicators(result.dcma_indicators));
    o.value("dcma_panel_summary", serialize_dcma_panel_summary(result.dcma_panel_summary));
    serialize_panel3_counts(o.key("panel3_counts"), result.panel3_counts);
    append_project_summary(o.key("project_summary"), result.project_summary);
    serialize_risk_movement(o.key("risk_movement"), result.risk_movement);
    append_array(o.key("top_risks"), result.top_risks, append_top_risk);
    serialize_risk_warnings(o.key("warnings"), result.warnings);
    append_array(o.key("wbs_summaries"), result.wbs_summaries, append_wbs_summary);
  }
  return out;
}

}  // namespace quorvelin::engines
