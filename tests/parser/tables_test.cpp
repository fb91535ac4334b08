/*
 * Feeds small hand-written exports through read_xer and checks what the table converters make of
 * them: which rows are kept, how cells become fields and which error comes back. A test builds its
 * text with file_with, parses it into a Tables object and hands one table to a converter, along
 * with a project id or a set of kept ids where the converter filters. Those ids are written out by
 * hand, so no converter's result feeds another. The parsed rows refer to the text, so the Tables
 * object must outlive their use.
 */
#include "parser/tables.hpp"

#include <gtest/gtest.h>

#include "parser/parser_test_support.hpp"

namespace quorvelin::parser {
namespace {

using core::AppError;
using core::ErrorCode;
using test_support::LogCapture;
using test_support::xer_lines;

// The tables of an export held by the test, so the rows' views stay valid.
class Tables {
 public:
  // The member text_ is parsed, not the parameter, which has been moved from by then. Parsing the
  // parameter would leave the rows viewing text that is gone once the constructor returns.
  explicit Tables(std::string text) : text_(std::move(text)) {
    auto file = read_xer(text_);
    // ASSERT_TRUE cannot be used in a constructor because it returns from the function. A failed
    // parse is therefore recorded here, and file_ stays default-constructed.
    EXPECT_TRUE(file) << file.error().detail().value_or("");
    if (file) file_ = std::move(*file);
  }
  const XerFile& operator*() const { return file_; }
  const XerFile* operator->() const { return &file_; }

