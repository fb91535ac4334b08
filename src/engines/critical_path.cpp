/*
 * Runs the scheduler once and condenses its rows into a single critical path with summary counts.
 * The traced run supplies, for each row, the row of its first driver, so trace_rows can walk
 * backwards by number without looking up ids. The row numbers it returns feed both path_entry,
 * which copies out each step, and path_hours, which sums their working time. These steps read the
 * rows in place, so the CPM output is moved into the result only after the last of them.
 */
#include "engines/critical_path.hpp"

#include <algorithm>
#include <chrono>
#include <unordered_map>

namespace quorvelin::engines {
namespace {

using Clock = std::chrono::steady_clock;

constexpr double negative_float_hours = -0.01;

// The cast truncates, so a run of 999 microseconds reports 0.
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
    // In-progress rows record no driver in the forward pass, so a trace that reaches one ends
    // there, with that row as the first of the path.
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

// Sums working hours from early start to early finish, each row on its own calendar or else on the
// default one. A row for which neither exists adds nothing to the total.
double path_hours(const std::vector<std::uint32_t>& path,
                  const std::vector<ScheduledActivity>& rows, const CpmInput& input) {
  std::unordered_map<std::string_view, WorkingTime> compiled;
  const auto calendar_for = [&](std::string_view key) -> const WorkingTime* {
    auto it = input.calendars.find(key);
    if (it == input.calendars.end()) it = input.calendars.find(input.default_calendar_id);
    if (it == input.calendars.end()) return nullptr;
    // The cache key is the key of the calendar found, not the one asked for, so rows that fall
    // back to the default share one entry. It views text owned by input.calendars, and try_emplace
    // builds a WorkingTime only on first use. Pointers to map elements stay valid when the map
    // grows.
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
    // Taken after the append, so positions start at 1.
    result.critical_path.back().sequence_position =
        static_cast<std::uint32_t>(result.critical_path.size());
  }
  result.critical_path_activity_count = static_cast<std::uint32_t>(result.critical_path.size());
  result.total_critical_path_duration_hours = path_hours(path, rows, input);
  for (const ScheduledActivity& row : rows) {
    if (row.is_near_critical) result.near_critical_activities.push_back(row.activity_id);
    if (row.is_out_of_sequence) ++result.out_of_sequence_count;
    // The small margin keeps rounding noise out of the count: -0.005 hours is not counted, -0.5
    // is. Complete work is left out.
    if (row.status != ActivityStatus::Complete && row.total_float_hours < negative_float_hours) {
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
  // This comes after the last use of rows and output.warnings, because rows refers into the output
  // being moved.
  result.cpm_output = std::move(output);
  result.statistics.total_duration_ms = elapsed_ms(run_start);
  return result;
}

}  // namespace quorvelin::engines
