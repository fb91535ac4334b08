/*
 * Runs read_xer over small hand-written exports and compares the header, raw tables and errors
 * with literals; the last test calls convert_project directly. At this level rows stay as the file
 * has them, so blanks, extra cells and missing cells survive. Row text can be a view of the input,
 * so a test that looks into cells passes bytes that outlive its checks. Tests of log output create
 * their LogCapture before the call whose records they read.
 */
#include "parser/reader.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "parser/parser_test_support.hpp"

namespace quorvelin::parser {
namespace {

using core::ErrorCode;
using test_support::LogCapture;
using test_support::xer_lines;

// Shared by two tests. OBS stands for a table that is named but not kept, and the two TASK rows
// are longer and shorter than the three fields: four cells and one. The PROJECT row ends in a tab,
// which makes its orig_proj_id an empty cell.
const std::string small_file = xer_lines({
    "ERMHDR\t8.4\t2015-02-25\tProject\tadmin",
    "%T\tPROJECT",
    "%F\tproj_id\tproj_short_name\tproject_flag\tlast_recalc_date\torig_proj_id",
    "%R\t1\tAlpha\tY\t2024-03-05 08:00\t",
    "%T\tOBS",
    "%F\tobs_id\tobs_name",
    "%R\t9\tEnterprise",
    "%T\tTASK",
    "%F\ttask_id\tproj_id\ttask_name",
    "%R\t100\t1\tDig\tspare",
    "%R\t101",
    "%E",
});

TEST(read_xer, reads_header_projects_kept_tables_and_every_table_name) {
  const auto file = read_xer(small_file);
  ASSERT_TRUE(file) << file.error().detail().value_or("");
  EXPECT_EQ(file->header.version, "8.4");
  EXPECT_EQ(file->header.export_date, "2015-02-25");
  EXPECT_EQ(file->table_names, (std::vector<std::string>{"PROJECT", "OBS", "TASK"}));
  ASSERT_EQ(file->projects.size(), 1u);
  EXPECT_EQ(file->projects[0].proj_id, "1");
  EXPECT_EQ(file->projects[0].proj_short_name, "Alpha");
  // Project dates are already converted here: the blank becomes a T and seconds are added.
  EXPECT_EQ(file->projects[0].last_recalc_date, "2024-03-05T08:00:00");
  EXPECT_EQ(file->projects[0].orig_proj_id, std::nullopt);
  EXPECT_EQ(file->task.fields, (std::vector<std::string>{"task_id", "proj_id", "task_name"}));
  ASSERT_EQ(file->task.rows.size(), 2u);
  // Rows are neither cut nor padded to the width of the field line, so "spare" stays as a fourth
  // cell without a field name.
  EXPECT_EQ(file->task.rows[0].cells(),
            (std::vector<std::string_view>{"100", "1", "Dig", "spare"}));
  EXPECT_EQ(file->task.rows[1].cells(), (std::vector<std::string_view>{"101"}));
  EXPECT_TRUE(file->taskpred.fields.empty() && file->taskpred.rows.empty());
}

TEST(read_xer, rejects_what_is_not_a_readable_export) {
  struct Case {
    std::string name;
    std::string bytes;
    ErrorCode code;
    std::optional<std::string> detail;
  };
  const Case cases[] = {
      {"no bytes", "", ErrorCode::XER_EMPTY_FILE, std::nullopt},
      {"only a byte order mark", "\xEF\xBB\xBF", ErrorCode::XER_EMPTY_FILE, std::nullopt},
      {"no ERMHDR", "HEADER\n%E\n", ErrorCode::INVALID_XER_FORMAT,
       "Line 1: expected ERMHDR record, found other content."},
      {"blank line 1", "\nERMHDR\n%E\n", ErrorCode::INVALID_XER_FORMAT,
       "Line 1: expected ERMHDR record, found other content."},
      {"no end line", "ERMHDR\t8.4\n%T\tTASK\n\n", ErrorCode::XER_TRUNCATED,
       "Line 3: end-of-file reached without %E record."},
      {"%E and a letter is no end", "ERMHDR\n%Ex\n", ErrorCode::XER_TRUNCATED,
       "Line 2: end-of-file reached without %E record."},
      {"%E and a final carriage return", "ERMHDR\n%E\r", ErrorCode::XER_TRUNCATED,
       "Line 2: end-of-file reached without %E record."},
      {"UTF-16 text",
       std::string("\xFF\xFE"
                   "E\0R\0",
                   6),
       ErrorCode::XER_ENCODING_ERROR, "Invalid UTF-8 at byte offset 0."},
      {"NUL after a byte order mark and ten bytes",
       std::string("\xEF\xBB\xBF"
                   "ERMHDR\t8.4"
                   "\xA3\0\n%E\n",
                   18),
       ErrorCode::XER_ENCODING_ERROR, "Invalid UTF-8 at byte offset 10."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = read_xer(c.bytes);
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().code(), c.code);
    EXPECT_EQ(file.error().detail(), c.detail);
  }
}

TEST(read_xer, end_lines_and_what_follows_them) {
  // The marker ends the file when nothing, a tab or a blank follows it; "%Ex" in the test above
  // does not count.
  for (const std::string end : {"%E", "%E\t", "%E anything"}) {
    SCOPED_TRACE(end);
    // The joined text is a temporary, gone after this statement, so the loop checks the number of
    // rows and does not look into them. Task 2 and the malformed line stand behind the end line
    // and must neither add a row nor cause an error.
    const auto file =
        read_xer("ERMHDR\n%T\tTASK\n%F\ttask_id\n%R\t1\n" + end + "\n%R\t2\nnot an XER line\n");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->task.rows.size(), 1u);
  }
}

TEST(read_xer, byte_order_mark_and_crlf_change_nothing) {
  std::string crlf;
  for (const char c : small_file) {
    // Puts a carriage return before each line feed, turning LF endings into CRLF.
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  for (const std::string& variant : {"\xEF\xBB\xBF" + small_file, crlf}) {
    const auto file = read_xer(variant);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->header.export_date, "2015-02-25");
    EXPECT_EQ(file->projects[0].proj_short_name, "Alpha");
    // The last field and the last cell touch the line ending, so a carriage return left behind
    // would show up here.
    EXPECT_EQ(file->task.fields.back(), "task_name");
    EXPECT_EQ(file->task.rows[0].cells().back(), "spare");
  }
}

// A carriage return is dropped just before a line feed; the one inside "a\rb" is data. Blanks
// around field names and values stay as well, and trimming an id such as " 0042 " is left to
// parse_schedule.
TEST(read_xer, keeps_lone_carriage_returns_and_untrimmed_cells) {
  const auto file = read_xer("ERMHDR\n%T\tTASK\n%F\ttask_id \tname\n%R\t 1\ta\rb\n%E\n");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->task.fields, (std::vector<std::string>{"task_id ", "name"}));
  EXPECT_EQ(file->task.rows[0].cells(), (std::vector<std::string_view>{" 1", "a\rb"}));
}

