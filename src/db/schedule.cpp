/*
 * Reads a period's stored calendars, calendar exceptions, activities and relationships, and
 * gathers them into one ScheduleInputs. The SELECT texts come from each row type's fields()
 * through select_sql, and read_fields decodes a result by column position from the same list, so
 * query and reader change together. load_schedule_inputs chains the per-table readers and stops at
 * the first failure, so a caller gets the whole set or an error, not a partly filled one.
 */
#include "db/schedule.hpp"

#include "db/row_fields.hpp"

namespace quorvelin::db {

// Handed to the query helpers as Row::from_row and run on the row the statement currently stands
// on. Columns are taken by position, not by name, so it fits only a statement that selects the
// fields in fields() order.
SqlResult<CalendarRow> CalendarRow::from_row(const Statement& statement) {
  return read_fields<CalendarRow>(statement);
}

SqlResult<CalendarExceptionRow> CalendarExceptionRow::from_row(const Statement& statement) {
  return read_fields<CalendarExceptionRow>(statement);
}

SqlResult<ActivityRow> ActivityRow::from_row(const Statement& statement) {
  return read_fields<ActivityRow>(statement);
}

SqlResult<RelationshipRow> RelationshipRow::from_row(const Statement& statement) {
  return read_fields<RelationshipRow>(statement);
}

namespace calendars {

std::expected<std::optional<CalendarRow>, core::AppError> get_default(
    Connection& conn, const std::string& period_id) {
  // There is no ORDER BY: if several calendars carry the flag, the first one SQLite returns is
  // taken. If none does, the result is an empty optional, not an error.
  return query_first<CalendarRow>(
      conn, "get_default",
      select_sql<CalendarRow, "FROM calendars WHERE period_id = ?1 AND is_default = 1">, period_id);
}

std::expected<std::vector<CalendarRow>, core::AppError> list_for_period(
    Connection& conn, const std::string& period_id) {
  return query_all<CalendarRow>(conn, "list_for_period",
                                select_sql<CalendarRow, "FROM calendars WHERE period_id = ?1">,
                                period_id);
}

}  // namespace calendars

namespace calendar_exceptions {

std::expected<std::vector<CalendarExceptionRow>, core::AppError> list_for_calendar(
    Connection& conn, const std::string& calendar_id) {
  // The text becomes "SELECT id, calendar_id, exception_date, is_working, working_hours FROM
  // calendar_exceptions WHERE calendar_id = ?1".
  return query_all<CalendarExceptionRow>(
      conn, "list_for_calendar",
      select_sql<CalendarExceptionRow, "FROM calendar_exceptions WHERE calendar_id = ?1">,
      calendar_id);
}

}  // namespace calendar_exceptions

namespace activities {

std::expected<std::vector<ActivityRow>, core::AppError> list_for_period(
    Connection& conn, const std::string& period_id) {
  // Keep the two WHERE clauses alike. The count only reserves memory; read_all still steps until
  // SQLite has no more rows, so a differing count costs time, not rows.
  return query_all_counted<ActivityRow>(
      conn, "list_for_period", "SELECT COUNT(*) FROM activities WHERE period_id = ?1",
      select_sql<ActivityRow, "FROM activities WHERE period_id = ?1">, period_id);
}

std::expected<std::size_t, core::AppError> count_for_period(Connection& conn,
                                                            const std::string& period_id) {
  auto statement = prepare_bound(conn, "count_for_period",
                                 "SELECT COUNT(*) FROM activities WHERE period_id = ?1", period_id);
  if (!statement) return std::unexpected(std::move(statement.error()));
  return read_count(*statement);
}

}  // namespace activities

namespace relationships {

std::expected<std::vector<RelationshipRow>, core::AppError> list_for_period(
    Connection& conn, const std::string& period_id) {
  return query_all_counted<RelationshipRow>(
      conn, "list_for_period", "SELECT COUNT(*) FROM relationships WHERE period_id = ?1",
      select_sql<RelationshipRow, "FROM relationships WHERE period_id = ?1">, period_id);
}

}  // namespace relationships

std::expected<ScheduleInputs, core::AppError> load_schedule_inputs(Connection& conn,
                                                                   const std::string& period_id) {
  ScheduleInputs inputs;
  auto period = periods::get_by_id(conn, period_id);
  if (!period) return std::unexpected(std::move(period.error()));
  inputs.period = std::move(*period);
  auto activity_rows = activities::list_for_period(conn, period_id);
  if (!activity_rows) return std::unexpected(std::move(activity_rows.error()));
  inputs.activities = std::move(*activity_rows);
  auto relationship_rows = relationships::list_for_period(conn, period_id);
  if (!relationship_rows) return std::unexpected(std::move(relationship_rows.error()));
  inputs.relationships = std::move(*relationship_rows);
  auto calendar_rows = calendars::list_for_period(conn, period_id);
  if (!calendar_rows) return std::unexpected(std::move(calendar_rows.error()));
  inputs.calendars = std::move(*calendar_rows);
  // One query per calendar: three calendars cost three queries, whose results are appended as
  // three runs. The loop walks inputs.calendars because calendar_rows has already been moved from.
  for (const auto& calendar : inputs.calendars) {
    auto exceptions = calendar_exceptions::list_for_calendar(conn, calendar.id);
    if (!exceptions) return std::unexpected(std::move(exceptions.error()));
    inputs.calendar_exceptions.insert(inputs.calendar_exceptions.end(),
                                      std::make_move_iterator(exceptions->begin()),
                                      std::make_move_iterator(exceptions->end()));
  }
  return inputs;
}

}  // namespace quorvelin::db
