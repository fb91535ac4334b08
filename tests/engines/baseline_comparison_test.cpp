/*
 * Checks how a baseline and a current schedule are matched by task code and what is derived from
 * the matches: day variances, summary figures, scope changes, milestones, warnings and the JSON
 * text. Tests build rows with planned and scheduled, wrap them with comparison and pass the input
 * to run_baseline_comparison, or to forecast_completion_date for the forecast alone. The rows hold
 * views, so their generated texts go through kept, whose storage is shared by the whole run. Dates
 * are days of March 2024 with the data date on day 1, which makes that date easy to spot wherever
 * it is used as a fallback.
 */
#include "engines/baseline_comparison.hpp"

#include <deque>
#include <map>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace quorvelin::engines {
namespace {

using core::DateTime;
using core::make_datetime;

// The default hour of 8 applies to finishes as well as starts, so two dates made without an hour
// differ by whole days. The day has to exist in March, 1 to 31.
DateTime on(unsigned day, int hour = 8) { return make_datetime(2024, 3, day, hour); }

// The engine reads views of texts that outlive its input and result, as the loaded rows do;
// the tests' texts stay here until the tests end.
std::string_view kept(std::string text) {
  // A deque leaves its existing elements in place when it grows at the end. A vector would move
  // the strings, and views of short texts stored inside the string objects would then dangle.
  static std::deque<std::string> texts;
  return texts.emplace_back(std::move(text));
}

// The baseline task id is "9" plus the code and the current one in scheduled is "1" plus the code.
// The two sides therefore never agree on the task id, and a match can come from the code alone.
ComparisonBaselineActivity planned(std::string_view code, DateTime start, DateTime finish,
                                   std::string_view type = "TT_Task", double hours = 40.0) {
  const std::string text(code);
  ComparisonBaselineActivity a;
  a.id = kept("b-" + text);
  a.p6_task_id = kept("9" + text);
  a.task_code = kept(text);
  a.task_name = kept("Task " + text);
  // The type is not copied through kept, so callers pass a string literal, which lives as long as
  // the program.
  a.task_type = type;
  a.target_duration_hours = hours;
  a.target_start_date = start;
  a.target_end_date = finish;
  return a;
}

// Both dates are optional here, unlike in planned, because a missing early date is a case of its
// own. Durations, float and actual dates stay at their defaults until a test sets them.
ComparisonCurrentActivity scheduled(std::string_view code, std::optional<DateTime> start,
                                    std::optional<DateTime> finish,
                                    std::string_view type = "TT_Task") {
  const std::string text(code);
  ComparisonCurrentActivity a;
  a.id = kept("c-" + text);
  a.p6_task_id = kept("1" + text);
  a.task_code = kept(text);
  a.task_name = kept("Task " + text);
  a.task_type = type;
  a.status_code = "TK_NotStart";
  a.early_start_date = start;
  a.early_end_date = finish;
  return a;
}

// Either list may be empty. The baseline name and the two list sizes show up in warning messages,
// and the lock time and data date are passed on to the summary, so the expected texts below depend
// on these values.
BaselineComparisonInput comparison(std::vector<ComparisonBaselineActivity> baseline,
                                   std::vector<ComparisonCurrentActivity> current) {
  BaselineComparisonInput input;
  input.baseline_id = "bl-1";
  input.baseline_name = "Contract";
  input.baseline_locked_at = make_datetime(2024, 1, 2, 9);
  input.baseline_activities = std::move(baseline);
  input.current_activities = std::move(current);
  input.data_date = on(1);
  return input;
}

// Comparing the whole list of codes also catches an additional warning or a changed order. Tests
// assert it before they read warnings[0], since an ASSERT stops the test when the list is not as
// expected.
std::vector<std::string> codes_of(const std::vector<BaselineWarning>& warnings) {
  std::vector<std::string> codes;
  for (const auto& w : warnings) codes.push_back(w.code);
  return codes;
}

// The variance is the difference of the calendar dates, current minus baseline, with the time of
// day dropped. Start on(3, 17) against on(4, 8) is 15 hours early yet counts as -1, while on(4, 9)
// is an hour late and counts as 0. The status picks the dates: early ones when not started, actual
// start with early end when active, actual ones when complete. Dates of the kind not picked are
// set to misleading values such as day 20 or 30, and a missing picked date gives no variance
// instead of falling back to the other kind.
TEST(BaselineComparison, VariancesCountCalendarDaysByStatus) {
  struct Case {
    const char* name;
    std::string status;
    std::optional<DateTime> early_start, early_end, actual_start, actual_end;
    std::optional<std::int64_t> start_days, finish_days;
  };
  // Baseline: start 2024-03-04 08:00, finish 2024-03-05 16:00.
  const Case cases[] = {
      {"late finish", "TK_NotStart", on(4), on(8, 17), {}, {}, 0, 3},
      {"early finish", "TK_NotStart", on(2), on(3, 17), {}, {}, -2, -2},
      {"one hour later on the same day", "TK_NotStart", on(4, 9), on(5, 17), {}, {}, 0, 0},
      {"evening to next morning is a day", "TK_NotStart", on(3, 17), on(6, 7), {}, {}, -1, 1},
      {"active: actual start, early end", "TK_Active", on(20), on(9), on(1), on(30), -3, 4},
      {"complete: actual dates", "TK_Complete", on(20), on(21), on(6), on(7), 2, 2},
      {"complete without actual finish", "TK_Complete", on(20), on(21), on(6), {}, 2, {}},
      {"not started without dates", "TK_NotStart", {}, {}, on(6), on(7), {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto current = scheduled("A1", c.early_start, c.early_end);
    current.status_code = c.status;
    current.actual_start_date = c.actual_start;
    current.actual_end_date = c.actual_end;
    const auto result =
        run_baseline_comparison(comparison({planned("A1", on(4), on(5, 16))}, {current}));
    ASSERT_EQ(result.activity_variances.size(), 1u);
    EXPECT_EQ(result.activity_variances[0].start_variance_days, c.start_days);
    EXPECT_EQ(result.activity_variances[0].finish_variance_days, c.finish_days);
  }
}

TEST(BaselineComparison, VarianceRecordCopiesBothSides) {
  // The planned duration is 40 hours by default, so 56 current hours give a variance of 16. A2 has
  // no original duration, which counts as 0 and gives 0 - 40 = -40.
  auto current = scheduled("A1", on(4), on(6));
  current.task_name = "Renamed";
  current.original_duration_hours = 56.0;
  current.total_float_hours = -8.0;
  auto same_name = scheduled("A2", on(4), on(6));
  const auto result = run_baseline_comparison(
      comparison({planned("A1", on(4), on(5)), planned("A2", on(4), on(5))}, {current, same_name}));
  ASSERT_EQ(result.activity_variances.size(), 2u);
  const auto& v = result.activity_variances[0];
  EXPECT_EQ(v.task_name, "Renamed");
  EXPECT_EQ(v.baseline_task_name, "Task A1");
  // The baseline code stays null for a match, since both codes are equal. In the same way the
  // baseline name is filled in for A1, which was renamed, and left null for A2, whose name is
  // unchanged.
  EXPECT_EQ(v.baseline_task_code, std::nullopt);
  EXPECT_DOUBLE_EQ(v.current_duration_hours, 56.0);
  EXPECT_DOUBLE_EQ(v.duration_variance_hours, 16.0);
  EXPECT_EQ(v.total_float_hours, -8.0);
  EXPECT_EQ(result.activity_variances[1].baseline_task_name, std::nullopt);
  EXPECT_DOUBLE_EQ(result.activity_variances[1].current_duration_hours, 0.0);
  EXPECT_DOUBLE_EQ(result.activity_variances[1].duration_variance_hours, -40.0);
}

// The median takes the middle of the sorted values, or the mean of the middle two: for -2, 1, 4, 7
// that is (1 + 4) / 2 = 2.5. The worst finish has to be later than planned, so with 0, -4, -1
// there is none, although 0 is the largest value. Activities are named by position, so in a tie of
// 3 and 3 the expected A1 is the later one.
TEST(BaselineComparison, SummaryFiguresOverFinishVariances) {
  struct Case {
    const char* name;
    std::vector<int> finish_days;  // one matched activity per value, finishing that many days late
    double average, median;
    std::optional<std::string> worst_code;
    std::uint32_t late, early, on_time;
  };
  const Case cases[] = {
      {"even count", {-2, 1, 4, 7}, 2.5, 2.5, "A3", 3, 1, 0},
      {"odd count, unsorted", {5, -1, 0}, 4.0 / 3.0, 0.0, "A0", 1, 1, 1},
      {"tie on the worst: the later one", {3, 3}, 3.0, 3.0, "A1", 2, 0, 0},
      {"nothing late: no worst", {0, -4, -1}, -5.0 / 3.0, -1.0, std::nullopt, 0, 2, 1},
      {"no variances at all", {}, 0.0, 0.0, std::nullopt, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Z has no current counterpart. It keeps the baseline from being empty in the case without
    // values, which would otherwise take the separate path for empty baselines, and it must not
    // count as matched.
    std::vector<ComparisonBaselineActivity> baseline{planned("Z", on(1), on(2))};
    std::vector<ComparisonCurrentActivity> current;
    for (std::size_t i = 0; i < c.finish_days.size(); ++i) {
      const std::string code = "A" + std::to_string(i);
      baseline.push_back(planned(code, on(10), on(10)));
      // The offset is added as a signed number before the cast, so early finishes work as long as
      // 10 plus the value is still a day of March. The start is the planned one throughout, hence
      // the on-time start count equals the number of values.
      current.push_back(scheduled(code, on(10), on(static_cast<unsigned>(10 + c.finish_days[i]))));
    }
    const auto summary = run_baseline_comparison(comparison(baseline, current)).summary;
    EXPECT_DOUBLE_EQ(summary.average_finish_variance_days, c.average);
    EXPECT_DOUBLE_EQ(summary.median_finish_variance_days, c.median);
    EXPECT_EQ(summary.total_late_finish, c.late);
    EXPECT_EQ(summary.total_early_finish, c.early);
    EXPECT_EQ(summary.total_on_time_finish, c.on_time);
    EXPECT_EQ(summary.total_on_time_start, c.finish_days.size());
    EXPECT_EQ(summary.total_matched_activities, c.finish_days.size());
    ASSERT_EQ(summary.worst_finish_variance.has_value(), c.worst_code.has_value());
    if (c.worst_code) {
      EXPECT_EQ(summary.worst_finish_variance->task_code, *c.worst_code);
    }
  }
}

// The later of the two planned finishes, day 12 at 17:00, is compared with the later forecast, day
// 15 at 08:00. That is less than 72 hours but three calendar days, so completion follows the same
// day rule as the activity variances.
TEST(BaselineComparison, CompletionAgainstTheLatestBaselineFinish) {
  const auto result = run_baseline_comparison(
      comparison({planned("A1", on(4), on(12, 17)), planned("A2", on(4), on(6))},
                 {scheduled("A1", on(4), on(15, 8)), scheduled("A2", on(4), on(5))}));
  EXPECT_EQ(result.summary.baseline_completion_date, on(12, 17));
  EXPECT_EQ(result.summary.forecast_completion_date, on(15, 8));
  EXPECT_EQ(result.summary.completion_variance_days, 3);
  EXPECT_EQ(result.summary.project_data_date, on(1));
  EXPECT_EQ(result.summary.baseline_locked_at, make_datetime(2024, 1, 2, 9));
  EXPECT_TRUE(result.warnings.empty());
}

// One open activity is enough to leave completed ones out of the forecast, even where their actual
// end is later, as with day 30 in the first case. When everything is complete the actual ends
// count instead, and the data date stands in when the group that counts has no dates.
TEST(BaselineComparison, ForecastCompletionByStatus) {
  auto complete = [](std::string_view code, std::optional<DateTime> actual_end) {
    // The early end on day 28 is later than the expected dates here, so a forecast that read the
    // early end of a completed activity would show it.
    auto a = scheduled(code, on(2), on(28));
    a.status_code = "TK_Complete";
    a.actual_end_date = actual_end;
    return a;
  };
  struct Case {
    const char* name;
    std::vector<ComparisonCurrentActivity> current;
    DateTime expected;
  };
  const Case cases[] = {
      {"latest early end of the open activities",
       {scheduled("A", on(2), on(9, 8)), scheduled("B", on(2), on(9, 17)), complete("C", on(30))},
       on(9, 17)},
      {"open activities without early ends: the data date",
       {scheduled("A", on(2), {}), complete("C", on(30))},
       on(1)},
      {"all complete: the latest actual end",
       {complete("A", on(12)), complete("B", on(14))},
       on(14)},
      {"all complete without actual ends: the data date", {complete("A", {})}, on(1)},
      {"no activities: the data date", {}, on(1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(forecast_completion_date(comparison({}, c.current)), c.expected);
  }
}

// Matches are counted per current activity, so two rows with code A1 give two variances against
// one baseline row. The check expects matched plus deleted to equal the baseline size; here 2 + 0
// is not 1, which raises the warning and leaves the variances in the result.
TEST(BaselineComparison, RepeatedCurrentCodeMatchesOneBaselineActivityTwice) {
  const auto result = run_baseline_comparison(
      comparison({planned("A1", on(4), on(5))},
                 {scheduled("A1", on(4), on(5)), scheduled("A1", on(4), on(7))}));
  ASSERT_EQ(result.activity_variances.size(), 2u);
  EXPECT_TRUE(result.scope_changes.deleted_activities.empty());
  ASSERT_EQ(result.warnings.size(), 1u);
  EXPECT_EQ(result.warnings[0].code, "BASELINE_INTERNAL_CHECK_FAILED");
  EXPECT_EQ(result.warnings[0].message,
            "Internal consistency check: matched (2) + deleted (0) = 2, but baseline activities = "
            "1. An activity may have been lost during matching.");
  EXPECT_TRUE(result.warnings[0].affected_task_codes.empty());
}

// The second plan for A1 replaces the first: against days 8 and 9, the current days 8 and 10 give
// 0 and 1, whereas the first plan would give 4 and 5. The replaced row is neither matched nor
// listed as deleted, so the totals come to 1 against 2 and the check warns.
TEST(BaselineComparison, RepeatedBaselineCodeKeepsTheLaterActivity) {
  const auto result =
      run_baseline_comparison(comparison({planned("A1", on(4), on(5)), planned("A1", on(8), on(9))},
                                         {scheduled("A1", on(8), on(10))}));
  ASSERT_EQ(result.activity_variances.size(), 1u);
  EXPECT_EQ(result.activity_variances[0].start_variance_days, 0);
  EXPECT_EQ(result.activity_variances[0].finish_variance_days, 1);
  EXPECT_TRUE(result.scope_changes.deleted_activities.empty());
  ASSERT_EQ(codes_of(result.warnings), std::vector<std::string>{"BASELINE_INTERNAL_CHECK_FAILED"});
  EXPECT_EQ(result.warnings[0].message,
            "Internal consistency check: matched (1) + deleted (0) = 1, but baseline activities = "
            "2. An activity may have been lost during matching.");
}

TEST(BaselineComparison, MatchesByCodeWhateverTheOrderOfEitherSide) {
  // A2 is planned twice: the later plan (day 9) is the one compared; A4 was dropped.
  const std::vector<ComparisonBaselineActivity> baseline{
      planned("A1", on(1), on(2)), planned("A2", on(3), on(4)), planned("A3", on(5), on(6)),
      planned("A4", on(7), on(8)), planned("A2", on(9), on(10))};
  // The current dates are the same for each activity, so the planned start in the variance is what
  // tells which baseline row was used. For A2, day 9 means the later plan and day 3 the earlier
  // one.
  const std::map<std::string_view, unsigned> planned_start{{"A1", 1}, {"A2", 9}, {"A3", 5}};
  const std::pair<const char*, std::vector<std::string>> orders[] = {
      {"the baseline's order", {"A1", "A2", "A3"}},
      {"reversed", {"A3", "A2", "A1"}},
      {"an addition between", {"A1", "N1", "A2", "A3"}},
      {"a code twice", {"A2", "A1", "A2", "A3"}},
  };
  for (const auto& [name, codes] : orders) {
    SCOPED_TRACE(name);
    std::vector<ComparisonCurrentActivity> current;
    for (const auto& code : codes) current.push_back(scheduled(code, on(20), on(21)));
    const auto result = run_baseline_comparison(comparison(baseline, current));
    std::vector<std::string_view> matched;
    for (const auto& variance : result.activity_variances) {
      matched.push_back(variance.task_code);
      // at() throws for a code that is not in the map, so a variance for the added N1 would fail
      // the test here.
      EXPECT_EQ(variance.baseline_start_date, on(planned_start.at(variance.task_code)))
          << variance.task_code;
    }
    // Variances follow the order of the current activities, repeats included: A2, A1, A2, A3 gives
    // four entries, with N1 left out where it occurs. A4 is the single deletion in each order, so
    // the replaced first plan of A2 does not appear as one.
    std::vector<std::string_view> expected_matched;
    for (const auto& code : codes) {
      if (code != "N1") expected_matched.push_back(code);
    }
    EXPECT_EQ(matched, expected_matched);
    ASSERT_EQ(result.scope_changes.deleted_activities.size(), 1u);
    EXPECT_EQ(result.scope_changes.deleted_activities[0].task_code, "A4");
  }
}

// Neither case nor a trailing space is forgiven: "a1" and "A1 " both miss "A1" and count as
// additions. The padded row has no remaining duration and adds nothing, so the added total is 16,
// while the deleted rows sum to 24 + 8 = 32. Two added and two deleted cancel to a net change of
// 0, so that figure alone does not reveal a rebuilt schedule; the warning does.
TEST(BaselineComparison, CodesMatchAsExactBytes) {
  auto added = scheduled("a1", on(4), on(5));
  added.remaining_duration_hours = 16.0;
  auto padded = scheduled("A1 ", on(4), on(5));
  const auto result = run_baseline_comparison(comparison(
      {planned("A1", on(4), on(5), "TT_Task", 24.0), planned("B2", on(4), on(5), "TT_Task", 8.0)},
      {added, padded}));
  const auto& scope = result.scope_changes;
  EXPECT_TRUE(result.activity_variances.empty());
  EXPECT_EQ(scope.added_count, 2u);
  EXPECT_EQ(scope.deleted_count, 2u);
  EXPECT_DOUBLE_EQ(scope.added_total_duration_hours, 16.0);
  EXPECT_DOUBLE_EQ(scope.deleted_total_duration_hours, 32.0);
  EXPECT_EQ(scope.net_activity_change, 0);
  ASSERT_EQ(scope.deleted_activities.size(), 2u);
  EXPECT_EQ(scope.deleted_activities[0].task_code, "A1");
  EXPECT_EQ(scope.added_activities[0].remaining_duration_hours, 16.0);
  ASSERT_EQ(codes_of(result.warnings), std::vector<std::string>{"BASELINE_NO_MATCHES"});
  EXPECT_EQ(result.warnings[0].message,
            "No activities could be matched between the current schedule (2 activities) and "
            "baseline 'Contract' (2 activities). This may indicate the schedule was rebuilt with "
            "new activity codes or activities were renumbered after baseline.");
}

// The warning about missing matches needs activities on both sides, so an empty current schedule
// raises none. The forecast falls back to the data date, day 1, and against the latest planned
// finish on day 9 the completion variance is -8.
TEST(BaselineComparison, NoCurrentActivitiesDeletesTheBaselineQuietly) {
  const auto result = run_baseline_comparison(
      comparison({planned("A1", on(4), on(5)), planned("A2", on(4), on(9))}, {}));
  EXPECT_EQ(result.scope_changes.deleted_count, 2u);
  EXPECT_EQ(result.scope_changes.net_activity_change, -2);
  EXPECT_TRUE(result.warnings.empty());
  EXPECT_EQ(result.summary.forecast_completion_date, on(1));
  EXPECT_EQ(result.summary.completion_variance_days, -8);
}

// An activity is named when it is matched, not complete and has neither early date. C1 has no
// dates either but is complete, and C2 has an early end, so neither is listed even though C2 gets
// no start variance. The codes keep the order of the current activities, and the message switches
// between singular and plural.
TEST(BaselineComparison, MissingDatesNamesTheOpenActivitiesWithoutDates) {
  auto complete = scheduled("C1", {}, {});
  complete.status_code = "TK_Complete";
  auto active = scheduled("C2", on(4), on(5));
  active.status_code = "TK_Active";  // no actual start, and the early end is its finish
  struct Case {
    const char* name;
    std::vector<ComparisonCurrentActivity> current;
    const char* message;
    std::vector<std::string> codes;
  };
  const Case cases[] = {
      {"one",
       {scheduled("N1", {}, {}), complete, active},
       "1 matched activity is missing both early start and early end dates. Variance could not be "
       "calculated for these activities.",
       {"N1"}},
      {"three",
       {scheduled("N3", {}, {}), scheduled("N1", {}, {}), scheduled("N2", {}, {})},
       "3 matched activities are missing both early start and early end dates. Variance could not "
       "be calculated for these activities.",
       {"N3", "N1", "N2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ComparisonBaselineActivity> baseline;
    // Planning each current code gives every activity a match, so no warning about scope or
    // matching can join the one under test.
    for (const auto& a : c.current) baseline.push_back(planned(a.task_code, on(4), on(5)));
    const auto result = run_baseline_comparison(comparison(baseline, c.current));
    ASSERT_EQ(codes_of(result.warnings), std::vector<std::string>{"BASELINE_MISSING_DATES"});
    EXPECT_EQ(result.warnings[0].message, c.message);
    EXPECT_EQ(result.warnings[0].affected_task_codes, c.codes);
  }
}

// Rows with a baseline date come first, ordered by that date: day 10, 11, 12. Added milestones
// have none and follow by code, X1 before X10, although the input lists X10 first. A finish
// milestone uses its finish dates, so M2 gives 21 - 10 = 11 days. The deleted D1 has no current
// date, variance or status, and the plain task T1 is left out.
TEST(BaselineComparison, MilestonesSortDatedFirstThenByCode) {
  auto finish_milestone = scheduled("M2", on(20), on(21), "TT_FinMile");
  auto added_a = scheduled("X10", on(3), on(3), "TT_Mile");
  added_a.status_code = "TK_Active";
  auto added_b = scheduled("X1", {}, on(7), "TT_FinMile");
  const auto result = run_baseline_comparison(comparison(
      {planned("M1", on(12), on(12), "TT_Mile"), planned("M2", on(9), on(10), "TT_FinMile"),
       planned("D1", on(11), on(11), "TT_Mile"), planned("T1", on(2), on(3))},
      {scheduled("M1", on(14), on(14), "TT_Mile"), finish_milestone, added_a, added_b,
       scheduled("T1", on(2), on(3))}));

  struct Expected {
    std::string code;
    std::optional<DateTime> baseline, current;
    std::optional<std::int64_t> days;
    std::optional<std::string> status;
    bool added, deleted;
  };
  const std::vector<Expected> expected{
      {"M2", on(10), on(21), 11, "TK_NotStart", false, false},
      {"D1", on(11), {}, {}, {}, false, true},
      {"M1", on(12), on(14), 2, "TK_NotStart", false, false},
      {"X1", {}, on(7), {}, "TK_NotStart", true, false},
      {"X10", {}, on(3), {}, "TK_Active", true, false},
  };
  ASSERT_EQ(result.milestones.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].code);
    const auto& m = result.milestones[i];
    EXPECT_EQ(m.task_code, expected[i].code);
    EXPECT_EQ(m.baseline_date, expected[i].baseline);
    EXPECT_EQ(m.current_date, expected[i].current);
    EXPECT_EQ(m.variance_days, expected[i].days);
    EXPECT_EQ(m.status, expected[i].status);
    EXPECT_EQ(m.is_scope_addition, expected[i].added);
    EXPECT_EQ(m.is_scope_deletion, expected[i].deleted);
    EXPECT_EQ(m.is_on_critical_path, std::nullopt);
  }
}

// The date comes from the milestone row itself, day 5, but the status is looked up by code and
// finds the task listed before it. With a repeated code the two fields can thus describe different
// activities.
TEST(BaselineComparison, AddedMilestoneTakesTheStatusOfTheFirstActivityWithItsCode) {
  auto first = scheduled("X1", on(3), on(3), "TT_Task");
  first.status_code = "TK_Active";
  auto second = scheduled("X1", on(5), on(5), "TT_Mile");
  const auto result =
      run_baseline_comparison(comparison({planned("T1", on(2), on(3))}, {first, second}));
  ASSERT_EQ(result.milestones.size(), 1u);
  EXPECT_EQ(result.milestones[0].current_date, on(5));
  EXPECT_EQ(result.milestones[0].status, "TK_Active");
}

// With no baseline rows, current activities count as additions and no variances are made. The
// baseline completion becomes the data date, and the completion variance is 0 even though the
// forecast on day 30 lies 29 days after it.
TEST(BaselineComparison, EmptyBaselineTakesTheShortPath) {
  auto late_milestone = scheduled("M9", on(20), on(21), "TT_FinMile");
  late_milestone.status_code = "TK_Active";
  auto task = scheduled("T1", on(2), on(30));
  task.remaining_duration_hours = 24.0;
  const auto result = run_baseline_comparison(
      comparison({}, {late_milestone, task, scheduled("M1", on(3), on(4), "TT_Mile")}));

  ASSERT_EQ(codes_of(result.warnings), std::vector<std::string>{"BASELINE_EMPTY"});
  EXPECT_EQ(result.warnings[0].message,
            "The selected baseline contains no activities. This may indicate the baseline was "
            "created from an XER with only summary activities that were filtered out.");
  EXPECT_EQ(result.scope_changes.added_count, 3u);
  EXPECT_EQ(result.scope_changes.net_activity_change, 3);
  EXPECT_DOUBLE_EQ(result.scope_changes.added_total_duration_hours, 24.0);
  ASSERT_EQ(result.milestones.size(), 2u);  // in input order, not sorted
  EXPECT_EQ(result.milestones[0].task_code, "M9");
  EXPECT_EQ(result.milestones[0].current_date, on(21));
  EXPECT_EQ(result.milestones[0].status, "TK_Active");
  // A start milestone takes its start, day 3 and not day 4, while the finish milestone above takes
  // its finish, day 21.
  EXPECT_EQ(result.milestones[1].current_date, on(3));
  EXPECT_TRUE(result.milestones[1].is_scope_addition);
  EXPECT_TRUE(result.activity_variances.empty());
  EXPECT_EQ(result.summary.baseline_completion_date, on(1));
  EXPECT_EQ(result.summary.forecast_completion_date, on(30));
  EXPECT_EQ(result.summary.completion_variance_days, 0);
  EXPECT_EQ(result.summary.worst_finish_variance, std::nullopt);
}

// The empty baseline warning does not depend on there being current activities, and both
// completion dates fall back to the data date.
TEST(BaselineComparison, NothingOnEitherSide) {
  const auto result = run_baseline_comparison(comparison({}, {}));
  EXPECT_EQ(codes_of(result.warnings), std::vector<std::string>{"BASELINE_EMPTY"});
  EXPECT_EQ(result.summary.forecast_completion_date, on(1));
  EXPECT_EQ(result.summary.baseline_completion_date, on(1));
  EXPECT_EQ(result.summary.project_data_date, on(1));
  EXPECT_TRUE(result.milestones.empty());
  EXPECT_TRUE(result.scope_changes.added_activities.empty());
}

// The whole text is compared, so key order, nulls and number format are fixed together. Whole
// doubles keep one decimal, as in 40.0, while day counts such as 3 are plain integers; averages
// are doubles and print as 3.0. A time with 250 million nanoseconds prints as .250, and times
// without a fraction print none.
TEST(BaselineComparisonJson, KeysSortedAndNumbersInTheSharedForm) {
  auto current = scheduled("A1", on(4), make_datetime(2024, 3, 8, 17, 30, 0, 250'000'000));
  current.original_duration_hours = 48.0;
  current.remaining_duration_hours = 8.5;
  current.total_float_hours = -16.0;
  const auto result = run_baseline_comparison(comparison(
      {planned("A1", on(4), on(5, 17)), planned("D1", on(2), on(3), "TT_Task", 12.5)}, {current}));
  const std::string text = serialize_baseline_comparison_result(result);
  // The variance text is kept apart because it occurs twice: A1 is the one match and, being three
  // days late, also the worst finish, which is written out as a full record.
  const std::string variance =
      R"({"baseline_duration_hours":40.0,"baseline_finish_date":"2024-03-05T17:00:00",)"
      R"("baseline_start_date":"2024-03-04T08:00:00","baseline_task_code":null,)"
      R"("baseline_task_name":null,"current_duration_hours":48.0,)"
      R"("current_finish_date":"2024-03-08T17:30:00.250","current_start_date":"2024-03-04T08:00:00",)"
      R"("duration_variance_hours":8.0,"finish_variance_days":3,"p6_task_id":"1A1",)"
      R"("start_variance_days":0,"status_code":"TK_NotStart","task_code":"A1","task_name":"Task A1",)"
      R"("task_type":"TT_Task","total_float_hours":-16.0})";
  const std::string expected =
      R"({"activity_variances":[)" + variance +
      R"(],"milestones":[],)"
      R"("scope_changes":{"added_activities":[],"added_count":0,"added_total_duration_hours":0.0,)"
      R"("deleted_activities":[{"p6_task_id":"9D1","target_duration_hours":12.5,)"
      R"("target_end_date":"2024-03-03T08:00:00","target_start_date":"2024-03-02T08:00:00",)"
      R"("task_code":"D1","task_name":"Task D1","task_type":"TT_Task"}],"deleted_count":1,)"
      R"("deleted_total_duration_hours":12.5,"net_activity_change":-1},)"
      R"("summary":{"average_finish_variance_days":3.0,"baseline_completion_date":"2024-03-05T17:00:00",)"
      R"("baseline_id":"bl-1","baseline_locked_at":"2024-01-02T09:00:00","baseline_name":"Contract",)"
      R"("completion_variance_days":3,"forecast_completion_date":"2024-03-08T17:30:00.250",)"
      R"("median_finish_variance_days":3.0,"project_data_date":"2024-03-01T08:00:00",)"
      R"("total_early_finish":0,"total_early_start":0,"total_late_finish":1,"total_late_start":0,)"
      R"("total_matched_activities":1,"total_on_time_finish":0,"total_on_time_start":1,)"
      R"("worst_finish_variance":)" +
      variance + R"(},"warnings":[]})";
  EXPECT_EQ(text, expected);
}

// Fragments are searched instead of the whole text, so the warning message can change without
// breaking this test. Missing values are written as null and their keys stay in place.
TEST(BaselineComparisonJson, WarningsAndMilestonesCarryNulls) {
  const auto result = run_baseline_comparison(comparison({}, {scheduled("M1", {}, {}, "TT_Mile")}));
  const std::string text = serialize_baseline_comparison_result(result);
  EXPECT_NE(text.find(R"("milestones":[{"baseline_date":null,"current_date":null,)"
                      R"("is_on_critical_path":null,"is_scope_addition":true,)"
                      R"("is_scope_deletion":false,"p6_task_id":"1M1","status":"TK_NotStart",)"
                      R"("task_code":"M1","task_name":"Task M1","variance_days":null}])"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("warnings":[{"affected_task_codes":[],"code":"BASELINE_EMPTY",)"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("worst_finish_variance":null})"), std::string::npos) << text;
}

}  // namespace
}  // namespace quorvelin::engines
