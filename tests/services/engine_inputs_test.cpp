/*
 * Checks the pure conversions from database rows to engine inputs, with rows built in memory and
 * no database. Small helpers make calendar, activity and WBS rows with fixed defaults, so each
 * test spells out only the fields it is about. Most conversions tolerate bad stored values: an
 * unreadable date, an unknown constraint or an odd status costs that one value and not the whole
 * row. Activities and relationships of an unsupported type are dropped instead, and the tests pin
 * which ones.
 */
#include "services/engine_inputs.hpp"

#include <gtest/gtest.h>


namespace quorvelin::services {
namespace {

using core::make_datetime;
using engines::ActivityStatus;
using engines::ConstraintType;
using engines::RelationshipType;
using engines::TaskType;

TEST(ParseStoredDatetime, AcceptedForms) {
  struct Case {
    const char* text;
    core::DateTime expected;
  };
  // An offset is subtracted to reach UTC, which can change the date: 20:00 at -05:30 becomes 01:30
  // on the next day, and 08:00 at +13:00 on 1 March becomes 19:00 on 28 February. A date alone
  // means midnight.
  const Case cases[] = {
      {"2025-03-31T08:00:00", make_datetime(2025, 3, 31, 8)},
      {"2025-03-31 08:00:00", make_datetime(2025, 3, 31, 8)},
      {"2025-03-31", make_datetime(2025, 3, 31)},
      // RFC 3339 instants, as the system writes its own timestamps, are read as UTC.
      {"2026-03-01T08:15:30.250+00:00", make_datetime(2026, 3, 1, 8, 15, 30, 250'000'000)},
      {"2025-03-31T08:00:00Z", make_datetime(2025, 3, 31, 8)},
      {"2025-03-31T08:00:00.123456789Z", make_datetime(2025, 3, 31, 8, 0, 0, 123'456'789)},
      {"2025-03-31T20:00:00-05:30", make_datetime(2025, 4, 1, 1, 30)},
      {"2025-03-01T08:00:00+13:00", make_datetime(2025, 2, 28, 19)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_stored_datetime(c.text), c.expected);
  }
}

TEST(ParseStoredDatetime, RefusedForms) {
  // Near misses of the accepted forms: seconds left out, a trailing space, an offset without its
  // colon or out of range, a fraction with no digits or with ten, and dates that do not exist,
  // such as 30 February.
  const char* cases[] = {
      "",
      "2025-03-31T08:00",
      "2025-03-31 08:00",
      "2025-03-31T08:00:00 ",
      "2025-03-31T08:00:00.5",  // a fraction only with an offset
      "2025-03-31T08:00Z",
      "2025-03-31T08:00:00+0000",
      "2025-03-31T08:00:00+24:00",
      "2025-03-31T08:00:00.Z",
      "2025-03-31T08:00:00.1234567890Z",
      "31/03/2025",
      "2025-13-01",
      "2025-02-30T08:00:00",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_stored_datetime(text), std::nullopt);
  }
}

// The id is reused with a "p6-" prefix for the second identifier, so a test can tell which of the
// two a result carries.
db::CalendarRow calendar(std::string id, bool is_default, std::string pattern = "0111110",
                         double hours = 8.0) {
  return {id, "per", "p6-" + id, "Calendar " + id, is_default, hours, std::move(pattern)};
}

TEST(DefaultCalendarId, FirstFlaggedThenFirstThenDefault) {
  EXPECT_EQ(default_calendar_id({}), "default");
  EXPECT_EQ(default_calendar_id({calendar("a", false), calendar("b", false)}), "a");
  // Both "b" and "c" are flagged; the earlier row wins, and it also beats the unflagged "a" that
  // comes first.
  EXPECT_EQ(default_calendar_id({calendar("a", false), calendar("b", true), calendar("c", true)}),
            "b");
}

TEST(BuildWorkCalendars, WeekFromThePattern) {
  struct Case {
    const char* pattern;
    const char* expected_working;  // Sunday first
  };
  const Case cases[] = {
      {"1111111", "1111111"},
      {"1000001111", "1000001"},  // characters after the seventh are ignored
      {"111111", "0111110"},      // too short: Monday to Friday
      {"0x11110", "0011110"},     // anything but "1" is a day off
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    // 7.5 hours differs from the helper's default of 8, which shows that the day length is taken
    // from the row.
    const auto map = build_work_calendars({calendar("c", true, c.pattern, 7.5)}, {});
    const auto& week = map.at("c").week;
    for (std::size_t day = 0; day < 7; ++day) {
      const bool working = c.expected_working[day] == '1';
      EXPECT_EQ(week[day].is_working, working) << "weekday " << day;
      // A day off has zero hours, not the calendar's standard hours with the flag turned off.
      EXPECT_EQ(week[day].working_hours, working ? 7.5 : 0.0) << "weekday " << day;
    }
  }
}

TEST(BuildWorkCalendars, KeysNamesAndExceptions) {
  const std::vector<db::CalendarRow> rows = {calendar("c1", true, "0111110", 8.0),
                                             calendar("c2", false, "1111111", 10.0)};
  // The rows cover two calendars, a repeated date, an unreadable date and a calendar id that is
  // not among the rows.
  const std::vector<db::CalendarExceptionRow> exceptions = {
      {"x1", "c1", "2025-12-25", false, std::nullopt},  // standard hours kept, not working
      {"x2", "c1", "2025-13-01", true, 4.0},            // unreadable: skipped
      {"x3", "c1", "2025-12-27", true, 4.0},
      {"x4", "c1", "2025-12-27", true, 6.0},  // the later row for a date stays
      {"x5", "c2", "2025-12-26", true, 5.0},
      {"x6", "elsewhere", "2025-12-24", true, 1.0},
  };
  const auto map = build_work_calendars(rows, exceptions);
  // The exception for "elsewhere" must not create a third calendar.
  ASSERT_EQ(map.size(), 2u);
  const auto& c1 = map.at("c1");
  // The map is keyed by row id, while the calendar inside carries the other identifier.
  EXPECT_EQ(c1.id, "p6-c1");
  EXPECT_EQ(c1.name, "Calendar c1");
  EXPECT_EQ(c1.standard_workday_hours, 8.0);
  // Of the four rows for c1, one is unreadable and two share a date, which leaves 25 and 27
  // December.
  ASSERT_EQ(c1.exceptions.size(), 2u);
  const auto christmas = c1.exceptions.at(core::parse_date("2025-12-25").value());
  // Without hours of its own the exception takes the standard 8.0, even though the day is not
  // worked; readers have to look at is_working as well.
  EXPECT_EQ(christmas.working_hours, 8.0);
  EXPECT_FALSE(christmas.is_working);
  EXPECT_EQ(c1.exceptions.at(core::parse_date("2025-12-27").value()).working_hours, 6.0);
  const auto& c2 = map.at("c2");
  ASSERT_EQ(c2.exceptions.size(), 1u);
  EXPECT_EQ(c2.exceptions.at(core::parse_date("2025-12-26").value()).working_hours, 5.0);
  // Exceptions never bring a calendar into being on their own.
  EXPECT_TRUE(build_work_calendars({}, exceptions).empty());
}

// Fields not set here keep the defaults of db::ActivityRow, which the checks on the "empty"
// activity rely on.
db::ActivityRow activity_row(std::string id, std::string task_type = "TT_Task",
                             std::string status = "TK_NotStart") {
  db::ActivityRow row;
  row.id = std::move(id);
  row.period_id = "per";
  row.p6_task_id = "t-" + row.id;
  row.task_code = "A-" + row.id;
  row.task_name = "Activity " + row.id;
  row.task_type = std::move(task_type);
  row.status_code = std::move(status);
  return row;
}

TEST(BuildCpmActivities, TaskTypesKeptAndLeftOut) {
  const std::vector<db::ActivityRow> rows = {
      activity_row("task", "TT_Task"),      activity_row("loe", "TT_LOE"),
      activity_row("start", "TT_Mile"),     activity_row("wbs", "TT_WBS"),
      activity_row("finish", "TT_FinMile"), activity_row("rsrc", "TT_Rsrc"),
      activity_row("lower", "tt_task"),
  };
  const auto built = build_cpm_activities(rows);
  // Three of the seven rows remain, in their input order. The match is exact, so "tt_task" is
  // dropped along with the unsupported types.
  ASSERT_EQ(built.size(), 3u);
  EXPECT_EQ(built[0].id, "task");
  EXPECT_EQ(built[0].task_type, TaskType::Task);
  EXPECT_EQ(built[1].id, "start");
  EXPECT_EQ(built[1].task_type, TaskType::StartMilestone);
  EXPECT_EQ(built[2].id, "finish");
  EXPECT_EQ(built[2].task_type, TaskType::FinishMilestone);
}

TEST(BuildCpmActivities, StatusesAndConstraints) {
  struct StatusCase {
    const char* code;
    ActivityStatus expected;
  };
  // Codes are compared exactly: an empty code, or one with a trailing space, counts as not started
  // instead of removing the activity.
  const StatusCase statuses[] = {{"TK_NotStart", ActivityStatus::NotStarted},
                                 {"TK_Active", ActivityStatus::Active},
                                 {"TK_Complete", ActivityStatus::Complete},
                                 {"", ActivityStatus::NotStarted},
                                 {"TK_Active ", ActivityStatus::NotStarted}};
  for (const auto& c : statuses) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(build_cpm_activities({activity_row("a", "TT_Task", c.code)}).at(0).status,
              c.expected);
  }
  struct ConstraintCase {
    const char* code;
    std::optional<ConstraintType> expected;
  };
  const ConstraintCase constraints[] = {
      {"CS_MSO", ConstraintType::MustStartOn},
      {"CS_MEO", ConstraintType::MustFinishOn},
      {"CS_MSOA", ConstraintType::StartNotEarlierThan},
      {"CS_MSOB", ConstraintType::StartNotLaterThan},
      {"CS_MEOA", ConstraintType::FinishNotEarlierThan},
      {"CS_MEOB", ConstraintType::FinishNotLaterThan},
      {"CS_ALAP", ConstraintType::AsLateAsPossible},
      {"CS_MANDSTART", ConstraintType::MandatoryStart},
      {"CS_MANDFIN", ConstraintType::MandatoryFinish},
      {"CS_MSO ", std::nullopt},
      {"cs_mso", std::nullopt},
  };
  for (const auto& c : constraints) {
    SCOPED_TRACE(c.code);
    auto row = activity_row("a");
    row.constraint_type = c.code;
    // An unknown constraint code gives no constraint but keeps the activity; at(0) would throw if
    // the row had been dropped.
    EXPECT_EQ(build_cpm_activities({row}).at(0).constraint_type, c.expected);
  }
}

