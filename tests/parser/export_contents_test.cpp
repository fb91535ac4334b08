/*
 * Puts small exports together from text pieces and checks what `inspect_xer` reports: per-project
 * counts, warnings, or the error for a file it refuses. `xer_export` wraps tables between a header
 * and an end record, and the row builders make as many tasks or links as a case needs. Cases that
 * test the wrapping itself write their bytes out directly.
 */
#include "parser/export_contents.hpp"

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "parser/parser_test_support.hpp"

namespace quorvelin::parser {
namespace {

using test_support::xer_lines;

// Tables are joined in the order given, which shows in the error text that lists the tables
// present. Each piece must end with a newline, or the next record would run into its last row.
std::string xer_export(std::initializer_list<std::string_view> tables) {
  std::string text = "ERMHDR\t20.12\t2024-03-06\n";
  for (const auto table : tables) text += table;
  return text + "%E\n";
}

// Calendar 1 has no project and counts for every listed project, while calendar 2 counts for P1
// alone. P1 therefore has 2 calendars and any other project 1.
const std::string calendar_rows = xer_lines({
    "%T\tCALENDAR",
    "%F\tclndr_id\tclndr_name\tproj_id",
    "%R\t1\tGlobal\t",
    "%R\t2\tOwn\tP1",
});

std::string task_rows(int count, std::string_view project = "P1") {
  std::string text = "%T\tTASK\n%F\ttask_id\tproj_id\n";
  for (int index = 0; index < count; ++index) {
    text += "%R\t" + std::to_string(index + 1) + "\t" + std::string(project) + "\n";
  }
  return text;
}

// Every row links the same two tasks and differs only in its id. The counts go by rows, so
// repeated links, or links to a task that the export lacks, still count.
std::string link_rows(int count, std::string_view project = "P1") {
  std::string text = "%T\tTASKPRED\n%F\ttask_pred_id\ttask_id\tpred_task_id\tproj_id\n";
  for (int index = 0; index < count; ++index) {
    text += "%R\t" + std::to_string(index + 1) + "\t2\t1\t" + std::string(project) + "\n";
  }
  return text;
}

// A `project_flag` of Y is what gets a project listed; one with N stays out of the results.
const std::string one_project = xer_lines({
    "%T\tPROJECT",
    "%F\tproj_id\tproj_short_name\tproject_flag",
    "%R\tP1\tOne\tY",
});

TEST(inspect_xer, warnings_and_counts_follow_the_tables) {
  const std::string two_unrelated = xer_lines({
      "%T\tPROJECT",
      "%F\tproj_id\tproj_short_name\tproject_flag",
      "%R\tP1\tOne\tY",
      "%R\tP2\tTwo\t Y ",
      "%R\tP3\tHidden\tN",
  });
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::uint32_t> activity_counts;
    std::vector<std::uint32_t> relationship_counts;
    std::vector<std::string> warnings;
  };
  // Expected in every case here, because none of these PROJECT tables has the `orig_proj_id`
  // column that ties a baseline to its project.
  const std::string no_baseline = "No baseline project found in this XER file";
  // The density warning compares links with tasks: 9 / 10 is below 1.0 and warns, while 10 / 10
  // does not. A project with one task or none is spared. The link for P9 gives P1 no relationship,
  // but keeps the file from being refused for having no links. Without a `proj_id` column the two
  // tables differ: tasks are counted for no project, links for the listed one.
  const Case cases[] = {
      {"nine links for ten tasks",
       xer_export({one_project, task_rows(10), link_rows(9), calendar_rows}),
       {10},
       {9},
       {no_baseline, "Only 9 relationships for 10 activities. Logic density is below 1.0."}},
      {"ten links for ten tasks",
       xer_export({one_project, task_rows(10), link_rows(10), calendar_rows}),
       {10},
       {10},
       {no_baseline}},
      {"one task never warns of density",
       xer_export({one_project, task_rows(1), link_rows(1, "P9"), calendar_rows}),
       {1},
       {0},
       {no_baseline}},
      {"two projects, one baseline warning, flags read blank-trimmed",
       xer_export({two_unrelated, task_rows(2), link_rows(2), calendar_rows}),
       {2, 0},
       {2, 0},
       {no_baseline}},
      {"TASK without proj_id counts no activity",
       xer_export(
           {one_project, "%T\tTASK\n%F\ttask_id\n%R\t1\n%R\t2\n", link_rows(1), calendar_rows}),
       {0},
       {1},
       {no_baseline}},
      {"TASKPRED without proj_id counts every link",
       xer_export({one_project, task_rows(3),
                   "%T\tTASKPRED\n%F\ttask_id\tpred_task_id\n%R\t2\t1\n%R\t3\t2\n", calendar_rows}),
       {3},
       {2},
       {no_baseline, "Only 2 relationships for 3 activities. Logic density is below 1.0."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto inspection = inspect_xer(c.text);
    ASSERT_TRUE(inspection) << inspection.error().name();
    ASSERT_EQ(inspection->projects.size(), c.activity_counts.size());
    for (std::size_t index = 0; index < c.activity_counts.size(); ++index) {
      const auto& summary = inspection->projects[index];
      EXPECT_EQ(summary.index, index);
      EXPECT_EQ(summary.activity_count, c.activity_counts[index]);
      EXPECT_EQ(summary.relationship_count, c.relationship_counts[index]);
      // Index 0 is P1, which owns calendar 2 besides the shared one.
      EXPECT_EQ(summary.calendar_count, index == 0 ? 2u : 1u) << "shared plus own calendars";
      EXPECT_EQ(summary.wbs_node_count, 0u) << "no PROJWBS table";
    }
    EXPECT_EQ(inspection->warnings, c.warnings);
  }
}

TEST(inspect_xer, a_baseline_record_that_is_not_listed_still_counts) {
  // B1 has the flag N, so it is not listed, but its `orig_proj_id` names P1 and gives that project
  // its baseline. Two links for two tasks keep the density at 1.0, so the warnings can be expected
  // to be empty.
  const std::string projects = xer_lines({
      "%T\tPROJECT",
      "%F\tproj_id\tproj_short_name\tproject_flag\torig_proj_id",
      "%R\tP1\tOne\tY\t",
      "%R\tB1\tOne baseline\tN\tP1",
  });
  const auto inspection =
      inspect_xer(xer_export({projects, task_rows(2), link_rows(2), calendar_rows}));
  ASSERT_TRUE(inspection) << inspection.error().name();
  ASSERT_EQ(inspection->projects.size(), 1u);
  EXPECT_TRUE(inspection->projects[0].has_baseline);
  EXPECT_TRUE(inspection->warnings.empty());
}

TEST(inspect_xer, rejects_files_it_cannot_read_as_an_export) {
  const std::string tables = one_project + task_rows(2) + link_rows(1) + calendar_rows;
  struct Case {
    const char* name;
    std::string bytes;
    std::string code;
    std::optional<std::string> detail;
  };
  // The NUL case passes its length, 10, because a string built from the pointer alone would stop
  // at the NUL; the bad byte follows the seven bytes of "ERMHDR" and the tab, hence offset 7. The
  // file without an end record has 1 + 3 + 4 + 3 + 4 = 15 lines. A TASKPRED table without rows has
  // its own code, distinct from that of a missing table.
  const Case cases[] = {
      {"empty file", "", "XER_EMPTY_FILE", std::nullopt},
      {"byte order mark only", "\xEF\xBB\xBF", "XER_EMPTY_FILE", std::nullopt},
      {"text of another kind", "hello\n", "INVALID_XER_FORMAT",
       "Line 1: expected ERMHDR record, found other content."},
      {"NUL bytes", std::string("ERMHDR\t\xFF\0\n", 10), "XER_ENCODING_ERROR",
       "Invalid UTF-8 at byte offset 7."},
      {"no end record", "ERMHDR\t20.12\n" + tables, "XER_TRUNCATED",
       "Line 15: end-of-file reached without %E record."},
      {"no TASKPRED table", xer_export({one_project, task_rows(1), calendar_rows}),
       "XER_MISSING_TABLE",
       "Required table %T TASKPRED not found. Tables present: PROJECT, TASK, CALENDAR."},
      {"no listed project",
       xer_export({"%T\tPROJECT\n%F\tproj_id\tproject_flag\n%R\tP1\tN\n", task_rows(1),
                   link_rows(1), calendar_rows}),
       "XER_NO_PROJECTS", std::nullopt},
      {"no link", xer_export({one_project, task_rows(1), link_rows(0), calendar_rows}),
       "XER_NO_LOGIC", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto inspection = inspect_xer(c.bytes);
    ASSERT_FALSE(inspection);
    EXPECT_EQ(inspection.error().name(), c.code);
    // Compared as optionals, so a case with no detail also fails when the error carries one.
    EXPECT_EQ(inspection.error().detail(), c.detail);
  }
}

}  // namespace
}  // namespace quorvelin::parser