TEST(read_xer, header_values_follow_the_tabs_of_line_1) {
  struct Case {
    std::string line;
    std::optional<std::string> version, export_date;
  };
  const Case cases[] = {{"ERMHDR", std::nullopt, std::nullopt},
                        {"ERMHDR\t20.12", "20.12", std::nullopt},
                        {"ERMHDR\t\t", "", ""},
                        {"ERMHDRX\t1\t2\t3", "1", "2"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const auto file = read_xer(c.line + "\n%E");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->header.version, c.version);
    EXPECT_EQ(file->header.export_date, c.export_date);
  }
}

TEST(read_xer, classifies_lines_by_their_marker) {
  // Kept alive: the rows read are views of it.
  const std::string bytes = xer_lines({
      "ERMHDR",
      "%R\t0\tbefore any table",
      "%T TASK ",
      "%F\ttask_id",
      "%R\t1",
      "%R 2",
      "%F x",
      "%R\t3",
      "%T\tUDFTYPE",
      "%R\tskipped",
      "%T\tTASK",
      "%F\ttask_id\tproj_id",
      "%R\t4\t1",
      "%E",
  });
  const auto file = read_xer(bytes);
  ASSERT_TRUE(file);
  // A repeated table is listed again, and skipped tables are listed too.
  EXPECT_EQ(file->table_names, (std::vector<std::string>{"TASK", "UDFTYPE", "TASK"}));
  // The second TASK section replaces the field names but adds its rows to the earlier ones, which
  // leaves 1, 3 and 4. The row before any table, the one under UDFTYPE and "%R 2", which has a
  // blank where the tab belongs, are not among them.
  EXPECT_EQ(file->task.fields, (std::vector<std::string>{"task_id", "proj_id"}));
  ASSERT_EQ(file->task.rows.size(), 3u);
  // text is the line without its marker and the tab after it, with the cells still joined by tabs.
  EXPECT_EQ(file->task.rows[1].text, "3");
  EXPECT_EQ(file->task.rows[2].text, "4\t1");
}

TEST(read_xer, logs_skipped_tables_with_their_line) {
  LogCapture log;
  ASSERT_TRUE(read_xer("ERMHDR\n\n%T\tCURRTYPE\n%E\n"));
  ASSERT_EQ(log.records().size(), 1u);
  EXPECT_EQ(log.records()[0].target, "quorvelin::parser::reader");
  EXPECT_EQ(log.records()[0].message, "Line 3: skipping unknown table: CURRTYPE");
}