TEST(BuildCpmActivities, CopiesFieldsAndReadsDatesOneByOne) {
  auto row = activity_row("a", "TT_Task", "TK_Active");
  row.calendar_id = "cal-row-id";
  row.physical_percent_complete = 40.0;
  row.actual_start_date = "2025-03-03 08:00:00";
  row.actual_end_date = "03/07/2025";  // unreadable: only this date is dropped
  row.constraint_type = "CS_MSOA";
  row.constraint_date = "2025-03-10";
  // The second row has no optional values at all, to show what the engine receives when nothing is
  // stored.
  const auto built = build_cpm_activities({row, activity_row("empty")});
  ASSERT_EQ(built.size(), 2u);
  const auto& a = built[0];
  EXPECT_EQ(a.p6_task_id, "t-a");
  EXPECT_EQ(a.task_code, "A-a");
  EXPECT_EQ(a.task_name, "Activity a");
  EXPECT_EQ(a.calendar_id, "cal-row-id");
  EXPECT_EQ(a.physical_percent_complete, 40.0);
  // The unreadable finish below does not take this start date with it.
  EXPECT_EQ(a.actual_start, make_datetime(2025, 3, 3, 8));
  EXPECT_EQ(a.actual_finish, std::nullopt);
  EXPECT_EQ(a.constraint_date, make_datetime(2025, 3, 10));
  EXPECT_EQ(a.secondary_constraint_type, std::nullopt);
  EXPECT_EQ(a.secondary_constraint_date, std::nullopt);
  const auto& empty = built[1];
  EXPECT_EQ(empty.calendar_id, std::nullopt);
  // Durations fall back to zero, whereas a missing percentage or calendar stays empty and can be
  // told apart from a stored value.
  EXPECT_EQ(empty.remaining_duration_hours, 0.0);
  EXPECT_EQ(empty.original_duration_hours, 0.0);
  EXPECT_EQ(empty.physical_percent_complete, std::nullopt);
  EXPECT_EQ(empty.constraint_type, std::nullopt);
}

