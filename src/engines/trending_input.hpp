#pragma once
// The input records of trending (engines/trending.hpp): one snapshot per stored period, as the
// loader gathers it, and the open actions. Floats and durations are hours.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/record_fields.hpp"
#include "core/time.hpp"
#include "engines/schedule_codes.hpp"

namespace quorvelin::engines {

struct TrendActivity {
  std::optional<double> total_float_hours;
  std::string p6_task_id;
  std::string task_code;
  std::string task_name;
  std::string status_code;
  std::optional<core::DateTime> early_end_date;
  std::optional<core::DateTime> actual_end_date;
};

struct FloatDistribution {
  std::uint32_t negative_count = 0;
  std::uint32_t zero_count = 0;
  std::uint32_t near_critical_count = 0;
  std::uint32_t positive_count = 0;
  double max_positive_float_hours = 0.0;
  double min_float_hours = 0.0;
  double average_float_hours = 0.0;

  static constexpr auto fields() {
    using R = FloatDistribution;
    return std::tuple{core::field("negative_count", &R::negative_count),
                      core::field("zero_count", &R::zero_count),
                      core::field("near_critical_count", &R::near_critical_count),
                      core::field("positive_count", &R::positive_count),
                      core::field("max_positive_float_hours", &R::max_positive_float_hours),
                      core::field("min_float_hours", &R::min_float_hours),
                      core::field("average_float_hours", &R::average_float_hours)};
  }
};

// One period as the loader supplies it; the engine never changes it.
struct PeriodSnapshot {
  // Metrics block, read by name through trend_metric_value.
  std::optional<std::int64_t> completion_variance_days;
  std::optional<double> bei;
  std::optional<double> cpli;
  double logic_density = 0.0;
  std::uint32_t negative_float_count = 0;
  std::uint32_t high_float_count = 0;
  std::uint32_t missed_activities = 0;
  std::uint32_t open_ended_predecessors = 0;
  std::uint32_t open_ended_successors = 0;

  std::string period_id;
  std::string period_label;
  std::vector<TrendActivity> activities;
  double critical_path_float_hours = 0.0;
  double critical_path_duration_hours = 0.0;
  FloatDistribution float_distribution;
  core::DateTime data_date;
  core::DateTime forecast_completion_date;
  std::optional<core::DateTime> baseline_completion_date;
  std::uint32_t near_critical_count = 0;
  std::uint32_t activity_count = 0;
  std::uint32_t complete_count = 0;
  std::uint32_t period_sequence = 0;
  bool has_cpm = false;
  bool has_baseline = false;
};

struct OpenAction {
  std::string action_id;
  std::string action_text;
  std::string current_status;
  std::optional<std::string> owner;
  std::optional<std::string> created_period_id;
  std::int32_t priority = 0;
  std::optional<core::DateTime> target_date;
};

struct TrendingInput {
  std::vector<PeriodSnapshot> periods;
  std::vector<OpenAction> open_actions;
  // Ids of period A and period B of the optional two-period comparison.
  std::optional<std::pair<std::string, std::string>> comparison_period_ids;
  double near_critical_threshold_hours = engines::near_critical_threshold_hours;
};

}  // namespace quorvelin::engines
