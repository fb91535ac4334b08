/*
 * Builds the inputs of the command tests. The sample export is put together from one string per
 * table or group of tables, each made by xer_lines and joined by xer_export. Files go to one
 * scratch folder per process, which is made on first use and removed at exit. The helpers that
 * delete and import projects send real commands, so they depend on those commands working.
 * Expected counts, dates and ids in the file and storage tests are derived from the tables here,
 * so a changed row usually means changed expectations there.
 */
#include "commands/import_test_support.hpp"

#include <cstdlib>
#include <fstream>
#include <set>
#include <stdexcept>

#include <gtest/gtest.h>

#include "commands/command_test_support.hpp"
#include "support/temp_database.hpp"

namespace quorvelin::commands::test_support {
namespace {

// The sample export. Alpha (project 1) has five WBS nodes (one whose parent comes later, one
// that names itself), four tasks (one with an unknown WBS node and no calendar, one with an
// unknown calendar), three links of its own and one from Beta's task, a code type with two
// values, one resource assignment, and a baseline project (2) of two activities. The global
// calendars are Standard (10, with a holiday and a working exception day), 24hrs (11, P6's
// 00:00-00:00 shifts, with a working exception day) and Unused (12, which no task names).
const std::string project_table = xer_lines({
    "%T\tPROJECT",
    "%F\tproj_id\tproj_short_name\tproject_flag\torig_proj_id\tlast_recalc_date",
    "%R\t1\tAlpha\tY\t\t2024-03-05 08:00",
    "%R\t2\tAlpha BL\tN\t1\t2024-01-01 08:00",
    "%R\t3\tBeta\tY\t\t",
});

// In the DaysOfWeek part, day 1 is Sunday, so calendar 10 works Monday to Friday. Exception dates
// are day numbers: 45000 is 2023-03-15 and has no shifts, a holiday, while 45001 has 4 + 4 working
// hours. Calendar 12 has a shift on day 1 alone; parsed, its week would read 1000000. Calendar 13
// belongs to Beta, so Alpha counts 3 calendars and Beta 4.
const std::string calendar_table = xer_lines({
    "%T\tCALENDAR",
    "%F\tclndr_id\tdefault_flag\tclndr_name\tproj_id\tday_hr_cnt\tclndr_data",
    "%R\t10\tY\tStandard\t\t8\t(0||CalendarData()((0||DaysOfWeek()((0||1()())"
    "(0||2()((0||0(s|08:00|f|12:00)())(0||1(s|13:00|f|17:00)())))"
    "(0||3()((0||0(s|08:00|f|16:00)())))(0||4()((0||0(s|08:00|f|16:00)())))"
    "(0||5()((0||0(s|08:00|f|16:00)())))(0||6()((0||0(s|08:00|f|16:00)())))(0||7()())))"
    "(0||Exceptions()((0||0(d|45000)())"
    "(0||1(d|45001)((0||0(s|08:00|f|12:00)())(0||1(s|13:00|f|17:00)())))))))",
    "%R\t11\tN\t24hrs\t\t24\t(0||CalendarData()((0||DaysOfWeek()("
    "(0||1()((0||0(s|00:00|f|00:00)())))(0||2()((0||0(s|00:00|f|00:00)())))"
    "(0||3()((0||0(s|00:00|f|00:00)())))(0||4()((0||0(s|00:00|f|00:00)())))"
    "(0||5()((0||0(s|00:00|f|00:00)())))(0||6()((0||0(s|00:00|f|00:00)())))"
    "(0||7()((0||0(s|00:00|f|00:00)())))))"
    "(0||Exceptions()((0||0(d|45002)((0||0(s|00:00|f|00:00)())))))))",
    "%R\t12\tN\tUnused\t\t8\t(0||CalendarData()((0||DaysOfWeek()((0||1()((0||0(s|08:00|f|16:00)()))"
    ")))))",
    "%R\t13\tN\tBeta week\t3\t8\t",
});

// The name of node 101 holds a backslash and an "n" as two characters, which the import turns into
// a line feed. Row order matters: 103 stands before its parent 102.
const std::string wbs_table = xer_lines({
    "%T\tPROJWBS",
    "%F\twbs_id\tproj_id\twbs_short_name\twbs_name\tparent_wbs_id\tseq_num",
    "%R\t100\t1\tALPHA\tAlpha root\t\t1",
    "%R\t101\t1\tA.1\tArea\\none\t100\t2",
    "%R\t103\t1\tA.3\tLate child\t102\t3",
    "%R\t102\t1\tA.2\tArea two\t100\t4",
    "%R\t104\t1\tSELF\tSelf parent\t104\t5",
    "%R\t200\t3\tBETA\tBeta root\t\t1",
});

// Cells are matched to fields by position, so an empty value still needs its tab. Rows may stop
// early, as 1003 does, and leave the remaining fields unset. The baseline tasks 2001 and 2002 name
// WBS nodes of project 1.
const std::string task_table = xer_lines({
    "%T\tTASK",
    "%F\ttask_id\tproj_id\twbs_id\tclndr_id\ttask_code\ttask_name\ttask_type\tstatus_code\t"
    "early_start_date\tearly_end_date\tact_start_date\ttotal_float_hr_cnt\tremain_drtn_hr_cnt\t"
    "target_drtn_hr_cnt\tphys_complete_pct\tcstr_type\tcstr_date\tdriving_path_flag\t"
    "target_start_date\ttarget_end_date",
    "%R\t1001\t1\t101\t10\tA100\tStart\tTT_Mile\tTK_Complete\t2024-01-08 08:00\t"
    "2024-01-08 08:00\t2024-01-08 08:00\t0\t0\t0\t100\t\t\tY\t2024-01-08 08:00\t2024-01-08 08:00",
    "%R\t1002\t1\t102\t11\tA200\tWork\tTT_Task\tTK_Active\t2024-01-09 08:00\t2024-03-20 17:00\t"
    "\t-8.5\t120\t400\t40\tCS_MSO\t2024-01-09 08:00\tN\t2024-01-09 08:00\t2024-03-01 17:00",
    "%R\t1003\t1\t999\t\tA300\tFinish\tTT_FinMile\tTK_NotStart",
    "%R\t1004\t1\t101\t77\tA400\tHandover\tTT_Task\tTK_NotStart",
    "%R\t2001\t2\t101\t10\tA100\tStart\tTT_Mile\tTK_NotStart\t\t\t\t\t\t8\t\t\t\t\t"
    "2023-12-01 08:00\t2023-12-01 08:00",
    "%R\t2002\t2\t102\t\tA200\tWork\tTT_Task\tTK_NotStart",
    "%R\t3001\t3\t200\t13\tB100\tBeta start\tTT_Task\tTK_NotStart",
    "%R\t3002\t3\t200\t13\tB200\tBeta end\tTT_Task\tTK_NotStart",
});

// Link 4 runs from Beta's task 3001 to Alpha's 1004 and carries Alpha's project id. It therefore
// counts among Alpha's 4 relationships, although the import stores only 3.
const std::string taskpred_table = xer_lines({
    "%T\tTASKPRED",
    "%F\ttask_pred_id\ttask_id\tpred_task_id\tproj_id\tpred_proj_id\tpred_type\tlag_hr_cnt",
    "%R\t1\t1002\t1001\t1\t1\tPR_FS\t0",
    "%R\t2\t1003\t1002\t1\t1\tPR_SS\t8",
    "%R\t3\t1004\t1003\t1\t1\tPR_FF\t-4",
    "%R\t4\t1004\t3001\t1\t3\tPR_FS\t0",
    "%R\t5\t3002\t3001\t3\t3\tPR_FS\t0",
});

const std::string code_tables = xer_lines({
    "%T\tACTVTYPE",
    "%F\tactv_code_type_id\tactv_code_type\tproj_id\tseq_num",
    "%R\t50\tPhase\t\t1",
    "%T\tACTVCODE",
    "%F\tactv_code_id\tactv_code_type_id\tshort_name\tactv_code_name\tseq_num",
    "%R\t500\t50\tDES\tDesign\t1",
    "%R\t501\t50\tCON\t\t2",
    "%T\tTASKACTV",
    "%F\ttask_id\tactv_code_id\tproj_id",
    "%R\t1001\t500\t1",
    "%R\t1002\t501\t1",
    "%T\tRSRC",
    "%F\trsrc_id\trsrc_name\trsrc_type",
    "%R\t60\tCrane\tRT_Equip",
    "%T\tTASKRSRC",
    "%F\ttask_id\trsrc_id\tproj_id\ttarget_qty\tact_reg_qty\tremain_qty\ttarget_cost",
    "%R\t1002\t60\t1\t10\t4\t6\t1500",
});

}  // namespace

std::string xer_lines(std::initializer_list<std::string_view> lines) {
  std::string text;
  for (const auto line : lines) {
    text += line;
    text += '\n';
  }
  return text;
}

std::string xer_export(std::initializer_list<std::string_view> tables) {
  std::string text = "ERMHDR\t20.12\t2024-03-06\n";
  // Tables are joined as they are, so each must end with a line feed, as xer_lines leaves it.
  // Otherwise the next "%T" would run into the last row.
  for (const auto table : tables) text += table;
  return text + "%E\n";
}

const std::string& sample_export() {
  // Built on the first call because the tables above are initialised at program start. Calling
  // this from another source file's static initialiser could find them still empty.
  static const std::string text = xer_export(
      {project_table, calendar_table, wbs_table, task_table, taskpred_table, code_tables});
  return text;
}

const std::filesystem::path& scratch_folder() {
  static const std::filesystem::path folder = [] {
    // `made` is a static so that the exit handler, which captures nothing, can name it. It is
    // constructed before the handler is registered, so it is destroyed after the handler has run.
    // `folder` is completed later and is gone by then, so the handler must not use it.
    static const std::filesystem::path made = testing::make_temp_folder();
    std::atexit([] {
      // The overload with an error code keeps a failed removal from throwing during exit.
      std::error_code ignored;
      std::filesystem::remove_all(made, ignored);
    });
    return made;
  }();
  return folder;
}

std::filesystem::path write_file(std::string_view name, std::string_view bytes) {
  const auto path = scratch_folder() / name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A file that could not be opened leaves the stream failed, so the test stops here instead of
  // running on a missing file. An existing file of the same name is replaced.
  if (!out) throw std::runtime_error("cannot write " + path.string());
  return path;
}

// A failed ASSERT leaves only this function. Called from a fixture's SetUp, it still keeps the
// test body from running.
void delete_all_projects() {
  const auto listed = testing::call("list_projects");
  ASSERT_TRUE(listed.resolved) << listed.json;
  // Other suites' rows may list a project twice (periods that share a sequence number).
  std::set<std::string> ids;
  const auto listed_json = testing::read_back(listed);
  for (const auto& project : listed_json["projects"]) ids.insert(project["id"]);
  for (const auto& id : ids) {
    const auto deleted = testing::call_json("delete_project", {{"project_id", id}});
    ASSERT_TRUE(deleted.resolved) << deleted.json;
  }
}

// Sends no import mode, so importing the same project again finds the stored one by its P6 id and
// adds a period to it.
testing::Answer import_new(const std::filesystem::path& path, std::uint64_t index) {
  return testing::call_json("import_project",
                            {{"file_path", path.string()}, {"project_index", index}});
}

std::optional<std::filesystem::path> ScriptedChooser::choose_file(
    std::string_view title, std::span<const shell::FileFilter> filters) {
  titles.emplace_back(title);
  // All filters of one call are flattened into one list, so `extensions` gains one entry per file
  // choice. `answer` is not used up: it stays until a test changes it.
  std::vector<std::string> offered;
  for (const auto& filter : filters) {
    offered.insert(offered.end(), filter.extensions.begin(), filter.extensions.end());
  }
  extensions.push_back(std::move(offered));
  return answer;
}

std::optional<std::filesystem::path> ScriptedChooser::choose_folder(std::string_view title) {
  titles.emplace_back(title);
  return answer;
}

}  // namespace quorvelin::commands::test_support
