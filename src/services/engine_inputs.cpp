/*
 * Converts stored rows into the values the engines take: date-times, calendars, activities,
 * relationships and WBS paths. The conversions report no errors; a text that does not read becomes
 * nullopt, a fallback or a skipped row, depending on the field. The text parsers decide this, and
 * the builders call them row by row, keeping row order in the lists. Calendars and WBS paths go
 * into maps keyed by row id instead, where a later row with the same id replaces an earlier one.
 */
#include "services/engine_inputs.hpp"

#include <algorithm>
#include <chrono>
#include <unordered_set>

#include "engines/schedule_codes.hpp"

namespace quorvelin::services {
namespace {

using namespace std::chrono;
using engines::ActivityStatus;
using engines::ConstraintType;
using engines::RelationshipType;
using engines::TaskType;

std::optional<int> two_digits(std::string_view text, std::size_t pos) {
  if (pos + 2 > text.size()) return std::nullopt;
  const char high = text[pos], low = text[pos + 1];
  if (high < '0' || high > '9' || low < '0' || low > '9') return std::nullopt;
  return (high - '0') * 10 + (low - '0');
}

// "%Y-%m-%dT%H:%M:%S", an optional fraction of 1 to 9 digits, then "Z" or "+HH:MM"/"-HH:MM".
std::optional<core::DateTime> parse_rfc3339(std::string_view text) {
  // Nineteen characters of local date-time and at least one of zone; this also makes the read of
  // text[19] below valid.
  if (text.size() < 20) return std::nullopt;
  auto local = core::parse_iso_datetime(text.substr(0, 19));
  if (!local) return std::nullopt;
  std::size_t pos = 19;
  nanoseconds fraction{0};
  if (text[pos] == '.') {
    const std::size_t first = ++pos;
    std::int64_t value = 0;
    // At most nine digits are taken, down to the nanosecond; a tenth stays in the text and is then
    // refused as part of the zone.
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && pos - first < 9) {
      value = value * 10 + (text[pos] - '0');
      ++pos;
    }
    const std::size_t count = pos - first;
    if (count == 0) return std::nullopt;
    // Scales the digits to nanoseconds: ".25" gives value 25 and count 2, and seven
    // multiplications by ten make 250000000.
    for (std::size_t i = count; i < 9; ++i) value *= 10;
    fraction = nanoseconds{value};
  }
  minutes offset{0};
  const std::string_view zone = text.substr(pos);
  if (zone != "Z") {
    if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':') {
      return std::nullopt;
    }
    const auto h = two_digits(zone, 1), m = two_digits(zone, 4);
    if (!h || !m || *h > 23 || *m > 59) return std::nullopt;
    offset = hours{*h} + minutes{*m};
    if (zone[0] == '-') offset = -offset;
  }
  // Local time minus its offset is UTC; the day may move either way.
  const nanoseconds utc_of_day = local->time_of_day + fraction - offset;
  // Floor, not truncation, keeps the time of day from going negative: 2024-03-01T01:30:00+02:00
  // comes to minus 30 minutes, which floors to minus one day and leaves 23:30 on 29 February.
  const auto day_shift = floor<days>(utc_of_day);
  return core::DateTime{local->day + day_shift, utc_of_day - day_shift};
}

// The match is exact. An absent and an unknown code both give nullopt, while the constraint date
// is read separately and may still be present.
std::optional<ConstraintType> parse_constraint_type(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  static const std::pair<std::string_view, ConstraintType> codes[] = {
      {"CS_MSO", ConstraintType::MustStartOn},
      {"CS_MEO", ConstraintType::MustFinishOn},
      {"CS_MSOA", ConstraintType::StartNotEarlierThan},
      {"CS_MSOB", ConstraintType::StartNotLaterThan},
      {"CS_MEOA", ConstraintType::FinishNotEarlierThan},
      {"CS_MEOB", ConstraintType::FinishNotLaterThan},
      {"CS_ALAP", ConstraintType::AsLateAsPossible},
      {"CS_MANDSTART", ConstraintType::MandatoryStart},
      {"CS_MANDFIN", ConstraintType::MandatoryFinish},
  };
  for (const auto& [code, type] : codes) {
    if (*text == code) return type;
  }
  return std::nullopt;
}

std::optional<TaskType> parse_task_type(std::string_view text) {
  if (text == engines::task_type_task) return TaskType::Task;
  if (text == engines::task_type_start_milestone) return TaskType::StartMilestone;
  if (text == engines::task_type_finish_milestone) return TaskType::FinishMilestone;
  return std::nullopt;
}

// Unlike the task type, an unknown status never drops the row: it counts as not started.
ActivityStatus parse_status(std::string_view text) {
  if (text == engines::status_active) return ActivityStatus::Active;
  if (text == engines::status_complete) return ActivityStatus::Complete;
  return ActivityStatus::NotStarted;
}

// A pattern shorter than seven characters is replaced whole by the default, in which positions 1
// to 5 work and 0 and 6 do not; characters past the seventh are ignored. A non-working day gets 0
// hours.
std::array<engines::WorkDay, 7> build_week(const db::CalendarRow& row) {
  constexpr std::string_view default_pattern = "0111110";
  const std::string_view pattern =
      row.working_days_pattern.size() < 7 ? default_pattern : row.working_days_pattern;
  std::array<engines::WorkDay, 7> week{};
  for (std::size_t weekday = 0; weekday < 7; ++weekday) {
    const bool working = pattern[weekday] == '1';
    week[weekday] = {working ? row.standard_workday_hours : 0.0, working};
  }
  return week;
}

}  // namespace

