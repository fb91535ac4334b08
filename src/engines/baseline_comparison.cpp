/*
 * Compares a schedule's current activities with a baseline, matching them by task code. Matches
 * become variances, current activities without a baseline code become additions, and baseline
 * activities whose code was not met become deletions. Milestones, scope figures and the summary
 * are derived from those lists, so the lists must be complete first. The consistency checks come
 * last because they also use the counts gathered for the summary. An empty baseline takes a path
 * of its own, in which every current activity is an addition.
 */
#include "engines/baseline_comparison.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_map>

#include <fmt/format.h>

#include "engines/id_index.hpp"
#include "engines/schedule_codes.hpp"

namespace quorvelin::engines {
namespace {

bool is_milestone(std::string_view task_type) {
  return task_type == task_type_start_milestone || task_type == task_type_finish_milestone;
}

// The result is positive when `to` falls on a later day than `from`. A missing date on either side
// gives no figure rather than 0, which would read as on time.
std::optional<std::int64_t> days_between(const std::optional<core::DateTime>& from,
                                         const std::optional<core::DateTime>& to) {
  if (!from || !to) return std::nullopt;
  return calendar_days_between(*from, *to);
}

// An absent value leaves `latest` as it is, so `latest` stays empty until a first date arrives.
void keep_latest(std::optional<core::DateTime>& latest,
                 const std::optional<core::DateTime>& value) {
  if (value && (!latest || *value > *latest)) latest = value;
}

struct CurrentDates {
  std::optional<core::DateTime> start;
  std::optional<core::DateTime> finish;
};

// A complete activity reports what happened, an active one what happened and what is planned,
// any other what is planned.
CurrentDates current_dates(const ComparisonCurrentActivity& activity) {
  // There is no fallback to the planned dates: a complete activity without an actual finish has no
  // current finish, and so no finish variance.
  if (activity.status_code == status_complete)
    return {activity.actual_start_date, activity.actual_end_date};
  if (activity.status_code == status_active)
    return {activity.actual_start_date, activity.early_end_date};
  return {activity.early_start_date, activity.early_end_date};
}

// The values go in by position, so their order must follow the members of AddedActivity. The early
// dates are used whatever the status, unlike in current_dates.
AddedActivity make_added(const ComparisonCurrentActivity& activity) {
  return {activity.p6_task_id,
          activity.task_code,
          activity.task_name,
          activity.task_type,
          activity.early_start_date,
          activity.early_end_date,
          activity.remaining_duration_hours};
}

// Filled by position like make_added, but from the baseline's target dates and duration, since a
// deleted activity has no current side.
DeletedActivity make_deleted(const ComparisonBaselineActivity& activity) {
  return {activity.p6_task_id,
          activity.task_code,
          activity.task_name,
          activity.task_type,
          activity.target_start_date,
          activity.target_end_date,
          activity.target_duration_hours};
}

// Pairs one current activity with the baseline activity chosen for its code. Code, name, type and
// status come from the current side; the variances are current minus baseline.
ActivityVariance make_variance(const ComparisonCurrentActivity& current,
                               const ComparisonBaselineActivity& baseline) {
  const CurrentDates dates = current_dates(current);
  ActivityVariance variance;
  variance.p6_task_id = current.p6_task_id;
  variance.task_code = current.task_code;
  variance.task_name = current.task_name;
  // Set when the activity was renamed; otherwise it is left unset, which tells a reader that the
  // names agree.
  if (baseline.task_name != current.task_name) variance.baseline_task_name = baseline.task_name;
  variance.task_type = current.task_type;
  variance.status_code = current.status_code;
  variance.baseline_start_date = baseline.target_start_date;
  variance.baseline_finish_date = baseline.target_end_date;
  variance.baseline_duration_hours = baseline.target_duration_hours;
  variance.current_start_date = dates.start;
  variance.current_finish_date = dates.finish;
  // A missing original duration counts as 0 hours, so against a baseline of 40 hours the duration
  // variance becomes -40.
  variance.current_duration_hours = current.original_duration_hours.value_or(0.0);
  variance.start_variance_days = days_between(baseline.target_start_date, dates.start);
  // A baseline finish on 10 May and a current finish on 13 May give 3, a late finish; a current
  // finish on 8 May gives -2.
  variance.finish_variance_days = days_between(baseline.target_end_date, dates.finish);
  variance.duration_variance_hours =
      variance.current_duration_hours - variance.baseline_duration_hours;
  variance.total_float_hours = current.total_float_hours;
  return variance;
}

// A start milestone is measured at its start, a finish milestone at its finish.
std::optional<core::DateTime> milestone_date(std::string_view task_type,
                                             const std::optional<core::DateTime>& start,
                                             const std::optional<core::DateTime>& finish) {
  // Every type other than the start milestone gets the finish, so callers test is_milestone first.
  return task_type == task_type_start_milestone ? start : finish;
}

// The milestone row of an added, matched or deleted activity, named as the activity is.
template <typename Activity>
MilestoneVariance milestone_named(const Activity& activity) {
  MilestoneVariance milestone;
  milestone.p6_task_id = activity.p6_task_id;
  milestone.task_code = activity.task_code;
  milestone.task_name = activity.task_name;
  return milestone;
}

// The status is passed in because AddedActivity carries none. No baseline date or variance is set,
// which places the row among the undated ones in sort_milestones.
MilestoneVariance added_milestone(const AddedActivity& added, std::string_view status) {
  auto milestone = milestone_named(added);
  milestone.current_date =
      milestone_date(added.task_type, added.early_start_date, added.early_end_date);
  milestone.status = status;
  milestone.is_scope_addition = true;
  return milestone;
}

MilestoneVariance matched_milestone(const ActivityVariance& variance) {
  auto milestone = milestone_named(variance);
  // The task type is the current one for both dates. A finish milestone that has become a start
  // milestone is therefore measured start against start, not finish against start.
  milestone.baseline_date = milestone_date(variance.task_type, variance.baseline_start_date,
                                           variance.baseline_finish_date);
  milestone.current_date =
      milestone_date(variance.task_type, variance.current_start_date, variance.current_finish_date);
  milestone.variance_days = days_between(milestone.baseline_date, milestone.current_date);
  milestone.status = variance.status_code;
  return milestone;
}

// Only the baseline side is filled: there is no current activity to give a date, a variance or a
// status.
MilestoneVariance deleted_milestone(const DeletedActivity& deleted) {
  auto milestone = milestone_named(deleted);
  milestone.baseline_date =
      milestone_date(deleted.task_type, deleted.target_start_date, deleted.target_end_date);
  milestone.is_scope_deletion = true;
  return milestone;
}

// Dated milestones first in date order, then the undated ones by task code.
void sort_milestones(std::vector<MilestoneVariance>& milestones) {
  // The sort looks at the baseline date, not the current one. Baseline dates of 3 May and 1 May
  // with undated codes B and A come out as 1 May, 3 May, A, B. Being stable, it keeps rows with
  // equal keys in the order they were collected.
  std::stable_sort(milestones.begin(), milestones.end(),
                   [](const MilestoneVariance& a, const MilestoneVariance& b) {
                     if (a.baseline_date && b.baseline_date)
                       return *a.baseline_date < *b.baseline_date;
                     // Here at most one side has a date, and that side goes first. Keeping dated
                     // and undated rows in separate groups gives the consistent ordering that the
                     // sort requires.
                     if (a.baseline_date || b.baseline_date) return a.baseline_date.has_value();
                     return a.task_code < b.task_code;
                   });
}

double added_duration_hours(const std::vector<AddedActivity>& added) {
  double total = 0.0;
  // An unknown remaining duration adds nothing, so the total covers the activities that state one.
  for (const auto& activity : added) total += activity.remaining_duration_hours.value_or(0.0);
  return total;
}

double deleted_duration_hours(const std::vector<DeletedActivity>& deleted) {
  double total = 0.0;
  for (const auto& activity : deleted) total += activity.target_duration_hours;
  return total;
}

// Must run after both activity lists are complete, as it takes its counts and totals from them.
void fill_scope_figures(ScopeChangeSummary& scope) {
  scope.added_count = static_cast<std::uint32_t>(scope.added_activities.size());
  scope.deleted_count = static_cast<std::uint32_t>(scope.deleted_activities.size());
  scope.added_total_duration_hours = added_duration_hours(scope.added_activities);
  scope.deleted_total_duration_hours = deleted_duration_hours(scope.deleted_activities);
  // Both counts are made signed before the subtraction: 2 added and 5 deleted give -3, where
  // unsigned 32-bit arithmetic would wrap to a huge positive number.
  scope.net_activity_change =
      static_cast<std::int64_t>(scope.added_count) - static_cast<std::int64_t>(scope.deleted_count);
}

// Kept apart from the normal path because fill_summary_figures reads the first baseline activity,
// which does not exist here.
BaselineComparisonResult compare_with_empty_baseline(const BaselineComparisonInput& input) {
  BaselineComparisonResult result;
  result.warnings.push_back(
      {"BASELINE_EMPTY",
       "The selected baseline contains no activities. This may indicate the baseline was "
       "created from an XER with only summary activities that were filtered out.",
       {}});
  for (const auto& activity : input.current_activities) {
    result.scope_changes.added_activities.push_back(make_added(activity));
    if (is_milestone(activity.task_type)) {
      // The milestone is built from the row just appended, before another append could move it.
      result.milestones.push_back(
          added_milestone(result.scope_changes.added_activities.back(), activity.status_code));
    }
  }
  fill_scope_figures(result.scope_changes);

  auto& summary = result.summary;
  summary.baseline_id = input.baseline_id;
  summary.baseline_name = input.baseline_name;
  summary.baseline_locked_at = input.baseline_locked_at;
  summary.project_data_date = input.data_date;
  // With no baseline finish to take, the data date stands in for the baseline completion date. No
  // completion variance is worked out on this path.
  summary.baseline_completion_date = input.data_date;
  summary.forecast_completion_date = forecast_completion_date(input);
  return result;
}

// The baseline's task codes, numbered in order of first appearance. A current activity is
// compared with the last baseline activity under its code (a later one replaces an earlier
// one), and a match under a code matches every baseline activity under it.
class BaselineCodes {
 public:
  // Gives each distinct code a number and records, for that number, its last position. Codes A, B,
  // A get the numbers 0, 1, 0, and the last positions become 2 for A and 1 for B. The activities
  // are held by reference, so the input must outlive this object.
  explicit BaselineCodes(const std::vector<ComparisonBaselineActivity>& activities)
      : activities_(activities), index_(activities.size()) {
    code_of_activity_.reserve(activities.size());
    for (std::uint32_t position = 0; position < activities.size(); ++position) {
      bool inserted = false;
      const std::uint32_t number = index_.insert(activities[position].task_code, inserted);
      if (inserted) {
        // A new number must equal the current size of last_under_code_, because the number is
        // later used as an index into it.
        last_under_code_.push_back(position);
      } else {
        last_under_code_[number] = position;
      }
      code_of_activity_.push_back(number);
    }
  }

