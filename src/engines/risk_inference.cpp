/*
 * Builds one risk result from the activities, the WBS nodes and whichever of the CPM, baseline and
 * trend results are available. Incomplete activities are assessed first, and the project totals,
 * top risks, driving risk, completion level and WBS roll-ups are all derived from those
 * assessments. The DCMA indicators come from the input instead. Rankings go back to the input
 * activities by id for figures they need from there. A last pass compares the finished figures
 * with each other and reports mismatches as warnings, without changing or withholding the result.
 */
#include "engines/risk_inference.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <unordered_map>

#include <fmt/format.h>

#include "engines/risk_rules.hpp"
#include "engines/schedule_codes.hpp"

namespace quorvelin::engines {
namespace {

constexpr std::size_t top_risk_count = 10;

// A missing source adds a warning and does not stop the run. The order is fixed: CPM, baseline,
// trend.
std::vector<RiskWarning> availability_warnings(const RiskAvailability& available) {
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

// A category outside these four is counted nowhere, so the category counts can add up to less than
// the number of risks.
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
  // Lower bounds are inclusive: 200 is critical, 199.9 and 100 are high, 50 is medium and 0.5 is
  // low. A NaN fails each comparison and is not counted.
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

// Counts risks, not activities: an activity with three risks adds three to the severities if their
// scores are above 0.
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
  // Holds views of the ids and pointers into the vector, so the input must outlive the index and
  // stay unchanged while it is used.
  ActivityIndex index;
  index.reserve(activities.size());
  for (const auto& activity : activities) index.try_emplace(activity.activity_id, &activity);
  return index;
}

// Null for an unknown id, which both callers handle.
const RiskActivityInput* find_activity(const ActivityIndex& index, std::string_view id) {
  const auto it = index.find(id);
  return it == index.end() ? nullptr : it->second;
}

// The activity a summary line names and the highest of its risks.
void name_risk(NamedRisk& out, const ActivityRiskAssessment& a, const ActivityRisk& highest) {
  out.activity_id = a.activity_id;
  out.p6_task_id = a.p6_task_id;
  out.task_code = a.task_code;
  out.task_name = a.task_name;
  out.risk_id = highest.risk_id;
  out.risk_category = highest.risk_category;
  out.risk_score = highest.risk_score;
}

// Ranks activities by their whole score, then names each one by its highest single risk. The order
// of keys is score descending, total float ascending, remaining duration descending, then task
// code.
std::vector<TopRisk> rank_top_risks(const std::vector<ActivityRiskAssessment>& assessments,
                                    const ActivityIndex& activities, const WbsIndex& wbs_index) {
  // The sort keys are worked out once per activity, so the comparisons need no index lookups.
  struct Candidate {
    const ActivityRiskAssessment* assessment;
    double float_key;
    double remaining_key;
  };
  std::vector<Candidate> candidates;
  for (const auto& assessment : assessments) {
    if (assessment.risks.empty()) continue;
    const RiskActivityInput* activity = find_activity(activities, assessment.activity_id);
    // An absent float sorts as the largest, behind activities whose float is known. An absent
    // remaining duration, or an activity missing from the index, counts as 0 hours and so comes
    // after longer work on a tie.
    candidates.push_back({&assessment,
                          assessment.total_float_hours.value_or(std::numeric_limits<double>::max()),
                          activity ? activity->remaining_duration_hours.value_or(0.0) : 0.0});
  }
  // Each key falls through to the next when neither value is greater (equal, or a NaN).
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) {
                     // With scores 150, 150 and 90 and floats 0, -8 and -40, the order is the
                     // second, the first, then the third: float only matters between equal scores.
                     const double score_a = a.assessment->activity_risk_score;
                     const double score_b = b.assessment->activity_risk_score;
                     if (score_a > score_b) return true;
                     if (score_b > score_a) return false;
                     if (a.float_key < b.float_key) return true;
                     if (b.float_key < a.float_key) return false;
                     if (a.remaining_key > b.remaining_key) return true;
                     if (b.remaining_key > a.remaining_key) return false;
                     // Equal task codes leave both candidates in assessment order, because the
                     // sort is stable.
                     return a.assessment->task_code < b.assessment->task_code;
                   });

