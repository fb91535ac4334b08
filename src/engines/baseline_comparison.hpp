#pragma once
// Baseline comparison: the activities of one period (the current schedule) set against the
// activities of one baseline (the target schedule), matched by task code.
//
// Model. Day figures are signed whole calendar days between the date parts of two date-times,
// counted from the baseline date to the current date, so a positive value means late and the
// time of day never counts (17:00 one day to 08:00 the next is 1 day). Durations and floats are
// hours. The engine is pure: it reads only its input, never fails, and reports every problem
// it finds as a warning of its result.
//
// The activities' texts are views, and so are the texts of the result's records: the input is
// a look at rows that outlive it (a loaded period and baseline), so a run of 100,000 activities
// copies none of their texts. Whatever holds those texts must outlive the input and the result.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/time.hpp"

namespace quorvelin::engines {

struct ComparisonCurrentActivity {
  std::string_view id;
  std::string_view p6_task_id;
  std::string_view task_code;
  std::string_view task_name;
  std::string_view task_type;
  std::string_view status_code;
  std::optional<core::DateTime> early_start_date;
  std::optional<core::DateTime> early_end_date;
  std::optional<core::DateTime> actual_start_date;
  std::optional<core::DateTime> actual_end_date;
  std::optional<double> remaining_duration_hours;
  std::optional<double> original_duration_hours;
  std::optional<double> total_float_hours;
};

struct ComparisonBaselineActivity {
  std::string_view id;
  std::string_view p6_task_id;
  std::string_view task_code;
  std::string_view task_name;
  std::string_view task_type;
  std::optional<std::string_view> calendar_id_ref;
  double target_duration_hours = 0.0;
  core::DateTime target_start_date;
  core::DateTime target_end_date;
};

struct BaselineComparisonInput {
  std::string baseline_id;
  std::string baseline_name;
  core::DateTime baseline_locked_at;
  std::vector<ComparisonBaselineActivity> baseline_activities;
  std::vector<ComparisonCurrentActivity> current_activities;
  core::DateTime data_date;
};

struct ActivityVariance {
  std::string_view p6_task_id;
  std::string_view task_code;
  std::string_view task_name;
  std::optional<std::string_view> baseline_task_name;
  std::optional<std::string_view> baseline_task_code;
  std::string_view task_type;
  std::string_view status_code;
  core::DateTime baseline_start_date;
  core::DateTime baseline_finish_date;
  double baseline_duration_hours = 0.0;
  std::optional<core::DateTime> current_start_date;
  std::optional<core::DateTime> current_finish_date;
  double current_duration_hours = 0.0;
  std::optional<std::int64_t> start_variance_days;
  std::optional<std::int64_t> finish_variance_days;
  double duration_variance_hours = 0.0;
  std::optional<double> total_float_hours;
};

struct MilestoneVariance {
  std::string_view p6_task_id;
  std::string_view task_code;
  std::string_view task_name;
  std::optional<core::DateTime> baseline_date;
  std::optional<core::DateTime> current_date;
  std::optional<std::int64_t> variance_days;
  std::optional<std::string_view> status;
  std::optional<bool> is_on_critical_path;
  bool is_scope_addition = false;
  bool is_scope_deletion = false;
};

struct AddedActivity {
  std::string_view p6_task_id;
  std::string_view task_code;
  std::string_view task_name;
  std::string_view task_type;
  std::optional<core::DateTime> early_start_date;
  std::optional<core::DateTime> early_end_date;
  std::optional<double> remaining_duration_hours;
};

struct DeletedActivity {
  std::string_view p6_task_id;
  std::string_view task_code;
  std::string_view task_name;
  std::string_view task_type;
  core::DateTime target_start_date;
  core::DateTime target_end_date;
  double target_duration_hours = 0.0;
};

struct ScopeChangeSummary {
  std::uint32_t added_count = 0;
  std::uint32_t deleted_count = 0;
  double added_total_duration_hours = 0.0;
  double deleted_total_duration_hours = 0.0;
  std::int64_t net_activity_change = 0;
  std::vector<AddedActivity> added_activities;
  std::vector<DeletedActivity> deleted_activities;
};

struct BaselineWarning {
  std::string code;
  std::string message;
  std::vector<std::string> affected_task_codes;
};

struct BaselineComparisonSummary {
  std::string baseline_id;
  std::string baseline_name;
  core::DateTime baseline_locked_at;
  core::DateTime project_data_date;
  core::DateTime baseline_completion_date;
  core::DateTime forecast_completion_date;
  std::int64_t completion_variance_days = 0;
  std::uint32_t total_matched_activities = 0;
  std::uint32_t total_late_start = 0;
  std::uint32_t total_early_start = 0;
  std::uint32_t total_on_time_start = 0;
  std::uint32_t total_late_finish = 0;
  std::uint32_t total_early_finish = 0;
  std::uint32_t total_on_time_finish = 0;
  double average_finish_variance_days = 0.0;
  double median_finish_variance_days = 0.0;
  std::optional<ActivityVariance> worst_finish_variance;
};

struct BaselineComparisonResult {
  BaselineComparisonSummary summary;
  std::vector<ActivityVariance> activity_variances;
  std::vector<MilestoneVariance> milestones;
  ScopeChangeSummary scope_changes;
  std::vector<BaselineWarning> warnings;
};

// The whole comparison. Never fails: an empty baseline, missing dates, no matches and
// repeated task codes all give a complete result with warnings.
BaselineComparisonResult run_baseline_comparison(const BaselineComparisonInput& input);

// The forecast completion of the current schedule: the latest early end of the activities not
// complete, or, when all are complete, the latest actual end; the data date when neither has
// a date to give.
core::DateTime forecast_completion_date(const BaselineComparisonInput& input);

// Signed calendar days from the date of `from` to the date of `to`; the time of day is ignored.
std::int64_t calendar_days_between(const core::DateTime& from, const core::DateTime& to);

// The compact JSON text of the result, every object's keys in ascending byte order and every
// optional value absent in the result null. Writing it cannot fail.
std::string serialize_baseline_comparison_result(const BaselineComparisonResult& result);

}  // namespace quorvelin::engines
