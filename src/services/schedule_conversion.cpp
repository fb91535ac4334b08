/*
 * Turns a parsed schedule into the linked rows of a period import, working in memory. The
 * converter's steps walk the parsed lists, give the rows fresh ids and, where other lists refer to
 * them, register the P6 id with the row id in a map that later steps look up. The order of the
 * steps is therefore part of the logic, because a map must be filled before another list is
 * resolved against it. Rows go straight into the caller's import struct, and the caller hears of
 * each finished part and can stop the conversion there.
 */
#include "services/schedule_conversion.hpp"

#include <cassert>
#include <functional>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "core/json_writer.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"

namespace quorvelin::services {
namespace {

// P6 id text -> id of the row made from that record. The keys are views into the parsed
// schedule, which outlives the conversion.
using IdMap = std::unordered_map<std::string_view, std::string>;

constexpr int minutes_per_day = 24 * 60;
// Stands in for a calendar without a parsed pattern: seven digits, one a day, with the first and
// last day off and the five between working.
constexpr std::string_view weekdays_off_pattern = "0111110";

// Returns a copy of the id, so a caller can move it into a row while the map keeps its own for
// later lookups. An unknown key gives none, and each caller decides whether that drops the record,
// leaves a column empty or takes a fallback.
std::optional<std::string> find_id(const IdMap& map, std::string_view key) {
  auto found = map.find(key);
  if (found == map.end()) return std::nullopt;
  return found->second;
}

std::optional<std::string> text_of(const std::optional<parser::IsoDateTime>& date) {
  if (!date) return std::nullopt;
  return date->str();
}

// Writes one digit per day in the pattern's own order, so seven days of which only the second and
// third are worked give "0110000".
std::string working_days_pattern(const parser::XerCalendar& calendar) {
  if (!calendar.pattern) return std::string(weekdays_off_pattern);
  std::string pattern;
  for (const auto& day : calendar.pattern->days) pattern += day.is_working ? '1' : '0';
  return pattern;
}

// The new ids of one table's rows, handed out in ascending order: rows written in list order
// then reach the table's key index in key order, and the index grows at its right edge
// instead of splitting pages all over the tree (the write of a large period takes about half
// the time). `count` is at least the number of ids asked for.
class AscendingIds {
 public:
  explicit AscendingIds(std::size_t count) : ids_(core::new_uuids_v4_ascending(count)) {}
  // Moves the id out of the list, so each one is handed out once. The assert vanishes under
  // NDEBUG; what really keeps the index in range is that the steps size the list by the parsed
  // records, including those they then leave out.
  std::string next() {
    assert(next_ < ids_.size());
    return std::move(ids_[next_++]);
  }

 private:
  std::vector<std::string> ids_;
  std::size_t next_ = 0;
};

// Skips calendars without a pattern just as calendar_exceptions does, so the result is exactly the
// number of ids that step takes: calendars with 2 exceptions, no pattern and 5 exceptions give 7.
std::size_t exception_count(const std::vector<parser::XerCalendar>& calendars) {
  std::size_t count = 0;
  for (const auto& calendar : calendars) {
    if (calendar.pattern) count += calendar.pattern->exceptions.size();
  }
  return count;
}

// Carries what the steps of one conversion share: the id maps, the period id and the timestamp.
// The schedule, the output and the callback are held by reference and must outlive it. The output
// must start empty, since steps append to it and some then index it from zero.
struct Converter {
  Converter(const parser::ParsedSchedule& parsed, db::PeriodImport& out,
            const std::function<void(std::size_t)>& activities_made)
      : parsed(parsed), out(out), activities_made(activities_made) {}

  const parser::ParsedSchedule& parsed;
  db::PeriodImport& out;
  const std::function<void(std::size_t)>& activities_made;
  std::string period_id = core::new_uuid_v4();
  std::string upload_timestamp = core::utc_timestamp_now();
  IdMap calendar_ids, wbs_ids, activity_ids, code_type_ids, code_value_ids, resource_ids;

