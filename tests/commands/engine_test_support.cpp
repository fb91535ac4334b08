/*
 * Builds a small schedule in memory, writes it to the shared test database and reads back the runs
 * stored for a project. A test may change the built schedule before storing it, which is how
 * faulty periods are made. Storing also opens the database, so it comes before reading runs.
 */
#include "commands/engine_test_support.hpp"

#include <gtest/gtest.h>

#include "commands/command_test_support.hpp"
#include "db/connection.hpp"

namespace quorvelin::commands::engine_test_support {
namespace {

db::ProjectRow project(const std::string& id) {
  return {id, "P6-" + id, "Project " + id, "2025-01-01T00:00:00+00:00",
          "2025-01-01T00:00:00+00:00"};
}

}  // namespace

db::PeriodImport small_schedule(const std::string& project_id, const std::string& period_id) {
  db::PeriodImport in;
  in.period = {period_id, project_id, "2025-03-03T08:00:00", "2025-03-03T09:00:00+00:00", 1,
               "{}",      "hash"};
  // Calendar, activity and relationship ids all carry the period id, so several schedules can be
  // stored side by side.
  const std::string cal = "cal-" + period_id, long_cal = "long-" + period_id;
  in.calendars = {{cal, period_id, "1", "Standard", true, 8.0, "0111110"},
                  {long_cal, period_id, "2", "Long days", false, 10.0, "0111110"}};
  // Every activity starts on the standard calendar; B is moved to the long one afterwards. The
  // milestone has no hours, which leaves both durations null.
  auto activity = [&](std::string code, std::string type, std::optional<double> hours) {
    db::ActivityRow row;
    row.id = code + "-" + period_id;
    row.period_id = period_id;
    row.p6_task_id = "t" + code;
    row.task_code = code;
    row.task_name = "Task " + code;
    row.task_type = std::move(type);
    row.status_code = "TK_NotStart";
    row.calendar_id = cal;
    row.remaining_duration_hours = hours;
    row.original_duration_hours = hours;
    return row;
  };
  in.activities = {activity("A", "TT_Task", 16.0), activity("B", "TT_Task", 8.0),
                   activity("M", "TT_FinMile", std::nullopt), activity("L", "TT_LOE", 24.0)};
  in.activities[1].calendar_id = long_cal;
  // Relationship types are given both with and without the PR_ prefix, so both spellings reach the
  // engine.
  in.relationships = {
      {"r1-" + period_id, period_id, in.activities[0].id, in.activities[1].id, "PR_FS", 0.0},
      {"r2-" + period_id, period_id, in.activities[1].id, in.activities[2].id, "FS", 0.0},
      {"r3-" + period_id, period_id, in.activities[0].id, in.activities[3].id, "PR_SS", 0.0}};
  return in;
}

// Returns void because ASSERT macros need it. A failed ASSERT leaves only this function, not the
// calling test.
void store(const db::PeriodImport& import, bool with_project) {
  testing::shared_database();
  auto conn = db::get_connection();
  ASSERT_TRUE(conn);
  std::optional<db::ProjectRow> new_project;
  // Pass false for a further period of a project that is already stored.
  if (with_project) new_project = project(import.period.project_id);
  auto written = db::write_period_import(**conn, import, new_project);
  ASSERT_TRUE(written) << written.error().detail().value_or("");
}

std::vector<db::EngineRunRow> stored_runs(const std::string& project_id) {
  auto conn = db::get_connection();
  EXPECT_TRUE(conn);
  auto statement =
      db::Statement::prepare(**conn, "runs",
                             "SELECT " + std::string(db::engine_run_columns) +
                                 " FROM engine_runs WHERE project_id = ?1 ORDER BY executed_at");
  EXPECT_TRUE(statement);
  EXPECT_TRUE(statement->bind(1, project_id));
  auto rows = db::read_all<db::EngineRunRow>(*statement, db::EngineRunRow::from_row);
  EXPECT_TRUE(rows);
  // A failed read is recorded as a test failure and gives an empty list.
  return rows.value_or(std::vector<db::EngineRunRow>{});
}

}  // namespace quorvelin::commands::engine_test_support
