/*
 * Measures how well a schedule is built by running twelve checks over its activities and
 * relationships. One pass over the activities gathers the counts, one over the relationships
 * gathers those with leads and lags, and two further passes work out BEI and CPLI. Each figure is
 * then set against its limit, and the pass flags are tallied last because the tally reads them.
 * The summary reads the same ordered list of checks as the tally, so its names and counts agree
 * for an evaluated record.
 */
#include "engines/schedule_quality.hpp"

#include <string_view>
#include <unordered_set>

#include "engines/risk_inference.hpp"
#include "engines/risk_rules.hpp"
#include "engines/schedule_codes.hpp"

namespace quorvelin::engines {
namespace {

// A share must stay below this limit: 1 activity in 20 is exactly 5 percent and fails, 1 in 21
// passes. The two index limits below work the other way, and reaching them is enough.
constexpr double share_limit_percent = 5.0;
constexpr double bei_limit = 0.95;
constexpr double cpli_limit = 1.0;

// Counting an empty denominator as 1 makes the share of nothing 0 percent. Dividing 0 by 0 would
// give NaN, which fails every comparison and so the check.
double share_percent(std::size_t count, std::size_t denominator) {
  return static_cast<double>(count) / static_cast<double>(denominator == 0 ? 1 : denominator) *
         100.0;
}

// Only tasks includes completed activities; the other counts cover incomplete ones.
struct QualityCounts {
  std::size_t hard_constraints = 0;
  std::size_t high_float = 0;
  std::size_t negative_float = 0;
  std::size_t missed = 0;
  std::size_t open_starts = 0;
  std::size_t open_finishes = 0;
  std::size_t long_tasks = 0;
  std::size_t tasks = 0;
  std::size_t incomplete = 0;
};

QualityCounts count_activities(const RiskInferenceInput& input) {
  const auto& thresholds = input.thresholds;
  QualityCounts counts;
  for (const auto& activity : input.activities) {
    const bool is_task = activity.task_type == task_type_task;
    if (is_task) ++counts.tasks;
    // Completed activities leave here, after the task count. They therefore still widen the
    // denominator of the long-duration share but can never be counted as long.
    if (activity.status_code == status_complete) continue;
    ++counts.incomplete;
    if (is_hard_constraint(activity.constraint_type)) ++counts.hard_constraints;
    // An activity without a float figure is neither high nor negative, yet it remains in the
    // incomplete total that both shares divide by.
    if (activity.total_float_hours) {
      if (*activity.total_float_hours > thresholds.high_float_threshold_hours) ++counts.high_float;
      if (*activity.total_float_hours < 0.0) ++counts.negative_float;
    }
    // An early start on the data date itself already counts as missed; an activity without an
    // early start does not.
    if (activity.status_code == status_not_started && activity.early_start &&
        *activity.early_start <= input.data_date) {
      ++counts.missed;
    }
    if (activity.predecessor_count == 0) ++counts.open_starts;
    if (activity.successor_count == 0) ++counts.open_finishes;
    if (is_task && activity.original_duration_hours &&
        *activity.original_duration_hours > thresholds.long_duration_threshold_hours) {
      ++counts.long_tasks;
    }
  }
  return counts;
}

// Share of the planned-to-finish activities (by baseline finish) that did finish.
std::optional<double> baseline_execution_index(const RiskInferenceInput& input) {
  if (!input.baseline) return std::nullopt;
  std::size_t planned = 0;
  std::size_t completed = 0;
  for (const auto& activity : input.activities) {
    // Work due after the data date is left out even if it is already complete, so early finishes
    // cannot lift the index above 1. With 20 due and 19 complete the result is 0.95, which just
    // passes.
    if (!activity.baseline_finish || *activity.baseline_finish > input.data_date) continue;
    ++planned;
    if (activity.status_code == status_complete) ++completed;
  }
  if (planned == 0) return std::nullopt;
  return static_cast<double>(completed) / static_cast<double>(planned);
}

// Sums float over all critical activities, completed ones included, but remaining hours over
// incomplete ones only. Float of -10 against 100 remaining hours gives 0.9, below the limit of 1.
// Without remaining hours there is nothing to divide by and the index stays empty.
std::optional<double> critical_path_length_index(const RiskInferenceInput& input) {
  bool any_critical = false;
  double float_hours = 0.0;
  double remaining_hours = 0.0;
  for (const auto& activity : input.activities) {
    if (!activity.is_critical) continue;
    any_critical = true;
    float_hours += activity.total_float_hours.value_or(0.0);
    if (activity.status_code != status_complete) {
      remaining_hours += activity.remaining_duration_hours.value_or(0.0);
    }
  }
  if (!any_critical || remaining_hours == 0.0) return std::nullopt;
  return (float_hours + remaining_hours) / remaining_hours;
}

// An empty pass means indeterminate, which is distinct from false.
struct CheckState {
  std::string_view name;
  std::optional<bool> pass;
};

// Copies the flags as they stand, so they must be set before the call. A new check belongs here
// and in the fixed total of count_checks.
std::vector<CheckState> check_states(const DcmaIndicators& d) {
  return {{"logic_density", d.logic_density_pass},
          {"leads", d.lead_pass},
          {"lags", d.lag_pass},
          {"hard_constraints", d.hard_constraint_pass},
          {"high_float", d.high_float_pass},
          {"negative_float", d.negative_float_pass},
          {"missed_activities", d.missed_activity_pass},
          {"bei", d.bei_pass},
          {"cpli", d.cpli_pass},
          {"open_starts", d.open_start_pass},
          {"open_finishes", d.open_finish_pass},
          {"long_durations", d.long_duration_pass}};
}

void count_checks(DcmaIndicators& d) {
  d.total_checks = 12;
  // The record starts with 10 passing and 2 indeterminate, so the tallies must be cleared before
  // counting.
  d.passing_checks = 0;
  d.failing_checks = 0;
  d.indeterminate_checks = 0;
  for (const auto& check : check_states(d)) {
    if (!check.pass) {
      ++d.indeterminate_checks;
    } else if (*check.pass) {
      ++d.passing_checks;
    } else {
      ++d.failing_checks;
    }
  }
}

}  // namespace

DcmaIndicators evaluate_schedule_quality(const RiskInferenceInput& input) {
  const auto& thresholds = input.thresholds;
  const std::size_t all = input.activities.size();
  const QualityCounts counts = count_activities(input);

  // Sets count each activity once however many of its links qualify. Leads are charged to the
  // successor and lags to the predecessor. The views borrow the ids from the input, which outlives
  // them.
  std::unordered_set<std::string_view> led_successors;
  std::unordered_set<std::string_view> lagged_predecessors;
  for (const auto& relationship : input.relationships) {
    if (relationship.lag_hours < thresholds.lead_threshold_hours) {
      led_successors.insert(relationship.successor_activity_id);
    }
    if (relationship.lag_hours > 0.0)
      lagged_predecessors.insert(relationship.predecessor_activity_id);
  }

  DcmaIndicators d;
  d.logic_density =
      static_cast<double>(input.relationships.size()) / static_cast<double>(all == 0 ? 1 : all);
  d.logic_density_pass = d.logic_density >= thresholds.min_logic_density;
  d.lead_percentage = share_percent(led_successors.size(), all);
  d.lead_pass = d.lead_percentage < share_limit_percent;
  d.lag_percentage = share_percent(lagged_predecessors.size(), all);
  d.lag_pass = d.lag_percentage < share_limit_percent;
  d.hard_constraint_percentage = share_percent(counts.hard_constraints, all);
  d.hard_constraint_pass = d.hard_constraint_percentage < share_limit_percent;
  // The two float shares divide by incomplete activities, unlike the shares over all activities
  // around them.
  d.high_float_percentage = share_percent(counts.high_float, counts.incomplete);
  d.high_float_pass = d.high_float_percentage < share_limit_percent;
  d.negative_float_percentage = share_percent(counts.negative_float, counts.incomplete);
  // No tolerance here: a single incomplete activity with negative float fails the check.
  d.negative_float_pass = d.negative_float_percentage == 0.0;
  d.missed_activity_percentage = share_percent(counts.missed, all);
  d.missed_activity_pass = d.missed_activity_percentage < share_limit_percent;
  d.bei = baseline_execution_index(input);
  // Without an index the flag stays empty, which the tally counts as indeterminate; CPLI works the
  // same way.
  if (d.bei) d.bei_pass = *d.bei >= bei_limit;
  d.cpli = critical_path_length_index(input);
  if (d.cpli) d.cpli_pass = *d.cpli >= cpli_limit;
  d.open_start_percentage = share_percent(counts.open_starts, all);
  d.open_start_pass = d.open_start_percentage < share_limit_percent;
  d.open_finish_percentage = share_percent(counts.open_finishes, all);
  d.open_finish_pass = d.open_finish_percentage < share_limit_percent;
  d.long_duration_percentage =
      counts.tasks == 0 ? 0.0 : share_percent(counts.long_tasks, counts.tasks);
  d.long_duration_pass = d.long_duration_percentage < share_limit_percent;
  count_checks(d);
  return d;
}

// Takes the counts as stored but derives the names from the flags, so a record whose flags were
// changed by hand needs its counts updated first.
DcmaPanelSummary summarize_schedule_quality(const DcmaIndicators& indicators) {
  DcmaPanelSummary summary;
  summary.passing = indicators.passing_checks;
  summary.failing = indicators.failing_checks;
  summary.indeterminate = indicators.indeterminate_checks;
  for (const auto& check : check_states(indicators)) {
    // The first test asks whether there is a verdict, the second what it is, so indeterminate
    // checks are not listed as failing.
    if (check.pass && !*check.pass) summary.failing_checks.emplace_back(check.name);
  }
  return summary;
}

}  // namespace quorvelin::engines
