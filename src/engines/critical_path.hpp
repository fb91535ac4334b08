#pragma once
// The critical-path engine: one CPM run, the critical path traced back from the critical
// activity that finishes last, and the figures the panels and trends read. Its JSON form is a
// stored format: every object lists its members in ascending byte order of the keys.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engines/cpm.hpp"

namespace quorvelin::engines {

struct CriticalPathActivity {
  std::string activity_id;
  std::string task_code;
  std::string task_name;
  core::DateTime early_start;
  core::DateTime early_finish;
  double total_float_hours = 0.0;
  // The first driving predecessor of the activity, which need not be on the path.
  std::optional<DrivingLink> driving_link_from_predecessor;
  std::uint32_t sequence_position = 0;
};

struct CpmStatistics {
  std::uint32_t total_activities_scheduled = 0;
  std::uint32_t total_relationships_processed = 0;
  std::uint32_t activities_excluded_no_calendar = 0;
  // The whole run_cpm call, both passes included.
  std::uint64_t forward_pass_duration_ms = 0;
  std::uint64_t backward_pass_duration_ms = 0;
  std::uint64_t total_duration_ms = 0;
};

struct CriticalPathResult {
  CpmOutput cpm_output;
  // First activity of the path first.
  std::vector<CriticalPathActivity> critical_path;
  std::vector<std::string> near_critical_activities;
  double total_critical_path_duration_hours = 0.0;
  std::uint32_t critical_path_activity_count = 0;
  double near_critical_threshold_hours = 0.0;
  std::uint32_t out_of_sequence_count = 0;
  std::uint32_t negative_float_count = 0;
  std::vector<ScheduledActivity> loe_activities;
  std::vector<ScheduledActivity> summary_activities;
  CpmStatistics statistics;

  // The compact JSON text of the result (the stored form); the error is the JSON writer's
  // message.
  std::expected<std::string, std::string> serialize() const;
};

// Runs the CPM over the input and gathers the critical path; the CPM's error is passed on.
std::expected<CriticalPathResult, CpmError> run_critical_path(const CpmInput& input);

}  // namespace quorvelin::engines
