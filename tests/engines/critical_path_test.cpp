/*
 * Checks run_critical_path on small schedules whose dates can be worked out by hand, and then the
 * JSON text that serialize makes of a result. Most tests build an input with the shared helpers,
 * pass it through run_ok and compare the ids, counts and hours that come back. The last test fills
 * a result by hand instead, to reach values that a small schedule would not produce. The
 * serialization tests compare the whole text, so a new, renamed or reordered key changes their
 * expected strings.
 */
#include "engines/critical_path.hpp"

#include <chrono>
#include <limits>

#include <gtest/gtest.h>

#include "engines/cpm_test_support.hpp"

namespace quorvelin::engines {
namespace {

using testing::add_link;
using testing::add_task;
using testing::jan;
using testing::schedule_on_w;

// ASSERT_TRUE works only in functions returning void, so a failed run is recorded with EXPECT_TRUE
// and an empty result is returned. The calling test then goes on, which is why tests check a size
// or count before indexing into the path where they can.
CriticalPathResult run_ok(const CpmInput& input) {
  auto result = run_critical_path(input);
  EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().display());
  return result ? std::move(*result) : CriticalPathResult{};
}

// Keeps the order of critical_path, so comparing with a list of ids checks the sequence from start
// to finish as well as the membership.
std::vector<std::string> path_ids(const CriticalPathResult& result) {
  std::vector<std::string> ids;
  for (const auto& entry : result.critical_path) ids.push_back(entry.activity_id);
  return ids;
}

// A takes Monday and Tuesday, B Wednesday and C Thursday, so the chain through A ends C on 11
// January at 08:00. X is done on Monday and does not hold C back.
TEST(CriticalPath, TracesTheChainThatFinishesLast) {
  CpmInput input = schedule_on_w();
  add_task(input, "A", 16);
  add_task(input, "B", 8);
  add_task(input, "C", 8);
  add_task(input, "X", 8);
  add_link(input, "A", "B");
  add_link(input, "B", "C");
  add_link(input, "X", "C");
  const CriticalPathResult result = run_ok(input);
  EXPECT_EQ(path_ids(result), (std::vector<std::string>{"A", "B", "C"}));
  ASSERT_EQ(result.critical_path_activity_count, 3u);
  EXPECT_EQ(result.critical_path[0].sequence_position, 1u);
  EXPECT_EQ(result.critical_path[2].sequence_position, 3u);
  // The first entry has no predecessor at all here, so its link is empty. Each later entry names
  // the activity before it on the path.
  EXPECT_FALSE(result.critical_path[0].driving_link_from_predecessor.has_value());
  ASSERT_TRUE(result.critical_path[1].driving_link_from_predecessor.has_value());
  EXPECT_EQ(result.critical_path[1].driving_link_from_predecessor->predecessor_id, "A");
  // 16 + 8 + 8 hours along the path; the 8 hours of X are not added.
  EXPECT_DOUBLE_EQ(result.total_critical_path_duration_hours, 32.0);
  // X ends on Monday at 08:00 and could end as late as Wednesday at 08:00, so it has 16 working
  // hours of float. That is above zero but within the 80-hour near-critical threshold that the
  // serialized results show.
  EXPECT_EQ(result.near_critical_activities, std::vector<std::string>{"X"});
  EXPECT_EQ(result.statistics.total_activities_scheduled, 4u);
  EXPECT_EQ(result.statistics.total_relationships_processed, 3u);
}

TEST(CriticalPath, FollowsCompletedPredecessorsButStopsAtFloatingOnes) {
  CpmInput done = schedule_on_w();
  {
    CpmActivity& p = add_task(done, "P", 8, ActivityStatus::Complete);
    p.actual_start = jan(2);
    // This is 16 working hours after the data date, so the link from P, and not the data date,
    // decides when A can start. That makes the completed P part of the path.
    p.actual_finish = jan(9, 8);
  }
  add_task(done, "A", 16);
  add_link(done, "P", "A");
  EXPECT_EQ(path_ids(run_ok(done)), (std::vector<std::string>{"P", "A"}));

  // A is pinned by a mandatory start, so its driver X floats and the path starts at A.
  CpmInput pinned = schedule_on_w();
  add_task(pinned, "X", 8);
  {
    CpmActivity& a = add_task(pinned, "A", 8);
    a.constraint_type = ConstraintType::MandatoryStart;
    // X ends on Monday the 8th and A may not move from Thursday the 11th, which leaves Tuesday and
    // Wednesday, 16 hours, as float on X.
    a.constraint_date = jan(11);
  }
  add_link(pinned, "X", "A");
  const CriticalPathResult result = run_ok(pinned);
  EXPECT_EQ(path_ids(result), std::vector<std::string>{"A"});
  // Being first on the path does not mean having no driver: the link to X is still reported
  // although X itself is left out, and only the 8 hours of A count towards the duration.
  ASSERT_TRUE(result.critical_path[0].driving_link_from_predecessor.has_value());
  EXPECT_EQ(result.critical_path[0].driving_link_from_predecessor->predecessor_id, "X");
  EXPECT_DOUBLE_EQ(result.total_critical_path_duration_hours, 8.0);
}

// Both tasks end on 8 January at 08:00 and no link joins them, so the path holds one of them. The
// expected id is read from the last scheduled row instead of being written as "B", so the test
// depends on the row order of the output and not on the input order.
TEST(CriticalPath, TiedFinishesEndAtTheLaterRow) {
  CpmInput input = schedule_on_w();
  add_task(input, "A", 8);
  add_task(input, "B", 8);
  const CriticalPathResult result = run_ok(input);
  ASSERT_EQ(result.critical_path.size(), 1u);
  EXPECT_EQ(result.critical_path[0].activity_id,
            result.cpm_output.scheduled_activities.back().activity_id);
}

// Having no critical activity is a successful result with zero totals and a warning, not an error.
// Reading the code through back() also requires this warning to be the last one in the list.
TEST(CriticalPath, NoCriticalActivityGivesAnEmptyPath) {
  CpmInput input = schedule_on_w();
  add_task(input, "A", 8).constraint_type = ConstraintType::AsLateAsPossible;
  const CriticalPathResult result = run_ok(input);
  EXPECT_TRUE(result.critical_path.empty());
  EXPECT_EQ(result.critical_path_activity_count, 0u);
  EXPECT_EQ(result.total_critical_path_duration_hours, 0.0);
  EXPECT_EQ(result.cpm_output.warnings.back().code, "CPM_NO_CRITICAL_PATH");
}

TEST(CriticalPath, CountsNegativeFloatOutOfSequenceAndExcludedActivities) {
  CpmInput input = schedule_on_w();
  // With a default calendar that does not exist, Z has nothing to fall back on when its own
  // calendar "nowhere" is not found, so it is excluded. The other tasks name "W" directly and are
  // not affected.
  input.default_calendar_id = "missing";
  // A uses up the 16 working hours to this deadline, and B needs 8 more, so both have -8 hours of
  // float. P and Q together need at most those 16 hours and do not go negative, which gives the
  // count of 2.
  input.must_finish_by = jan(9, 8);
  add_task(input, "A", 16);
  add_task(input, "B", 8);
  add_link(input, "A", "B");
  add_task(input, "P", 8);
  // Q has started on 3 January while its predecessor P has not, which is the one out-of-sequence
  // case.
  add_task(input, "Q", 8, ActivityStatus::Active).actual_start = jan(3);
  add_link(input, "P", "Q");
  add_task(input, "Z", 8).calendar_id = "nowhere";
  const CriticalPathResult result = run_ok(input);
  EXPECT_EQ(result.negative_float_count, 2u);
  EXPECT_EQ(result.out_of_sequence_count, 1u);
  EXPECT_EQ(result.statistics.activities_excluded_no_calendar, 1u);
  EXPECT_EQ(result.statistics.total_activities_scheduled, 4u);
  // The backward time is expected to be exactly 0, so the serialization test below needs to reset
  // only the forward and total times.
  EXPECT_EQ(result.statistics.backward_pass_duration_ms, 0u);
}

// Calls run_critical_path directly because run_ok would record the expected error as a failure.
TEST(CriticalPath, PassesCpmErrorsOn) {
  const auto result = run_critical_path(CpmInput{});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), CpmError::no_activities());
}