TEST(BuildCpmRelationships, TypesKeptAndDropped) {
  struct Case {
    const char* text;
    std::optional<RelationshipType> expected;
  };
  // The "PR_" prefix is optional but is taken off only once, so "PR_PR_FS" is refused, and lower
  // case is never accepted.
  const Case cases[] = {
      {"PR_FS", RelationshipType::FS},
      {"FS", RelationshipType::FS},
      {"PR_SS", RelationshipType::SS},
      {"SS", RelationshipType::SS},
      {"PR_FF", RelationshipType::FF},
      {"FF", RelationshipType::FF},
      {"PR_SF", RelationshipType::SF},
      {"SF", RelationshipType::SF},
      {"pr_fs", std::nullopt},
      {"fs", std::nullopt},
      {"PR_", std::nullopt},
      {"PR_PR_FS", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_relationship_type(c.text), c.expected);
    // A type that cannot be parsed drops the whole link, so no relationship reaches the engine
    // with a guessed type.
    const auto built = build_cpm_relationships({{"r", "per", "a", "b", c.text, 0.0}});
    EXPECT_EQ(built.size(), c.expected ? 1u : 0u);
  }
}

TEST(BuildCpmRelationships, CopiesEndsAndNegativeLags) {
  // The ends are not checked here: a link to an activity left out still reaches the engine.
  const auto built = build_cpm_relationships(
      {{"r1", "per", "a", "loe", "PR_SS", -16.0}, {"r2", "per", "x", "y", "PR_XX", 1.0}});
  // Only r2 goes, because of its type "PR_XX" and not because its ends are unknown.
  ASSERT_EQ(built.size(), 1u);
  EXPECT_EQ(built[0].id, "r1");
  EXPECT_EQ(built[0].predecessor_id, "a");
  EXPECT_EQ(built[0].successor_id, "loe");
  // A negative lag, which lets the successor overlap, is passed on without being raised to zero.
  EXPECT_EQ(built[0].lag_hours, -16.0);
  EXPECT_EQ(built[0].relationship_type, RelationshipType::SS);
}

