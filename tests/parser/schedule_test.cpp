/*
 * Runs parse_schedule over one small export of three projects and over variants of it, and checks
 * the resulting schedule or the exact error. The table texts are pieces that export_of joins, so a
 * test can swap, drop or extend one table and leave the rest alone. The export mixes good rows
 * with blank, short and unreadable ones, and with rows of other projects that must stay out.
 * Expected counts and row numbers follow from the order of rows in these texts, so a row added
 * there changes several tests.
 */
#include "parser/schedule.hpp"

#include <gtest/gtest.h>

#include "parser/parser_test_support.hpp"

namespace quorvelin::parser {
namespace {

using core::AppError;
using core::ErrorCode;
using test_support::LogCapture;
using test_support::xer_lines;

// Projects 1 and 3 are flagged and are therefore index 0 and 1. Project 2 is unflagged and names 1
// as its orig_proj_id, which makes it the baseline of Alpha. Rows 2 and 3 are short, so their last
// columns are missing.
const std::string project_table = xer_lines({
    "%T\tPROJECT",
    "%F\tproj_id\tproj_short_name\tproject_flag\torig_proj_id\tlast_recalc_date\tclndr_id\t"
    "critical_drtn_hr_cnt\tcritical_path_type",
    "%R\t1\tAlpha\tY\t\t2024-03-05 08:00\t10\t0\tCT_TotFloat",
    "%R\t2\tAlpha baseline\tN\t1\t2024-01-01 08:00",
    "%R\t3\tBeta\tY",
});
// Calendar 10 names no project and is open to all; calendar 11 belongs to project 3 and has empty
// clndr_data.
const std::string calendar_table = xer_lines({
    "%T\tCALENDAR",
    "%F\tclndr_id\tclndr_name\tproj_id\tday_hr_cnt\tclndr_data",
    "%R\t10\tStandard\t\t8\t(0||DaysOfWeek()((0||2()((0||0(s|08:00|f|16:00)())))))",
    "%R\t11\tBeta only\t3\t8\t",
});
// Rows count from 0. Rows 0, 1 and 4 belong to Alpha: one full, one with blank and unreadable
// values, one with just its two ids. Row 2 is Beta's and has an id that is not an integer, and row
// 3 is the baseline copy of row 0. The doubled backslashes put a backslash and the letter n into
// the file, not a line feed.
const std::string task_table = xer_lines({
    "%T\tTASK",
    "%F\ttask_id\tproj_id\twbs_id\tclndr_id\ttask_code\ttask_name\ttask_type\tstatus_code\t"
    "early_start_date\ttotal_float_hr_cnt\tdriving_path_flag\ttarget_start_date\t"
    "target_drtn_hr_cnt",
    "%R\t 0042 \t1\t100\t10\tA\\n1\tDig\\nhole\tTT_Task\tTK_Active\t2024-03-05 08:00\t-8\tY\t"
    "2024-01-02 08:00\t16",
    "%R\t43\t1\t\t\tA2\tFill\tTT_FinMile\tTK_NotStart\tnot a date\tx\ty",
    "%R\tB1\t3\t200\t11",
    "%R\t900\t2\t100\t10\tA\\n1\tDig\\nhole\tTT_Task\t\t\t\t\t2024-01-02 08:00\t16",
    "%R\t44\t1",
});
// The first four links belong to Alpha and the fifth to Beta, going by proj_id, even though the
// fifth names Alpha's task 43. Links 3 and 4 have predecessors that match no task id of Alpha as
// read.
const std::string taskpred_table = xer_lines({
    "%T\tTASKPRED",
    "%F\ttask_pred_id\ttask_id\tpred_task_id\tproj_id\tpred_proj_id\tpred_type\tlag_hr_cnt",
    "%R\t1\t43\t42\t1\t1\tPR_FS\t8",
    "%R\t2\t44\t43\t1\t1\tSS\tsoon",
    "%R\t3\t44\t0042\t1\t1\tPR_\t",
    "%R\t4\t44\t77\t1\t3\tPR_FF\t-4",
    "%R\t5\t43\tB1\t3\t1\tPR_FS\t0",
});

// Each piece must end in a line feed, because the pieces are joined without a separator. A piece
// may also be a bare row, which then continues the table before it.
std::string export_of(std::initializer_list<std::string_view> tables) {
  std::string text = "ERMHDR\t20.12\t2024-03-06\n";
  for (const auto table : tables) text += table;
  return text + "%E\n";
}

// Must stay below the four table strings: strings at namespace scope are initialised in the order
// of the file, and this one copies their contents.
const std::string two_projects =
    export_of({project_table, calendar_table, task_table, taskpred_table});

TEST(parse_schedule, builds_the_selected_project) {
  // Starts before the parse, so that the comparison at the end sees the whole list of warnings.
  LogCapture log;
  const auto schedule = parse_schedule(two_projects, 0);
  ASSERT_TRUE(schedule) << schedule.error().detail().value_or("");
  EXPECT_EQ(schedule->proj_id, "1");
  EXPECT_EQ(schedule->proj_short_name, "Alpha");
  EXPECT_EQ(schedule->last_recalc_date, "2024-03-05T08:00:00");
  EXPECT_EQ(schedule->clndr_id, "10");
  EXPECT_EQ(schedule->critical_drtn_hr_cnt, 0.0);
  EXPECT_EQ(schedule->critical_path_type, "CT_TotFloat");
  EXPECT_EQ(schedule->version, "20.12");
  EXPECT_EQ(schedule->export_date, "2024-03-06");

  ASSERT_EQ(schedule->tasks.size(), 3u);
  const XerTask& dig = schedule->tasks[0];
  // The id loses its blanks and its leading zeros: " 0042 " becomes "42".
  EXPECT_EQ(dig.task_id, "42");
  // The two characters backslash and n of the file become one line feed.
  EXPECT_EQ(dig.task_code, "A\n1");
  EXPECT_EQ(dig.task_name, "Dig\nhole");
  EXPECT_EQ(dig.clndr_id, "10");
  EXPECT_EQ(dig.early_start_date, "2024-03-05T08:00:00");
  EXPECT_EQ(dig.total_float_hr_cnt, -8.0);
  EXPECT_EQ(dig.driving_path_flag, true);
  EXPECT_EQ(dig.late_start_date, std::nullopt);  // column absent
  EXPECT_EQ(dig.predecessor_count, 0u);
  EXPECT_EQ(dig.successor_count, 1u);  // "0042" in a relationship does not count for 42

  const XerTask& fill = schedule->tasks[1];
  // An empty cell is nullopt for the calendar, but an empty string for wbs_id.
  EXPECT_EQ(fill.clndr_id, std::nullopt);
  EXPECT_EQ(fill.wbs_id, "");
  EXPECT_EQ(fill.early_start_date, std::nullopt);
  EXPECT_EQ(fill.total_float_hr_cnt, std::nullopt);
  // A flag value other than Y, here "y", reads as false. A cell that is missing altogether gives
  // nullopt, as in the short row below.
  EXPECT_EQ(fill.driving_path_flag, false);
  EXPECT_EQ(fill.predecessor_count, 1u);
  EXPECT_EQ(fill.successor_count, 1u);

  const XerTask& short_row = schedule->tasks[2];
  EXPECT_EQ(short_row.task_code, "");
  EXPECT_EQ(short_row.driving_path_flag, std::nullopt);
  // Links 2, 3 and 4. They count by their task_id alone, so the two whose predecessor matches no
  // task are included.
  EXPECT_EQ(short_row.predecessor_count, 3u);
  EXPECT_EQ(short_row.successor_count, 0u);

  ASSERT_EQ(schedule->relationships.size(), 4u);  // the row of project 3 is not ours
  // The PR_ prefix is removed where there is one: "PR_FS" becomes "FS", "SS" stays, and a bare
  // "PR_" leaves an empty type.
  EXPECT_EQ(schedule->relationships[0].pred_type, "FS");
  EXPECT_EQ(schedule->relationships[0].lag_hr_cnt, 8.0);
  EXPECT_EQ(schedule->relationships[1].pred_type, "SS");
  // An unreadable lag becomes 0 with a warning, where an unreadable float of a task becomes
  // nullopt.
  EXPECT_EQ(schedule->relationships[1].lag_hr_cnt, 0.0);
  EXPECT_EQ(schedule->relationships[2].pred_type, "");
  EXPECT_EQ(schedule->relationships[2].pred_task_id, "0042");
  // A link to a predecessor in another project is kept with that project's id.
  EXPECT_EQ(schedule->relationships[3].pred_proj_id, "3");

  // Calendar 11 is bound to project 3 and is left out.
  ASSERT_EQ(schedule->calendars.size(), 1u);
  EXPECT_TRUE(schedule->calendars[0].pattern);

  ASSERT_EQ(schedule->baselines.size(), 1u);
  const XerBaseline& baseline = schedule->baselines[0];
  EXPECT_EQ(baseline.proj_id, "2");
  EXPECT_EQ(baseline.proj_short_name, "Alpha baseline");
  ASSERT_EQ(baseline.activities.size(), 1u);
  EXPECT_EQ(baseline.activities[0].task_id, "900");
  // The code of a baseline activity keeps backslash and n as they are in the file, while its name
  // is decoded.
  EXPECT_EQ(baseline.activities[0].task_code, "A\\n1");
  EXPECT_EQ(baseline.activities[0].task_name, "Dig\nhole");
  EXPECT_EQ(baseline.activities[0].target_start_date, "2024-01-02T08:00:00");
  EXPECT_EQ(baseline.activities[0].target_drtn_hr_cnt, 16.0);
  EXPECT_EQ(baseline.activities[0].clndr_id, "10");

  // Unreadable values are warnings of their rules, never failures.
  EXPECT_EQ(
      log.messages(core::log::Level::Warn),
      (std::vector<std::string>{"Failed to parse date: 'not a date'", "Failed to parse float: 'x'",
                                "Failed to parse float: 'soon'"}));
}

TEST(parse_schedule, index_counts_flagged_projects_only) {
  // Index 1 skips the unflagged baseline and selects Beta, whose task id "B1" (harmless
  // while Alpha was selected) now fails: it is the third TASK row, row 2.
  const auto beta = parse_schedule(two_projects, 1);
  ASSERT_FALSE(beta);
  // Ids are checked for the tasks of the selected project, which is why the same row did no harm
  // under index 0.
  EXPECT_EQ(beta.error(), AppError(ErrorCode::INVALID_XER_FORMAT,
                                   "Table TASK, row 2, field task_id: expected integer, got 'B1'"));

  std::string fixed = two_projects;
  // Five characters are replaced: the marker, the tab and "B1". Beta's link still names B1 as its
  // predecessor and is kept all the same.
  fixed.replace(fixed.find("%R\tB1"), 5, "%R\t31");
  const auto schedule = parse_schedule(fixed, 1);
  ASSERT_TRUE(schedule) << schedule.error().detail().value_or("");
  EXPECT_EQ(schedule->proj_id, "3");
  ASSERT_EQ(schedule->tasks.size(), 1u);
  EXPECT_EQ(schedule->relationships.size(), 1u);
  ASSERT_EQ(schedule->calendars.size(), 2u);
  // Calendar 10 has the same readable data as under Alpha but gets no pattern here: neither Beta's
  // project row nor its task names it.
  EXPECT_FALSE(schedule->calendars[0].pattern);
  EXPECT_TRUE(schedule->calendars[1].pattern);  // the fallback of its empty CALDATA
  EXPECT_TRUE(schedule->baselines.empty());
}

TEST(parse_schedule, rejects_files_it_cannot_build_a_schedule_from) {
  const std::string no_flag = xer_lines({"%T\tPROJECT", "%F\tproj_id\tproject_flag", "%R\t1\tN"});
  const std::string no_rows = xer_lines({"%T\tTASKPRED", "%F\ttask_id\tpred_task_id\tproj_id"});
  // A table line without a field line: the table is present, but has no fields.
  const std::string task_header = "%T\tTASK\n";
  struct Case {
    std::string name;
    std::string text;
    std::uint64_t index;
    AppError error;
  };
  // Several cases have two faults and so pin the order of checks. Missing relationship rows win
  // over index 5, which is out of range as well. A TASKPRED table lacking two fields reports
  // pred_task_id before task_id, and task_id before proj_id. The bare "%R" pieces extend TASK,
  // whose rows 0 to 4 come from task_table, so the added one is row 5. Index 2 is the first one
  // beyond the two flagged projects.
  const Case cases[] = {
      {"reader failure", "ERMHDR\n", 0,
       AppError(ErrorCode::XER_TRUNCATED, "Line 1: end-of-file reached without %E record.")},
      {"missing table", export_of({project_table, task_table}), 0,
       AppError(ErrorCode::XER_MISSING_TABLE,
                "Required table %T TASKPRED not found. Tables present: PROJECT, TASK.")},
      {"no flagged project", export_of({no_flag, calendar_table, task_table, taskpred_table}), 0,
       AppError(ErrorCode::XER_NO_PROJECTS)},
      {"no relationship rows", export_of({project_table, calendar_table, task_table, no_rows}), 5,
       AppError(ErrorCode::XER_NO_LOGIC)},
      {"index beyond the flagged projects", two_projects, 2,
       AppError(ErrorCode::INVALID_PROJECT_INDEX)},
      {"TASK without fields",
       export_of({project_table, calendar_table, task_header, taskpred_table}), 0,
       AppError(ErrorCode::INVALID_XER_FORMAT, "TASK table missing required field: task_id")},
      {"TASK without proj_id",
       export_of({project_table, calendar_table, "%T\tTASK\n%F\ttask_id\n", taskpred_table}), 0,
       AppError(ErrorCode::INVALID_XER_FORMAT, "TASK table missing required field: proj_id")},
      {"TASKPRED without pred_task_id",
       export_of({project_table, calendar_table, task_table, "%T\tTASKPRED\n%F\ttask_id\n%R\t1\n"}),
       0,
       AppError(ErrorCode::INVALID_XER_FORMAT,
                "TASKPRED table missing required field: pred_task_id")},
      {"TASKPRED without task_id",
       export_of(
           {project_table, calendar_table, task_table, "%T\tTASKPRED\n%F\tpred_task_id\n%R\t1\n"}),
       0,
       AppError(ErrorCode::INVALID_XER_FORMAT, "TASKPRED table missing required field: task_id")},
      {"TASKPRED without proj_id",
       export_of({project_table, calendar_table, task_table,
                  "%T\tTASKPRED\n%F\tpred_task_id\ttask_id\n%R\t1\t2\n"}),
       0,
       AppError(ErrorCode::INVALID_XER_FORMAT, "TASKPRED table missing required field: proj_id")},
      {"CALENDAR without clndr_id",
       export_of({project_table, "%T\tCALENDAR\n", task_table, taskpred_table}), 0,
       AppError(ErrorCode::INVALID_XER_FORMAT, "CALENDAR table missing required field: clndr_id")},
      {"PROJWBS without wbs_id, even without rows",
       export_of({project_table, calendar_table, task_table, taskpred_table,
                  "%T\tPROJWBS\n%F\tproj_id\n"}),
       0, AppError(ErrorCode::INVALID_XER_FORMAT, "PROJWBS table missing required field: wbs_id")},
      {"a task id of the project that is not an integer",
       export_of({project_table, calendar_table, task_table, "%R\t7x\t1\n", taskpred_table}), 0,
       AppError(ErrorCode::INVALID_XER_FORMAT,
                "Table TASK, row 5, field task_id: expected integer, got '7x'")},
      {"a blank task id of the project",
       export_of({project_table, calendar_table, task_table, "%R\t  \t1\n", taskpred_table}), 0,
       AppError(ErrorCode::INVALID_XER_FORMAT,
                "Table TASK, row 5, field task_id: expected integer, got empty field")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto schedule = parse_schedule(c.text, c.index);
    ASSERT_FALSE(schedule);
    EXPECT_EQ(schedule.error(), c.error) << schedule.error().detail().value_or("");
  }
}

TEST(parse_schedule, validation_ends_with_the_calendar_fallbacks) {
  // This data has no DaysOfWeek section, and the calendar is used by Alpha and its first task, so
  // the fallback week has to step in.
  const std::string broken_calendar = xer_lines({
      "%T\tCALENDAR",
      "%F\tclndr_id\tclndr_name\tclndr_data",
      "%R\t10\tStandard\t(0||CalendarData()())",
  });
  const auto schedule =
      parse_schedule(export_of({project_table, broken_calendar, task_table, taskpred_table}), 0);
  ASSERT_TRUE(schedule);
  const auto& warnings = schedule->validation.warnings;
  ASSERT_FALSE(warnings.empty());
  // back() checks the position as well: this warning comes after those of the other rules.
  EXPECT_EQ(warnings.back().warning_type, "CALDATA_PARSE_FAILED");
  EXPECT_EQ(warnings.back().count, 1u);
  // A calendar that fell back is a warning and leaves the schedule valid.
  EXPECT_TRUE(schedule->validation.is_valid);
  EXPECT_TRUE(schedule->validation.errors.empty());
}

}  // namespace
}  // namespace quorvelin::parser
