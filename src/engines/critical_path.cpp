#include "engines/critical_path.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <unordered_map>
#include <unordered_set>

#include "core/json_writer.hpp"
#include "engines/id_index.hpp"

namespace quorvelin::engines {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr double kNegativeFloatHours = -0.01;

std::uint64_t elapsed_ms(Clock::time_point since) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

// Scheduled activities by id; a later row with the same id wins.
class ActivityMap {
 public:
  explicit ActivityMap(const std::vector<ScheduledActivity>& rows) : index_(rows.size()) {
    rows_.reserve(rows.size());
    for (const ScheduledActivity& row : rows) {
      bool inserted = false;
      const std::uint32_t number = index_.insert(row.activity_id, inserted);
      if (inserted) {
        rows_.push_back(&row);
      } else {
        rows_[number] = &row;
      }
    }
  }

  const ScheduledActivity* find(std::string_view id) const {
    const auto number = index_.find(id);
    return number ? rows_[*number] : nullptr;
  }

 private:
  IdIndex index_;
  std::vector<const ScheduledActivity*> rows_;
};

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

// The critical activity finishing last; a later row wins a tie.
const ScheduledActivity* path_end(const std::vector<ScheduledActivity>& rows) {
  const ScheduledActivity* end = nullptr;
  for (const ScheduledActivity& row : rows) {
    if (row.is_critical && (end == nullptr || row.early_finish >= end->early_finish)) end = &row;
  }
  return end;
}

// Follows the first driving link back from the end while it leads to a critical or completed
// activity not yet visited, so a loop of driving links cannot trap the trace.
std::vector<CriticalPathActivity> trace_path(const std::vector<ScheduledActivity>& rows,
                                             const ActivityMap& by_id) {
  std::vector<CriticalPathActivity> path;
  const ScheduledActivity* current = path_end(rows);
  std::unordered_set<std::string_view> visited;
  while (current != nullptr) {
    visited.insert(current->activity_id);
    path.push_back(path_entry(*current));
    if (current->driving_predecessors.empty()) break;
    const ScheduledActivity* found =
        by_id.find(current->driving_predecessors.front().predecessor_id);
    if (found == nullptr) break;
    const ScheduledActivity& predecessor = *found;
    if (!predecessor.is_critical && predecessor.status != ActivityStatus::Complete) break;
    if (visited.contains(predecessor.activity_id)) break;
    current = &predecessor;
  }
  std::reverse(path.begin(), path.end());
  for (std::size_t i = 0; i < path.size(); ++i) {
    path[i].sequence_position = static_cast<std::uint32_t>(i + 1);
  }
  return path;
}

double path_hours(const std::vector<CriticalPathActivity>& path, const ActivityMap& by_id,
                  const CpmInput& input) {
  std::unordered_map<std::string_view, WorkingTime> compiled;
  const auto calendar_for = [&](std::string_view key) -> const WorkingTime* {
    auto it = input.calendars.find(key);
    if (it == input.calendars.end()) it = input.calendars.find(input.default_calendar_id);
    if (it == input.calendars.end()) return nullptr;
    return &compiled.try_emplace(it->first, it->second).first->second;
  };
  double total = 0.0;
  for (const CriticalPathActivity& entry : path) {
    const ScheduledActivity& activity = *by_id.find(entry.activity_id);
    if (const WorkingTime* calendar = calendar_for(activity.calendar_id)) {
      total += calendar->hours_between(activity.early_start, activity.early_finish);
    }
  }
  return total;
}

std::string datetime_text(core::DateTime value) { return core::format_iso_datetime(value); }

json scheduled_activity_json(const ScheduledActivity& activity) {
  json object = json::object();
  object["activity_id"] = activity.activity_id;
  object["p6_task_id"] = activity.p6_task_id;
  object["task_code"] = activity.task_code;
  object["task_name"] = activity.task_name;
  object["early_start"] = datetime_text(activity.early_start);
  object["early_finish"] = datetime_text(activity.early_finish);
  object["late_start"] = datetime_text(activity.late_start);
  object["late_finish"] = datetime_text(activity.late_finish);
  object["total_float_hours"] = activity.total_float_hours;
  object["free_float_hours"] = activity.free_float_hours;
  object["is_critical"] = activity.is_critical;
  object["is_near_critical"] = activity.is_near_critical;
  object["is_out_of_sequence"] = activity.is_out_of_sequence;
  serialize_driving_predecessors(object, activity.driving_predecessors);
  object["calendar_id"] = activity.calendar_id;
  serialize_activity_status(object, activity.status);
  serialize_constraint_effect(object, "constraint_applied", activity.constraint_applied);
  serialize_constraint_effect(object, "secondary_constraint_applied",
                              activity.secondary_constraint_applied);
  object["has_mandatory_constraint"] = activity.has_mandatory_constraint;
  object["is_alap"] = activity.is_alap;
  return object;
}

json warning_json(const CpmWarning& warning) {
  return json{{"code", warning.code},
              {"message", warning.message},
              {"activity_ids", warning.activity_ids},
              {"count", warning.count}};
}

json path_activity_json(const CriticalPathActivity& activity) {
  json object = json::object();
  object["activity_id"] = activity.activity_id;
  object["task_code"] = activity.task_code;
  object["task_name"] = activity.task_name;
  object["early_start"] = datetime_text(activity.early_start);
  object["early_finish"] = datetime_text(activity.early_finish);
  object["total_float_hours"] = activity.total_float_hours;
  serialize_driving_link_from_predecessor(object, activity.driving_link_from_predecessor);
  object["sequence_position"] = activity.sequence_position;
  return object;
}

json result_json(const CriticalPathResult& result) {
  json object = json::object();
  object["cpm_output"] = serialize_cpm_output(result.cpm_output);
  json path = json::array();
  for (const CriticalPathActivity& activity : result.critical_path) {
    path.push_back(path_activity_json(activity));
  }
  object["critical_path"] = std::move(path);
  object["near_critical_activities"] = result.near_critical_activities;
  object["total_critical_path_duration_hours"] = result.total_critical_path_duration_hours;
  object["critical_path_activity_count"] = result.critical_path_activity_count;
  object["near_critical_threshold_hours"] = result.near_critical_threshold_hours;
  object["out_of_sequence_count"] = result.out_of_sequence_count;
  object["negative_float_count"] = result.negative_float_count;
  serialize_scheduled_activities(object, "loe_activities", result.loe_activities);
  serialize_scheduled_activities(object, "summary_activities", result.summary_activities);
  serialize_cpm_statistics(object, result.statistics);
  return object;
}

}  // namespace

