/*
 * Builds the rows of one small, fixed period import in memory, without touching a database. The
 * short builders derive readable text from the id they are given, and small_import joins their
 * rows with literal ones into a single PeriodImport. Row ids there end in the period id, and the
 * references between rows are spelled the same way, so imports made for two different period ids
 * share no row id. The project row is not part of the import and has to be made separately with
 * project().
 */
#pragma once
// Small rows for the repository tests: a project with one period and a tiny schedule.

#include <string>

#include "db/period_import.hpp"
#include "db/projects.hpp"

namespace quorvelin::db::sample {

inline ProjectRow project(const std::string& id,
                          const std::string& accessed = "2026-01-01T00:00:00+00:00") {
  return ProjectRow{id, "P-" + id, "Project " + id, "2026-01-01T00:00:00+00:00", accessed};
}

// The sequence also becomes the month digit of the first date: 3 gives 2026-03-01T08:00:00. The
// zero before it is fixed text, so the date is well formed for 1 to 9, while 10 would give
// 2026-010-01.
inline PeriodRow period(const std::string& id, const std::string& project_id,
                        std::int64_t sequence) {
  return PeriodRow{id,
                   project_id,
                   "2026-0" + std::to_string(sequence) + "-01T08:00:00",
                   "2026-01-01T00:00:00+00:00",
                   sequence,
                   "{}",
                   "hash-" + id};
}

inline ActivityRow activity(const std::string& id, const std::string& period_id,
                            std::optional<std::string> wbs_node_id = std::nullopt) {
  // Fields not assigned here keep the defaults of ActivityRow; calendar, dates, float and link
  // counts are left for the caller to add.
  ActivityRow row;
  row.id = id;
  row.period_id = period_id;
  row.p6_task_id = "t-" + id;
  row.task_code = "A-" + id;
  row.task_name = "Activity " + id;
  row.task_type = "TT_Task";
  row.status_code = "TK_NotStart";
  row.wbs_node_id = std::move(wbs_node_id);
  return row;
}

// A period "per" of project "p" with calendars c1 (default, two exceptions) and c2, WBS w1 > w2,
// activities a1 (on c1, in w2) and a2 (no calendar, no WBS node), a1 -> a2, one code type
// with two values, one resource with one assignment, and a primary baseline.
inline PeriodImport small_import(const std::string& period_id = "per",
                                 const std::string& project_id = "p") {
  PeriodImport in;
  in.period = period(period_id, project_id, 1);
  in.calendars = {{"c1-" + period_id, period_id, "1", "Standard", true, 8.0, "0111110"},
                  {"c2-" + period_id, period_id, "2", "Seven day", false, 10.0, "1111111"}};
  in.calendar_exceptions = {
      {"x1-" + period_id, "c1-" + period_id, "2026-12-25", false, std::nullopt},
      {"x2-" + period_id, "c1-" + period_id, "2026-12-27", true, 4.0}};
  in.wbs_nodes = {{"w1-" + period_id, period_id, "10", "ROOT", "Root", std::nullopt, 1, 1},
                  {"w2-" + period_id, period_id, "11", "ROOT.1", "Child", "w1-" + period_id, 2, 2}};
  ActivityRow a1 = activity("a1-" + period_id, period_id, "w2-" + period_id);
  a1.calendar_id = "c1-" + period_id;
  a1.early_start_date = "2026-03-02T08:00:00";
  a1.total_float_hours = 16.0;
  a1.driving_path_flag = true;
  // This count and the predecessor count of a2 mirror the single relationship r1 below, so a
  // change to the links has to change them too.
  a1.successor_count = 1;
  ActivityRow a2 = activity("a2-" + period_id, period_id);
  a2.driving_path_flag = false;
  a2.predecessor_count = 1;
  // The list copies both rows, so a field set on a1 or a2 after this line would not reach the
  // import.
  in.activities = {a1, a2};
  in.relationships = {{"r1-" + period_id, period_id, a1.id, a2.id, "PR_FS", 8.0}};
  in.activity_code_types = {{"ct-" + period_id, period_id, "5", "Phase", 1}};
  in.activity_code_values = {
      {"cv1-" + period_id, "ct-" + period_id, "50", "Design", "Design work", 1},
      {"cv2-" + period_id, "ct-" + period_id, "51", "Build", std::nullopt, 2}};
  in.activity_code_assignments = {{"ca1-" + period_id, a1.id, "cv1-" + period_id}};
  in.resources = {{"res-" + period_id, period_id, "9", "Crane", "RT_Equip"}};
  in.resource_assignments = {
      {"ra-" + period_id, period_id, a1.id, "res-" + period_id, 10.0, std::nullopt, 10.0, 500.0}};
  in.baseline = BaselineRow{"b-" + period_id, project_id, "Baseline 1",         "99",
                            period_id,        true,       "2026-01-01T00:00:00"};
  // The task id and code carry no period suffix, so they read the same in each import, unlike a1
  // itself, whose code is A-a1-per for period "per".
  in.baseline_activities = {{"ba-" + period_id, "b-" + period_id, "t-a1", "A-a1", "Activity a1",
                             "2026-03-02T08:00:00", "2026-03-06T17:00:00", 40.0, "TT_Task",
                             std::nullopt}};
  return in;
}

}  // namespace quorvelin::db::sample
