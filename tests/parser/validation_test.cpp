/*
 * Checks the two validation stages and the JSON form of their records. check_required_tables looks
 * only at table names and fails on a missing one, while validate_schedule examines a parsed
 * schedule and reports its findings as warnings with counts. The schedules are built in memory by
 * task and link rather than parsed, so every defect is planted by hand. The findings helper
 * reduces a result to types and counts in their reported order, which makes that order part of the
 * comparison.
 */
#include "parser/validation.hpp"

#include <gtest/gtest.h>

#include "core/json_writer.hpp"
#include "parser/schedule.hpp"

namespace quorvelin::parser {
namespace {

using core::AppError;
using core::ErrorCode;

TEST(check_required_tables, names_the_first_missing_table_and_all_present) {
  struct Case {
    std::vector<std::string> names;
    std::optional<std::string> detail;  // absent: accepted
  };
  // Order and extra tables do not matter, but case does: calendar does not satisfy CALENDAR. With
  // both TASKPRED and CALENDAR missing, only TASKPRED is named. The list of present tables repeats
  // the input as given, including the second TASK.
  const Case cases[] = {
      {{"PROJECT", "TASK", "TASKPRED", "CALENDAR"}, std::nullopt},
      {{"CALENDAR", "OBS", "TASKPRED", "TASK", "PROJECT"}, std::nullopt},
      {{}, "Required table %T PROJECT not found. Tables present: none."},
      {{"PROJECT", "TASK"}, "Required table %T TASKPRED not found. Tables present: PROJECT, TASK."},
      {{"TASK", "PROJECT", "TASK", "TASKPRED", "calendar"},
       "Required table %T CALENDAR not found. Tables present: TASK, PROJECT, TASK, TASKPRED, "
       "calendar."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.detail.value_or("accepted"));
    const auto checked = check_required_tables(c.names);
    if (!c.detail) {
      EXPECT_TRUE(checked);
      // An accepted result has no error to compare, so the checks below are skipped.
      continue;
    }
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error(), AppError(ErrorCode::XER_MISSING_TABLE, *c.detail));
  }
}

// Calendar C and WBS node W match the single calendar and node of the schedule below, so a task
// has no such defect until a test overwrites the field. The two counts are set by hand and must
// agree with the links the test adds.
XerTask task(std::string id, std::uint32_t preds, std::uint32_t succs) {
  XerTask t;
  t.task_id = std::move(id);
  t.clndr_id = "C";
  t.wbs_id = "W";
  t.predecessor_count = preds;
  t.successor_count = succs;
  return t;
}

// The successor's project is fixed to P, so a link counts as cross-project only when pred_proj is
// something else.
XerRelationship link(std::string pred, std::string succ, std::string pred_proj = "P") {
  return XerRelationship{std::move(pred), std::move(succ), "FS", 0.0, std::move(pred_proj), "P"};
}

// Drops the message texts, which are compared separately, and keeps the order of the warnings.
std::vector<std::pair<std::string, std::uint32_t>> findings(const XerValidationResult& result) {
  std::vector<std::pair<std::string, std::uint32_t>> out;
  for (const auto& w : result.warnings) out.emplace_back(w.warning_type, w.count);
  return out;
}

TEST(validate_schedule, reports_each_finding_with_its_count_in_rule_order) {
  ParsedSchedule schedule;
  schedule.calendars.emplace_back().clndr_id = "C";
  schedule.wbs_nodes.emplace_back().wbs_id = "W";
  // Task ids start at 1 and indexes at 0, so tasks[1] below is task 2.
  schedule.tasks = {task("1", 0, 1), task("2", 0, 1), task("3", 2, 0), task("4", 1, 1)};
  // Two ways to lack a calendar: none given, or an id that the schedule does not hold. Both count,
  // hence 2.
  schedule.tasks[1].clndr_id = std::nullopt;
  schedule.tasks[2].clndr_id = "elsewhere";
  schedule.tasks[2].wbs_id = "unknown";
  // An empty WBS id is not an orphan; only the unknown id of task 3 is counted.
  schedule.tasks[3].wbs_id = "";
  const auto at = [](std::string_view text) { return IsoDateTime(text); };
  // Task 1 resumes before it was suspended and task 2 never resumes, so both count as suspended.
  // Task 3 resumes a day later and does not.
  schedule.tasks[0].suspend_date = at("2024-03-05T08:00:00");
  schedule.tasks[0].resume_date = at("2024-03-01T08:00:00");
  schedule.tasks[1].suspend_date = at("2024-03-05T08:00:00");
  schedule.tasks[2].suspend_date = at("2024-03-05T08:00:00");
  schedule.tasks[2].resume_date = at("2024-03-06T08:00:00");
  schedule.tasks[0].total_float_hr_cnt = -0.5;
  // The limit of 44 working days equals 352 hours at 8 hours a day. Exactly 352 passes and 352.5
  // is reported. Task 4 has no float set and adds to neither float finding.
  schedule.tasks[1].total_float_hr_cnt = 352.0;
  schedule.tasks[2].total_float_hr_cnt = 352.5;
  // Tasks 9 and 8 do not exist, which gives one dangling end on each side. The same two links are
  // also the cross-project ones: the empty project and Q both differ from P.
  schedule.relationships = {link("1", "3"), link("2", "3"), link("9", "4", ""),
                            link("4", "8", "Q")};

  const auto result = validate_schedule(schedule);
  // Findings alone do not make a schedule invalid; they stay warnings, and errors remains empty.
  EXPECT_TRUE(result.is_valid);
  EXPECT_TRUE(result.errors.empty());
  // NO_BASELINE is reported with count 0, since it states an absence and there is nothing to
  // count.
  EXPECT_EQ(findings(result), (std::vector<std::pair<std::string, std::uint32_t>>{
                                  {"MISSING_PREDECESSORS", 2},
                                  {"MISSING_SUCCESSORS", 1},
                                  {"MISSING_CALENDAR", 2},
                                  {"ORPHAN_ACTIVITIES", 1},
                                  {"DANGLING_PREDECESSORS", 1},
                                  {"DANGLING_SUCCESSORS", 1},
                                  {"NO_BASELINE", 0},
                                  {"SUSPENDED_ACTIVITIES", 2},
                                  {"CROSS_PROJECT_RELATIONSHIPS", 2},
                                  {"NEGATIVE_FLOAT", 1},
                                  {"HIGH_FLOAT", 1},
                              }));
  // Runs parallel to the eleven findings above, so one index serves both lists. The wording does
  // not adapt to the number: a count of 1 still says activities.
  const std::vector<std::string> messages = {
      "2 activities have no predecessor relationships",
      "1 activities have no successor relationships",
      "2 activities have no calendar assignment",
      "1 activities reference a WBS node not in this export",
      "1 relationships reference a predecessor not in this export",
      "1 relationships reference a successor not in this export",
      "No baseline project found in this XER file",
      "2 activities are currently suspended",
      "2 cross-project relationships detected. These link to activities outside the selected "
      "project.",
      "1 activities have negative float",
      "1 activities have float exceeding 44 working days"};
  for (std::size_t i = 0; i < messages.size(); ++i)
    EXPECT_EQ(result.warnings[i].message, messages[i]);
}

TEST(validate_schedule, without_tasks_every_relationship_dangles) {
  ParsedSchedule schedule;
  schedule.relationships = {link("1", "2")};
  // A default baseline is enough to suppress NO_BASELINE. The other rules find nothing without
  // tasks, and a rule without a hit adds no entry, so only the two dangling ends remain.
  schedule.baselines.push_back(XerBaseline{});
  EXPECT_EQ(findings(validate_schedule(schedule)),
            (std::vector<std::pair<std::string, std::uint32_t>>{{"DANGLING_PREDECESSORS", 1},
                                                                {"DANGLING_SUCCESSORS", 1}}));
}

TEST(validation_json, writes_members_in_record_order) {
  const XerValidationWarning warning{"NO_BASELINE", 0, "No baseline \"here\""};
  // The text is compared whole, so member order and the escaping of inner quotes are fixed as
  // well.
  EXPECT_EQ(core::write_json(warning.serialize()),
            R"({"warning_type":"NO_BASELINE","count":0,"message":"No baseline \"here\""})");
  // A missing position is written as null, not left out, so the member is there in both cases.
  EXPECT_EQ(core::write_json(XerValidationError{"E", "bad", std::nullopt}.serialize()),
            R"({"error_type":"E","message":"bad","position":null})");
  EXPECT_EQ(core::write_json(XerValidationError{"E", "bad", "Line 3"}.serialize()),
            R"({"error_type":"E","message":"bad","position":"Line 3"})");
}

}  // namespace
}  // namespace quorvelin::parser
