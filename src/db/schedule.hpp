/*
 * Declares row structs that each name their columns once, in fields(), together with the functions
 * that fetch them by period or by calendar. A row goes from a SELECT through from_row into a
 * vector, and load_schedule_inputs sets those vectors side by side in ScheduleInputs. The rows
 * hold text ids and no pointers to one another, so code that combines them has to match ids
 * itself.
 */
#pragma once
// The schedule of a period: calendars, their exceptions, activities and relationships. The
// period import writes them once; nothing updates them; they go with their project. This is
// their read side, and the loader that gathers what the CPM-based engines need.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/app_error.hpp"
#include "core/record_fields.hpp"
#include "db/periods.hpp"
#include "db/row_fields.hpp"
#include "db/sqlite.hpp"

namespace quorvelin::db {

// A new column needs both a member and an entry in fields(). A member left out of fields() still
// compiles, but it is not selected and keeps its initial value after a read.
struct CalendarRow {
  std::string id;
  std::string period_id;
  std::string p6_calendar_id;
  std::string calendar_name;
  bool is_default = false;
  double standard_workday_hours = 0.0;
  // For example, "0111110" has its ones on Monday to Friday.
  std::string working_days_pattern;  // seven "0"/"1", Sunday first

  // Has to stay constexpr, since select_sql builds the statement text from it at compile time.
  static constexpr auto fields() {
    using R = CalendarRow;
    // The position here is the column's position everywhere: is_default is the fifth entry, so it
    // is read from result index 4 and bound to ?5. Moving an entry moves both together.
    return std::tuple{core::field("id", &R::id),
                      core::field("period_id", &R::period_id),
                      core::field("p6_calendar_id", &R::p6_calendar_id),
                      core::field("calendar_name", &R::calendar_name),
                      core::field("is_default", &R::is_default),
                      core::field("standard_workday_hours", &R::standard_workday_hours),
                      core::field("working_days_pattern", &R::working_days_pattern)};
  }

  static SqlResult<CalendarRow> from_row(const Statement& statement);
  // Compares member by member and exactly, doubles included: 8.0 and 8.0000001 hours make two rows
  // unequal.
  friend bool operator==(const CalendarRow&, const CalendarRow&) = default;
};

// Belongs to a calendar, not directly to a period: it has no period_id, so a period's exceptions
// are reached through its calendars.
struct CalendarExceptionRow {
  std::string id;
  std::string calendar_id;
  std::string exception_date;
  bool is_working = false;
  // Being optional, it is read with optional_real() where a plain double would use real(). Empty
  // and 0.0 are different values, also for operator==.
  std::optional<double> working_hours;

  static constexpr auto fields() {
    using R = CalendarExceptionRow;
    return std::tuple{core::field("id", &R::id), core::field("calendar_id", &R::calendar_id),
                      core::field("exception_date", &R::exception_date),
                      core::field("is_working", &R::is_working),
                      core::field("working_hours", &R::working_hours)};
  }

  static SqlResult<CalendarExceptionRow> from_row(const Statement& statement);
  friend bool operator==(const CalendarExceptionRow&, const CalendarExceptionRow&) = default;
};

// The plain strings are read with text() and the optional ones with optional_text(), so changing a
// member's type also changes which stored values its column may hold.
struct ActivityRow {
  std::string id;
  std::string period_id;
  std::string p6_task_id;
  std::string task_code;
  std::string task_name;
  std::string task_type;
  std::string status_code;
  std::optional<std::string> calendar_id;
  std::optional<std::string> wbs_node_id;  // absent when the schedule names no WBS node
  // Dates stay in their stored text form; nothing here parses or compares them.
  std::optional<std::string> early_start_date;
  std::optional<std::string> early_end_date;
  std::optional<std::string> late_start_date;
  std::optional<std::string> late_end_date;
  std::optional<std::string> actual_start_date;
  std::optional<std::string> actual_end_date;
  // Empty is not the same as a float of 0.0, so test for a value before doing arithmetic with it.
  std::optional<double> total_float_hours;
  std::optional<double> free_float_hours;
  std::optional<double> remaining_duration_hours;
  std::optional<double> original_duration_hours;
  std::optional<double> physical_percent_complete;
  std::optional<std::string> constraint_type;
  std::optional<std::string> constraint_date;
  // Has three states: true, false and empty. Testing the optional itself only tells whether a
  // value is present, not whether the flag is set.
  std::optional<bool> driving_path_flag;
  // Both counts are columns of the stored row; the loader does not work them out from the
  // relationships it reads.
  std::int64_t predecessor_count = 0;
  std::int64_t successor_count = 0;