  void calendars() {
    out.calendars.reserve(parsed.calendars.size());
    AscendingIds ids(parsed.calendars.size());
    for (const auto& calendar : parsed.calendars) {
      auto& row = out.calendars.emplace_back(db::CalendarRow{
          ids.next(), period_id, calendar.clndr_id, calendar.clndr_name, calendar.default_flag,
          calendar.day_hr_cnt, working_days_pattern(calendar)});
      // Assignment overwrites, which is what makes the later of two calendars with one clndr_id
      // win; emplace would keep the first. Both rows are stored either way.
      calendar_ids[calendar.clndr_id] = row.id;
    }
  }

  void calendar_exceptions() {
    AscendingIds ids(exception_count(parsed.calendars));
    // Relies on calendars() having made one row per parsed calendar in the same order. The index
    // finds the right row even when two calendars share a P6 id, where the map would give the
    // later one for both.
    for (std::size_t index = 0; index < parsed.calendars.size(); ++index) {
      const auto& pattern = parsed.calendars[index].pattern;
      if (!pattern) continue;
      for (const auto& exception : pattern->exceptions) {
        out.calendar_exceptions.push_back(db::CalendarExceptionRow{
            ids.next(), out.calendars[index].id, core::format_date(exception.exception_date),
            !exception.periods.empty(), exception_working_hours(exception.periods)});
      }
    }
  }

  // A node is registered before its parent is looked up, so a node naming itself as parent
  // points at its own row, and a parent that comes later stays unknown.
  void wbs_nodes() {
    out.wbs_nodes.reserve(parsed.wbs_nodes.size());
    AscendingIds ids(parsed.wbs_nodes.size());
    for (const auto& node : parsed.wbs_nodes) {
      std::string id = ids.next();
      // Stores a copy, because the id itself is moved into the row below. A child listed between
      // two nodes with one wbs_id gets the first of them, since it is looked up during this pass;
      // activities, resolved afterwards, get the second.
      wbs_ids[node.wbs_id] = id;
      std::optional<std::string> parent_id;
      if (node.parent_wbs_id) parent_id = find_id(wbs_ids, *node.parent_wbs_id);
      out.wbs_nodes.push_back(db::WbsNodeRow{std::move(id), period_id, node.wbs_id,
                                             node.wbs_short_name, node.wbs_name,
                                             std::move(parent_id), node.wbs_level, node.seq_num});
    }
  }

  // An unknown WBS id falls back to the first node; a schedule without nodes stores none.
  std::optional<std::string> activity_wbs_node(const parser::XerTask& task) const {
    if (auto id = find_id(wbs_ids, task.wbs_id)) return id;
    if (out.wbs_nodes.empty()) return std::nullopt;
    return out.wbs_nodes.front().id;
  }

  // The list has its full length before the first row is made, so a made row can be read
  // while later ones are still being made.
  void activities() {
    out.activities.resize(parsed.tasks.size());
    AscendingIds ids(parsed.tasks.size());
    for (std::size_t index = 0; index < parsed.tasks.size(); ++index) {
      const auto& task = parsed.tasks[index];
      db::ActivityRow& row = out.activities[index];
      row.id = ids.next();
      row.period_id = period_id;
      row.p6_task_id = task.task_id;
      row.task_code = task.task_code;
      row.task_name = task.task_name;
      row.task_type = task.task_type;
      row.status_code = task.status_code;
      // An unknown calendar leaves the column empty and keeps the activity; only the WBS node has
      // a fallback.
      if (task.clndr_id) row.calendar_id = find_id(calendar_ids, *task.clndr_id);
      row.wbs_node_id = activity_wbs_node(task);
      row.early_start_date = text_of(task.early_start_date);
      row.early_end_date = text_of(task.early_end_date);
      row.late_start_date = text_of(task.late_start_date);
      row.late_end_date = text_of(task.late_end_date);
      row.actual_start_date = text_of(task.act_start_date);
      row.actual_end_date = text_of(task.act_end_date);
      row.total_float_hours = task.total_float_hr_cnt;
      row.free_float_hours = task.free_float_hr_cnt;
      row.remaining_duration_hours = task.remain_drtn_hr_cnt;
      row.original_duration_hours = task.target_drtn_hr_cnt;
      row.physical_percent_complete = task.phys_complete_pct;
      row.constraint_type = task.cstr_type;
      row.constraint_date = text_of(task.cstr_date);
      row.driving_path_flag = task.driving_path_flag;
      row.predecessor_count = task.predecessor_count;
      row.successor_count = task.successor_count;
      activity_ids[task.task_id] = row.id;
      // Reports full slices only, once the row is finished and registered. With 10,000 tasks it is
      // called with 4096 and 8192, and the last 1,808 rows are known to be complete only when
      // part_converted names the activities.
      if ((index + 1) % activity_slice == 0) activities_made(index + 1);
    }
  }

