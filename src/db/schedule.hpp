#pragma once
// The schedule of a period: calendars, their exceptions, activities and relationships. The
// period import writes them once; nothing updates them; they go with their project. This is
// their read side, and the loader that gathers what the CPM-based engines need.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "db/periods.hpp"
#include "db/sqlite.hpp"

namespace quorvelin::db {

struct CalendarRow {
  std::string id;
  std::string period_id;
  std::string p6_calendar_id;
  std::string calendar_name;
  bool is_default = false;
  double standard_workday_hours = 0.0;
  std::string working_days_pattern;  // seven "0"/"1", Sunday first

  static SqlResult<CalendarRow> from_row(const Statement& statement);
  friend bool operator==(const CalendarRow&, const CalendarRow&) = default;
};

struct CalendarExceptionRow {
  std::string id;
  std::string calendar_id;
  std::string exception_date;
  bool is_working = false;
  std::optional<double> working_hours;

  static SqlResult<CalendarExceptionRow> from_row(const Statement& statement);
  friend bool operator==(const CalendarExceptionRow&, const CalendarExceptionRow&) = default;
};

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
  std::optional<std::string> early_start_date;
  std::optional<std::string> early_end_date;
  std::optional<std::string> late_start_date;
  std::optional<std::string> late_end_date;
  std::optional<std::string> actual_start_date;
  std::optional<std::string> actual_end_date;
  std::optional<double> total_float_hours;
  std::optional<double> free_float_hours;
  std::optional<double> remaining_duration_hours;
  std::optional<double> original_duration_hours;
  std::optional<double> physical_percent_complete;
  std::optional<std::string> constraint_type;
  std::optional<std::string> constraint_date;
  std::optional<bool> driving_path_flag;
  std::int64_t predecessor_count = 0;
  std::int64_t successor_count = 0;

  static SqlResult<ActivityRow> from_row(const Statement& statement);
  friend bool operator==(const ActivityRow&, const ActivityRow&) = default;
};

// The 25 columns of activities in ActivityRow order: the one column list of every read.
extern const std::string_view ACTIVITY_COLUMNS;

struct RelationshipRow {
  std::string id;
  std::string period_id;
  std::string predecessor_activity_id;
  std::string successor_activity_id;
  std::string relationship_type;
  double lag_hours = 0.0;

  static SqlResult<RelationshipRow> from_row(const Statement& statement);
  friend bool operator==(const RelationshipRow&, const RelationshipRow&) = default;
};

struct ScheduleInputs {
  PeriodRow period;
  std::vector<ActivityRow> activities;
  std::vector<RelationshipRow> relationships;
  std::vector<CalendarRow> calendars;
  // Calendar by calendar, in the order of `calendars`.
  std::vector<CalendarExceptionRow> calendar_exceptions;
};

// Lists come in the order SQLite returns them; failures read "Prepare/Query/Read <op>: ".
namespace calendars {
std::expected<std::optional<CalendarRow>, core::AppError> get_default(Connection& conn,
                                                                      const std::string& period_id);
std::expected<std::vector<CalendarRow>, core::AppError> list_for_period(
    Connection& conn, const std::string& period_id);
}  // namespace calendars

namespace calendar_exceptions {
std::expected<std::vector<CalendarExceptionRow>, core::AppError> list_for_calendar(
    Connection& conn, const std::string& calendar_id);
}  // namespace calendar_exceptions

namespace activities {
std::expected<std::vector<ActivityRow>, core::AppError> list_for_period(
    Connection& conn, const std::string& period_id);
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
