/*
 * Checks how calendar text becomes a weekly work pattern with dated exceptions, and what replaces
 * it when the text cannot be used. `parse_caldata` reads the text and `fallback_work_pattern`
 * builds a week from two hour counts. `convert_calendars` goes through a table, parses the
 * calendars that tasks use, and falls back for empty or broken text, noting each such calendar in
 * `fallbacks`. The number of fallbacks is what `caldata_fallback_warning` turns into a validation
 * warning. Table rows refer to the text they were read from, so that text has to stay alive during
 * a conversion.
 */
#include "parser/calendars.hpp"

#include <gtest/gtest.h>

#include "parser/parser_test_support.hpp"

namespace quorvelin::parser {
namespace {

using namespace std::chrono;
using core::log::Level;
using test_support::LogCapture;

// Entries nest as (0||name(values)(children)). Weekday names run from 1 for Sunday, so entry 2
// lands in `days[1]`. Entries 1 and 7 have no shifts, and 4 to 6 are absent. The exceptions hold
// one serial twice, first without and then with a shift, and end with an entry that has no `d`
// value.
constexpr std::string_view office_week =
    "(0||CalendarData()(  (0||DaysOfWeek()(    (0||1()())    (0||2()(      "
    "(0||0(s|08:00|f|12:00)())      (0||1(s|13:00|f|17:00)())))    (0||3()(      "
    "(0||0(s|08:00|f|16:00)())))    (0||7()())))  (0||VIEW(ShowTotal|Y)())  "
    "(0||Exceptions()(    (0||0(d|45000)())    (0||1(d|45001)(      (0||0(s|09:00|f|13:30)())))"
    "    (0||2(d|45000)(      (0||0(s|10:00|f|11:00)())))    (0||3(x|1)())  )))";

WorkPeriod period(int sh, int sm, int fh, int fm) {
  // The casts are needed because braces do not allow narrowing from int to uint8_t.
  return WorkPeriod{TimeOfDay{static_cast<std::uint8_t>(sh), static_cast<std::uint8_t>(sm)},
                    TimeOfDay{static_cast<std::uint8_t>(fh), static_cast<std::uint8_t>(fm)}};
}

TEST(parse_caldata, reads_weekdays_and_exceptions) {
  const auto pattern = parse_caldata(office_week);
  ASSERT_TRUE(pattern) << pattern.error().message;
  EXPECT_FALSE(pattern->days[0].is_working);
  EXPECT_EQ(pattern->days[1].periods,
            (std::vector<WorkPeriod>{period(8, 0, 12, 0), period(13, 0, 17, 0)}));
  // 08:00 to 12:00 and 13:00 to 17:00 give 4 + 4 = 8 hours; the break between the shifts is not
  // counted.
  EXPECT_DOUBLE_EQ(pattern->days[1].working_hours, 8.0);
  EXPECT_TRUE(pattern->days[1].is_working);
  EXPECT_DOUBLE_EQ(pattern->days[2].working_hours, 8.0);
  for (const std::size_t unmentioned : {3, 4, 5})
    EXPECT_FALSE(pattern->days[unmentioned].is_working);
  EXPECT_FALSE(pattern->days[6].is_working);

  // Four entries give three exceptions, because the one without a `d` value is dropped. Both
  // entries for serial 45000 stay in the list.
  ASSERT_EQ(pattern->exceptions.size(), 3u);
  // Serial 2 is 1 January 1900, so serials count days from 30 December 1899, and 45000 falls on 15
  // March 2023.
  const sys_days march_15{year{2023} / March / 15};
  EXPECT_EQ(pattern->exceptions[0].exception_date, march_15);
  EXPECT_TRUE(pattern->exceptions[0].periods.empty());
  EXPECT_EQ(pattern->exceptions[1].exception_date, march_15 + days{1});
  EXPECT_EQ(pattern->exceptions[1].periods, (std::vector<WorkPeriod>{period(9, 0, 13, 30)}));
  // The map has one entry per date, and the later one wins: 15 March holds the 10:00 to 11:00
  // shift, although the first entry for that date had none.
  ASSERT_EQ(pattern->exception_map.size(), 2u);
  EXPECT_EQ(pattern->exception_map.at(march_15), (std::vector<WorkPeriod>{period(10, 0, 11, 0)}));
}

TEST(parse_caldata, blanks_do_not_matter) {
  std::string dense;
  // All blanks in `office_week` are layout between entries, so removing them leaves names and
  // values intact.
  for (const char c : office_week)
    if (c != ' ') dense += c;
  const auto spaced = parse_caldata(office_week);
  const auto packed = parse_caldata(dense);
  ASSERT_TRUE(spaced && packed);
  EXPECT_EQ(spaced->days[1].periods, packed->days[1].periods);
  EXPECT_EQ(spaced->exceptions.size(), packed->exceptions.size());
}

TEST(parse_caldata, weekday_entries_edge_cases) {
  struct Case {
    std::string name;
    std::string caldata;
    std::vector<bool> working;  // Sunday first
  };
  // Only days 1 to 7 count, so entry 4 sets index 3 while 0 and 8 set nothing. In the second case
  // day 2 was read before `(x)` and is kept, but day 3 after it is never reached. In the last case
  // one shift lacks its finish and the other has 24:00, which is not accepted as a time, so
  // neither day works.
  const Case cases[] = {
      {"days 0 and 8 are ignored",
       "(0||DaysOfWeek()((0||0()((0||0(s|08:00|f|09:00)())))(0||8()((0||0(s|08:00|f|09:00)())))"
       "(0||4()((0||0(s|08:00|f|09:00)())))))",
       {false, false, false, true, false, false, false}},
      {"an entry without || ends the scan",
       "(0||DaysOfWeek()((0||2()((0||0(s|08:00|f|09:00)())))(x)"
       "(0||3()((0||0(s|08:00|f|09:00)())))))",
       {false, true, false, false, false, false, false}},
      {"a later entry for a day replaces the earlier",
       "(0||DaysOfWeek()((0||2()((0||0(s|08:00|f|09:00)())))(0||2()())))",
       {false, false, false, false, false, false, false}},
      {"a period needs both times",
       "(0||DaysOfWeek()((0||2()((0||0(s|08:00)())))(0||3()((0||0(s|08:00|f|24:00)())))))",
       {false, false, false, false, false, false, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto pattern = parse_caldata(c.caldata);
    ASSERT_TRUE(pattern) << pattern.error().message;
    for (std::size_t day = 0; day < 7; ++day)
      EXPECT_EQ(pattern->days[day].is_working, c.working[day]) << day;
  }
}

TEST(parse_caldata, shifts_that_end_before_they_start_count_negative) {
  const auto pattern = parse_caldata("(0||DaysOfWeek()((0||2()((0||0(s|17:00|f|08:00)())))))");
  ASSERT_TRUE(pattern);
  // The shift is not carried over midnight: 8 - 17 = -9, not 15. Code that sums working hours can
  // therefore meet a negative value.
  EXPECT_DOUBLE_EQ(pattern->days[1].working_hours, -9.0);
}

TEST(parse_caldata, rejects_broken_structure) {
  // Positions start at 0 and name the parenthesis that opens the section's body. In
  // "(0||DaysOfWeek()(" the body opens at 16, even when the parenthesis left open lies deeper
  // inside. With é the byte position would be 17. In the last case the weekdays are complete and
  // the Exceptions body opens at 44, so a broken exception section rejects the whole text.
  const std::pair<std::string, std::string> cases[] = {
      {"   ", "Empty CALDATA string"},
      {"(0||CalendarData()())", "DaysOfWeek section not found"},
      {"(0||DaysOfWeek(x)())", "Could not find DaysOfWeek section body"},
      {"(0||DaysOfWeek()((0||2()(", "Unmatched '(' at position 16"},
      {"(0||DaysOfWeek()((0||2()((0||0(s|08:00|f|12:00)()))", "Unmatched '(' at position 16"},
      // Positions count characters of the blank-free text, not bytes.
      {"(\xC3\xA9 ||DaysOfWeek()((0||2()(", "Unmatched '(' at position 16"},
      {"(0||DaysOfWeek()((0||2()()))(0||Exceptions()((0||0(d|1)(", "Unmatched '(' at position 44"},
  };
  for (const auto& [caldata, message] : cases) {
    SCOPED_TRACE(caldata);
    const auto pattern = parse_caldata(caldata);
    ASSERT_FALSE(pattern);
    EXPECT_EQ(pattern.error().message, message);
  }
  EXPECT_EQ(CaldataParseError{"Empty CALDATA string"}.display(),
            "CALDATA parse error: Empty CALDATA string");
}

TEST(parse_caldata, exceptions_without_a_usable_serial_are_skipped) {
  // The first serial is empty and the second is too large for a date; both are passed over without
  // failing the parse. Serial 2 is the one kept.
  const auto pattern = parse_caldata(
      "(0||DaysOfWeek()())(0||Exceptions()((0||0(d|)())(0||1(d|99999999999)())(0||2(d|2)())))");
  ASSERT_TRUE(pattern);
  ASSERT_EQ(pattern->exceptions.size(), 1u);
  EXPECT_EQ(pattern->exceptions[0].exception_date, sys_days{year{1900} / January / 1});
}

TEST(fallback_work_pattern, builds_a_week_from_hours_per_day_and_week) {
  struct Case {
    double day, week;
    std::vector<bool> working;
    TimeOfDay finish;
  };
  const std::vector<bool> weekdays = {false, true, true, true, true, true, false};
  // The day starts at 07:00 and ends after the daily hours: 9.5 gives 16:30 and 16.75 gives 23:45.
  // With 24 the end would pass midnight, so it is held at 23:00. Week divided by day gives the
  // number of days: 48 / 8 = 6 adds Saturday and 168 / 24 = 7 adds Sunday. A quotient of 2, or a
  // zero in either count, still gives Monday to Friday.
  const Case cases[] = {
      {8, 40, weekdays, {15, 0}},
      {8, 48, {false, true, true, true, true, true, true}, {15, 0}},
      {8, 16, weekdays, {15, 0}},
      {24, 168, {true, true, true, true, true, true, true}, {23, 0}},
      {9.5, 47.5, weekdays, {16, 30}},
      {16.75, 83.75, weekdays, {23, 45}},
      {0, 40, weekdays, {7, 0}},
      {8, 0, weekdays, {15, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.day) + "/" + ::testing::PrintToString(c.week));
    const auto pattern = fallback_work_pattern(c.day, c.week);
    EXPECT_TRUE(pattern.exceptions.empty());
    for (std::size_t day = 0; day < 7; ++day) {
      const auto& d = pattern.days[day];
      // Fatal on a mismatch, because the checks below branch on `is_working` and would only add
      // misleading failures.
      ASSERT_EQ(d.is_working, c.working[day]) << day;
      if (!d.is_working) {
        EXPECT_TRUE(d.periods.empty());
        EXPECT_EQ(d.working_hours, 0.0);
        continue;
      }
      // The hours are the given count and not the length of the period: for 24 the period 07:00 to
      // 23:00 spans only 16.
      EXPECT_EQ(d.working_hours, c.day);
      EXPECT_EQ(d.periods, (std::vector<WorkPeriod>{WorkPeriod{{7, 0}, c.finish}}));
    }
  }
}

// A CALENDAR table read from text; the text must outlive the rows.
XerTable calendar_table(const std::string& text) {
  auto file = read_xer(text);
  EXPECT_TRUE(file);
  // An unreadable text has already failed the test above; the empty table only lets a function
  // that returns a value carry on.
  return file ? file->calendar : XerTable{};
}

// Calendar 1 has no project and is shared, 2 belongs to another project, 3 has no calendar text
// and an unreadable `day_hr_cnt`, and 4 breaks off inside its text. Rows 5 and 6 are short, so
// their last columns are missing.
const std::string calendars_text = test_support::xer_lines({
    "ERMHDR",
    "%T\tCALENDAR",
    "%F\tclndr_id\tclndr_name\tproj_id\tday_hr_cnt\tweek_hr_cnt\tdefault_flag\tclndr_type\tclndr_"
    "data",
    "%R\t1\tGlobal\t\t8\t40\tY\tCA_Base\t(0||DaysOfWeek()((0||2()((0||0(s|08:00|f|16:00)())))))",
    "%R\t2\tOther project\t77\t8\t40\tN\tCA_Project\t(0||DaysOfWeek()())",
    "%R\t3\tOwn, empty\t5\tx\t48\tN\tCA_Project\t",
    "%R\t4\tOwn, broken\t5\t10\t50\ty\tCA_Project\t(0||DaysOfWeek()((0||2()(",
    "%R\t5\tUnused\t5\t8\t40\tN",
    "%R\t6",
    "%E",
});

TEST(convert_calendars, keeps_the_project_and_global_calendars_and_falls_back) {
  const XerTable table = calendar_table(calendars_text);
  LogCapture log;
  CalendarFallbacks fallbacks;
  // Calendar 2 is listed as used but belongs to project 77, so it is left out. The result holds 1,
  // 3, 4, 5 and 6 in table order; row 6 has no project value and is kept like a global calendar.
  const auto calendars = convert_calendars(table, "5", {"1", "2", "3", "4"}, fallbacks);
  ASSERT_TRUE(calendars);
  ASSERT_EQ(calendars->size(), 5u);
  const auto& global = (*calendars)[0];
  EXPECT_EQ(global.clndr_name, "Global");
  EXPECT_EQ(global.proj_id, std::nullopt);
  EXPECT_TRUE(global.default_flag);
  EXPECT_EQ(global.clndr_type, "CA_Base");
  ASSERT_TRUE(global.pattern);
  EXPECT_DOUBLE_EQ(global.pattern->days[1].working_hours, 8.0);

  const auto& empty = (*calendars)[1];
  EXPECT_EQ(empty.clndr_id, "3");
  EXPECT_EQ(empty.proj_id, "5");
  EXPECT_EQ(empty.day_hr_cnt, 8.0);  // unreadable: the default
  ASSERT_TRUE(empty.pattern);
  EXPECT_TRUE(empty.pattern->days[6].is_working);  // 48 / 8: Monday to Saturday

  const auto& broken = (*calendars)[2];
  EXPECT_EQ(broken.day_hr_cnt, 10.0);
  // The flag in the row is a lower-case `y`, and only the upper-case `Y` of calendar 1 reads as
  // true.
  EXPECT_FALSE(broken.default_flag);
  ASSERT_TRUE(broken.pattern);
  // Comes from `day_hr_cnt`, since nothing is kept from the part of the broken text that could be
  // read.
  EXPECT_EQ(broken.pattern->days[1].working_hours, 10.0);

  EXPECT_FALSE((*calendars)[3].pattern);  // no task uses it
  EXPECT_EQ((*calendars)[4].clndr_id, "6");

  EXPECT_EQ(fallbacks, (CalendarFallbacks{{"3", "Own, empty"}, {"4", "Own, broken"}}));
  std::vector<std::string> table_warnings;
  for (const auto& record : log.records())
    if (record.target == "quorvelin::parser::tables") table_warnings.push_back(record.message);
  EXPECT_EQ(table_warnings,
            (std::vector<std::string>{
                "Calendar 3 (Own, empty) has empty CALDATA. Using day_hr_cnt and week_hr_cnt as "
                "fallback.",
                "Calendar 4 (Own, broken) has unparseable CALDATA: CALDATA parse error: "
                "Unmatched '(' at position 16. Using day_hr_cnt and week_hr_cnt as fallback."}));
}

TEST(convert_calendars, without_used_ids_nothing_is_parsed) {
  const XerTable table = calendar_table(calendars_text);
  LogCapture log;
  CalendarFallbacks fallbacks;
  // An empty set of used ids means that no calendar is used, not that all are. The empty and
  // broken texts of 3 and 4 then cause neither a fallback nor a warning.
  const auto calendars = convert_calendars(table, "5", {}, fallbacks);
  ASSERT_TRUE(calendars);
  for (const auto& calendar : *calendars) EXPECT_FALSE(calendar.pattern);
  EXPECT_TRUE(fallbacks.empty());
  EXPECT_TRUE(log.messages(Level::Warn).size() == 1);  // only the unreadable day_hr_cnt
}

TEST(convert_calendars, requires_a_clndr_id_field) {
  // The first table has no field line at all, and the second has one without `clndr_id`. Each text
  // is a named string that lives for the whole iteration, as the table's rows need.
  for (const std::string text :
       {"ERMHDR\n%T\tCALENDAR\n%E\n", "ERMHDR\n%T\tCALENDAR\n%F\tclndr_name\n%R\t1\n%E\n"}) {
    CalendarFallbacks fallbacks;
    const auto calendars = convert_calendars(calendar_table(text), "5", {}, fallbacks);
    ASSERT_FALSE(calendars);
    EXPECT_EQ(calendars.error(), core::AppError(core::ErrorCode::INVALID_XER_FORMAT,
                                                "CALENDAR table missing required field: clndr_id"));
  }
}

TEST(caldata_fallback_warning, counts_the_fallback_calendars) {
  XerValidationResult result;
  caldata_fallback_warning(result, 0);
  EXPECT_TRUE(result.warnings.empty());
  // Three calendars add one warning carrying the count, not three warnings; zero adds none.
  caldata_fallback_warning(result, 3);
  ASSERT_EQ(result.warnings.size(), 1u);
  EXPECT_EQ(result.warnings[0].warning_type, "CALDATA_PARSE_FAILED");
  EXPECT_EQ(result.warnings[0].count, 3u);
  EXPECT_EQ(result.warnings[0].message,
            "3 calendars have unparseable CALDATA. Fallback patterns applied.");
}

}  // namespace
}  // namespace quorvelin::parser