// The forms are tried in turn and the first that reads wins. A bare date means its midnight, and
// the last form shifts an offset to UTC, so 10:00:00+02:00 becomes 08:00.
std::optional<core::DateTime> parse_stored_datetime(std::string_view text) {
  if (auto value = core::parse_iso_datetime(text)) return value;
  if (auto value = core::parse_space_datetime(text)) return value;
  if (auto day = core::parse_date(text)) return core::at_midnight(*day);
  return parse_rfc3339(text);
}

std::optional<core::DateTime> stored_datetime(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return parse_stored_datetime(*text);
}

// The first flagged calendar wins, then the first row of the list; the literal is used only when
// there are none.
std::string default_calendar_id(const std::vector<db::CalendarRow>& calendars) {
  if (calendars.empty()) return "default";
  auto flagged = std::find_if(calendars.begin(), calendars.end(),
                              [](const db::CalendarRow& row) { return row.is_default; });
  return flagged != calendars.end() ? flagged->id : calendars.front().id;
}

engines::CalendarMap build_work_calendars(const std::vector<db::CalendarRow>& calendars,
                                          const std::vector<db::CalendarExceptionRow>& exceptions) {
  std::unordered_map<std::string_view, std::vector<const db::CalendarExceptionRow*>> by_calendar;
  for (const auto& exception : exceptions) by_calendar[exception.calendar_id].push_back(&exception);

  engines::CalendarMap result;
  for (const auto& row : calendars) {
    engines::WorkCalendar calendar;
    calendar.id = row.p6_calendar_id;
    calendar.name = row.calendar_name;
    calendar.week = build_week(row);
    calendar.standard_workday_hours = row.standard_workday_hours;
    if (auto own = by_calendar.find(row.id); own != by_calendar.end()) {
      for (const auto* exception : own->second) {
        const auto day = core::parse_date(exception->exception_date);
        if (!day) continue;
        // An exception without hours takes the calendar's standard workday, and of two on the same
        // date the later one stands.
        calendar.exceptions[*day] = {exception->working_hours.value_or(row.standard_workday_hours),
                                     exception->is_working};
      }
    }
    // The key is the row id although calendar.id holds row.p6_calendar_id, so a lookup must use
    // the former.
    result.insert_or_assign(row.id, std::move(calendar));
  }
  return result;
}

std::vector<engines::CpmActivity> build_cpm_activities(const std::vector<db::ActivityRow>& rows) {
  std::vector<engines::CpmActivity> activities;
  activities.reserve(rows.size());
  for (const auto& row : rows) {
    const auto task_type = parse_task_type(row.task_type);
    // Skipped before emplace_back, so no half-filled entry is added. Relationships are converted
    // separately and may still name this activity.
    if (!task_type) continue;
    engines::CpmActivity& activity = activities.emplace_back();
    activity.id = row.id;
    activity.p6_task_id = row.p6_task_id;
    activity.task_code = row.task_code;
    activity.task_name = row.task_name;
    activity.calendar_id = row.calendar_id;
    activity.remaining_duration_hours = row.remaining_duration_hours.value_or(0.0);
    activity.original_duration_hours = row.original_duration_hours.value_or(0.0);
    activity.physical_percent_complete = row.physical_percent_complete;
    activity.actual_start = stored_datetime(row.actual_start_date);
    activity.actual_finish = stored_datetime(row.actual_end_date);
    activity.constraint_type = parse_constraint_type(row.constraint_type);
    activity.constraint_date = stored_datetime(row.constraint_date);
    activity.task_type = *task_type;
    activity.status = parse_status(row.status_code);
  }
  return activities;
}

std::optional<RelationshipType> parse_relationship_type(std::string_view text) {
  if (text.starts_with("PR_")) text.remove_prefix(3);
  if (text == "FS") return RelationshipType::FS;
  if (text == "SS") return RelationshipType::SS;
  if (text == "FF") return RelationshipType::FF;
  if (text == "SF") return RelationshipType::SF;
  return std::nullopt;
}

std::vector<engines::CpmRelationship> build_cpm_relationships(
    const std::vector<db::RelationshipRow>& rows) {
  std::vector<engines::CpmRelationship> relationships;
  relationships.reserve(rows.size());
  for (const auto& row : rows) {
    const auto type = parse_relationship_type(row.relationship_type);
    if (!type) continue;
    relationships.push_back(
        {row.id, row.predecessor_activity_id, row.successor_activity_id, row.lag_hours, *type});
  }
  return relationships;
}

// Each path is found by walking the parent ids up from the node and then reversing the names, so a
// node Floor under Block under Site gets Site, Block, Floor.
WbsPathIndex build_wbs_index(const std::vector<db::WbsNodeRow>& nodes) {
  std::unordered_map<std::string_view, const db::WbsNodeRow*> by_id;
  by_id.reserve(nodes.size());
  for (const auto& node : nodes) by_id.insert_or_assign(node.id, &node);

  WbsPathIndex index;
  index.reserve(nodes.size());
  std::unordered_set<const db::WbsNodeRow*> on_branch;
  for (const auto& start : nodes) {
    std::vector<std::string> path{start.wbs_name};
    on_branch = {&start};
    const db::WbsNodeRow* current = &start;
    while (current->parent_id) {
      auto parent = by_id.find(*current->parent_id);
      // Stops at a parent that is not in the list and at one already on this branch, without which
      // a cycle would loop forever: if Site and Block name each other as parent, the path of Site
      // is Block, Site.
      if (parent == by_id.end() || !on_branch.insert(parent->second).second) break;
      current = parent->second;
      path.push_back(current->wbs_name);
    }
    std::reverse(path.begin(), path.end());
    index.insert_or_assign(start.id, std::move(path));
  }
  return index;
}

}  // namespace quorvelin::services
