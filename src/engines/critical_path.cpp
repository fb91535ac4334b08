#include "engines/critical_path.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <exception>
#include <unordered_map>
#include <unordered_set>

#include "core/json_writer.hpp"
#include "engines/id_index.hpp"
#include "engines/object_text.hpp"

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

}  // namespace

json critical_path_result_json(const CriticalPathResult& result) {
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

namespace {

// The text writer of the stored form. It writes the members of each object in the sorted
// order of their keys directly, without building a JSON tree: a 100,000-activity result is
// some 80 MB of text, and the tree costs several times the writing. It writes the same text
// as core::write_json(critical_path_result_json(result)).
class ResultWriter {
 public:
  explicit ResultWriter(std::string& out) : out_(out) {}

  void result(const CriticalPathResult& result) {
    out_ += R"({"cpm_output":{"project_finish_date":)";
    datetime(result.cpm_output.project_finish_date);
    out_ += R"(,"project_start_date":)";
    datetime(result.cpm_output.project_start_date);
    out_ += R"(,"scheduled_activities":)";
    scheduled_activities(result.cpm_output.scheduled_activities);
    out_ += R"(,"warnings":[)";
    for (std::size_t i = 0; i < result.cpm_output.warnings.size(); ++i) {
      if (i > 0) out_ += ',';
      warning(result.cpm_output.warnings[i]);
    }
    out_ += R"(]},"critical_path":[)";
    for (std::size_t i = 0; i < result.critical_path.size(); ++i) {
      if (i > 0) out_ += ',';
      path_activity(result.critical_path[i]);
    }
    out_ += R"(],"critical_path_activity_count":)";
    integer(result.critical_path_activity_count);
    out_ += R"(,"loe_activities":)";
    scheduled_activities(result.loe_activities);
    out_ += R"(,"near_critical_activities":)";
    texts(result.near_critical_activities);
    out_ += R"(,"near_critical_threshold_hours":)";
    core::append_json_number(out_, result.near_critical_threshold_hours);
    out_ += R"(,"negative_float_count":)";
    integer(result.negative_float_count);
    out_ += R"(,"out_of_sequence_count":)";
    integer(result.out_of_sequence_count);
    out_ += R"(,"statistics":)";
    statistics(result.statistics);
    out_ += R"(,"summary_activities":)";
    scheduled_activities(result.summary_activities);
    out_ += R"(,"total_critical_path_duration_hours":)";
    core::append_json_number(out_, result.total_critical_path_duration_hours);
    out_ += '}';
  }

 private:
  void text(std::string_view value) { core::append_json_string(out_, value); }
  void integer(std::uint64_t value) {
    char digits[24];
    const auto end = std::to_chars(std::begin(digits), std::end(digits), value).ptr;
    out_.append(digits, end);
  }
  void boolean(bool value) { out_ += value ? "true" : "false"; }

  void texts(const std::vector<std::string>& values) {
    out_ += '[';
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i > 0) out_ += ',';
      text(values[i]);
    }
    out_ += ']';
  }

  void datetime(core::DateTime value) { append_json_datetime(out_, value); }

  void driving_link(const DrivingLink& link) {
    out_ += R"({"lag_hours":)";
    core::append_json_number(out_, link.lag_hours);
    out_ += R"(,"predecessor_id":)";
    text(link.predecessor_id);
    out_ += R"(,"relationship_id":)";
    text(link.relationship_id);
    out_ += R"(,"relationship_type":)";
    text(relationship_type_text(link.relationship_type));
    out_ += '}';
  }

  void constraint_effect(const std::optional<ConstraintEffect>& effect) {
    if (!effect) {
      out_ += "null";
      return;
    }
    out_ += R"({"affected_backward_pass":)";
    boolean(effect->affected_backward_pass);
    out_ += R"(,"affected_forward_pass":)";
    boolean(effect->affected_forward_pass);
    out_ += R"(,"constraint_date":)";
    datetime(effect->constraint_date);
    out_ += R"(,"constraint_type":)";
    text(constraint_type_name(effect->constraint_type));
    out_ += '}';
  }

  void scheduled_activities(const std::vector<ScheduledActivity>& activities) {
    out_ += '[';
    for (std::size_t i = 0; i < activities.size(); ++i) {
      if (i > 0) out_ += ',';
      scheduled_activity(activities[i]);
    }
    out_ += ']';
  }

  void scheduled_activity(const ScheduledActivity& activity) {
    out_ += R"({"activity_id":)";
    text(activity.activity_id);
    out_ += R"(,"calendar_id":)";
    text(activity.calendar_id);
    out_ += R"(,"constraint_applied":)";
    constraint_effect(activity.constraint_applied);
    out_ += R"(,"driving_predecessors":[)";
    for (std::size_t i = 0; i < activity.driving_predecessors.size(); ++i) {
      if (i > 0) out_ += ',';
      driving_link(activity.driving_predecessors[i]);
    }
    out_ += R"(],"early_finish":)";
    datetime(activity.early_finish);
    out_ += R"(,"early_start":)";
    datetime(activity.early_start);
    out_ += R"(,"free_float_hours":)";
    core::append_json_number(out_, activity.free_float_hours);
    out_ += R"(,"has_mandatory_constraint":)";
    boolean(activity.has_mandatory_constraint);
    out_ += R"(,"is_alap":)";
    boolean(activity.is_alap);
    out_ += R"(,"is_critical":)";
    boolean(activity.is_critical);
    out_ += R"(,"is_near_critical":)";
    boolean(activity.is_near_critical);
    out_ += R"(,"is_out_of_sequence":)";
    boolean(activity.is_out_of_sequence);
    out_ += R"(,"late_finish":)";
    datetime(activity.late_finish);
    out_ += R"(,"late_start":)";
    datetime(activity.late_start);
    out_ += R"(,"p6_task_id":)";
    text(activity.p6_task_id);
    out_ += R"(,"secondary_constraint_applied":)";
    constraint_effect(activity.secondary_constraint_applied);
    out_ += R"(,"status":)";
    text(activity_status_text(activity.status));
    out_ += R"(,"task_code":)";
    text(activity.task_code);
    out_ += R"(,"task_name":)";
    text(activity.task_name);
    out_ += R"(,"total_float_hours":)";
    core::append_json_number(out_, activity.total_float_hours);
    out_ += '}';
  }

  void warning(const CpmWarning& warning) {
    out_ += R"({"activity_ids":)";
    texts(warning.activity_ids);
    out_ += R"(,"code":)";
    text(warning.code);
    out_ += R"(,"count":)";
    integer(warning.count);
    out_ += R"(,"message":)";
    text(warning.message);
    out_ += '}';
  }

  void path_activity(const CriticalPathActivity& activity) {
    out_ += R"({"activity_id":)";
    text(activity.activity_id);
    out_ += R"(,"driving_link_from_predecessor":)";
    if (activity.driving_link_from_predecessor) {
      driving_link(*activity.driving_link_from_predecessor);
    } else {
      out_ += "null";
    }
    out_ += R"(,"early_finish":)";
    datetime(activity.early_finish);
    out_ += R"(,"early_start":)";
    datetime(activity.early_start);
    out_ += R"(,"sequence_position":)";
    integer(activity.sequence_position);
    out_ += R"(,"task_code":)";
    text(activity.task_code);
    out_ += R"(,"task_name":)";
    text(activity.task_name);
    out_ += R"(,"total_float_hours":)";
    core::append_json_number(out_, activity.total_float_hours);
    out_ += '}';
  }

  void statistics(const CpmStatistics& statistics) {
    out_ += R"({"activities_excluded_no_calendar":)";
    integer(statistics.activities_excluded_no_calendar);
    out_ += R"(,"backward_pass_duration_ms":)";
    integer(statistics.backward_pass_duration_ms);
    out_ += R"(,"forward_pass_duration_ms":)";
    integer(statistics.forward_pass_duration_ms);
    out_ += R"(,"total_activities_scheduled":)";
    integer(statistics.total_activities_scheduled);
    out_ += R"(,"total_duration_ms":)";
    integer(statistics.total_duration_ms);
    out_ += R"(,"total_relationships_processed":)";
    integer(statistics.total_relationships_processed);
    out_ += '}';
  }

  std::string& out_;
};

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
    std::string out;
    // About 800 bytes per scheduled activity; one reservation spares the regrowth copies.
    out.reserve(1024 + 900 * cpm_output.scheduled_activities.size());
    ResultWriter(out).result(*this);
    return out;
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
