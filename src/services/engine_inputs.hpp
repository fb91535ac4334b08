#pragma once
// From stored rows to engine inputs. The builders turn one period's rows into the parts of
// the CPM input schedule that come from the database; they are pure and never fail: an
// unreadable date becomes none, an unknown constraint code none, an unknown status
// NotStarted, and an unknown task or relationship type leaves its row out.
//
// Stored date-times are read by parse_stored_datetime, which the loaders share: the import
// writes XER dates as "%Y-%m-%dT%H:%M:%S", and some stored times (a period's data date taken
// from the upload time, a baseline's locked_at) are RFC 3339 instants.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/time.hpp"
#include "db/schedule.hpp"
#include "db/wbs_codes.hpp"
#include "engines/cpm.hpp"

namespace quorvelin::services {

// Tries, on the whole text, "%Y-%m-%dT%H:%M:%S", "%Y-%m-%d %H:%M:%S", "%Y-%m-%d" (midnight),
// then RFC 3339 with a fraction of 1 to 9 digits allowed and an offset "Z" or "+HH:MM" /
// "-HH:MM", converted to UTC. Anything else (a trailing blank, no seconds, a fraction without
// offset) is none.
std::optional<core::DateTime> parse_stored_datetime(std::string_view text);

// parse_stored_datetime of a nullable column: none for NULL and for unreadable text alike.
std::optional<core::DateTime> stored_datetime(const std::optional<std::string>& text);

// The id of the first calendar row flagged default, else of the first row, else "default".
std::string default_calendar_id(const std::vector<db::CalendarRow>& calendars);

// One WorkCalendar per row, keyed by the row's id (a later row with the same id replaces an
// earlier one). The week comes from the first seven pattern characters, Sunday first ("1" is
// a working day of the standard hours); a shorter pattern gives Monday to Friday. Exceptions
// are grouped by calendar row id; an unreadable date drops the exception, a later row for the
// same date replaces the earlier, and NULL hours mean the standard hours.
engines::CalendarMap build_work_calendars(const std::vector<db::CalendarRow>& calendars,
                                          const std::vector<db::CalendarExceptionRow>& exceptions);

// Copies what an engine's activity takes from its stored row under the same names: the task's
// P6 id, code, name, type and status, its two durations and its total float. The engines'
// own members (ids under other names, dates read, counts) are the caller's.
template <typename Activity>
void copy_task_fields(const db::ActivityRow& row, Activity& activity) {
  activity.p6_task_id = row.p6_task_id;
  activity.task_code = row.task_code;
  activity.task_name = row.task_name;
  activity.task_type = row.task_type;
  activity.status_code = row.status_code;
  activity.remaining_duration_hours = row.remaining_duration_hours;
  activity.original_duration_hours = row.original_duration_hours;
  activity.total_float_hours = row.total_float_hours;
}

// One CpmActivity per row of task type "TT_Task", "TT_Mile" or "TT_FinMile", in row order.
std::vector<engines::CpmActivity> build_cpm_activities(const std::vector<db::ActivityRow>& rows);

// The relationship type of "PR_FS"/"FS", "PR_SS"/"SS", "PR_FF"/"FF", "PR_SF"/"SF"; none else.
std::optional<engines::RelationshipType> parse_relationship_type(std::string_view text);

// One CpmRelationship per row of a known type, in row order; the ends are not checked here.
std::vector<engines::CpmRelationship> build_cpm_relationships(
    const std::vector<db::RelationshipRow>& rows);

// WBS node id -> the names from the outermost reachable ancestor down to the node. A parent
// id outside the rows ends the branch; so does a node already on the branch, so a
// self-parented or cyclic WBS still gives every node a finite path. A later row with an id
// already seen replaces the earlier one.
using WbsPathIndex = std::unordered_map<std::string, std::vector<std::string>>;
WbsPathIndex build_wbs_index(const std::vector<db::WbsNodeRow>& nodes);

}  // namespace quorvelin::services
