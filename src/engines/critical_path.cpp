#include "engines/critical_path.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <unordered_map>

#include "core/large_pages.hpp"
#include "engines/object_text.hpp"

namespace quorvelin::engines {
namespace {

using Clock = std::chrono::steady_clock;

constexpr double kNegativeFloatHours = -0.01;

std::uint64_t elapsed_ms(Clock::time_point since) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

CriticalPathActivity path_entry(const ScheduledActivity& activity) {
  CriticalPathActivity entry;
  entry.activity_id = activity.activity_id;
  entry.task_code = activity.task_code;
  entry.task_name = activity.task_name;
  entry.early_start = activity.early_start;
  entry.early_finish = activity.early_finish;
  entry.total_float_hours = activity.total_float_hours;
  if (!activity.driving_predecessors.empty()) {
    entry.driving_link_from_predecessor = activity.driving_predecessors.front();
  }
  return entry;
}

// The critical row finishing last; a later row wins a tie.
std::optional<std::uint32_t> path_end(const std::vector<ScheduledActivity>& rows) {
  std::optional<std::uint32_t> end;
  for (std::uint32_t i = 0; i < rows.size(); ++i) {
    if (rows[i].is_critical && (!end || rows[i].early_finish >= rows[*end].early_finish)) end = i;
  }
  return end;
}

// The rows of the path, first row first: the first driving link is followed back from the end
// while it leads to a critical or completed row not yet visited, so a loop of driving links
// cannot trap the trace. Rows have distinct ids, so a row stands for its id.
std::vector<std::uint32_t> trace_rows(const TracedCpmOutput& traced) {
  const std::vector<ScheduledActivity>& rows = traced.output.scheduled_activities;
  std::vector<std::uint32_t> path;
  std::optional<std::uint32_t> current = path_end(rows);
  std::vector<bool> visited(rows.size(), false);
  while (current) {
    visited[*current] = true;
    path.push_back(*current);
    const std::uint32_t predecessor = traced.first_driver_rows[*current];
    if (predecessor == TracedCpmOutput::no_row) break;
    const ScheduledActivity& found = rows[predecessor];
    if (!found.is_critical && found.status != ActivityStatus::Complete) break;
    if (visited[predecessor]) break;
    current = predecessor;
  }
  std::reverse(path.begin(), path.end());
  return path;
}

double path_hours(const std::vector<std::uint32_t>& path,
                  const std::vector<ScheduledActivity>& rows, const CpmInput& input) {
  std::unordered_map<std::string_view, WorkingTime> compiled;
  const auto calendar_for = [&](std::string_view key) -> const WorkingTime* {
    auto it = input.calendars.find(key);
    if (it == input.calendars.end()) it = input.calendars.find(input.default_calendar_id);
    if (it == input.calendars.end()) return nullptr;
    return &compiled.try_emplace(it->first, it->second).first->second;
  };
  double total = 0.0;
  for (const std::uint32_t row : path) {
    const ScheduledActivity& activity = rows[row];
    if (const WorkingTime* calendar = calendar_for(activity.calendar_id)) {
      total += calendar->hours_between(activity.early_start, activity.early_finish);
    }
  }
  return total;
}

void append_driving_link(std::string& out, const DrivingLink& link) {
  ObjectText o(out);
  o.number("lag_hours", link.lag_hours);
  o.text("predecessor_id", link.predecessor_id);
  o.text("relationship_id", link.relationship_id);
  o.text("relationship_type", relationship_type_text(link.relationship_type));
}

void append_constraint_effect(std::string& out, const std::optional<ConstraintEffect>& effect) {
  if (!effect) {
    out += "null";
    return;
  }
  ObjectText o(out);
  o.boolean("affected_backward_pass", effect->affected_backward_pass);
  o.boolean("affected_forward_pass", effect->affected_forward_pass);
  o.datetime("constraint_date", effect->constraint_date);
  o.text("constraint_type", constraint_type_name(effect->constraint_type));
}

void append_scheduled_activity(std::string& out, const ScheduledActivity& activity) {
  ObjectText o(out);
  o.text("activity_id", activity.activity_id);
  o.text("calendar_id", activity.calendar_id);
  append_constraint_effect(o.key("constraint_applied"), activity.constraint_applied);
  append_array(o.key("driving_predecessors"), activity.driving_predecessors, append_driving_link);
  o.datetime("early_finish", activity.early_finish);
  o.datetime("early_start", activity.early_start);
  o.number("free_float_hours", activity.free_float_hours);
  o.boolean("has_mandatory_constraint", activity.has_mandatory_constraint);
  o.boolean("is_alap", activity.is_alap);
  o.boolean("is_critical", activity.is_critical);
  o.boolean("is_near_critical", activity.is_near_critical);
  o.boolean("is_out_of_sequence", activity.is_out_of_sequence);
  o.datetime("late_finish", activity.late_finish);
  o.datetime("late_start", activity.late_start);
  o.text("p6_task_id", activity.p6_task_id);
  append_constraint_effect(o.key("secondary_constraint_applied"),
                           activity.secondary_constraint_applied);
  o.text("status", activity_status_text(activity.status));
  o.text("task_code", activity.task_code);
  o.text("task_name", activity.task_name);
  o.number("total_float_hours", activity.total_float_hours);
}

void append_warning(std::string& out, const CpmWarning& warning) {
  ObjectText o(out);
  append_texts(o.key("activity_ids"), warning.activity_ids);
  o.text("code", warning.code);
  o.integer("count", warning.count);
  o.text("message", warning.message);
}

void append_cpm_output(std::string& out, const CpmOutput& output) {
  ObjectText o(out);
  o.datetime("project_finish_date", output.project_finish_date);
  o.datetime("project_start_date", output.project_start_date);
  append_array(o.key("scheduled_activities"), output.scheduled_activities,
               append_scheduled_activity);
  append_array(o.key("warnings"), output.warnings, append_warning);
}

void append_path_activity(std::string& out, const CriticalPathActivity& activity) {
  ObjectText o(out);
  o.text("activity_id", activity.activity_id);
  if (activity.driving_link_from_predecessor) {
    append_driving_link(o.key("driving_link_from_predecessor"),
                        *activity.driving_link_from_predecessor);
  } else {
    o.null("driving_link_from_predecessor");
  }
  o.datetime("early_finish", activity.early_finish);
  o.datetime("early_start", activity.early_start);
  o.integer("sequence_position", activity.sequence_position);
  o.text("task_code", activity.task_code);
  o.text("task_name", activity.task_name);
  o.number("total_float_hours", activity.total_float_hours);
}

void append_statistics(std::string& out, const CpmStatistics& statistics) {
  ObjectText o(out);
  o.integer("activities_excluded_no_calendar", statistics.activities_excluded_no_calendar);
  o.integer("backward_pass_duration_ms", statistics.backward_pass_duration_ms);
  o.integer("forward_pass_duration_ms", statistics.forward_pass_duration_ms);
  o.integer("total_activities_scheduled", statistics.total_activities_scheduled);
  o.integer("total_duration_ms", statistics.total_duration_ms);
  o.integer("total_relationships_processed", statistics.total_relationships_processed);
}

void append_result(std::string& out, const CriticalPathResult& result) {
  ObjectText o(out);
  append_cpm_output(o.key("cpm_output"), result.cpm_output);
  append_array(o.key("critical_path"), result.critical_path, append_path_activity);
  o.integer("critical_path_activity_count", result.critical_path_activity_count);
  append_array(o.key("loe_activities"), result.loe_activities, append_scheduled_activity);
  append_texts(o.key("near_critical_activities"), result.near_critical_activities);
  o.number("near_critical_threshold_hours", result.near_critical_threshold_hours);
  o.integer("negative_float_count", result.negative_float_count);
  o.integer("out_of_sequence_count", result.out_of_sequence_count);
  append_statistics(o.key("statistics"), result.statistics);
  append_array(o.key("summary_activities"), result.summary_activities, append_scheduled_activity);
  o.number("total_critical_path_duration_hours", result.total_critical_path_duration_hours);
}

}  // namespace

std::expected<CriticalPathResult, CpmError> run_critical_path(const CpmInput& input) {
  const Clock::time_point run_start = Clock::now();
  const Clock::time_point cpm_start = Clock::now();
  auto traced = run_traced_cpm(input);
  if (!traced) return std::unexpected(std::move(traced.error()));

  CriticalPathResult result;
  result.statistics.forward_pass_duration_ms = elapsed_ms(cpm_start);
  CpmOutput& output = traced->output;
  const std::vector<ScheduledActivity>& rows = output.scheduled_activities;

  const std::vector<std::uint32_t> path = trace_rows(*traced);
  result.critical_path.reserve(path.size());
  for (const std::uint32_t row : path) {
    result.critical_path.push_back(path_entry(rows[row]));
    result.critical_path.back().sequence_position =
        static_cast<std::uint32_t>(result.critical_path.size());
  }
  result.critical_path_activity_count = static_cast<std::uint32_t>(result.critical_path.size());
  result.total_critical_path_duration_hours = path_hours(path, rows, input);
  for (const ScheduledActivity& row : rows) {
    if (row.is_near_critical) result.near_critical_activities.push_back(row.activity_id);
    if (row.is_out_of_sequence) ++result.out_of_sequence_count;
    if (row.status != ActivityStatus::Complete && row.total_float_hours < kNegativeFloatHours) {
      ++result.negative_float_count;
    }
  }
  result.statistics.total_activities_scheduled = static_cast<std::uint32_t>(rows.size());
  result.statistics.total_relationships_processed =
      static_cast<std::uint32_t>(input.relationships.size());
  for (const CpmWarning& warning : output.warnings) {
    if (warning.code == "CPM_NO_CALENDAR") {
      result.statistics.activities_excluded_no_calendar += warning.count;
    }
  }
  result.near_critical_threshold_hours = input.near_critical_threshold_hours;
  result.cpm_output = std::move(output);
  result.statistics.total_duration_ms = elapsed_ms(run_start);
  return result;
}

std::expected<std::string, std::string> CriticalPathResult::serialize() const {
  try {
    std::string out;
    // About 800 bytes per scheduled activity; one reservation spares the regrowth copies.
    out.reserve(1024 + 900 * cpm_output.scheduled_activities.size());
    core::advise_large_pages(out.data(), out.capacity());
    append_result(out, *this);
    return out;
  } catch (const std::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
}

}  // namespace quorvelin::engines