TEST(CriticalPath, SerializesWithSortedKeys) {
  CpmInput input = schedule_on_w();
  add_task(input, "A", 8);
  CriticalPathResult result = run_ok(input);
  // Measured times differ from run to run, so they are set to zero before the text is compared
  // exactly.
  result.statistics.forward_pass_duration_ms = 0;
  result.statistics.total_duration_ms = 0;
  const auto text = result.serialize();
  ASSERT_TRUE(text.has_value()) << text.error();
  EXPECT_EQ(*text,
            R"({"cpm_output":{"project_finish_date":"2024-01-08T08:00:00",)"
            R"("project_start_date":"2024-01-08T00:00:00","scheduled_activities":[)"
            R"({"activity_id":"A","calendar_id":"W","constraint_applied":null,)"
            R"("driving_predecessors":[],"early_finish":"2024-01-08T08:00:00",)"
            R"("early_start":"2024-01-08T00:00:00","free_float_hours":0.0,)"
            R"("has_mandatory_constraint":false,"is_alap":false,"is_critical":true,)"
            R"("is_near_critical":false,"is_out_of_sequence":false,)"
            R"("late_finish":"2024-01-08T08:00:00","late_start":"2024-01-08T00:00:00",)"
            R"("p6_task_id":"p6-A","secondary_constraint_applied":null,"status":"NotStarted",)"
            R"("task_code":"A1","task_name":"Task A","total_float_hours":0.0}],)"
            R"("warnings":[{"activity_ids":["A"],"code":"CPM_OPEN_START","count":1,)"
            R"("message":"1 activities have no predecessors and no start constraint."},)"
            R"({"activity_ids":["A"],"code":"CPM_OPEN_FINISH","count":1,)"
            R"("message":"1 activities have no successors."}]},)"
            R"("critical_path":[{"activity_id":"A","driving_link_from_predecessor":null,)"
            R"("early_finish":"2024-01-08T08:00:00","early_start":"2024-01-08T00:00:00",)"
            R"("sequence_position":1,"task_code":"A1","task_name":"Task A",)"
            R"("total_float_hours":0.0}],"critical_path_activity_count":1,)"
            R"("loe_activities":[],"near_critical_activities":[],)"
            R"("near_critical_threshold_hours":80.0,"negative_float_count":0,)"
            R"("out_of_sequence_count":0,"statistics":{"activities_excluded_no_calendar":0,)"
            R"("backward_pass_duration_ms":0,"forward_pass_duration_ms":0,)"
            R"("total_activities_scheduled":1,"total_duration_ms":0,)"
            R"("total_relationships_processed":0},"summary_activities":[],)"
            R"("total_critical_path_duration_hours":8.0})");
}

