/*
 * Builds small parsed P6 schedules in memory and checks the database rows that convert_schedule
 * makes of them, without touching a database. The helpers create single records, the tests
 * assemble them into a ParsedSchedule, and convert() runs the conversion and then places the
 * period in a project. Much of the checking concerns how P6 ids turn into row ids: which
 * references resolve, which become null and which cause a record to be left out. Row ids are new
 * on each conversion, so expectations compare them with other rows of the same result, not with
 * literals.
 */
#include "services/schedule_conversion.hpp"

#include <algorithm>
#include <regex>
#include <set>

#include <gtest/gtest.h>

namespace quorvelin::services {
namespace {

using parser::IsoDateTime;
using parser::ParsedSchedule;
using parser::WorkPeriod;

// Expected on both the period row and the baseline row, in place of any project id that P6 gave.
constexpr std::string_view project_id = "7d9a1c52-3f1e-4b8a-9c55-0e2f7b6a1d34";

// Takes the times as they are, without checking their order. The hour tests depend on that for a
// finish at 0:00 and for a finish before the start.
WorkPeriod shift(std::uint8_t start_hour, std::uint8_t start_minute, std::uint8_t finish_hour,
                 std::uint8_t finish_minute) {
  return WorkPeriod{{start_hour, start_minute}, {finish_hour, finish_minute}};
}

// Takes seven characters, Sunday first, so "0111110" is Monday to Friday. Each '1' gives that day
// a single shift from 8:00 to 16:00; other days keep their defaults. A shorter text would be read
// past its end.
parser::CalendarPattern week(std::string_view working_days) {
  parser::CalendarPattern pattern;
  for (std::size_t day = 0; day < 7; ++day) {
    if (working_days[day] == '1') {
      pattern.days[day].periods = {shift(8, 0, 16, 0)};
      pattern.days[day].is_working = true;
      pattern.days[day].working_hours = 8;
    }
  }
  return pattern;
}

// Code and name are built from the id: "100" gives "C100" and "Task 100". Dates, durations and
// counts stay unset, so a test sets just those it checks.
parser::XerTask task(std::string id, std::string wbs_id, std::optional<std::string> clndr_id) {
  parser::XerTask t;
  t.task_id = std::move(id);
  t.task_code = "C" + t.task_id;
  t.task_name = "Task " + t.task_id;
  t.task_type = "TT_Task";
  t.status_code = "TK_NotStart";
  t.wbs_id = std::move(wbs_id);
  t.clndr_id = std::move(clndr_id);
  return t;
}

// Leaves the pattern unset, which stands for a calendar whose data was not parsed.
parser::XerCalendar calendar(std::string id, std::string name = "") {
  parser::XerCalendar c;
  c.clndr_id = std::move(id);
  c.clndr_name = std::move(name);
  return c;
}

// The parent is a P6 id and is not checked, so it may name a node that comes later, is absent or
// is the node itself. The level is not worked out from the parent either.
parser::XerWbsNode wbs(std::string id, std::optional<std::string> parent, std::int32_t seq = 0,
                       std::int32_t level = 1) {
  parser::XerWbsNode node;
  node.wbs_id = std::move(id);
  node.wbs_short_name = "W" + node.wbs_id;
  node.wbs_name = "Node " + node.wbs_id;
  node.parent_wbs_id = std::move(parent);
  node.seq_num = seq;
  node.wbs_level = level;
  return node;
}

// Reads as predecessor, then successor. The record keeps the successor in task_id, so swapping the
// arguments reverses the link.
parser::XerRelationship link(std::string pred, std::string succ, std::string type = "FS",
                             double lag_hours = 0) {
  parser::XerRelationship r;
  r.pred_task_id = std::move(pred);
  r.task_id = std::move(succ);
  r.pred_type = std::move(type);
  r.lag_hr_cnt = lag_hours;
  return r;
}

parser::XerResource resource(std::string id, std::string name) {
  return parser::XerResource{std::move(id), std::move(name), "RT_Equip"};
}

// Quantities and costs stay unset, which the conversion is expected to carry over as null.
parser::XerResourceAssignment resource_assignment(std::string task_id, std::string rsrc_id) {
  parser::XerResourceAssignment a;
  a.task_id = std::move(task_id);
  a.rsrc_id = std::move(rsrc_id);
  return a;
}

// Has no dates, duration or calendar, so on its own it exercises the fallbacks for an undated
// baseline activity.
parser::XerBaselineActivity baseline_activity(std::string task_id) {
  parser::XerBaselineActivity a;
  a.task_id = std::move(task_id);
  a.task_code = "B" + a.task_id;
  a.task_name = "Baseline " + a.task_id;
  a.task_type = "TT_Task";
  return a;
}

parser::XerBaseline baseline(std::string proj_id, std::string name,
                             std::vector<parser::XerBaselineActivity> activities = {}) {
  return parser::XerBaseline{std::move(proj_id), std::move(name), std::move(activities)};
}

// The conversion comes first because place_period works on its result, filling in the project and
// sequence number 3. Tests that check either value depend on this helper.
db::PeriodImport convert(const ParsedSchedule& parsed) {
  auto import = convert_schedule(parsed, parsed.validation);
  place_period(import, std::string(project_id), 3);
  return import;
}

// A version 4 UUID has a 4 at the start of its third group and one of 8, 9, a or b at the start of
// its fourth. Upper-case digits do not match.
bool is_uuid_v4(const std::string& text) {
  static const std::regex form(
      "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  return std::regex_match(text, form);
}

TEST(convert_schedule, working_days_pattern_comes_from_the_parsed_week) {
  struct Case {
    const char* name;
    std::optional<std::string_view> working_days;
    std::string expected;
  };
  // A parsed week without working days stays "0000000", while a calendar with no parsed week falls
  // back to Monday to Friday. The two must not be confused.
  const Case cases[] = {
      {"Monday to Friday", "0111110", "0111110"},
      {"every day", "1111111", "1111111"},
      {"Sunday to Thursday", "1111100", "1111100"},
      {"no week at all", "0000000", "0000000"},
      {"no parsed calendar data", std::nullopt, "0111110"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ParsedSchedule parsed;
    auto cal = calendar("10", "Cal");
    // Skipped for the last case, which leaves the optional pattern empty instead of holding a week
    // of days off.
    if (c.working_days) cal.pattern = week(*c.working_days);
    parsed.calendars.push_back(cal);
    const auto converted = convert(parsed);
    ASSERT_EQ(converted.calendars.size(), 1u);
    EXPECT_EQ(converted.calendars[0].working_days_pattern, c.expected);
  }
}

TEST(convert_schedule, calendar_row_carries_its_p6_values) {
  ParsedSchedule parsed;
  auto night = calendar("10", "Night shift");
  night.day_hr_cnt = 10.5;
  night.default_flag = true;
  parsed.calendars.push_back(night);
  const auto converted = convert(parsed);
  const auto& row = converted.calendars.at(0);
  // The period's id is generated during conversion, so it can only be checked against the period
  // row of the same result.
  EXPECT_EQ(row.period_id, converted.period.id);
  EXPECT_EQ(row.p6_calendar_id, "10");
  EXPECT_EQ(row.calendar_name, "Night shift");
  EXPECT_TRUE(row.is_default);
  EXPECT_EQ(row.standard_workday_hours, 10.5);
}

TEST(exception_working_hours, sums_whole_minutes_of_the_work_periods) {
  struct Case {
    const char* name;
    std::vector<WorkPeriod> periods;
    double hours;
  };
  // A finish at 0:00 counts as the end of the day: 22:00 to 0:00 is 1440 - 1320 = 120 minutes, or
  // 2 hours, and 0:00 to 0:00 is the full 24. Any other finish before its start is simply
  // subtracted, so 16:00 to 8:00 is 480 - 960 = -480 minutes, or -8 hours.
  const Case cases[] = {
      {"no period", {}, 0.0},
      {"two office shifts", {shift(8, 0, 12, 0), shift(13, 0, 17, 0)}, 8.0},
      {"half hours", {shift(9, 0, 13, 30)}, 4.5},
      {"P6's 24-hour shift", {shift(0, 0, 0, 0)}, 24.0},
      {"a shift to midnight", {shift(22, 0, 0, 0)}, 2.0},
      {"finish before start counts negative", {shift(16, 0, 8, 0)}, -8.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DOUBLE_EQ(exception_working_hours(c.periods), c.hours);
  }
}

TEST(convert_schedule, exceptions_follow_their_calendar_in_order) {
  ParsedSchedule parsed;
  auto office = calendar("10", "Office");
  // The pattern has to be assigned before its exceptions, since reaching through an empty optional
  // is undefined.
  office.pattern = week("0111110");
  // An exception without periods is a day off with 0 hours. One with periods is a working day: the
  // 28th is a Saturday, off in this week, and its two shifts give 4 + 4 = 8 hours.
  office.pattern->exceptions = {
      {std::chrono::sys_days{std::chrono::year{2024} / 12 / 25}, {}},
      {std::chrono::sys_days{std::chrono::year{2024} / 12 / 28},
       {shift(8, 0, 12, 0), shift(13, 0, 17, 0)}},
  };
  // Has no pattern and so adds no exceptions, but it still gets a calendar row. That puts the
  // 24-hour calendar at index 2, and an exception linked by a running count of calendars with
  // patterns would point at the wrong row.
  auto unused = calendar("11", "Unused");
  auto round_the_clock = calendar("12", "24hrs");
  round_the_clock.pattern = week("1111111");
  round_the_clock.pattern->exceptions = {
      {std::chrono::sys_days{std::chrono::year{2024} / 11 / 8}, {shift(0, 0, 0, 0)}}};
  parsed.calendars = {office, unused, round_the_clock};

  const auto converted = convert(parsed);
  const auto& calendars = converted.calendars;
  const auto& exceptions = converted.calendar_exceptions;
  // Two from the office calendar and one from the 24-hour calendar, grouped in the order of the
  // calendars.
  ASSERT_EQ(exceptions.size(), 3u);
  EXPECT_EQ(exceptions[0].calendar_id, calendars[0].id);
  EXPECT_EQ(exceptions[0].exception_date, "2024-12-25");
  EXPECT_FALSE(exceptions[0].is_working);
  EXPECT_EQ(exceptions[0].working_hours, 0.0);
  EXPECT_EQ(exceptions[1].exception_date, "2024-12-28");
  EXPECT_TRUE(exceptions[1].is_working);
  EXPECT_EQ(exceptions[1].working_hours, 8.0);
  EXPECT_EQ(exceptions[2].calendar_id, calendars[2].id);
  EXPECT_EQ(exceptions[2].exception_date, "2024-11-08");
  EXPECT_TRUE(exceptions[2].is_working);
  EXPECT_EQ(exceptions[2].working_hours, 24.0);
}

TEST(convert_schedule, wbs_parents_resolve_among_the_nodes_converted_so_far) {
  ParsedSchedule parsed;
  // The order matters, because parents are looked up in a single pass. Node 3 comes before its
  // parent 2 and gets none, while node 2 finds node 1. Node 4 names itself and node 5 names a node
  // that does not exist.
  parsed.wbs_nodes = {wbs("1", std::nullopt, 10), wbs("3", "2", 30, 3), wbs("2", "1", 20, 2),
                      wbs("4", "4"), wbs("5", "99")};
  const auto nodes = convert(parsed).wbs_nodes;
  ASSERT_EQ(nodes.size(), 5u);
  EXPECT_EQ(nodes[0].parent_id, std::nullopt);
  EXPECT_EQ(nodes[1].parent_id, std::nullopt) << "a parent that comes later is not yet known";
  EXPECT_EQ(nodes[2].parent_id, nodes[0].id);
  // This holds only if a node's own id is registered before its parent is looked up.
  EXPECT_EQ(nodes[3].parent_id, nodes[3].id) << "a node naming itself points at its own row";
  EXPECT_EQ(nodes[4].parent_id, std::nullopt);
  // Rows keep the input order, so index 1 is the node with P6 id 3, whatever its level or sort
  // order.
  EXPECT_EQ(nodes[1].p6_wbs_id, "3");
  EXPECT_EQ(nodes[1].wbs_code, "W3");
  EXPECT_EQ(nodes[1].wbs_name, "Node 3");
  EXPECT_EQ(nodes[1].wbs_level, 3);
  EXPECT_EQ(nodes[1].sort_order, 30);
}

TEST(convert_schedule, activity_references_and_values) {
  ParsedSchedule parsed;
  parsed.calendars = {calendar("10", "Office")};
  parsed.wbs_nodes = {wbs("1", std::nullopt), wbs("2", "1")};
  // Lies in the second WBS node, so that a resolved reference can be told from the fallback to the
  // first node.
  auto worked = task("100", "2", "10");
  worked.early_start_date = IsoDateTime("2024-01-08T08:00:00");
  worked.act_end_date = IsoDateTime("2024-01-09T17:00:00");
  worked.total_float_hr_cnt = -8.5;
  worked.target_drtn_hr_cnt = 16;
  worked.phys_complete_pct = 50;
  worked.cstr_type = "CS_MSO";
  worked.cstr_date = IsoDateTime("2024-01-08T08:00:00");
  worked.driving_path_flag = false;
  worked.predecessor_count = 2;
  worked.successor_count = 1;
  // Task 101 names an unknown WBS node and no calendar; task 102 has a valid node but names a
  // calendar that is absent.
  parsed.tasks = {worked, task("101", "99", std::nullopt), task("102", "1", "77")};

  const auto converted = convert(parsed);
  const auto& activities = converted.activities;
  ASSERT_EQ(activities.size(), 3u);
  const auto& row = activities[0];
  EXPECT_EQ(row.period_id, converted.period.id);
  EXPECT_EQ(row.p6_task_id, "100");
  EXPECT_EQ(row.task_code, "C100");
  EXPECT_EQ(row.task_type, "TT_Task");
  // The status is copied, not derived: the task keeps TK_NotStart although it has an actual end
  // date.
  EXPECT_EQ(row.status_code, "TK_NotStart");
  EXPECT_EQ(row.calendar_id, converted.calendars[0].id);
  EXPECT_EQ(row.wbs_node_id, converted.wbs_nodes[1].id);
  EXPECT_EQ(row.early_start_date, "2024-01-08T08:00:00");
  // An unset date stays null here. Only the period's data date and the baseline activities fall
  // back to the upload time.
  EXPECT_EQ(row.early_end_date, std::nullopt);
  EXPECT_EQ(row.actual_end_date, "2024-01-09T17:00:00");
  EXPECT_EQ(row.total_float_hours, -8.5);
  EXPECT_EQ(row.remaining_duration_hours, std::nullopt);
  EXPECT_EQ(row.original_duration_hours, 16.0);
  EXPECT_EQ(row.physical_percent_complete, 50.0);
  EXPECT_EQ(row.constraint_type, "CS_MSO");
  EXPECT_EQ(row.constraint_date, "2024-01-08T08:00:00");
  EXPECT_EQ(row.driving_path_flag, false);
  EXPECT_EQ(row.predecessor_count, 2);
  EXPECT_EQ(row.successor_count, 1);

  EXPECT_EQ(activities[1].wbs_node_id, converted.wbs_nodes[0].id)
      << "an unknown WBS id falls back to the first node";
  // Unlike the WBS reference, a calendar reference has no fallback: a missing id and an unknown
  // one both become null.
  EXPECT_EQ(activities[1].calendar_id, std::nullopt);
  EXPECT_EQ(activities[2].calendar_id, std::nullopt) << "a calendar not in the schedule";
}

TEST(convert_schedule, activities_of_a_schedule_without_wbs_name_no_node) {
  ParsedSchedule parsed;
  // With no first node to fall back on, an unknown WBS id and an empty one both end as null, and
  // the activities are still kept.
  parsed.tasks = {task("100", "5", std::nullopt), task("101", "", std::nullopt)};
  for (const auto& row : convert(parsed).activities) {
    EXPECT_EQ(row.wbs_node_id, std::nullopt);
  }
}

TEST(convert_schedule, unresolvable_records_are_left_out) {
  ParsedSchedule parsed;
  parsed.tasks = {task("1", "", std::nullopt), task("2", "", std::nullopt)};
  // Task 9 does not exist, so the link from it and the link to it are both left out. An unfamiliar
  // link type is no reason to leave a link out.
  parsed.relationships = {link("1", "2", "SS", -4), link("9", "2"), link("1", "9"),
                          link("2", "1", "XX")};
  parsed.activity_code_types = {parser::XerActivityCodeType{"T1", "Phase", 4, std::nullopt}};
  parsed.activity_code_values = {
      parser::XerActivityCodeValue{"V1", "T1", "DES", std::nullopt, 2},
      parser::XerActivityCodeValue{"V2", "T9", "LOST", std::nullopt, 0},
  };
  // Omissions carry over: V2 is dropped because its type T9 is unknown, which in turn drops the
  // assignment to V2. The last assignment fails on its activity instead.
  parsed.activity_code_assignments = {{"1", "V1"}, {"1", "V2"}, {"9", "V1"}};
  parsed.resources = {resource("R1", "Crane")};
  auto crane = resource_assignment("2", "R1");
  crane.target_qty = 10;
  crane.target_cost = 1500;
  // One good assignment, one with an unknown resource and one with an unknown activity; only the
  // first survives.
  parsed.resource_assignments = {crane, resource_assignment("2", "R9"),
                                 resource_assignment("9", "R1")};

  const auto converted = convert(parsed);
  const auto& in = converted;
  const auto& first = in.activities[0].id;
  const auto& second = in.activities[1].id;
  // The links that are kept stay in input order, so the XX link moves up from index 3 to index 1.
  ASSERT_EQ(in.relationships.size(), 2u);
  EXPECT_EQ(in.relationships[0].predecessor_activity_id, first);
  EXPECT_EQ(in.relationships[0].successor_activity_id, second);
  EXPECT_EQ(in.relationships[0].relationship_type, "SS");
  EXPECT_EQ(in.relationships[0].lag_hours, -4.0);
  EXPECT_EQ(in.relationships[1].relationship_type, "XX") << "other types are stored as given";

  ASSERT_EQ(in.activity_code_values.size(), 1u);
  EXPECT_EQ(in.activity_code_values[0].activity_code_type_id, in.activity_code_types[0].id);
  EXPECT_EQ(in.activity_code_values[0].code_value, "DES");
  EXPECT_EQ(in.activity_code_values[0].code_description, std::nullopt);
  EXPECT_EQ(in.activity_code_values[0].sort_order, 2);
  EXPECT_EQ(in.activity_code_types[0].sort_order, 4);
  ASSERT_EQ(in.activity_code_assignments.size(), 1u);
  EXPECT_EQ(in.activity_code_assignments[0].activity_id, first);
  EXPECT_EQ(in.activity_code_assignments[0].activity_code_value_id, in.activity_code_values[0].id);

  ASSERT_EQ(in.resource_assignments.size(), 1u);
  const auto& assignment = in.resource_assignments[0];
  EXPECT_EQ(assignment.activity_id, second);
  EXPECT_EQ(assignment.resource_id, in.resources[0].id);
  EXPECT_EQ(assignment.budgeted_units, 10.0);
  // The quantity that was not given stays null and does not become 0.
  EXPECT_EQ(assignment.actual_units, std::nullopt);
  EXPECT_EQ(assignment.budgeted_cost, 1500.0);
}

TEST(convert_schedule, a_repeated_p6_id_resolves_to_the_later_record) {
  ParsedSchedule parsed;
  // Both records with id 2 are kept as rows. Only the lookup from P6 id to row id is overwritten,
  // so references land on the later one, at index 2.
  parsed.tasks = {task("1", "", std::nullopt), task("2", "", std::nullopt),
                  task("2", "", std::nullopt)};
  parsed.relationships = {link("1", "2")};
  parsed.resources = {resource("R", "First"), resource("R", "Second")};
  parsed.resource_assignments = {resource_assignment("1", "R")};
  const auto in = convert(parsed);
  ASSERT_EQ(in.activities.size(), 3u);
  EXPECT_EQ(in.relationships.at(0).successor_activity_id, in.activities[2].id);
  ASSERT_EQ(in.resources.size(), 2u);
  EXPECT_EQ(in.resource_assignments.at(0).resource_id, in.resources[1].id);
}

TEST(convert_schedule, only_the_first_baseline_is_kept) {
  ParsedSchedule parsed;
  parsed.calendars = {calendar("10")};
  // One activity with all its dates and one without any, to check copied values and fallbacks side
  // by side.
  auto dated_source = baseline_activity("1");
  dated_source.target_start_date = IsoDateTime("2024-01-08T08:00:00");
  dated_source.target_end_date = IsoDateTime("2024-01-10T17:00:00");
  dated_source.target_drtn_hr_cnt = 24;
  dated_source.clndr_id = "10";
  parsed.baselines = {baseline("2", "BL one", {dated_source, baseline_activity("2")}),
                      baseline("3", "BL two")};
  const auto converted = convert(parsed);
  const auto& in = converted;
  ASSERT_TRUE(in.baseline);
  EXPECT_EQ(in.baseline->project_id, project_id);
  EXPECT_EQ(in.baseline->baseline_name, "BL one");
  // P6's own project id for the baseline is kept here, apart from the project_id that place_period
  // supplies.
  EXPECT_EQ(in.baseline->p6_baseline_project_id, "2");
  EXPECT_EQ(in.baseline->source_period_id, converted.period.id);
  EXPECT_TRUE(in.baseline->is_primary);
  EXPECT_EQ(in.baseline->locked_at, converted.period.upload_timestamp);
  ASSERT_EQ(in.baseline_activities.size(), 2u);
  const auto& dated = in.baseline_activities[0];
  EXPECT_EQ(dated.baseline_id, in.baseline->id);
  EXPECT_EQ(dated.target_start_date, "2024-01-08T08:00:00");
  EXPECT_EQ(dated.target_duration_hours, 24.0);
  // A baseline activity keeps the calendar as P6 text, although calendar 10 has a row here that an
  // ordinary activity would point to.
  EXPECT_EQ(dated.calendar_id_ref, "10") << "the P6 calendar id, not a row id";
  const auto& undated = in.baseline_activities[1];
  // Both ends fall back to the same upload time and the duration to 0, so an undated activity
  // becomes a single moment and not a row with nulls.
  EXPECT_EQ(undated.target_start_date, converted.period.upload_timestamp);
  EXPECT_EQ(undated.target_end_date, converted.period.upload_timestamp);
  EXPECT_EQ(undated.target_duration_hours, 0.0);
  EXPECT_EQ(undated.calendar_id_ref, std::nullopt);

  // A schedule without baselines yields no baseline row at all, not an empty one.
  EXPECT_FALSE(convert(ParsedSchedule{}).baseline);
}

TEST(convert_schedule, period_row_and_validation_summary) {
  ParsedSchedule parsed;
  parsed.last_recalc_date = IsoDateTime("2024-03-05T08:00:00");
  // The quotes in the message check that the summary escapes text, and the missing error position
  // below must appear as null instead of being left out.
  parsed.validation.warnings.push_back({"NO_BASELINE", 1, "No \"baseline\""});
  parsed.validation.errors.push_back({"BAD", "Broken", std::nullopt});
  const auto converted = convert(parsed);
  const auto& period = converted.period;
  EXPECT_EQ(period.project_id, project_id);
  EXPECT_EQ(period.data_date, "2024-03-05T08:00:00");
  EXPECT_EQ(period.period_sequence, 3);
  EXPECT_EQ(period.raw_xer_hash, "");
  EXPECT_TRUE(period.upload_timestamp.ends_with("+00:00")) << period.upload_timestamp;
  // Compared as text, so the order of the members counts too. is_valid stays true although an
  // error is listed, so the flag is not derived from the error list.
  EXPECT_EQ(period.validation_summary,
            R"({"is_valid":true,"warnings":[{"warning_type":"NO_BASELINE","count":1,)"
            R"("message":"No \"baseline\""}],"errors":[{"error_type":"BAD","message":"Broken",)"
            R"("position":null}]})");

  // A schedule without a recalculation date takes the upload time as its data date, and empty
  // lists are written as [] instead of being omitted.
  const auto undated = convert(ParsedSchedule{}).period;
  EXPECT_EQ(undated.data_date, undated.upload_timestamp);
  EXPECT_EQ(undated.validation_summary, R"({"is_valid":true,"warnings":[],"errors":[]})");
}

TEST(convert_schedule, every_row_has_its_own_new_uuid) {
  ParsedSchedule parsed;
  parsed.calendars = {calendar("10")};
  parsed.wbs_nodes = {wbs("1", std::nullopt)};
  parsed.tasks = {task("1", "1", "10"), task("2", "1", "10")};
  parsed.relationships = {link("1", "2")};
  parsed.resources = {resource("R", "Crane")};
  parsed.baselines = {baseline("2", "BL", {baseline_activity("1")})};
  const auto in = convert(parsed);
  std::vector<std::string> ids = {
      in.period.id,        in.calendars[0].id,  in.wbs_nodes[0].id,
      in.activities[0].id, in.activities[1].id, in.relationships[0].id,
      in.resources[0].id,  in.baseline->id,     in.baseline_activities[0].id};
  for (const auto& id : ids) EXPECT_TRUE(is_uuid_v4(id)) << id;
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size());
  // The same input converted again must get other ids, so they cannot be derived from P6 ids or
  // from the contents.
  const auto again = convert(parsed);
  EXPECT_NE(again.period.id, in.period.id);
  EXPECT_NE(again.activities[0].id, in.activities[0].id);
}

// Version 4 ids drawn independently would practically never come out ascending over 200 rows, so
// this holds only if the conversion puts them in order. The activities have no WBS nodes, which
// does not matter here.
TEST(convert_schedule, each_tables_rows_come_in_key_order) {
  ParsedSchedule parsed;
  for (int index = 0; index < 200; ++index) {
    const std::string id = std::to_string(index);
    parsed.tasks.push_back(task(id, "", std::nullopt));
    // Starts at index 1, since task 0 has no predecessor; this gives 199 links.
    if (index > 0) parsed.relationships.push_back(link(std::to_string(index - 1), id));
  }
  parsed.relationships.push_back(link("0", "missing"));  // left out, its id unused
  parsed.relationships.push_back(link("0", "199"));
  const auto in = convert(parsed);
  // Generic, because activities and relationships are different row types that share only the id
  // member used here.
  auto ids_of = [](const auto& rows) {
    std::vector<std::string> ids;
    for (const auto& row : rows) ids.push_back(row.id);
    return ids;
  };
  for (const auto& ids : {ids_of(in.activities), ids_of(in.relationships)}) {
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
    // is_sorted lets equal neighbours pass, so the set is needed to rule out repeated ids.
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size());
    for (const auto& id : ids) EXPECT_TRUE(is_uuid_v4(id)) << id;
  }
  // The 199 chain links plus the one from 0 to 199; the link to "missing" adds nothing.
  EXPECT_EQ(in.relationships.size(), 200u);
}

}  // namespace
}  // namespace quorvelin::services
