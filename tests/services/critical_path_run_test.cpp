/*
 * Checks how stored schedule rows become the input of the critical path calculation, without a
 * database or an engine run. rows_with_data_date() supplies one fixed small schedule in which only
 * the data date varies. One test covers the date forms that are accepted along with the rest of
 * the input, the other the forms that make the build fail.
 */
#include "services/critical_path_run.hpp"

#include <gtest/gtest.h>


namespace quorvelin::services {
namespace {

// The activity uses c2, not the first calendar, so a mix-up with the default calendar would show.
// The link joins the activity to itself, which is enough here because the rows are only converted,
// not scheduled.
db::ScheduleInputs rows_with_data_date(std::string data_date) {
  db::ScheduleInputs rows;
  rows.period.id = "per";
  rows.period.data_date = std::move(data_date);
  db::ActivityRow activity;
  activity.id = "a";
  activity.task_type = "TT_Task";
  activity.status_code = "TK_NotStart";
  activity.calendar_id = "c2";
  rows.activities = {activity};
  rows.relationships = {{"r", "per", "a", "a", "PR_FF", 2.0}};
  rows.calendars = {{"c1", "per", "1", "Standard", false, 8.0, "0111110"},
                    {"c2", "per", "2", "Long", false, 10.0, "0111110"}};
  rows.calendar_exceptions = {{"x", "c2", "2025-03-31", false, std::nullopt}};
  return rows;
}

TEST(BuildCpmInput, RowsConstantsAndTheDataDate) {
  struct Case {
    const char* data_date;
    core::DateTime expected;
  };
  // A bare date means midnight, and a zero offset leaves the time unchanged.
  const Case cases[] = {
      {"2025-03-31", core::make_datetime(2025, 3, 31)},
      {"2025-03-31 08:00:00", core::make_datetime(2025, 3, 31, 8)},
      {"2025-03-31T08:00:00", core::make_datetime(2025, 3, 31, 8)},
      {"2025-03-31T08:00:00+00:00", core::make_datetime(2025, 3, 31, 8)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data_date);
    const auto input = build_cpm_input(rows_with_data_date(c.data_date));
    ASSERT_TRUE(input);
    EXPECT_EQ(input->data_date, c.expected);
    // The rows hold none of these four settings, so they must come out the same for every data
    // date.
    EXPECT_EQ(input->near_critical_threshold_hours, 80.0);
    EXPECT_EQ(input->lag_calendar_mode, engines::LagCalendar::Predecessor);
    EXPECT_FALSE(input->progress_override);
    EXPECT_EQ(input->must_finish_by, std::nullopt);
    // No calendar is flagged: the first row is the default.
    EXPECT_EQ(input->default_calendar_id, "c1");
    ASSERT_EQ(input->calendars.size(), 2u);
    // The exception row names c2 and has to end up inside that calendar.
    EXPECT_EQ(input->calendars.at("c2").exceptions.size(), 1u);
    ASSERT_EQ(input->activities.size(), 1u);
    EXPECT_EQ(input->activities[0].calendar_id, "c2");
    ASSERT_EQ(input->relationships.size(), 1u);
    EXPECT_EQ(input->relationships[0].relationship_type, engines::RelationshipType::FF);
  }
}

TEST(BuildCpmInput, UnreadableDataDateBuildsNothing) {
  // A Z after a bare date, a fraction without an offset, a day-first date and an empty text are
  // all refused. The error repeats the text, so the empty one ends right after "Invalid data_date:
  // ".
  for (const char* data_date : {"2025-03-31Z", "2025-03-31T08:00:00.5", "31/03/2025", ""}) {
    SCOPED_TRACE(data_date);
    const auto input = build_cpm_input(rows_with_data_date(data_date));
    ASSERT_FALSE(input);
    EXPECT_EQ(input.error(), core::database_error(std::string("Invalid data_date: ") + data_date));
  }
}

}  // namespace
}  // namespace quorvelin::services
