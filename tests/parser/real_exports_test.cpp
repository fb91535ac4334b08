// The reader over exports written by P6 itself. The expected counts were taken from the files
// with grep and awk, independently of the reader.
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "parser/reader.hpp"
#include "parser/schedule.hpp"
#include "support/real_exports.hpp"

namespace quorvelin::parser {
namespace {

using core::ErrorCode;

// Binary mode keeps line endings as they are in the file, which the CRLF export depends on. A file
// that does not open gives a recorded failure and an empty string; the check is an EXPECT because
// ASSERT cannot be used in a function that returns a value.
std::string export_bytes(const std::string& name) {
  std::ifstream in(testing::real_exports_dir() / name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::size_t count_type(const ParsedSchedule& schedule, std::string_view type) {
  std::size_t count = 0;
  // The comparison adds 1 or 0. Types are compared in their short form, without the PR_ prefix.
  for (const auto& link : schedule.relationships) count += link.pred_type == type;
  return count;
}

// The count of the first warning of this type. nullopt means that there is no such warning, which
// is not the same as a warning with count 0; the tests below tell the two apart.
std::optional<std::uint32_t> warning_count(const ParsedSchedule& schedule, std::string_view type) {
  for (const auto& warning : schedule.validation.warnings)
    if (warning.warning_type == type) return warning.count;
  return std::nullopt;
}

TEST(real_exports, two_projects_in_windows_1252) {
  QUORVELIN_NEEDS_REAL_EXPORTS();
  // Kept in a variable because the same bytes are read three times, once raw and once for each
  // project.
  const std::string bytes = export_bytes("two-projects-p6-23.12.xer");
  const auto file = read_xer(bytes);
  ASSERT_TRUE(file) << file.error().detail().value_or("");
  ASSERT_EQ(file->projects.size(), 2u);
  EXPECT_EQ(file->header.version, "23.12");
  EXPECT_EQ(file->table_names.size(), 25u);

  const auto small = parse_schedule(bytes, 0);
  ASSERT_TRUE(small) << small.error().detail().value_or("");
  EXPECT_EQ(small->proj_id, "4517");
  EXPECT_EQ(small->last_recalc_date, "2025-04-07T09:40:00");
  EXPECT_EQ(small->tasks.size(), 3u);
  // A project without links is accepted as long as the TASKPRED table has rows, here those of the
  // other project. XER_NO_LOGIC is about the whole file.
  EXPECT_EQ(small->relationships.size(), 0u);
  EXPECT_EQ(small->calendars.size(), 3u);
  EXPECT_EQ(small->wbs_nodes.size(), 50u);

  const auto big = parse_schedule(bytes, 1);
  ASSERT_TRUE(big) << big.error().detail().value_or("");
  EXPECT_EQ(big->proj_id, "4533");
  EXPECT_EQ(big->proj_short_name, "10001");
  EXPECT_EQ(big->tasks.size(), 692u);
  EXPECT_EQ(big->relationships.size(), 1595u);
  // The four types add up to all 1595 links (1119 + 42 + 432 + 2), so none is left with an empty
  // or unknown type.
  EXPECT_EQ(count_type(*big, "FS"), 1119u);
  EXPECT_EQ(count_type(*big, "SS"), 42u);
  EXPECT_EQ(count_type(*big, "FF"), 432u);
  EXPECT_EQ(count_type(*big, "SF"), 2u);
  std::size_t leads = 0;
  // A negative lag is a lead.
  for (const auto& link : big->relationships) leads += link.lag_hr_cnt < 0;
  EXPECT_EQ(leads, 24u);
  EXPECT_EQ(big->calendars.size(), 5u);
  EXPECT_EQ(big->wbs_nodes.size(), 153u);
  EXPECT_EQ(big->resources.size(), 19u);
  EXPECT_EQ(big->resource_assignments.size(), 449u);
  EXPECT_EQ(big->activity_code_types.size(), 7u);
  EXPECT_EQ(big->activity_code_values.size(), 321u);
  EXPECT_EQ(big->activity_code_assignments.size(), 3098u);
  EXPECT_EQ(warning_count(*big, "CROSS_PROJECT_RELATIONSHIPS"), 3u);
  // This warning is present with count 0, while the one below must not be there at all.
  EXPECT_EQ(warning_count(*big, "NO_BASELINE"), 0u);
  EXPECT_EQ(warning_count(*big, "CALDATA_PARSE_FAILED"), std::nullopt);
  // A calendar may come without a pattern, so those are passed over instead of failing the test.
  for (const auto& calendar : big->calendars)
    if (calendar.pattern) {
      EXPECT_TRUE(calendar.pattern->days[1].is_working) << calendar.clndr_id;
    }
}

TEST(real_exports, six_day_week_with_exceptions) {
  QUORVELIN_NEEDS_REAL_EXPORTS();
  const auto schedule = parse_schedule(export_bytes("six-day-week-p6-8.2.xer"), 0);
  ASSERT_TRUE(schedule) << schedule.error().detail().value_or("");
  EXPECT_EQ(schedule->proj_id, "4680");
  EXPECT_EQ(schedule->tasks.size(), 198u);
  EXPECT_EQ(schedule->relationships.size(), 301u);
  EXPECT_EQ(count_type(*schedule, "SF"), 20u);
  EXPECT_EQ(schedule->resources.size(), 59u);
  EXPECT_EQ(schedule->resource_assignments.size(), 596u);
  EXPECT_EQ(schedule->activity_code_assignments.size(), 792u);
  EXPECT_EQ(schedule->activity_code_values.size(), 34u);
  ASSERT_EQ(schedule->calendars.size(), 1u);
  const XerCalendar& calendar = schedule->calendars[0];
  // The calendar's stated 10 hours a day and the 8 working hours of its shifts below are separate
  // figures; neither is derived from the other.
  EXPECT_EQ(calendar.day_hr_cnt, 10.0);
  ASSERT_TRUE(calendar.pattern);
  std::size_t working_days = 0, working_exceptions = 0;
  for (const auto& day : calendar.pattern->days) working_days += day.is_working;
  // An exception with at least one period is a working one. Of the 79 here 30 have periods, which
  // leaves 49 days off.
  for (const auto& exception : calendar.pattern->exceptions)
    working_exceptions += !exception.periods.empty();
  EXPECT_EQ(working_days, 6u);
  EXPECT_DOUBLE_EQ(calendar.pattern->days[1].working_hours, 8.0);
  EXPECT_EQ(calendar.pattern->exceptions.size(), 79u);
  EXPECT_EQ(working_exceptions, 30u);
}

TEST(real_exports, files_without_logic_are_refused_with_the_right_code) {
  QUORVELIN_NEEDS_REAL_EXPORTS();
  struct Case {
    std::string file;
    ErrorCode code;
    std::optional<std::string> detail;
  };
  // An absent TASKPRED table gives XER_MISSING_TABLE, a TASKPRED table without rows gives
  // XER_NO_LOGIC without detail. The detail lists the tables by name, including ones the reader
  // does not keep, such as OBS.
  const Case cases[] = {
      {"lag-calendar-predecessor-p6-8.2.xer", ErrorCode::XER_NO_LOGIC, std::nullopt},
      {"invalid-caldata-p6-8.4.xer", ErrorCode::XER_MISSING_TABLE,
       "Required table %T TASKPRED not found. Tables present: CURRTYPE, OBS, PROJECT, CALENDAR, "
       "PROJWBS, TASK."},
      {"percent-complete-p6-8.4.xer", ErrorCode::XER_MISSING_TABLE,
       "Required table %T TASKPRED not found. Tables present: CURRTYPE, OBS, PROJECT, CALENDAR, "
       "PROJWBS, TASK."},
      {"resource-rates-crlf-p6-20.12.xer", ErrorCode::XER_MISSING_TABLE,
       "Required table %T TASKPRED not found. Tables present: CURRTYPE, FINTMPL, OBS, ROLES, "
       "PROJECT, ROLERATE, CALENDAR, PROJWBS, RSRC, RSRCRATE, TASK, TASKRSRC."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string bytes = export_bytes(c.file);
    const auto file = read_xer(bytes);  // every one of them is a readable export
    ASSERT_TRUE(file) << file.error().detail().value_or("");
    EXPECT_EQ(file->projects.size(), 1u);
    // The same bytes that read_xer accepts are refused here, so the refusal comes from building
    // the schedule and not from reading the file.
    const auto schedule = parse_schedule(bytes, 0);
    ASSERT_FALSE(schedule);
    EXPECT_EQ(schedule.error().code(), c.code);
    EXPECT_EQ(schedule.error().detail(), c.detail);
  }
}

TEST(real_exports, truncated_caldata_falls_back_while_reversed_keys_read) {
  QUORVELIN_NEEDS_REAL_EXPORTS();
  const std::string bytes = export_bytes("invalid-caldata-p6-8.4.xer");
  const auto file = read_xer(bytes);
  ASSERT_TRUE(file);
  CalendarFallbacks fallbacks;
  // Called directly because parse_schedule refuses this export for its missing TASKPRED before it
  // could return any calendars. Calendars that could not be read are reported through `fallbacks`,
  // not as an error.
  const auto calendars = convert_calendars(file->calendar, "", {"178", "179", "180"}, fallbacks);
  ASSERT_TRUE(calendars);
  ASSERT_EQ(calendars->size(), 3u);
  for (const auto& calendar : *calendars) {
    SCOPED_TRACE(calendar.clndr_id);
    EXPECT_TRUE(calendar.default_flag);
    ASSERT_TRUE(calendar.pattern);
    // The fallback week of the truncated one starts at 07:00; P6's own shifts at 08:00.
    const TimeOfDay start = calendar.clndr_id == "180" ? TimeOfDay{7, 0} : TimeOfDay{8, 0};
    // Both weeks work eight hours on this day, 07:00 to 15:00 or 08:00 to 16:00, so the hours of
    // the period tell them apart where a total would not.
    const TimeOfDay finish = calendar.clndr_id == "180" ? TimeOfDay{15, 0} : TimeOfDay{16, 0};
    EXPECT_EQ(calendar.pattern->days[1].periods, (std::vector<WorkPeriod>{{start, finish}}));
    EXPECT_FALSE(calendar.pattern->days[0].is_working);
  }
  EXPECT_EQ((*calendars)[0].pattern->exceptions.size(), 24u);
  // One entry, the id and name of the truncated calendar; the two with reversed keys were read
  // from their own data.
  EXPECT_EQ(fallbacks, (CalendarFallbacks{{"180", "Test - Invalid"}}));
  // The raw clndr_data is kept even when the fallback pattern is used, so parsing it again gives
  // the reason.
  EXPECT_EQ(parse_caldata((*calendars)[2].clndr_data).error().message,
            "DaysOfWeek section not found");
}

TEST(real_exports, the_task_rows_of_exports_without_logic_still_read) {
  QUORVELIN_NEEDS_REAL_EXPORTS();
  // The bytes are a temporary that is gone after this statement, so row text must not be read from
  // `percent`. Counting the rows does not need it. The same holds for `crlf` below.
  const auto percent = read_xer(export_bytes("percent-complete-p6-8.4.xer"));
  ASSERT_TRUE(percent);
  EXPECT_EQ(percent->task.rows.size(), 12u);
  const auto crlf = read_xer(export_bytes("resource-rates-crlf-p6-20.12.xer"));
  ASSERT_TRUE(crlf);
  EXPECT_EQ(crlf->taskrsrc.rows.size(), 5u);
  EXPECT_EQ(crlf->header.version, "20.12");
  // The last field name is the one next to the line ending, where an unstripped carriage return
  // would remain.
  EXPECT_FALSE(crlf->task.fields.back().ends_with("\r"));
}

}  // namespace
}  // namespace quorvelin::parser