// The two closing numbers are the same for each node, so the paths tested below can come only from
// the names and the parent links.
db::WbsNodeRow wbs(std::string id, std::string name, std::optional<std::string> parent) {
  return {id, "per", "p6-" + id, "code-" + id, std::move(name), std::move(parent), 7, 0};
}

TEST(BuildWbsIndex, PathsFromTheOutermostNodeFound) {
  const auto index = build_wbs_index({
      wbs("root", "Project", std::nullopt), wbs("area", "Area 1", "root"),
      wbs("unit", "Unit", "area"),
      wbs("orphan", "Loose", "gone"),  // a parent outside the rows ends the branch
      wbs("unit2", "Unit", "root"),    // the same name elsewhere keeps its own entry
  });
  using Path = std::vector<std::string>;
  // Each row has an entry under its own id, so the two nodes called "Unit" do not overwrite each
  // other.
  EXPECT_EQ(index.size(), 5u);
  EXPECT_EQ(index.at("root"), Path{"Project"});
  EXPECT_EQ(index.at("unit"), (Path{"Project", "Area 1", "Unit"}));
  EXPECT_EQ(index.at("orphan"), Path{"Loose"});
  EXPECT_EQ(index.at("unit2"), (Path{"Project", "Unit"}));
  EXPECT_TRUE(build_wbs_index({}).empty());
}

// The walk up the parents stops at the first node already visited. From "a" it collects A, then B,
// and ends as B points back to "a"; with the outermost first, that gives B, A.
TEST(BuildWbsIndex, LoopsInTheParentLinksEnd) {
  const auto index = build_wbs_index({
      wbs("self", "Self", "self"),
      wbs("a", "A", "b"),
      wbs("b", "B", "a"),
      wbs("leaf", "Leaf", "a"),
  });
  using Path = std::vector<std::string>;
  EXPECT_EQ(index.at("self"), Path{"Self"});
  EXPECT_EQ(index.at("a"), (Path{"B", "A"}));
  EXPECT_EQ(index.at("b"), (Path{"A", "B"}));
  // The leaf is outside the loop but walks into it: Leaf, A, B, then stop. A walk that only
  // compared against its starting node would never end here.
  EXPECT_EQ(index.at("leaf"), (Path{"B", "A", "Leaf"}));
}

}  // namespace
}  // namespace quorvelin::services