 private:
  // Declared before file_, so it is destroyed after it and the views never outlast their text.
  std::string text_;
  XerFile file_;
};

std::string file_with(std::initializer_list<std::string_view> lines) {
  std::string text = "ERMHDR\n" + xer_lines(lines);
  return text + "%E\n";
}

TEST(convert_resources, takes_every_row) {
  // The first row fills its only column. The second has one cell more than %F names, and that
  // surplus cell must not make the row fail.
  const Tables t(file_with({"%T\tRSRC", "%F\trsrc_id", "%R\t1", "%R\t2\tignored"}));
  const auto resources = convert_resources(t->rsrc);
  ASSERT_TRUE(resources);
  ASSERT_EQ(resources->size(), 2u);
  EXPECT_EQ((*resources)[1].rsrc_id, "2");
  // The table has no rsrc_name or rsrc_type column, and these fields then become empty strings;
  // only rsrc_id is required.
  EXPECT_EQ((*resources)[1].rsrc_name, "");
  EXPECT_EQ((*resources)[1].rsrc_type, "");
}

TEST(convert_wbs_nodes, keeps_the_project_and_counts_levels) {
  LogCapture log;
  const Tables t(file_with({
      "%T\tPROJWBS",
      "%F\twbs_id\tproj_id\tparent_wbs_id\twbs_short_name\twbs_name\tseq_num",
      "%R\tA\tP\tEPS\tA\tTop\\nlevel\t3",
      "%R\tB\tP\tA\tB\tMiddle\tx",
      "%R\tC\tP\tB\tC\tBottom\t4294967297",
      "%R\tD\tP\t\tD\tNo parent",
      "%R\tE\tP\tF",
      "%R\tF\tP\tE",
      "%R\tS\tP\tS",
      "%R\tZ\tOther\tA",
  }));
  // Row Z belongs to project Other and is dropped, although its parent A is a node of P.
  const auto nodes = convert_wbs_nodes(t->projwbs, "P");
  ASSERT_TRUE(nodes);
  std::vector<std::pair<std::string, std::int32_t>> levels;
  for (const auto& node : *nodes) levels.emplace_back(node.wbs_id, node.wbs_level);
  // A is at level 1 because its parent EPS is not among the rows, and D because it has no parent.
  // The loops must end too. The expected numbers fit a count that starts at 1, adds one per known
  // parent and stops at the first repeated node: E to F to E gives 3, S to S gives 2.
  EXPECT_EQ(levels, (std::vector<std::pair<std::string, std::int32_t>>{
                        {"A", 1}, {"B", 2}, {"C", 3}, {"D", 1}, {"E", 3}, {"F", 3}, {"S", 2}}));
  // The cell holds a backslash and an n, which the converter turns into a real line feed.
  EXPECT_EQ((*nodes)[0].wbs_name, "Top\nlevel");
  EXPECT_EQ((*nodes)[0].seq_num, 3);
  EXPECT_EQ((*nodes)[1].seq_num, 0);
  // 4294967297 is 2^32 + 1, so 1 remains.
  EXPECT_EQ((*nodes)[2].seq_num, 1);  // the low 32 bits
  EXPECT_EQ((*nodes)[3].parent_wbs_id, std::nullopt);
  // Only the x cell warns. The rows from D on end before seq_num, and a missing cell is not a
  // parse failure.
  EXPECT_EQ(log.messages(core::log::Level::Warn),
            std::vector<std::string>{"Failed to parse integer: 'x'"});
}

TEST(code_conversions, follow_the_project_and_the_kept_types) {
  const Tables t(file_with({
      "%T\tACTVTYPE",
      "%F\tactv_code_type_id\tactv_code_type\tproj_id\tseq_num",
      "%R\t1\tGlobal\t\t1",
      "%R\t2\tOurs\tP\t2",
      "%R\t3\tTheirs\tQ\t3",
      "%T\tACTVCODE",
      "%F\tactv_code_id\tactv_code_type_id\tshort_name\tactv_code_name",
      "%R\t11\t1\tG1\tGlobal one",
      "%R\t21\t2\tO1\t",
      "%R\t31\t3\tT1\tTheirs one",
      "%T\tTASKACTV",
      "%F\ttask_id\tactv_code_id",
      "%R\t100\t31",
      "%R\t0100\t11",
      "%R\t200\t11",
  }));
  const auto types = convert_activity_code_types(t->actvtype, "P");
  ASSERT_TRUE(types);
  // A type with an empty proj_id is global and is kept for P; the type of project Q is dropped.
  ASSERT_EQ(types->size(), 2u);
  EXPECT_EQ((*types)[0].proj_id, std::nullopt);
  EXPECT_EQ((*types)[1].proj_id, "P");
  EXPECT_EQ((*types)[1].seq_num, 2);

  // Values are filtered by the type ids passed in, so value 31 of type 3 goes.
  const auto values = convert_activity_code_values(t->actvcode, {"1", "2"});
  ASSERT_TRUE(values);
  ASSERT_EQ(values->size(), 2u);
  EXPECT_EQ((*values)[0].actv_code_name, "Global one");
  EXPECT_EQ((*values)[1].actv_code_name, std::nullopt);
  // An empty set of kept types means no values, not an absent filter.
  EXPECT_TRUE(convert_activity_code_values(t->actvcode, {})->empty());

  // A code value of a dropped type still gives an assignment; other tasks' rows do not.
  const auto assignments = convert_activity_code_assignments(t->taskactv, {"100"});
  ASSERT_TRUE(assignments);
  // Task ids are compared as text: row 0100 does not match 100, though the two are equal as
  // numbers.
  ASSERT_EQ(assignments->size(), 1u);
  EXPECT_EQ((*assignments)[0].actv_code_id, "31");
}

TEST(convert_activity_code_types, without_proj_id_column_keeps_every_row) {
  const Tables t(file_with({"%T\tACTVTYPE", "%F\tactv_code_type_id", "%R\t1", "%R\t2"}));
  const auto types = convert_activity_code_types(t->actvtype, "P");
  ASSERT_TRUE(types);
  // With no column to tell the project, no row can be ruled out, so both stay.
  EXPECT_EQ(types->size(), 2u);
}

TEST(convert_resource_assignments, keeps_rows_of_converted_tasks) {
  const Tables t(file_with({
      "%T\tTASKRSRC",
      "%F\ttask_id\trsrc_id\ttarget_qty\tremain_qty\ttarget_cost",
      "%R\t100\t7\t16\t\tabc",
      "%R\t101\t7\t8",
  }));
  const auto assignments = convert_resource_assignments(t->taskrsrc, {"100"});
  ASSERT_TRUE(assignments);
  // The row of task 101 is dropped because only 100 is in the set of converted tasks.
  ASSERT_EQ(assignments->size(), 1u);
  EXPECT_EQ((*assignments)[0].target_qty, 16.0);
  // Three ways to end up without a value: act_reg_qty has no column, remain_qty has an empty cell,
  // and the target_cost cell abc is not a number. None of them becomes 0 or fails the row.
  EXPECT_EQ((*assignments)[0].act_reg_qty, std::nullopt);
  EXPECT_EQ((*assignments)[0].remain_qty, std::nullopt);
  EXPECT_EQ((*assignments)[0].target_cost, std::nullopt);
}

TEST(converters, fail_on_a_missing_required_column_before_reading_rows) {
  // The tables have column lines but no rows, so an error can only come from the check of the
  // columns.
  const Tables t(file_with({
      "%T\tRSRC",
      "%F\trsrc_name",
      "%T\tPROJWBS",
      "%F\twbs_id",
      "%T\tACTVTYPE",
      "%F\tproj_id",
      "%T\tACTVCODE",
      "%F\tshort_name",
      "%T\tTASKRSRC",
      "%F\trsrc_id",
      "%T\tTASKACTV",
      "%F\ttask_id",
  }));
  // Generic because the converters return different result types. It reads error() directly, so it
  // may only be given a failed result.
  const auto detail = [](const auto& result) { return result.error().detail().value_or(""); };
  EXPECT_EQ(detail(convert_resources(t->rsrc)), "RSRC table missing required field: rsrc_id");
  EXPECT_EQ(detail(convert_wbs_nodes(t->projwbs, "P")),
            "PROJWBS table missing required field: proj_id");
  EXPECT_EQ(detail(convert_activity_code_types(t->actvtype, "P")),
            "ACTVTYPE table missing required field: actv_code_type_id");
  EXPECT_EQ(detail(convert_activity_code_values(t->actvcode, {})),
            "ACTVCODE table missing required field: actv_code_id");
  EXPECT_EQ(detail(convert_resource_assignments(t->taskrsrc, {})),
            "TASKRSRC table missing required field: task_id");
  EXPECT_EQ(detail(convert_activity_code_assignments(t->taskactv, {})),
            "TASKACTV table missing required field: actv_code_id");
  EXPECT_EQ(convert_resources(t->rsrc).error().code(), ErrorCode::INVALID_XER_FORMAT);
}

TEST(convert_baseline_activities, one_baseline_per_record_naming_the_project) {
  const Tables t(file_with({
      "%T\tPROJECT",
      "%F\tproj_id\tproj_short_name\torig_proj_id\tproject_flag",
      "%R\tP\tLive\t\tY",
      "%R\tB1\tFirst\tP\tN",
      "%R\tX\tUnrelated\tQ\tY",
      "%R\tB2\tSecond\tP\tY",
      "%T\tTASK",
      "%F\ttask_id\tproj_id\ttask_code\ttask_type",
      "%R\t 1\tB1\tA\\n1\tTT_Task",
      "%R\t2\tB2\tA2",
      "%R\t3\tB1",
  }));
  const auto baselines = convert_baseline_activities(t->projects, "P", t->task);
  // B1 and B2 name P in orig_proj_id and both count, although their project_flag differs. P itself
  // names no original and X names Q.
  ASSERT_EQ(baselines.size(), 2u);
  EXPECT_EQ(baselines[0].proj_short_name, "First");
  ASSERT_EQ(baselines[0].activities.size(), 2u);
  // Baseline cells are kept as written: the leading space stays in the id, and the backslash and n
  // in the code are not turned into a line feed.
  EXPECT_EQ(baselines[0].activities[0].task_id, " 1");
  EXPECT_EQ(baselines[0].activities[0].task_code, "A\\n1");
  EXPECT_EQ(baselines[0].activities[0].task_type, "TT_Task");
  EXPECT_EQ(baselines[0].activities[1].target_start_date, std::nullopt);
  EXPECT_EQ(baselines[1].activities.size(), 1u);
  // A task table without columns is no error here: X is still returned as the baseline of Q, with
  // no activities.
  EXPECT_TRUE(convert_baseline_activities(t->projects, "Q", XerTable{})[0].activities.empty());
}

}  // namespace
}  // namespace quorvelin::parser