  static constexpr auto fields() {
    using R = ActivityRow;
    // With 25 entries the order matters most here: wbs_node_id is ninth, so it is result index 8
    // and placeholder ?9, and successor_count is last, at index 24 and ?25.
    return std::tuple{core::field("id", &R::id),
                      core::field("period_id", &R::period_id),
                      core::field("p6_task_id", &R::p6_task_id),
                      core::field("task_code", &R::task_code),
                      core::field("task_name", &R::task_name),
                      core::field("task_type", &R::task_type),
                      core::field("status_code", &R::status_code),
                      core::field("calendar_id", &R::calendar_id),
                      core::field("wbs_node_id", &R::wbs_node_id),
                      core::field("early_start_date", &R::early_start_date),
                      core::field("early_end_date", &R::early_end_date),
                      core::field("late_start_date", &R::late_start_date),
                      core::field("late_end_date", &R::late_end_date),
                      core::field("actual_start_date", &R::actual_start_date),
                      core::field("actual_end_date", &R::actual_end_date),
                      core::field("total_float_hours", &R::total_float_hours),
                      core::field("free_float_hours", &R::free_float_hours),
                      core::field("remaining_duration_hours", &R::remaining_duration_hours),
                      core::field("original_duration_hours", &R::original_duration_hours),
                      core::field("physical_percent_complete", &R::physical_percent_complete),
                      core::field("constraint_type", &R::constraint_type),
                      core::field("constraint_date", &R::constraint_date),
                      core::field("driving_path_flag", &R::driving_path_flag),
                      core::field("predecessor_count", &R::predecessor_count),
                      core::field("successor_count", &R::successor_count)};
  }

  static SqlResult<ActivityRow> from_row(const Statement& statement);
  friend bool operator==(const ActivityRow&, const ActivityRow&) = default;
};

// The 25 columns of activities: ActivityRow's fields, in their order.
inline constexpr std::string_view activity_columns = column_list<ActivityRow>;

// One link between two activities, named by their ids in text. The loader does not check that both
// ends are among the activities it has read.
struct RelationshipRow {
  std::string id;
  std::string period_id;
  std::string predecessor_activity_id;
  std::string successor_activity_id;
  std::string relationship_type;
  // Not optional, so a lag of zero is stored as a value of its own and read with real().
  double lag_hours = 0.0;

  static constexpr auto fields() {
    using R = RelationshipRow;
    return std::tuple{core::field("id", &R::id),
                      core::field("period_id", &R::period_id),
                      core::field("predecessor_activity_id", &R::predecessor_activity_id),
                      core::field("successor_activity_id", &R::successor_activity_id),
                      core::field("relationship_type", &R::relationship_type),
                      core::field("lag_hours", &R::lag_hours)};
  }

  static SqlResult<RelationshipRow> from_row(const Statement& statement);
  friend bool operator==(const RelationshipRow&, const RelationshipRow&) = default;
};

// Filled by load_schedule_inputs and owning all its data, so it stays usable after the connection
// has moved on to other work. Exceptions are one flat list; use calendar_id to find those of a
// given calendar.
struct ScheduleInputs {
  PeriodRow period;
  std::vector<ActivityRow> activities;
  std::vector<RelationshipRow> relationships;
  std::vector<CalendarRow> calendars;
  // Calendar by calendar, in the order of `calendars`.
  std::vector<CalendarExceptionRow> calendar_exceptions;

  // Lists the members by name like a row's fields(), but this is no table row: read_column has no
  // branch for a vector or a PeriodRow, so read_fields on this type would not compile.
  static constexpr auto fields() {
    using R = ScheduleInputs;
    return std::tuple{core::field("period", &R::period), core::field("activities", &R::activities),
                      core::field("relationships", &R::relationships),
                      core::field("calendars", &R::calendars),
                      core::field("calendar_exceptions", &R::calendar_exceptions)};
  }
};

// Lists come in the order SQLite returns them; failures read "Prepare/Query/Read <op>: ".
namespace calendars {
// Tells three outcomes apart: an error when the database fails, an empty optional when no calendar
// of the period is flagged as default, and otherwise the row.
std::expected<std::optional<CalendarRow>, core::AppError> get_default(Connection& conn,
                                                                      const std::string& period_id);
// An unknown period gives an empty list, not an error; the same holds for the other list functions
// below.
std::expected<std::vector<CalendarRow>, core::AppError> list_for_period(
    Connection& conn, const std::string& period_id);
}  // namespace calendars

namespace calendar_exceptions {
std::expected<std::vector<CalendarExceptionRow>, core::AppError> list_for_calendar(
    Connection& conn, const std::string& calendar_id);
}  // namespace calendar_exceptions

namespace activities {
// Runs a COUNT(*) before the SELECT to size the list, so a failure under this name can come from
// either statement.
std::expected<std::vector<ActivityRow>, core::AppError> list_for_period(
    Connection& conn, const std::string& period_id);
// The number of the period's activities (0 for an unknown period).
std::expected<std::size_t, core::AppError> count_for_period(Connection& conn,
                                                            const std::string& period_id);
}  // namespace activities

namespace relationships {
std::expected<std::vector<RelationshipRow>, core::AppError> list_for_period(
    Connection& conn, const std::string& period_id);
}  // namespace relationships

// The period, its activities, relationships, calendars and every calendar's exceptions, read
// under one hold of the lock. ENGINE_PERIOD_NOT_FOUND before any schedule table is read.
std::expected<ScheduleInputs, core::AppError> load_schedule_inputs(Connection& conn,
                                                                   const std::string& period_id);

}  // namespace quorvelin::db