  std::vector<TopRisk> top;
  const std::size_t count = std::min(top_risk_count, candidates.size());
  for (std::size_t i = 0; i < count; ++i) {
    const ActivityRiskAssessment& a = *candidates[i].assessment;
    // Dereferencing relies on the skip above: a candidate has at least one risk.
    const ActivityRisk& highest = *highest_risk(a.risks);
    TopRisk risk;
    name_risk(risk, a, highest);
    risk.rank = static_cast<std::uint32_t>(i + 1);
    // This is the activity's score that set the rank, while risk_score, filled by name_risk,
    // belongs to the single highest risk.
    risk.activity_risk_score = a.activity_risk_score;
    risk.description = highest.description;
    risk.total_float_hours = a.total_float_hours;
    risk.finish_variance_days = a.finish_variance_days;
    risk.float_movement_hours = a.float_movement_hours;
    risk.is_critical = a.is_critical;
    risk.is_near_critical = a.is_near_critical;
    // For a node id not in the index, the WBS code and name keep their defaults.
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
  // One pass tracks two leaders. A critical activity scoring 80 is chosen over an uncritical one
  // scoring 300; the overall leader is used only if no critical or near-critical activity has a
  // risk.
  const ActivityRiskAssessment* best_critical = nullptr;
  const ActivityRiskAssessment* best_any = nullptr;
  for (const auto& a : assessments) {
    if (a.risks.empty()) continue;
    // The strict comparison keeps the earlier activity on equal scores.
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
  // Without a single risk in the project there is no driving risk to name.
  if (!a) return std::nullopt;
  const ActivityRisk& highest = *highest_risk(a->risks);
  DrivingRisk driving;
  name_risk(driving, *a, highest);
  driving.description = highest.description;
  driving.recommended_action = highest.recommended_action;
  const RiskActivityInput* activity = find_activity(activities, a->activity_id);
  // The impact is set only for negative float, and the hours per day must be positive as they are
  // the divisor. The sign is kept: -16 hours at 8 hours per day gives -2 days.
  if (activity && activity->total_float_hours && *activity->total_float_hours < 0.0 &&
      hours_per_day > 0.0) {
    driving.impact_on_completion_days =
        round_half_away(*activity->total_float_hours / hours_per_day);
  }
  return driving;
}

// The rules run from worst to mildest and the first match decides, so their order matters. The
// count of incomplete activities must not be 0, as it is a divisor; run_risk_inference returns
// early in that case.
CompletionRiskLevel completion_level(const RiskInferenceInput& input,
                                     const RiskAvailability& available,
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
  // Availability is tested first because input.baseline is dereferenced right after; the same
  // holds for input.trend below. A late completion gives at least High, whatever the near-critical
  // share.
  if (available.baseline && input.baseline->completion_variance_days > 0) {
    return available.trend && input.trend->completion_direction == "Worsening"
               ? CompletionRiskLevel::Critical
               : CompletionRiskLevel::High;
  }
  // A percentage: 5 near-critical of 40 incomplete activities give 12.5, hence Medium. 10 of 40
  // give 25, which is High if the near-critical trend is worsening and Medium otherwise.
  const double near_share =
      static_cast<double>(near_critical) / static_cast<double>(incomplete) * 100.0;
  if (available.trend && input.trend->near_critical_direction == "Worsening" && near_share > 20.0) {
    return CompletionRiskLevel::High;
  }
  if (near_share > 10.0) return CompletionRiskLevel::Medium;
  if (any_negative_float) return CompletionRiskLevel::Medium;
  return CompletionRiskLevel::Low;
}

// Copies only what identifies the node. The figures start at their defaults and are filled by
// add_direct and add_subtree.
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

// Adds the child's totals, which must already include its own descendants. The highest score is a
// maximum rather than a sum, and on a tie the parent keeps the activity it already names.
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

// An activity counts once in at_risk_activities however many risks it has, while count_risks adds
// each of its risks.
void add_direct(WbsRiskSummary& summary, const ActivityRiskAssessment& a) {
  ++summary.total_activities;
  if (!a.risks.empty()) ++summary.at_risk_activities;
  count_risks(a, summary.risk_count_by_category, summary.risk_count_by_severity);
  summary.aggregate_risk_score += a.activity_risk_score;
  // A score of 0 never names a highest activity, and on equal scores the first one seen stays.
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
  // Runs parallel to summaries: the same index means the same node. by_id maps a node id to that
  // index.
  std::vector<const RiskWbsNodeInput*> summary_nodes;
  std::unordered_map<std::string_view, std::size_t> by_id;
  by_id.reserve(nodes.size());
  for (const auto& node : nodes) {
    // The size before the push is the index the new summary will get.
    auto [it, inserted] = by_id.try_emplace(node.wbs_node_id, summaries.size());
    if (inserted) {
      summaries.push_back(empty_wbs_summary(node));
      summary_nodes.push_back(&node);
    } else {
      // The slot is reused, so the replacing node stands at the first one's position, and its
      // level and parent are the ones used for the roll-up.
      summaries[it->second] = empty_wbs_summary(node);
      summary_nodes[it->second] = &node;
    }
  }
  for (const auto& a : assessments) {
    // An activity whose node is not listed enters no summary, so the WBS totals can be lower than
    // the project's.
    if (auto it = by_id.find(a.wbs_node_id); it != by_id.end())
      add_direct(summaries[it->second], a);
  }

  // Deepest nodes first, so each child hands its whole subtree to its parent.
  std::vector<std::size_t> order(summaries.size());
  // Indices are sorted instead of the summaries, which keeps the positions in by_id valid and
  // returns the summaries in node order.
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    // With levels 1, 3 and 2 the order is 3, 2, 1, so level 3 has reached level 2 before level 2
    // is added to level 1. This relies on a parent having a smaller level than its children.
    return summary_nodes[a]->wbs_level > summary_nodes[b]->wbs_level;
  });
  for (std::size_t index : order) {
    const RiskWbsNodeInput& node = *summary_nodes[index];
    // A node named as its own parent would count its figures twice.
    if (!node.parent_id || *node.parent_id == node.wbs_node_id) continue;
    // A parent id that is not listed ends the roll-up here, and the node keeps its subtree's
    // figures as a root does.
    if (auto parent = by_id.find(*node.parent_id); parent != by_id.end()) {
      add_subtree(summaries[parent->second], summaries[index]);
    }
  }
  return summaries;
}