  // Leaves out a relationship whose other end is not among the project's tasks.
  std::optional<db::RelationshipRow> to_relationship_row(const parser::XerRelationship& link,
                                                         AscendingIds& ids) const {
    // In the parsed record task_id is the successor and pred_task_id the predecessor. Both ends
    // are resolved before an id is taken, so a dropped link uses up no id.
    auto predecessor = find_id(activity_ids, link.pred_task_id);
    auto successor = find_id(activity_ids, link.task_id);
    if (!predecessor || !successor) return std::nullopt;
    return db::RelationshipRow{
        ids.next(),     period_id,      std::move(*predecessor), std::move(*successor),
        link.pred_type, link.lag_hr_cnt};
  }

  void relationships() {
    out.relationships.reserve(parsed.relationships.size());
    AscendingIds ids(parsed.relationships.size());
    for (const auto& link : parsed.relationships) {
      if (auto row = to_relationship_row(link, ids)) out.relationships.push_back(std::move(*row));
    }
  }

  void code_types() {
    out.activity_code_types.reserve(parsed.activity_code_types.size());
    AscendingIds ids(parsed.activity_code_types.size());
    for (const auto& type : parsed.activity_code_types) {
      auto& row = out.activity_code_types.emplace_back(db::ActivityCodeTypeRow{
          ids.next(), period_id, type.actv_code_type_id, type.actv_code_type, type.seq_num});
      code_type_ids[type.actv_code_type_id] = row.id;
    }
  }

  // Leaves out (and does not register) a value whose code type is unknown.
  std::optional<db::ActivityCodeValueRow> to_code_value_row(
      const parser::XerActivityCodeValue& value, AscendingIds& ids) {
    auto type_id = find_id(code_type_ids, value.actv_code_type_id);
    if (!type_id) return std::nullopt;
    db::ActivityCodeValueRow row{ids.next(),       std::move(*type_id),  value.actv_code_id,
                                 value.short_name, value.actv_code_name, value.seq_num};
    // Only kept values are registered, so an assignment to a dropped value is dropped in turn by
    // to_code_assignment_row. If a dropped value shares its P6 id with an earlier kept one, the
    // earlier registration stays.
    code_value_ids[value.actv_code_id] = row.id;
    return row;
  }

  void code_values() {
    AscendingIds ids(parsed.activity_code_values.size());
    for (const auto& value : parsed.activity_code_values) {
      if (auto row = to_code_value_row(value, ids)) {
        out.activity_code_values.push_back(std::move(*row));
      }
    }
  }

  std::optional<db::ActivityCodeAssignmentRow> to_code_assignment_row(
      const parser::XerActivityCodeAssignment& assignment, AscendingIds& ids) const {
    auto activity = find_id(activity_ids, assignment.task_id);
    auto value = find_id(code_value_ids, assignment.actv_code_id);
    if (!activity || !value) return std::nullopt;
    return db::ActivityCodeAssignmentRow{ids.next(), std::move(*activity), std::move(*value)};
  }

  void code_assignments() {
    out.activity_code_assignments.reserve(parsed.activity_code_assignments.size());
    AscendingIds ids(parsed.activity_code_assignments.size());
    for (const auto& assignment : parsed.activity_code_assignments) {
      if (auto row = to_code_assignment_row(assignment, ids)) {
        out.activity_code_assignments.push_back(std::move(*row));
      }
    }
  }