  std::size_t count() const { return last_under_code_.size(); }

  // The number of `code`, none when no baseline activity has it. A period mostly lists its
  // activities in the order of its baseline, so the activity after the one last found is asked
  // before the index.
  std::optional<std::uint32_t> number_of(std::string_view code) {
    // A hit here gives the same number as the index would, without a lookup. The bound check is
    // needed because next_ may stand one past the end after the last activity was found.
    if (next_ < activities_.size() && activities_[next_].task_code == code) {
      return code_of_activity_[next_++];
    }
    const auto number = index_.find(code);
    // A miss leaves next_ alone, so an added activity does not lose the place. With baseline A, B,
    // C and current A, X, B, the A moves next_ to 1, X is found nowhere, and B is then matched
    // directly at 1.
    if (number) next_ = last_under_code_[*number] + std::size_t{1};
    return number;
  }

  std::uint32_t number_of_activity(std::size_t position) const {
    return code_of_activity_[position];
  }
  // `number` must come from number_of or number_of_activity; it is not checked against count().
  const ComparisonBaselineActivity& last_under(std::uint32_t number) const {
    return activities_[last_under_code_[number]];
  }

 private:
  const std::vector<ComparisonBaselineActivity>& activities_;
  IdIndex index_;
  std::vector<std::uint32_t> code_of_activity_;  // by position
  std::vector<std::uint32_t> last_under_code_;   // position, by code number
  std::size_t next_ = 0;                         // the position number_of asks first
};

// Tallies variances by sign. `measured` is counted on its own rather than summed from the other
// three, so that check_partition has something to compare them with.
struct VarianceCounts {
  std::uint32_t late = 0;
  std::uint32_t early = 0;
  std::uint32_t on_time = 0;
  std::uint32_t measured = 0;