std::expected<CriticalPathResult, CpmError> run_critical_path(const CpmInput& input) {
  const Clock::time_point run_start = Clock::now();
  const Clock::time_point cpm_start = Clock::now();
  auto output = run_cpm(input);
  if (!output) return std::unexpected(std::move(output.error()));

  CriticalPathResult result;
  result.statistics.forward_pass_duration_ms = elapsed_ms(cpm_start);
  const std::vector<ScheduledActivity>& rows = output->scheduled_activities;
  const ActivityMap by_id(rows);

  result.critical_path = trace_path(rows, by_id);
  result.critical_path_activity_count = static_cast<std::uint32_t>(result.critical_path.size());
  result.total_critical_path_duration_hours = path_hours(result.critical_path, by_id, input);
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
  for (const CpmWarning& warning : output->warnings) {
    if (warning.code == "CPM_NO_CALENDAR") {
      result.statistics.activities_excluded_no_calendar += warning.count;
    }
  }
  result.near_critical_threshold_hours = input.near_critical_threshold_hours;
  result.cpm_output = std::move(*output);
  result.statistics.total_duration_ms = elapsed_ms(run_start);
  return result;
}

std::expected<std::string, std::string> CriticalPathResult::serialize() const {
  try {
    return core::write_json(result_json(*this));
  } catch (const std::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
}

void serialize_scheduled_activities(json& object, std::string_view key,
                                    const std::vector<ScheduledActivity>& activities) {
  json array = json::array();
  for (const ScheduledActivity& activity : activities) {
    array.push_back(scheduled_activity_json(activity));
  }
  object[std::string(key)] = std::move(array);
}

json serialize_driving_link(const DrivingLink& link) {
  return json{{"predecessor_id", link.predecessor_id},
              {"relationship_id", link.relationship_id},
              {"relationship_type", relationship_type_text(link.relationship_type)},
              {"lag_hours", link.lag_hours}};
}

void serialize_driving_predecessors(json& object, const std::vector<DrivingLink>& links) {
  json array = json::array();
  for (const DrivingLink& link : links) array.push_back(serialize_driving_link(link));
  object["driving_predecessors"] = std::move(array);
}

void serialize_driving_link_from_predecessor(json& object, const std::optional<DrivingLink>& link) {
  object["driving_link_from_predecessor"] = link ? serialize_driving_link(*link) : json(nullptr);
}

void serialize_activity_status(json& object, ActivityStatus status) {
  object["status"] = activity_status_text(status);
}

void serialize_constraint_effect(json& object, std::string_view key,
                                 const std::optional<ConstraintEffect>& effect) {
  json value(nullptr);
  if (effect) {
    value = json{{"constraint_type", constraint_type_name(effect->constraint_type)},
                 {"constraint_date", datetime_text(effect->constraint_date)},
                 {"affected_forward_pass", effect->affected_forward_pass},
                 {"affected_backward_pass", effect->affected_backward_pass}};
  }
  object[std::string(key)] = std::move(value);
}

void serialize_cpm_statistics(json& object, const CpmStatistics& statistics) {
  object["statistics"] =
      json{{"total_activities_scheduled", statistics.total_activities_scheduled},
           {"total_relationships_processed", statistics.total_relationships_processed},
           {"activities_excluded_no_calendar", statistics.activities_excluded_no_calendar},
           {"forward_pass_duration_ms", statistics.forward_pass_duration_ms},
           {"backward_pass_duration_ms", statistics.backward_pass_duration_ms},
           {"total_duration_ms", statistics.total_duration_ms}};
}

json serialize_cpm_output(const CpmOutput& output) {
  json object = json::object();
  serialize_scheduled_activities(object, "scheduled_activities", output.scheduled_activities);
  json warnings = json::array();
  for (const CpmWarning& warning : output.warnings) warnings.push_back(warning_json(warning));
  object["warnings"] = std::move(warnings);
  object["project_finish_date"] = datetime_text(output.project_finish_date);
  object["project_start_date"] = datetime_text(output.project_start_date);
  return object;
}

}  // namespace quorvelin::engines