// Recomputes figures from the assessments where it can and compares them with the stored ones.
// Takes the result as const: a mismatch only yields a warning.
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
  // The tolerance leaves room for floating-point rounding: 100.004 against 100 passes, 100.02 does
  // not.
  if (std::abs(summary.aggregate_risk_score - fresh_sum) > 0.01) {
    fail(
        fmt::format("aggregate_risk_score ({:.2f}) does not match sum of activity scores ({:.2f}).",
                    summary.aggregate_risk_score, fresh_sum));
  }
  for (std::size_t i = 1; i < result.top_risks.size(); ++i) {
    const TopRisk& earlier = result.top_risks[i - 1];
    const TopRisk& later = result.top_risks[i];
    // Only a rise of more than 0.01 from one rank to the next is reported, so ties pass. The break
    // keeps it to one warning, for the first such pair.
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
      // One warning is enough here too; further activities with a wrong count are not listed.
      break;
    }
  }
  const auto& dcma = result.dcma_indicators;
  // The first operand is widened to 64 bits so that the sum cannot wrap around before it is
  // compared with 12.
  if (std::uint64_t{dcma.passing_checks} + dcma.failing_checks + dcma.indeterminate_checks != 12) {
    fail("DCMA total_checks does not equal sum of passing, failing, and indeterminate.");
  }
  for (const auto& wbs : result.wbs_summaries) {
    // There is no break in this loop, so each node that fails gets its own warning.
    if (wbs.at_risk_activities > wbs.total_activities) {
      fail(fmt::format("WBS node {} has at_risk_activities ({}) > total_activities ({}).",
                       wbs.wbs_code, wbs.at_risk_activities, wbs.total_activities));
    }
  }
  return warnings;
}