TEST(read_xer, reads_windows_1252_text_without_nul_bytes) {
  LogCapture log;
  const std::string bytes =
      "ERMHDR\t8.4\n%T\tTASK\n%F\ttask_id\ttask_name\n%R\t1\t\xA3\x80\x93\x81\xFF\n%E\n";
  const auto file = read_xer(bytes);
  ASSERT_TRUE(file);
  // A3, 80, 93, 81 and FF become two, three, three, two and two UTF-8 bytes. The decoded text
  // differs from the input, so these cells cannot be views of `bytes`.
  EXPECT_EQ(file->task.rows[0].cells()[1], "\xC2\xA3\xE2\x82\xAC\xE2\x80\x9C\xC2\x81\xC3\xBF");
  // Falling back to Windows-1252 is reported at Info level.
  ASSERT_FALSE(log.messages(core::log::Level::Info).empty());
  EXPECT_EQ(log.records()[0].target, "quorvelin::parser::reader");

  // A copy of the file shares its decoded lines.
  XerFile copy = *file;
  EXPECT_EQ(copy.task.rows[0].cells()[0], "1");
}

// The standard (WHATWG) mapping of the bytes where Windows-1252 differs from Latin-1; the five
// bytes it leaves undefined pass through as the C1 control of the same value.
TEST(read_xer, decodes_every_windows_1252_byte_from_0x80_to_0x9f) {
  const char32_t mapping[32] = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 0x80
      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 0x88
      0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 0x90
      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 0x98
  };
  // Two branches are enough: the mapping holds nothing below 0x80 and nothing above 0xFFFF. 0x81
  // gives C2 81 and 0x20AC gives E2 82 AC.
  const auto utf8 = [](char32_t c) {
    std::string out;
    if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
    } else {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    }
    out += static_cast<char>(0x80 | (c & 0x3F));
    return out;
  };
  for (unsigned byte = 0x80; byte <= 0x9F; ++byte) {
    SCOPED_TRACE(fmt::format("byte 0x{:02X}", byte));
    // A lone byte from 0x80 to 0x9F is a UTF-8 continuation byte without a lead byte, so each of
    // these files is invalid UTF-8 and takes the fallback.
    const std::string bytes = "ERMHDR\t8.4\n%T\tTASK\n%F\ttask_id\ttask_name\n%R\t1\t" +
                              std::string(1, static_cast<char>(byte)) + "\n%E\n";
    const auto file = read_xer(bytes);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->task.rows[0].cells()[1], utf8(mapping[byte - 0x80]));
  }
}

TEST(read_xer, a_line_ending_in_a_tab_keeps_its_empty_last_cell) {
  // Tabs separate cells, so a closing tab opens one more, empty cell. The field line gains an
  // empty name by the same rule.
  const auto file = read_xer("ERMHDR\t8.4\n%T\tTASK\n%F\ttask_id\ttask_name\t\n%R\t1\t\n%E\n");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->task.fields, (std::vector<std::string>{"task_id", "task_name", ""}));
  ASSERT_EQ(file->task.rows.size(), 1u);
  EXPECT_EQ(file->task.rows[0].cells(), (std::vector<std::string_view>{"1", ""}));
}

TEST(convert_project, pairs_cells_with_fields_by_position) {
  LogCapture log;
  const std::vector<std::string> fields = {"proj_id",  "project_flag",         "proj_id",
                                           "clndr_id", "critical_drtn_hr_cnt", "orig_proj_id"};
  // The later of two equal fields wins, so proj_id is "2". A lower-case "y" is not a set flag, an
  // empty cell is nullopt, and orig_proj_id, the sixth field, has no sixth cell and is nullopt
  // too.
  const auto project = convert_project(fields, {"1", "y", "2", "", "12.5"});
  EXPECT_EQ(project.proj_id, "2");
  EXPECT_FALSE(project.project_flag);
  EXPECT_EQ(project.clndr_id, std::nullopt);
  EXPECT_EQ(project.critical_drtn_hr_cnt, 12.5);
  EXPECT_EQ(project.orig_proj_id, std::nullopt);
  EXPECT_EQ(log.messages(core::log::Level::Debug),
            std::vector<std::string>{"Unexpected boolean flag value: 'y'"});

  // Cells without a field name are ignored, so "1" and "Y" set nothing. A missing project_flag
  // counts as true, unlike the unrecognised value above.
  const auto bare = convert_project({}, {"1", "Y"});
  EXPECT_EQ(bare.proj_id, "");
  EXPECT_EQ(bare.proj_short_name, "");
  EXPECT_TRUE(bare.project_flag);
  EXPECT_EQ(bare.last_recalc_date, std::nullopt);
}

}  // namespace
}  // namespace quorvelin::parser