  void add(const std::optional<std::int64_t>& days) {
    // An activity without a variance enters no count, so `measured` can be smaller than the number
    // of matches.
    if (!days) return;
    ++measured;
    if (*days > 0) {
      ++late;
    } else if (*days < 0) {
      ++early;
    } else {
      ++on_time;
    }
  }
};

// Only the middle values are put in place: a full sort of 100,000 values is most of the
// summary's time.
double median_of(std::vector<std::int64_t> values) {
  if (values.empty()) return 0.0;
  const std::size_t n = values.size();
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(n / 2);
  std::nth_element(values.begin(), middle, values.end());
  if (n % 2 == 1) return static_cast<double>(*middle);
  // After nth_element nothing before `middle` is greater than it, so the largest value there is
  // the lower of the two middle ones. The range is not empty, as an even count here is at least 2.
  const std::int64_t below = *std::max_element(values.begin(), middle);
  return (static_cast<double>(*middle) + static_cast<double>(below)) * 0.5;
}

// Needs a baseline with at least one activity and a finished list of variances. `starts` and
// `finishes` must arrive at zero; they are filled here and used again by check_consistency.
void fill_summary_figures(const BaselineComparisonInput& input, BaselineComparisonResult& result,
                          VarianceCounts& starts, VarianceCounts& finishes) {
  auto& summary = result.summary;
  summary.baseline_id = input.baseline_id;
  summary.baseline_name = input.baseline_name;
  summary.baseline_locked_at = input.baseline_locked_at;
  summary.project_data_date = input.data_date;
  summary.baseline_completion_date = input.baseline_activities.front().target_end_date;
  // The completion date is taken over the whole baseline, including activities that are now
  // deleted.
  for (const auto& activity : input.baseline_activities) {
    summary.baseline_completion_date =
        std::max(summary.baseline_completion_date, activity.target_end_date);
  }
  summary.forecast_completion_date = forecast_completion_date(input);
  summary.completion_variance_days =
      calendar_days_between(summary.baseline_completion_date, summary.forecast_completion_date);
  summary.total_matched_activities = static_cast<std::uint32_t>(result.activity_variances.size());

  std::vector<std::int64_t> finish_days;
  finish_days.reserve(result.activity_variances.size());
  // Points into activity_variances, which must not grow while this is in use.
  const ActivityVariance* worst = nullptr;
  for (const auto& variance : result.activity_variances) {
    starts.add(variance.start_variance_days);
    finishes.add(variance.finish_variance_days);
    if (!variance.finish_variance_days) continue;
    finish_days.push_back(*variance.finish_variance_days);
    // The comparison can read the worst variance without a test because activities lacking one
    // were skipped above. With >=, the last of several equal variances is kept.
    if (!worst || *variance.finish_variance_days >= *worst->finish_variance_days) worst = &variance;
  }
  summary.total_late_start = starts.late;
  summary.total_early_start = starts.early;
  summary.total_on_time_start = starts.on_time;
  summary.total_late_finish = finishes.late;
  summary.total_early_finish = finishes.early;
  summary.total_on_time_finish = finishes.on_time;
  // Guards the division: without any finish variance the average keeps its initial value. For -2,
  // 4, 4 the average is 2 and the median 4.
  if (!finish_days.empty()) {
    double sum = 0.0;
    for (std::int64_t days : finish_days) sum += static_cast<double>(days);
    summary.average_finish_variance_days = sum / static_cast<double>(finish_days.size());
  }
  // The median comes after the average because it takes the vector over.
  summary.median_finish_variance_days = median_of(std::move(finish_days));
  // A worst finish is reported only when it is late; if the largest variance is 0 or negative, the
  // field stays unset.
  if (worst && *worst->finish_variance_days > 0) summary.worst_finish_variance = *worst;
}

void check_partition(std::vector<BaselineWarning>& warnings, std::string_view kind,
                     const VarianceCounts& counts) {
  // The first operand makes the whole sum 64-bit, so three 32-bit counts cannot wrap and hide a
  // difference.
  const std::uint64_t sum = std::uint64_t{counts.late} + counts.early + counts.on_time;
  if (sum == counts.measured) return;
  warnings.push_back(
      {"BASELINE_INTERNAL_CHECK_FAILED",
       fmt::format("Internal consistency check: late_{0} ({1}) + early_{0} ({2}) + on_time_{0} "
                   "({3}) = {4}, but activities with {0} variance = {5}.",
                   kind, counts.late, counts.early, counts.on_time, sum, counts.measured),
       {}});
}

// Adds a warning for each balance that fails and changes nothing else, so the comparison is still
// returned in full.
void check_consistency(const BaselineComparisonInput& input, const BaselineComparisonResult& result,
                       const VarianceCounts& starts, const VarianceCounts& finishes,
                       std::vector<BaselineWarning>& warnings) {
  const std::size_t matched = result.activity_variances.size();
  const std::size_t added = result.scope_changes.added_activities.size();
  const std::size_t deleted = result.scope_changes.deleted_activities.size();
  if (matched + added != input.current_activities.size()) {
    warnings.push_back(
        {"BASELINE_INTERNAL_CHECK_FAILED",
         fmt::format("Internal consistency check: matched ({}) + added ({}) = {}, "
                     "but current activities = {}. An activity may have been lost "
                     "during matching.",
                     matched, added, matched + added, input.current_activities.size()),
         {}});
  }
  // Matches are counted per current activity, while one match covers every baseline activity under
  // its code. A baseline with A twice and a single current A gives 1 matched + 0 deleted against
  // 2, and so the warning.
  if (matched + deleted != input.baseline_activities.size()) {
    warnings.push_back(
        {"BASELINE_INTERNAL_CHECK_FAILED",
         fmt::format("Internal consistency check: matched ({}) + deleted ({}) = {}, "
                     "but baseline activities = {}. An activity may have been lost "
                     "during matching.",
                     matched, deleted, matched + deleted, input.baseline_activities.size()),
         {}});
  }
  check_partition(warnings, "start", starts);
  check_partition(warnings, "finish", finishes);
}

std::vector<MilestoneVariance> collect_milestones(const BaselineComparisonResult& result,
                                                  const BaselineComparisonInput& input) {
  std::vector<MilestoneVariance> milestones;
  // The current type decides, so an activity that was a milestone only in the baseline gives no
  // row here.
  for (const auto& variance : result.activity_variances) {
    if (is_milestone(variance.task_type)) milestones.push_back(matched_milestone(variance));
  }
  // An added milestone reports the status of the first current activity under its code.
  std::unordered_map<std::string_view, const std::string_view*> first_status_by_code;
  for (const auto& added : result.scope_changes.added_activities) {
    // The null pointer marks a code whose status is still to be found. Only codes of added
    // milestones are entered, so the map stays empty, and the pass over the current activities is
    // skipped, when there are none.
    if (is_milestone(added.task_type)) first_status_by_code.try_emplace(added.task_code, nullptr);
  }
  if (!first_status_by_code.empty()) {
    for (const auto& current : input.current_activities) {
      auto it = first_status_by_code.find(current.task_code);
      // The null test makes the first activity win, even if that one is not a milestone itself.
      if (it != first_status_by_code.end() && it->second == nullptr)
        it->second = &current.status_code;
    }
  }
  for (const auto& added : result.scope_changes.added_activities) {
    if (is_milestone(added.task_type)) {
      // The pointer is set by now: each added activity was made from a current activity with the
      // same code, so the pass above met that code at least once.
      milestones.push_back(added_milestone(added, *first_status_by_code.at(added.task_code)));
    }
  }
  for (const auto& deleted : result.scope_changes.deleted_activities) {
    if (is_milestone(deleted.task_type)) milestones.push_back(deleted_milestone(deleted));
  }
  sort_milestones(milestones);
  return milestones;
}

}  // namespace

// Works on the day part alone and ignores the time: 23:00 to 01:00 the next day counts as 1, and
// 01:00 to 23:00 on the same day as 0.
std::int64_t calendar_days_between(const core::DateTime& from, const core::DateTime& to) {
  return (to.day - from.day).count();
}

// While any activity is not complete, the forecast is the latest early finish among those, even if
// a completed one ended later. An open finish on 10 May beside an actual finish on 20 May gives 10
// May.
core::DateTime forecast_completion_date(const BaselineComparisonInput& input) {
  std::optional<core::DateTime> latest_open_finish;
  std::optional<core::DateTime> latest_actual_finish;
  bool any_open = false;
  for (const auto& activity : input.current_activities) {
    if (activity.status_code == status_complete) {
      keep_latest(latest_actual_finish, activity.actual_end_date);
    } else {
      any_open = true;
      keep_latest(latest_open_finish, activity.early_end_date);
    }
  }
  // any_open is kept apart from the date because open activities may all lack an early finish. The
  // forecast is then the data date, not the latest actual finish.
  if (any_open) return latest_open_finish.value_or(input.data_date);
  return latest_actual_finish.value_or(input.data_date);
}

BaselineComparisonResult run_baseline_comparison(const BaselineComparisonInput& input) {
  if (input.baseline_activities.empty()) return compare_with_empty_baseline(input);

  BaselineCodes codes(input.baseline_activities);
  // Indexed by code number, not by baseline position, so one match marks every baseline activity
  // under the code.
  std::vector<bool> code_matched(codes.count(), false);
  BaselineComparisonResult result;
  result.activity_variances.reserve(input.current_activities.size());
  std::vector<std::string> missing_dates;
  for (const auto& current : input.current_activities) {
    const auto code = codes.number_of(current.task_code);
    if (!code) {
      result.scope_changes.added_activities.push_back(make_added(current));
      continue;
    }
    code_matched[*code] = true;
    const auto& variance =
        result.activity_variances.emplace_back(make_variance(current, codes.last_under(*code)));
    // Reported only when both dates are missing; with one present, a variance can still be worked
    // out for that side. Complete activities are left out because their dates are the actual ones,
    // not the early ones the warning speaks of.
    if (!variance.current_start_date && !variance.current_finish_date &&
        current.status_code != status_complete) {
      missing_dates.emplace_back(current.task_code);
    }
  }
  // With baseline A, A, B and a single current A, the A is compared with the second baseline A,
  // neither A is deleted, and B is.
  for (std::size_t i = 0; i < input.baseline_activities.size(); ++i) {
    if (!code_matched[codes.number_of_activity(i)]) {
      result.scope_changes.deleted_activities.push_back(make_deleted(input.baseline_activities[i]));
    }
  }
  fill_scope_figures(result.scope_changes);
  // Needs both scope lists and the variances, so it must stay after the two loops above.
  result.milestones = collect_milestones(result, input);

  VarianceCounts starts;
  VarianceCounts finishes;
  fill_summary_figures(input, result, starts, finishes);

  if (!missing_dates.empty()) {
    // Taken before the list of codes is moved into the warning, and also selects the wording:
    // "activity is" for 1, "activities are" otherwise.
    const std::size_t count = missing_dates.size();
    result.warnings.push_back(
        {"BASELINE_MISSING_DATES",
         fmt::format("{} matched activit{} missing both early start and early end dates. Variance "
                     "could not be calculated for these activities.",
                     count, count == 1 ? "y is" : "ies are"),
         std::move(missing_dates)});
  }
  // An empty current schedule gets no such warning; its whole baseline is simply listed as
  // deleted.
  if (result.activity_variances.empty() && !input.current_activities.empty()) {
    result.warnings.push_back(
        {"BASELINE_NO_MATCHES",
         fmt::format("No activities could be matched between the current schedule ({} activities) "
                     "and baseline '{}' ({} activities). This may indicate the schedule was "
                     "rebuilt with new activity codes or activities were renumbered after "
                     "baseline.",
                     input.current_activities.size(), input.baseline_name,
                     input.baseline_activities.size()),
         {}});
  }
  check_consistency(input, result, starts, finishes, result.warnings);
  return result;
}

}  // namespace quorvelin::engines