// The values need not fit together, as no schedule is calculated: the row is critical while its
// free float is not a number.
TEST(CriticalPath, StoredTextOfEveryMemberKind) {
  // Both constraint effects, several driving links, warnings, non-finite and negative reals,
  // escaped texts, dates with a fraction of a second or beyond the four-digit years, the
  // largest integers, and rows in every list.
  ScheduledActivity row;
  // This holds a real line break and real quotes. The expected text below is a raw string, where
  // the backslash sequences stay as typed, so it shows the escaped form.
  row.activity_id = "A \"quoted\"\n";
  row.p6_task_id = "p6";
  row.task_code = "A1";
  row.task_name = "Name\twith\\escapes";
  row.early_start = core::make_datetime(2024, 1, 8, 7, 5, 9);
  // The last argument is in nanoseconds: 250'000'000 is written as .250, while the 1'500 used
  // further down needs nine digits, .000001500. Whole seconds get no fraction.
  row.early_finish = core::make_datetime(2024, 1, 8, 8, 0, 0, 250'000'000);
  row.late_start = core::make_datetime(9999, 12, 31, 23, 59);
  // Adding a day to the last four-digit date gives 10000-01-01, so the year must be written with
  // five digits.
  row.late_finish = core::DateTime{core::make_datetime(9999, 12, 31).day + std::chrono::days{1},
                                   std::chrono::nanoseconds{1}};
  row.total_float_hours = -0.005;
  // JSON has no form for NaN or infinity, so this and the infinite path duration below are both
  // expected as null.
  row.free_float_hours = std::numeric_limits<double>::quiet_NaN();
  row.is_critical = true;
  row.is_out_of_sequence = true;
  row.driving_predecessors = {{"P1", "R1", RelationshipType::SS, 8.0},
                              {"P2", "R2", RelationshipType::FF, -1.5e-7}};
  row.calendar_id = "W";
  row.status = ActivityStatus::Complete;
  // A mandatory start affects both passes. The two "not later than" constraints used in this test
  // affect the backward pass only, so both values of affected_forward_pass appear in the text.
  row.constraint_applied =
      constraint_effect(ConstraintType::MandatoryStart, core::make_datetime(2024, 2, 1));
  row.secondary_constraint_applied =
      constraint_effect(ConstraintType::FinishNotLaterThan, core::make_datetime(2024, 3, 1, 17));
  row.has_mandatory_constraint = true;
  row.is_alap = true;

  CriticalPathResult result;
  ScheduledActivity active;
  active.status = ActivityStatus::Active;
  active.constraint_applied =
      constraint_effect(ConstraintType::StartNotLaterThan, core::make_datetime(2024, 3, 1, 8));
  result.cpm_output.scheduled_activities = {row, active};
  result.cpm_output.warnings = {{"CPM_NO_CALENDAR", "No calendar", {"x", "y"}, 2}, {}};
  result.cpm_output.project_finish_date = core::make_datetime(2024, 5, 1, 16, 0, 0, 1'500);
  result.cpm_output.project_start_date = core::make_datetime(1, 1, 1);
  CriticalPathActivity entry;
  entry.activity_id = "A";
  entry.driving_link_from_predecessor = DrivingLink{"P", "R", RelationshipType::SF, 1e16};
  // The largest 32-bit unsigned value; passing it through a signed 32-bit type would print a
  // negative number.
  entry.sequence_position = 4'294'967'295u;
  result.critical_path = {entry, CriticalPathActivity{}};
  result.near_critical_activities = {"n1", "n2"};
  result.total_critical_path_duration_hours = std::numeric_limits<double>::infinity();
  result.critical_path_activity_count = 2;
  result.near_critical_threshold_hours = 80.0;
  result.out_of_sequence_count = 1;
  // Counts are written as stored and not worked out from the rows: only one scheduled row has
  // negative float, yet 3 is expected.
  result.negative_float_count = 3;
  result.loe_activities = {row};
  result.summary_activities = {ScheduledActivity{}};
  // Filled by position: 7 activities scheduled, 8 relationships, 9 excluded, then the forward,
  // backward and total times. Reordering the fields would move these values to other keys. The
  // forward time is the largest 64-bit unsigned value, which a conversion to double would round up
  // by one.
  result.statistics = {7, 8, 9, 18'446'744'073'709'551'615u, 0, 12};

  // Used twice below, since a row is expected to have the same text in scheduled_activities and in
  // loe_activities.
  const std::string row_text =
      R"({"activity_id":"A \"quoted\"\n","calendar_id":"W","constraint_applied":)"
      R"({"affected_backward_pass":true,"affected_forward_pass":true,)"
      R"("constraint_date":"2024-02-01T00:00:00","constraint_type":"MandatoryStart"},)"
      R"("driving_predecessors":[{"lag_hours":8.0,"predecessor_id":"P1",)"
      R"("relationship_id":"R1","relationship_type":"SS"},{"lag_hours":-1.5e-7,)"
      R"("predecessor_id":"P2","relationship_id":"R2","relationship_type":"FF"}],)"
      R"("early_finish":"2024-01-08T08:00:00.250","early_start":"2024-01-08T07:05:09",)"
      R"("free_float_hours":null,"has_mandatory_constraint":true,"is_alap":true,)"
      R"("is_critical":true,"is_near_critical":false,"is_out_of_sequence":true,)"
      R"("late_finish":"10000-01-01T00:00:00.000000001","late_start":"9999-12-31T23:59:00",)"
      R"("p6_task_id":"p6","secondary_constraint_applied":{"affected_backward_pass":true,)"
      R"("affected_forward_pass":false,"constraint_date":"2024-03-01T17:00:00",)"
      R"("constraint_type":"FinishNotLaterThan"},"status":"Complete","task_code":"A1",)"
      R"("task_name":"Name\twith\\escapes","total_float_hours":-0.005})";
  // Text of a row left at its defaults except for the constraint and status. The constraint is
  // passed as finished JSON, so "null" works too, while the status comes without quotes because
  // they are added here. Unset dates appear as 1970-01-01.
  const auto plain_row_text = [](std::string_view constraint, std::string_view status) {
    return std::string(R"({"activity_id":"","calendar_id":"","constraint_applied":)") +
           std::string(constraint) +
           R"(,"driving_predecessors":[],"early_finish":"1970-01-01T00:00:00",)"
           R"("early_start":"1970-01-01T00:00:00","free_float_hours":0.0,)"
           R"("has_mandatory_constraint":false,"is_alap":false,"is_critical":false,)"
           R"("is_near_critical":false,"is_out_of_sequence":false,)"
           R"("late_finish":"1970-01-01T00:00:00","late_start":"1970-01-01T00:00:00",)"
           R"("p6_task_id":"","secondary_constraint_applied":null,"status":")" +
           std::string(status) + R"(","task_code":"","task_name":"","total_float_hours":0.0})";
  };
  const std::string active_row_text = plain_row_text(
      R"({"affected_backward_pass":true,"affected_forward_pass":false,)"
      R"("constraint_date":"2024-03-01T08:00:00","constraint_type":"StartNotLaterThan"})",
      "Active");
  const std::string empty_row_text = plain_row_text("null", "NotStarted");
  const auto text = result.serialize();
  ASSERT_TRUE(text.has_value()) << text.error();
  EXPECT_EQ(
      *text,
      R"({"cpm_output":{"project_finish_date":"2024-05-01T16:00:00.000001500",)"
      R"("project_start_date":"0001-01-01T00:00:00","scheduled_activities":[)" +
          row_text + "," + active_row_text +
          R"(],"warnings":[{"activity_ids":["x","y"],"code":"CPM_NO_CALENDAR","count":2,)"
          R"("message":"No calendar"},{"activity_ids":[],"code":"","count":0,)"
          R"("message":""}]},"critical_path":[{"activity_id":"A",)"
          R"("driving_link_from_predecessor":{"lag_hours":1e16,"predecessor_id":"P",)"
          R"("relationship_id":"R","relationship_type":"SF"},)"
          R"("early_finish":"1970-01-01T00:00:00","early_start":"1970-01-01T00:00:00",)"
          R"("sequence_position":4294967295,"task_code":"","task_name":"",)"
          R"("total_float_hours":0.0},{"activity_id":"","driving_link_from_predecessor":null,)"
          R"("early_finish":"1970-01-01T00:00:00","early_start":"1970-01-01T00:00:00",)"
          R"("sequence_position":0,"task_code":"","task_name":"","total_float_hours":0.0}],)"
          R"("critical_path_activity_count":2,"loe_activities":[)" +
          row_text +
          R"(],"near_critical_activities":["n1","n2"],"near_critical_threshold_hours":80.0,)"
          R"("negative_float_count":3,"out_of_sequence_count":1,"statistics":)"
          R"({"activities_excluded_no_calendar":9,"backward_pass_duration_ms":0,)"
          R"("forward_pass_duration_ms":18446744073709551615,)"
          R"("total_activities_scheduled":7,"total_duration_ms":12,)"
          R"("total_relationships_processed":8},"summary_activities":[)" +
          empty_row_text + R"(],"total_critical_path_duration_hours":null})");
}

}  // namespace
}  // namespace quorvelin::engines