  void resources() {
    out.resources.reserve(parsed.resources.size());
    AscendingIds ids(parsed.resources.size());
    for (const auto& resource : parsed.resources) {
      out.resources.push_back(db::ResourceRow{ids.next(), period_id, resource.rsrc_id,
                                              resource.rsrc_name, resource.rsrc_type});
    }
    // This pass can pair records and rows by index because the first one leaves no resource out;
    // skipping a record there would shift every later pair.
    for (std::size_t index = 0; index < parsed.resources.size(); ++index) {
      resource_ids[parsed.resources[index].rsrc_id] = out.resources[index].id;
    }
  }

  std::optional<db::ResourceAssignmentRow> to_resource_assignment_row(
      const parser::XerResourceAssignment& assignment, AscendingIds& ids) const {
    auto activity = find_id(activity_ids, assignment.task_id);
    auto resource = find_id(resource_ids, assignment.rsrc_id);
    if (!activity || !resource) return std::nullopt;
    return db::ResourceAssignmentRow{ids.next(),
                                     period_id,
                                     std::move(*activity),
                                     std::move(*resource),
                                     assignment.target_qty,
                                     assignment.act_reg_qty,
                                     assignment.remain_qty,
                                     assignment.target_cost};
  }

  void resource_assignments() {
    out.resource_assignments.reserve(parsed.resource_assignments.size());
    AscendingIds ids(parsed.resource_assignments.size());
    for (const auto& assignment : parsed.resource_assignments) {
      if (auto row = to_resource_assignment_row(assignment, ids)) {
        out.resource_assignments.push_back(std::move(*row));
      }
    }
  }

  // Only the first baseline project of the file is kept.
  void baseline() {
    if (parsed.baselines.empty()) return;
    const auto& source = parsed.baselines.front();
    out.baseline =
        db::BaselineRow{core::new_uuid_v4(), std::string(), source.proj_short_name, source.proj_id,
                        period_id,           true,          upload_timestamp};
    out.baseline_activities.reserve(source.activities.size());
    AscendingIds ids(source.activities.size());
    // These rows keep the baseline's P6 task and calendar ids as they are, without a lookup in the
    // maps, which hold the current schedule's records. A missing target date becomes the upload
    // timestamp and a missing duration 0.0, so the row is still stored.
    for (const auto& activity : source.activities) {
      out.baseline_activities.push_back(db::BaselineActivityRow{
          ids.next(), out.baseline->id, activity.task_id, activity.task_code, activity.task_name,
          text_of(activity.target_start_date).value_or(upload_timestamp),
          text_of(activity.target_end_date).value_or(upload_timestamp),
          activity.target_drtn_hr_cnt.value_or(0.0), activity.task_type, activity.clndr_id});
    }
  }