// The result when nothing is left to do. It still carries the activity total and the availability
// warnings, but the DCMA indicators keep their defaults, no WBS summaries are built even if nodes
// were given, and self_check does not run.
RiskInferenceResult empty_result(const RiskInferenceInput& input,
                                 std::vector<RiskWarning> warnings) {
  RiskInferenceResult result;
  result.project_summary.total_activities = static_cast<std::uint32_t>(input.activities.size());
  result.project_summary.dcma_risk_indicators = result.dcma_indicators;
  result.dcma_panel_summary = summarize_schedule_quality(result.dcma_indicators);
  result.warnings = std::move(warnings);
  return result;
}

}  // namespace

std::string_view enum_text(CompletionRiskLevel level) {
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
  // Reached only by a value outside the enumerators, since each of them returns above.
  return "Low";
}

// The order of steps matters: the assessments come first because the rankings, level and roll-ups
// read them, and self_check comes after the figures it compares are set.
RiskInferenceResult run_risk_inference(const RiskInferenceInput& input) {
  const RiskAvailability available = risk_availability(input);
  std::vector<RiskWarning> warnings = availability_warnings(available);

  const std::size_t incomplete = static_cast<std::size_t>(
      std::count_if(input.activities.begin(), input.activities.end(),
                    [](const RiskActivityInput& a) { return a.status_code != status_complete; }));
  // Also protects the two divisions by incomplete, in completion_level and for risk_percentage.
  if (incomplete == 0) return empty_result(input, std::move(warnings));

  const WbsIndex wbs_index = build_wbs_index(input.wbs_nodes);

  RiskInferenceResult result;
  auto& summary = result.project_summary;
  result.activity_assessments = assess_incomplete_activities(input, available, wbs_index);
  // The project totals are summed straight from the assessments, not from the WBS summaries, so
  // activities without a listed node are included.
  for (const auto& assessment : result.activity_assessments) {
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
  // Set before the copy into the project summary two lines below, so that both places hold the
  // same indicators.
  result.dcma_indicators = evaluate_schedule_quality(input);
  result.dcma_panel_summary = summarize_schedule_quality(result.dcma_indicators);
  summary.dcma_risk_indicators = result.dcma_indicators;
  result.wbs_summaries = summarize_wbs(input.wbs_nodes, result.activity_assessments);
  if (available.trend) {
    const std::string& direction = input.trend->completion_direction;
    RiskMovement movement;
    // Text other than the three known directions, an empty one included, is reported as
    // Insufficient. Without trend data risk_movement is left unset.
    movement.direction =
        direction == "Worsening" || direction == "Improving" || direction == "Stable"
            ? direction
            : "Insufficient";
    result.risk_movement = std::move(movement);
  }

  summary.total_activities = static_cast<std::uint32_t>(input.activities.size());
  summary.total_incomplete_activities = static_cast<std::uint32_t>(incomplete);
  // The share is of incomplete activities, not of the total: 3 at risk among 12 incomplete ones
  // give 25, however many are complete.
  summary.risk_percentage =
      static_cast<double>(summary.at_risk_activities) / static_cast<double>(incomplete) * 100.0;
  const auto& severities = summary.risk_count_by_severity;
  // The last figure is the sum of the four before it, so it counts risks with a score above 0 and
  // not activities.
  result.panel3_counts = {
      severities.critical, severities.high, severities.medium, severities.low,
      severities.critical + severities.high + severities.medium + severities.low};

  std::vector<RiskWarning> checks = self_check(result);
  // Check warnings follow the availability warnings, which were collected first.
  warnings.insert(warnings.end(), std::make_move_iterator(checks.begin()),
                  std::make_move_iterator(checks.end()));
  result.warnings = std::move(warnings);
  return result;
}

}  // namespace quorvelin::engines