  // Needs none of the id maps, so it can run ahead of the other steps. Without a last_recalc_date
  // the upload timestamp takes its place.
  void period(const parser::XerValidationResult& validation) {
    out.period = db::PeriodRow{period_id,
                               std::string(),
                               text_of(parsed.last_recalc_date).value_or(upload_timestamp),
                               upload_timestamp,
                               0,
                               validation_summary_json(validation),
                               std::string()};
  }
};

}  // namespace

double exception_working_hours(std::span<const parser::WorkPeriod> periods) {
  int minutes = 0;
  for (const auto& period : periods) {
    // Two periods of 08:00 to 12:00 and 13:00 to 17:00 add 240 + 240 = 480 minutes, or 8.0 hours.
    // For 22:00 to 00:00 the finish counts as 1440, giving 1440 - 1320 = 120 minutes, or 2.0
    // hours, where a finish of 0 would give -1320.
    const int finish = period.finish.minutes() == 0 ? minutes_per_day : period.finish.minutes();
    minutes += finish - period.start.minutes();
  }
  return minutes / 60.0;
}

std::string validation_summary_json(const parser::XerValidationResult& validation) {
  try {
    nlohmann::ordered_json summary;
    summary["is_valid"] = validation.is_valid;
    // Set before the loop so that an empty list is written as [] instead of the member being
    // absent.
    summary["warnings"] = nlohmann::ordered_json::array();
    for (const auto& warning : validation.warnings)
      summary["warnings"].push_back(warning.serialize());
    summary["errors"] = nlohmann::ordered_json::array();
    for (const auto& error : validation.errors) summary["errors"].push_back(error.serialize());
    return core::write_json(summary);
  } catch (const std::exception&) {
    // A failure here costs the period its summary but does not stop the conversion.
    return "{}";
  }
}

void convert_schedule_in_parts(const parser::ParsedSchedule& parsed,
                               const parser::XerValidationResult& validation, db::PeriodImport& out,
                               const ConversionSteps& steps_made) {
  using db::PeriodPart;
  Converter converter(parsed, out, steps_made.activities_made);
  converter.period(validation);
  if (!steps_made.part_converted(PeriodPart::period)) return;
  // The order is also the order of dependence: calendars and WBS nodes before activities,
  // activities before relationships and assignments, code types before values and values before
  // their assignments, resources before theirs. A step moved ahead of one it depends on would find
  // an empty map and drop or unlink its records without any error.
  constexpr std::pair<PeriodPart, void (Converter::*)()> steps[] = {
      {PeriodPart::calendars, &Converter::calendars},
      {PeriodPart::calendar_exceptions, &Converter::calendar_exceptions},
      {PeriodPart::wbs_nodes, &Converter::wbs_nodes},
      {PeriodPart::activities, &Converter::activities},
      {PeriodPart::relationships, &Converter::relationships},
      {PeriodPart::activity_code_types, &Converter::code_types},
      {PeriodPart::activity_code_values, &Converter::code_values},
      {PeriodPart::activity_code_assignments, &Converter::code_assignments},
      {PeriodPart::resources, &Converter::resources},
      {PeriodPart::resource_assignments, &Converter::resource_assignments},
      {PeriodPart::baseline, &Converter::baseline},
  };
  for (const auto& [part, step] : steps) {
    (converter.*step)();
    // After a false, the output keeps the parts made so far and the later lists are not touched.
    if (!steps_made.part_converted(part)) return;
  }
}

db::PeriodImport convert_schedule(const parser::ParsedSchedule& parsed,
                                  const parser::XerValidationResult& validation) {
  db::PeriodImport out;
  convert_schedule_in_parts(parsed, validation, out,
                            {[](db::PeriodPart) { return true; }, [](std::size_t) {}});
  return out;
}

PartRowBounds listed_row_bounds(const parser::ParsedSchedule& parsed) {
  using db::PeriodPart;
  // Starts at zero for every part, and the period part and a missing baseline stay there. The
  // other entries are upper limits: for 10 relationships of which 2 name an unknown task, the
  // bound is 10 and 8 rows are made.
  PartRowBounds bounds{};
  auto bound = [&](PeriodPart part) -> std::uint64_t& {
    return bounds[static_cast<std::size_t>(part)];
  };
  bound(PeriodPart::calendars) = parsed.calendars.size();
  bound(PeriodPart::calendar_exceptions) = exception_count(parsed.calendars);
  bound(PeriodPart::wbs_nodes) = parsed.wbs_nodes.size();
  bound(PeriodPart::activities) = parsed.tasks.size();
  bound(PeriodPart::relationships) = parsed.relationships.size();
  bound(PeriodPart::activity_code_types) = parsed.activity_code_types.size();
  bound(PeriodPart::activity_code_values) = parsed.activity_code_values.size();
  bound(PeriodPart::activity_code_assignments) = parsed.activity_code_assignments.size();
  bound(PeriodPart::resources) = parsed.resources.size();
  bound(PeriodPart::resource_assignments) = parsed.resource_assignments.size();
  if (!parsed.baselines.empty()) {
    // Counts the activities of the first baseline only, as baseline() converts no other; the
    // baseline's own row is not included.
    bound(PeriodPart::baseline) = parsed.baselines.front().activities.size();
  }
  return bounds;
}

void place_period_row(db::PeriodRow& period, const std::string& project_id,
                      std::int64_t period_sequence) {
  period.project_id = project_id;
  period.period_sequence = period_sequence;
}

void place_period(db::PeriodImport& import, const std::string& project_id,
                  std::int64_t period_sequence) {
  // The remaining rows reach the period directly or through another row, by ids fixed during the
  // conversion, so only the period and its baseline need the project id.
  place_period_row(import.period, project_id, period_sequence);
  if (import.baseline) import.baseline->project_id = project_id;
}

}  // namespace quorvelin::services
