/*
 * Checks how the trend engine turns a series of schedule snapshots into trends, warnings,
 * comparisons and JSON. Small builders make activities, periods and actions with quiet defaults,
 * and a test then changes just the fields it is about. Some tests go through run_trending, which
 * sorts the periods, gathers the warnings and can fail with an error; others call one build step
 * directly with periods already in the order they want. The last group serializes results and
 * compares exact text, so key order and number format are part of what is checked. Tests share no
 * state and can run in any order.
 */
#include "engines/trending.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json_writer.hpp"
#include "engines/object_text.hpp"
#include "engines/trending_json.hpp"

namespace quorvelin::engines {
namespace {

using core::make_datetime;

// The code is "A" plus the id, so id "1" has code "A1" and id "B" has code "AB". Expected values
// further down use the id in some places and the code in others. No finish date is set here, so an
// activity cannot become a top mover until a test gives it one.
TrendActivity activity(std::string id, std::string status, std::optional<double> float_hours) {
  TrendActivity a;
  // The id is copied, not moved, because the next two lines still read it.
  a.p6_task_id = id;
  a.task_code = "A" + id;
  a.task_name = "Task " + id;
  a.status_code = std::move(status);
  a.total_float_hours = float_hours;
  return a;
}

// The label is built from the sequence number, not the id, so expected messages say 'Period 2'
// whatever the id is. Sequence numbers should differ within a test, or labels become ambiguous.
PeriodSnapshot period(std::string id, std::uint32_t sequence, core::DateTime data_date) {
  PeriodSnapshot p;
  p.period_id = std::move(id);
  p.period_sequence = sequence;
  p.period_label = "Period " + std::to_string(sequence);
  p.data_date = data_date;
  // The forecast starts out equal to the data date, so periods a week apart also show a forecast
  // slip of 7 days unless a test overrides it. It is a copy: changing data_date later leaves the
  // forecast where it was.
  p.forecast_completion_date = data_date;
  // Both flags are on so that the missing-CPM and missing-baseline warnings stay silent by
  // default. Tests that expect an empty warning list depend on this.
  p.has_cpm = true;
  p.has_baseline = true;
  return p;
}

// Periods p1, p2, ... one week apart, with the given near-critical counts.
std::vector<PeriodSnapshot> weekly_periods(const std::vector<std::uint32_t>& near_critical) {
  std::vector<PeriodSnapshot> periods;
  for (std::size_t i = 0; i < near_critical.size(); ++i) {
    // Ids and sequences count from 1 while the index counts from 0, so index 1 gives "p2" on 13
    // January. The day is 6 + 7 * i within January, which leaves room for four periods (6, 13, 20,
    // 27); a fifth would ask for day 34.
    auto p = period("p" + std::to_string(i + 1), static_cast<std::uint32_t>(i + 1),
                    make_datetime(2025, 1, 6 + 7 * static_cast<unsigned>(i), 8));
    p.near_critical_count = near_critical[i];
    periods.push_back(std::move(p));
  }
  return periods;
}

std::vector<std::string> codes_of(const std::vector<TrendingWarning>& warnings) {
  std::vector<std::string> codes;
  for (const auto& w : warnings) codes.push_back(w.code);
  return codes;
}

TrendingResult run(const TrendingInput& input) {
  auto result = run_trending(input);
  // A gtest ASSERT macro returns from the function without a value, so it cannot be used in a
  // helper that returns a result. The failure is recorded here instead, and value_or then hands
  // back an empty result rather than reading a missing one.
  EXPECT_TRUE(result.has_value());
  return result.value_or(TrendingResult{});
}

TEST(trending, empty_input_fails_with_no_periods) {
  const auto result = run_trending(TrendingInput{});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), TrendingError::no_periods());
}

TEST(trending, error_debug_texts) {
  EXPECT_EQ(trending_error_debug_text(TrendingError::no_periods()), "NoPeriods");
  EXPECT_EQ(trending_error_debug_text(TrendingError::period_not_found("ab-12")),
            "PeriodNotFound(\"ab-12\")");
  // The id is quoted and escaped in the debug text: a quote becomes \" and a backslash becomes \\,
  // so the seven-character C++ literal for a"b\c must come back with two added backslashes.
  EXPECT_EQ(trending_error_debug_text(TrendingError::period_not_found("a\"b\\c")),
            "PeriodNotFound(\"a\\\"b\\\\c\")");
}

// The difference is taken between calendar days, not elapsed hours. The first case is only 20
// minutes apart but crosses midnight and counts as 1; the third spans almost 24 hours within one
// day and counts as 0. Swapping the arguments flips the sign. The last case is 365 because 29
// February 2024 lies before its start.
TEST(trending, whole_days_between_ignores_time_of_day) {
  struct Case {
    core::DateTime later, earlier;
    std::int64_t days;
  };
  const Case cases[] = {
      {make_datetime(2024, 3, 2, 0, 10), make_datetime(2024, 3, 1, 23, 50), 1},
      {make_datetime(2024, 3, 1, 23, 50), make_datetime(2024, 3, 2, 0, 10), -1},
      {make_datetime(2024, 3, 1, 23, 59), make_datetime(2024, 3, 1, 0, 0), 0},
      {make_datetime(2025, 3, 1), make_datetime(2024, 3, 1), 365},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(core::format_iso_datetime(c.later));
    EXPECT_EQ(whole_days_between(c.later, c.earlier), c.days);
  }
}

TEST(trending, periods_sorted_by_data_date_then_sequence) {
  TrendingInput input;
  // The input is out of order on purpose, and the two periods that share a data date have the
  // higher sequence first, so keeping the input order for ties would fail.
  input.periods = {period("late", 3, make_datetime(2025, 3, 1)),
                   period("same-b", 2, make_datetime(2025, 2, 1, 8)),
                   period("same-a", 1, make_datetime(2025, 2, 1, 8)),
                   period("early", 4, make_datetime(2025, 1, 1))};
  const auto result = run(input);
  std::vector<std::string> order;
  for (const auto& point : result.completion_date_trend.points) order.push_back(point.period_id);
  EXPECT_EQ(order, (std::vector<std::string>{"early", "same-a", "same-b", "late"}));

  // The exact list also shows that the three-day-pair walk raises nothing else: only the adjacent
  // pair with equal date-times is reported, once.
  ASSERT_EQ(codes_of(result.warnings), std::vector<std::string>{"TRENDING_DUPLICATE_DATE"});
  EXPECT_EQ(result.warnings[0].message,
            "Two periods share data date 2025-02-01: 'Period 1' (sequence 1) and 'Period 2' "
            "(sequence 2). Both are included. The higher-sequence period is treated as later.");
  EXPECT_EQ(result.warnings[0].affected_period_ids, (std::vector<std::string>{"same-a", "same-b"}));
  EXPECT_EQ(result.date_range.earliest_data_date, make_datetime(2025, 1, 1));
  EXPECT_EQ(result.date_range.latest_data_date, make_datetime(2025, 3, 1));
  // From 1 January to 1 March 2025 is 31 + 28 = 59 days, measured between the first and last
  // period after sorting.
  EXPECT_EQ(result.date_range.span_days, 59u);
}

// Duplicates are judged on the full date and time, although the warning text prints only the date.
// Periods at 08:00 and 09:00 on one day are therefore distinct and already well ordered.
TEST(trending, same_day_at_different_times_is_no_duplicate) {
  const auto warnings = collect_input_warnings(
      {period("a", 1, make_datetime(2025, 2, 1, 8)), period("b", 2, make_datetime(2025, 2, 1, 9))});
  EXPECT_TRUE(warnings.empty());
}

TEST(trending, structure_change_above_twenty_percent) {
  struct Case {
    std::uint32_t before, after;
    std::optional<std::string> percent;
  };
  // The limit is strict in both directions: 100 to 120 and 100 to 80 are exactly 20% and stay
  // silent, while 121 and 79 are 21% and warn. The text gives the size of the change without a
  // sign. A start of 0 has no percentage to compute, so 0 to 10 gives no warning.
  const Case cases[] = {{100, 120, std::nullopt}, {100, 121, "21"},      {100, 79, "21"},
                        {100, 50, "50"},          {0, 10, std::nullopt}, {100, 80, std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.before) + " -> " + std::to_string(c.after));
    auto first = period("a", 1, make_datetime(2025, 1, 1));
    auto second = period("b", 2, make_datetime(2025, 2, 1));
    first.activity_count = c.before;
    second.activity_count = c.after;
    const auto warnings = collect_input_warnings({first, second});
    if (!c.percent) {
      EXPECT_TRUE(warnings.empty());
      continue;
    }
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].code, "TRENDING_STRUCTURE_CHANGE");
    EXPECT_EQ(warnings[0].message,
              "Activity count changed by " + *c.percent + "% between Period 1 (" +
                  std::to_string(c.before) + " activities) and Period 2 (" +
                  std::to_string(c.after) +
                  " activities). Large scope changes may affect trend reliability.");
    EXPECT_EQ(warnings[0].affected_period_ids, (std::vector<std::string>{"a", "b"}));
  }
}

TEST(trending, missing_cpm_and_baseline_warnings_count_periods_in_trend_order) {
  auto p1 = period("p1", 1, make_datetime(2025, 1, 1));
  auto p2 = period("p2", 2, make_datetime(2025, 2, 1));
  auto p3 = period("p3", 3, make_datetime(2025, 3, 1));
  p2.has_cpm = false;
  p3.has_baseline = false;
  p1.has_baseline = false;
  // collect_input_warnings is called directly here, without the sorting that run_trending does, so
  // it works on the list as given. That is why the baseline warning names p3 before p1. The CPM
  // warning comes before the baseline one, whatever the order of the periods.
  const auto warnings = collect_input_warnings({p3, p1, p2});
  ASSERT_EQ(codes_of(warnings),
            (std::vector<std::string>{"TRENDING_NO_CPM", "TRENDING_NO_BASELINE"}));
  EXPECT_EQ(warnings[0].message,
            "1 period(s) lack CPM engine data. Float-dependent metrics are null for those "
            "periods.");
  EXPECT_EQ(warnings[0].affected_period_ids, std::vector<std::string>{"p2"});
  EXPECT_EQ(warnings[1].message,
            "2 period(s) lack baseline comparison data. Baseline-dependent fields are null for "
            "those periods.");
  EXPECT_EQ(warnings[1].affected_period_ids, (std::vector<std::string>{"p3", "p1"}));
}

// Movement is the day difference from the point before, drift is last minus first, and direction
// follows the latest movement alone. A later forecast counts as worsening.
TEST(trending, completion_date_movements_drift_and_direction) {
  auto periods = weekly_periods({0, 0, 0});
  // From 30 June 17:00 to 14 July 08:00 is less than 14 full days, yet the expected movement is 14
  // because the time of day is ignored. The third forecast differs from the second only in its
  // hour, so its movement is 0.
  periods[0].forecast_completion_date = make_datetime(2025, 6, 30, 17);
  periods[1].forecast_completion_date = make_datetime(2025, 7, 14, 8);
  periods[2].forecast_completion_date = make_datetime(2025, 7, 14, 17);
  // The variance is supplied by the snapshot and copied into the point; it is not worked out from
  // the movement, which is why 12 and 14 can stand side by side.
  periods[1].completion_variance_days = 12;

  const auto two = build_completion_date_trend({periods[0], periods[1]});
  EXPECT_EQ(two.points[1].movement_from_previous_days, 14);
  EXPECT_EQ(two.overall_drift_days, 14);
  EXPECT_EQ(two.latest_movement_days, 14);
  EXPECT_EQ(two.direction, TrendDirection::Worsening);
  EXPECT_EQ(two.points[1].variance_from_baseline_days, 12);
  EXPECT_EQ(two.points[0].variance_from_baseline_days, std::nullopt);

  const auto three = build_completion_date_trend(periods);
  EXPECT_EQ(three.points[0].movement_from_previous_days, std::nullopt);
  EXPECT_EQ(three.points[2].movement_from_previous_days, 0);
  EXPECT_EQ(three.overall_drift_days, 14);
  // Overall drift is still 14 days, but the last step was 0, so the direction is Stable and not
  // Worsening.
  EXPECT_EQ(three.direction, TrendDirection::Stable);

  // Swapping the first two forecasts makes the movement -14, which must read as Improving.
  std::swap(periods[0].forecast_completion_date, periods[1].forecast_completion_date);
  EXPECT_EQ(build_completion_date_trend({periods[0], periods[1]}).direction,
            TrendDirection::Improving);
}

// With one period there is no earlier point to subtract, so movements and drift are absent rather
// than 0, and directions are Insufficient rather than Stable. The lists still hold their single
// point, and an input without actions still gets one action point with zero open.
TEST(trending, single_period_has_no_movements_and_insufficient_directions) {
  TrendingInput input;
  input.periods = weekly_periods({4});
  const auto result = run(input);
  EXPECT_EQ(result.period_count, 1u);
  EXPECT_EQ(result.date_range.span_days, 0u);
  EXPECT_EQ(result.completion_date_trend.overall_drift_days, std::nullopt);
  EXPECT_EQ(result.completion_date_trend.latest_movement_days, std::nullopt);
  EXPECT_EQ(result.completion_date_trend.direction, TrendDirection::Insufficient);
  EXPECT_EQ(result.float_trend.direction, TrendDirection::Insufficient);
  EXPECT_EQ(result.near_critical_trend.direction, TrendDirection::Insufficient);
  EXPECT_EQ(result.float_trend.points[0].movement_near_critical, std::nullopt);
  EXPECT_EQ(result.near_critical_trend.points[0].movement_from_previous, std::nullopt);
  for (const auto& trend : result.risk_trends) {
    SCOPED_TRACE(trend.metric_name);
    EXPECT_EQ(trend.direction, TrendDirection::Insufficient);
    EXPECT_EQ(trend.points.size(), 1u);
  }
  EXPECT_TRUE(result.status_movements.empty());
  EXPECT_EQ(result.action_carry_forward.total_open_actions, 0u);
  EXPECT_TRUE(result.action_carry_forward.carried_forward_actions.empty());
  ASSERT_EQ(result.action_trend.points.size(), 1u);
  EXPECT_EQ(result.action_trend.points[0].open_count, 0u);
  EXPECT_FALSE(result.comparison.has_value());
  EXPECT_TRUE(result.warnings.empty());
}

TEST(trending, near_critical_and_float_directions_follow_the_last_movement) {
  struct Case {
    const char* name;
    std::vector<std::uint32_t> counts;
    TrendDirection direction;
  };
  // Each row with several counts is judged on its last step only. In {5, 3, 3} the total fell by 2
  // but the last step is 0, so it is Stable; in {3, 1, 5} the last step is +4, so it is Worsening.
  const Case cases[] = {{"fewer", {5, 3}, TrendDirection::Improving},
                        {"then flat", {5, 3, 3}, TrendDirection::Stable},
                        {"more at the end", {3, 1, 5}, TrendDirection::Worsening},
                        {"one period", {5}, TrendDirection::Insufficient}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto periods = weekly_periods(c.counts);
    const auto near_critical = build_near_critical_trend(periods);
    const auto float_trend = build_float_trend(periods);
    EXPECT_EQ(near_critical.direction, c.direction);
    EXPECT_EQ(float_trend.direction, c.direction);
    if (c.counts.size() > 1) {
      // The counts are unsigned, so 3 - 5 would wrap to a huge number. Casting both sides first
      // gives the expected -2.
      const auto expected = static_cast<std::int32_t>(c.counts.back()) -
                            static_cast<std::int32_t>(c.counts[c.counts.size() - 2]);
      EXPECT_EQ(near_critical.points.back().movement_from_previous, expected);
      EXPECT_EQ(float_trend.points.back().movement_near_critical, expected);
    }
  }
}

TEST(trending, float_points_copy_the_distribution_and_move_negative_float) {
  auto periods = weekly_periods({0, 0});
  periods[0].float_distribution.negative_count = 4;
  // The values are assigned by position: the first is the negative count and the last the average
  // float. Reordering the fields of the distribution type would change what this line means. The
  // negative count falls from 4 to 1, hence the movement of -3 below.
  periods[1].float_distribution = {1, 2, 3, 4, 500.0, -8.0, 122.4};
  // This value belongs to the period itself and not to its distribution; the point must carry
  // both.
  periods[1].critical_path_float_hours = -16.0;
  const auto trend = build_float_trend(periods);
  EXPECT_EQ(trend.points[1].negative_float_count, 1u);
  EXPECT_EQ(trend.points[1].average_float_hours, 122.4);
  EXPECT_EQ(trend.points[1].float_distribution.max_positive_float_hours, 500.0);
  EXPECT_EQ(trend.points[1].critical_path_float_hours, -16.0);
  EXPECT_EQ(trend.points[1].movement_negative_float, -3);
}

TEST(trending, near_critical_percentage_of_incomplete_activities) {
  struct Case {
    std::uint32_t near, total, complete;
    double percentage;
  };
  // The base is total minus complete: 5 near-critical out of 20 - 10 gives 50%. With nothing
  // incomplete the result is 0 instead of a division by zero, and the value is not capped, so 12
  // out of 10 gives 120%.
  const Case cases[] = {{5, 20, 10, 50.0}, {3, 10, 10, 0.0}, {0, 0, 0, 0.0}, {12, 10, 0, 120.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.near) + "/" + std::to_string(c.total));
    auto p = weekly_periods({c.near});
    p[0].activity_count = c.total;
    p[0].complete_count = c.complete;
    EXPECT_DOUBLE_EQ(build_near_critical_trend(p).points[0].near_critical_percentage, c.percentage);
  }
}

TEST(trending, status_category_rules) {
  struct Case {
    const char* status;
    std::optional<double> float_hours;
    StatusCategory category;
  };
  // The order of the checks matters. Completion is looked at first, so a finished activity with
  // -10 hours is Complete and not Critical. Float of 0 or less is Critical, then float up to and
  // including the 80-hour limit is NearCritical, and only after that does a not-started status
  // count. Missing float skips both float checks. Status codes are case-sensitive, so
  // "tk_complete" is not treated as finished and ends up OnTrack.
  const Case cases[] = {
      {"TK_Complete", -10.0, StatusCategory::Complete},
      {"TK_NotStart", -5.0, StatusCategory::Critical},
      {"TK_Active", 0.0, StatusCategory::Critical},
      {"TK_Active", 80.0, StatusCategory::NearCritical},
      {"TK_NotStart", 120.0, StatusCategory::NotStarted},
      {"TK_NotStart", std::nullopt, StatusCategory::NotStarted},
      {"TK_Active", 120.0, StatusCategory::OnTrack},
      {"TK_Active", std::nullopt, StatusCategory::OnTrack},
      {"tk_complete", std::nullopt, StatusCategory::OnTrack},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.status) + " " +
                 (c.float_hours ? std::to_string(*c.float_hours) : "none"));
    EXPECT_EQ(classify_status_category(activity("1", c.status, c.float_hours), 80.0), c.category);
  }
}

// Activities are paired by id across the two periods. A1 and A2 are in both, GONE only in the
// first, and NEW1 and NEW2 only in the second, so the net change is 2 - 1 = 1.
TEST(trending, status_movement_counts_transitions_added_and_removed) {
  auto from = period("p1", 1, make_datetime(2025, 1, 1));
  auto to = period("p2", 2, make_datetime(2025, 2, 1));
  from.activities = {activity("A1", "TK_Active", 50.0), activity("A2", "TK_Active", 120.0),
                     activity("GONE", "TK_Active", 1.0)};
  to.activities = {activity("A1", "TK_Active", 10.0), activity("A2", "TK_Complete", 120.0),
                   activity("NEW1", "TK_NotStart", 200.0), activity("NEW2", "TK_NotStart", 200.0)};
  const auto movement = build_status_movements(from, to, 80.0);
  EXPECT_EQ(movement.from_period_id, "p1");
  EXPECT_EQ(movement.to_label, "Period 2");
  EXPECT_EQ(movement.added_count, 2u);
  EXPECT_EQ(movement.removed_count, 1u);
  EXPECT_EQ(movement.net_activity_change, 1);
  ASSERT_EQ(movement.transitions.size(), 2u);
  // The loop looks at the category instead of the position, so the test does not fix the order of
  // transitions. A1 goes from 50 to 10 hours and stays NearCritical: a pair that keeps its
  // category is still listed as a transition.
  for (const auto& t : movement.transitions) {
    if (t.from_category == StatusCategory::NearCritical) {
      EXPECT_EQ(t.to_category, StatusCategory::NearCritical);
      EXPECT_EQ(t.activity_ids, std::vector<std::string>{"A1"});
    } else {
      EXPECT_EQ(t.from_category, StatusCategory::OnTrack);
      EXPECT_EQ(t.to_category, StatusCategory::Complete);
      EXPECT_EQ(t.count, 1u);
    }
  }
}

TEST(trending, transition_ids_capped_at_one_hundred_in_stored_order) {
  auto from = period("p1", 1, make_datetime(2025, 1, 1));
  auto to = period("p2", 2, make_datetime(2025, 2, 1));
  for (int i = 0; i < 150; ++i) {
    from.activities.push_back(activity(std::to_string(i), "TK_Active", 200.0));
  }
  // The second period stores the ids in reverse so that the expected list shows whose order is
  // used. The ids follow the later period, from "149" down to "50", which is exactly 100 entries.
  // The cap shortens only the id list; the count stays at 150.
  for (int i = 149; i >= 0; --i) {
    to.activities.push_back(activity(std::to_string(i), "TK_Active", -1.0));
  }
  const auto movement = build_status_movements(from, to, 80.0);
  ASSERT_EQ(movement.transitions.size(), 1u);
  const auto& t = movement.transitions[0];
  EXPECT_EQ(t.from_category, StatusCategory::OnTrack);
  EXPECT_EQ(t.to_category, StatusCategory::Critical);
  EXPECT_EQ(t.count, 150u);
  ASSERT_EQ(t.activity_ids.size(), 100u);
  EXPECT_EQ(t.activity_ids.front(), "149");
  EXPECT_EQ(t.activity_ids.back(), "50");
}

TEST(trending, three_periods_give_two_status_movements) {
  TrendingInput input;
  input.periods = weekly_periods({0, 0, 0});
  const auto result = run(input);
  // One movement is built per consecutive pair, so three periods give p1 to p2 and p2 to p3.
  ASSERT_EQ(result.status_movements.size(), 2u);
  EXPECT_EQ(result.status_movements[0].from_period_id, "p1");
  EXPECT_EQ(result.status_movements[1].to_period_id, "p3");
}

TEST(trending, metric_trend_directions_and_thresholds_at_equality) {
  struct Case {
    const char* metric;
    double before, after;
    TrendDirection direction;
    bool breached;
  };
  // Direction depends on the metric: more high-float activities is worse, while more logic density
  // is better. A breach is judged on the latest value alone, so 7 to 3 is clear even though 7 was
  // over the limit. Sitting exactly on the limit is no breach, as with 5 high-float activities or
  // a density of 2.0. The open-ended predecessor metric has no limit, so even 90 is not a breach.
  const Case cases[] = {
      {"High float count", 3, 7, TrendDirection::Worsening, true},
      {"High float count", 7, 3, TrendDirection::Improving, false},
      {"High float count", 3, 5, TrendDirection::Worsening, false},
      {"Missed activities", 6, 5, TrendDirection::Improving, false},
      {"Logic density", 2.5, 1.8, TrendDirection::Worsening, true},
      {"Logic density", 1.5, 2.0, TrendDirection::Improving, false},
      {"Negative float count", 0, 0, TrendDirection::Stable, false},
      {"Negative float count", 0, 1, TrendDirection::Worsening, true},
      {"Open-ended successors", 9, 4, TrendDirection::Improving, false},
      {"Open-ended predecessors", 4, 90, TrendDirection::Worsening, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.metric) + " " + std::to_string(c.before) + " -> " +
                 std::to_string(c.after));
    auto periods = weekly_periods({0, 0});
    // Logic density takes the raw double, since the cast to a count would cut 2.5 down to 2. A new
    // metric in the table above needs a matching line here, or both periods keep their defaults
    // and the movement comes out as 0.
    const auto set = [&](PeriodSnapshot& p, double v) {
      const std::string name = c.metric;
      const auto count = static_cast<std::uint32_t>(v);
      if (name == "High float count") p.high_float_count = count;
      if (name == "Missed activities") p.missed_activities = count;
      if (name == "Logic density") p.logic_density = v;
      if (name == "Negative float count") p.negative_float_count = count;
      if (name == "Open-ended successors") p.open_ended_successors = count;
      if (name == "Open-ended predecessors") p.open_ended_predecessors = count;
    };
    set(periods[0], c.before);
    set(periods[1], c.after);
    const auto trends = build_risk_trends(periods);
    const auto found = std::find_if(trends.begin(), trends.end(),
                                    [&](const RiskTrend& t) { return t.metric_name == c.metric; });
    // Stops this test if the name is not found, because the lines after it dereference the
    // iterator.
    ASSERT_NE(found, trends.end());
    EXPECT_DOUBLE_EQ(*found->points[1].movement_from_previous, c.after - c.before);
    EXPECT_EQ(found->direction, c.direction);
    EXPECT_EQ(found->threshold_breached, c.breached);
  }
}

// The position of a metric in the table is also its position in the risk trends, and other tests
// rely on that by reading index 0 and index 4 directly.
TEST(trending, metric_table_and_lookup) {
  const auto& table = trend_metric_definitions();
  ASSERT_EQ(table.size(), 8u);
  EXPECT_EQ(table[0].metric_name, "Negative float count");
  EXPECT_EQ(table[7].metric_name, "Open-ended successors");
  EXPECT_FALSE(table[6].threshold.has_value());

  auto p = weekly_periods({0})[0];
  p.logic_density = 1.25;
  p.open_ended_successors = 3;
  EXPECT_EQ(trend_metric_value(p, "Logic density"), 1.25);
  EXPECT_EQ(trend_metric_value(p, "Open-ended successors"), 3.0);
  // BEI is a known metric that this period has no value for, whereas "logic density" fails only on
  // letter case. Both give nullopt, so a caller cannot tell an absent value from an unknown name.
  EXPECT_EQ(trend_metric_value(p, "BEI"), std::nullopt);
  EXPECT_EQ(trend_metric_value(p, "logic density"), std::nullopt);

  const auto trends = build_risk_trends(weekly_periods({0, 0}));
  ASSERT_EQ(trends.size(), 8u);
  EXPECT_EQ(trends[4].metric_name, "BEI");
  // A metric without values still gets its trend and its points, but no movement, no direction and
  // no breach, so the list keeps all eight entries.
  EXPECT_EQ(trends[4].direction, TrendDirection::Insufficient);
  EXPECT_FALSE(trends[4].threshold_breached);
  EXPECT_EQ(trends[4].points[1].movement_from_previous, std::nullopt);
}

OpenAction action(std::string id, std::optional<std::string> created,
                  std::optional<core::DateTime> target = std::nullopt,
                  std::string status = "Open") {
  OpenAction a;
  a.action_id = std::move(id);
  a.action_text = "Do " + a.action_id;
  a.current_status = std::move(status);
  a.created_period_id = std::move(created);
  a.target_date = target;
  a.priority = 2;
  return a;
}

// Age is the difference in sequence numbers, not in list positions: the latest period is 5 and the
// action was created in 2, so its age is 3 although only two periods are given.
TEST(trending, action_ages_by_sequence_difference) {
  auto p2 = period("seq2", 2, make_datetime(2025, 1, 1));
  auto p5 = period("seq5", 5, make_datetime(2025, 4, 1, 8));
  const std::vector<OpenAction> actions{action("old", "seq2"), action("new", "seq5"),
                                        action("lost", "no-such-period"),
                                        action("none", std::nullopt)};
  const auto carry = build_action_carry_forward({p2, p5}, actions);
  EXPECT_EQ(carry.total_open_actions, 4u);
  EXPECT_EQ(carry.carried_forward_count, 1u);
  // The three are "new" plus the two whose creating period is unknown or not given. Those have no
  // age to compute, so they count as new and are not listed as carried forward.
  EXPECT_EQ(carry.new_this_period_count, 3u);
  ASSERT_EQ(carry.carried_forward_actions.size(), 1u);
  const auto& listed = carry.carried_forward_actions[0];
  EXPECT_EQ(listed.action_id, "old");
  EXPECT_EQ(listed.age_in_periods, 3u);
  EXPECT_EQ(listed.created_period_label, "Period 2");
  EXPECT_EQ(listed.priority, 2);
  EXPECT_FALSE(listed.is_overdue);
}

TEST(trending, overdue_strictly_before_latest_data_date_and_closed_skipped) {
  const auto latest_date = make_datetime(2025, 4, 1, 8);
  auto p1 = period("p1", 1, make_datetime(2025, 1, 1));
  auto p2 = period("p2", 2, latest_date);
  // The latest data date is 08:00 on 1 April. One second earlier is overdue, the exact moment is
  // not. Only the exact status "Closed" drops an action, so the lower-case one still counts as
  // open, giving 4 open actions out of 5.
  const std::vector<OpenAction> actions{
      action("second-early", "p1", make_datetime(2025, 4, 1, 7, 59, 59)),
      action("exact", "p1", latest_date),
      action("new-overdue", "p2", make_datetime(2024, 1, 1)),
      action("closed", "p1", make_datetime(2024, 1, 1), "Closed"),
      action("lower-case", "p1", std::nullopt, "closed"),
  };
  const auto carry = build_action_carry_forward({p1, p2}, actions);
  EXPECT_EQ(carry.total_open_actions, 4u);
  // Overdue counts open actions of any age: "second-early" is carried forward and "new-overdue"
  // belongs to the latest period. The second one is in this count but not in the carried-forward
  // list.
  EXPECT_EQ(carry.overdue_count, 2u);
  EXPECT_EQ(carry.new_this_period_count, 1u);
  ASSERT_EQ(carry.carried_forward_actions.size(), 3u);
  EXPECT_TRUE(carry.carried_forward_actions[0].is_overdue);
  EXPECT_FALSE(carry.carried_forward_actions[1].is_overdue);
  EXPECT_EQ(carry.carried_forward_actions[2].action_id, "lower-case");

  const auto trend = build_action_trend({p1, p2}, actions);
  // The action trend holds a single point, for the latest period, even when several periods are
  // given. With one point there is nothing to compare, so the direction is Insufficient.
  ASSERT_EQ(trend.points.size(), 1u);
  EXPECT_EQ(trend.points[0].period_id, "p2");
  EXPECT_EQ(trend.points[0].open_count, 4u);
  EXPECT_EQ(trend.points[0].opened_this_period, 4u);
  EXPECT_EQ(trend.points[0].closed_this_period, 0u);
  EXPECT_EQ(trend.direction, TrendDirection::Insufficient);
}

// An unknown comparison id makes the whole run fail with an error instead of returning a result
// without a comparison. The first id is looked up before the second, so with both missing the
// error names "missing-a".
TEST(trending, comparison_with_unknown_period_names_the_first_missing_id) {
  TrendingInput input;
  input.periods = weekly_periods({0, 0});
  input.comparison_period_ids = std::pair<std::string, std::string>{"missing-a", "missing-b"};
  auto result = run_trending(input);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), TrendingError::period_not_found("missing-a"));

  input.comparison_period_ids = std::pair<std::string, std::string>{"p1", "missing-b"};
  result = run_trending(input);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), TrendingError::period_not_found("missing-b"));
}

TEST(trending, comparison_of_a_period_with_itself_changes_nothing) {
  auto p = weekly_periods({3})[0];
  p.activities = {activity("1", "TK_Active", 10.0), activity("2", "TK_NotStart", 200.0)};
  p.activity_count = 2;
  p.activities[0].early_end_date = make_datetime(2025, 5, 1);
  const auto comparison = build_period_comparison({p}, {"p1", "p1"}, 80.0);
  ASSERT_TRUE(comparison.has_value());
  EXPECT_EQ(comparison->completion_date_movement_days, 0);
  EXPECT_EQ(comparison->activity_count_change, 0);
  EXPECT_EQ(comparison->scope_changes.added_count, 0u);
  EXPECT_TRUE(comparison->scope_changes.removed_task_codes.empty());
  // The first activity has a finish date in both sides, so it can be compared, but a movement of 0
  // days keeps it out of the top movers.
  EXPECT_TRUE(comparison->top_movers.empty());
  // Activities are still paired with themselves, so transitions are present, each one staying
  // within its category.
  for (const auto& t : comparison->status_movement.transitions) {
    EXPECT_EQ(t.from_category, t.to_category);
  }
  ASSERT_EQ(comparison->risk_metric_changes.size(), 8u);
  EXPECT_EQ(comparison->risk_metric_changes[0].direction, TrendDirection::Stable);
  // Index 4 is BEI, which has no value here. Its change is absent, while the negative float count
  // at index 0 goes from 0 to 0 and is Stable.
  EXPECT_EQ(comparison->risk_metric_changes[4].direction, TrendDirection::Insufficient);
  EXPECT_EQ(comparison->risk_metric_changes[4].change, std::nullopt);
}

TEST(trending, comparison_figures_scope_and_sides) {
  auto periods = weekly_periods({2, 5});
  auto& a = periods[0];
  auto& b = periods[1];
  a.forecast_completion_date = make_datetime(2025, 6, 30);
  b.forecast_completion_date = make_datetime(2025, 7, 10);
  a.critical_path_duration_hours = 100.0;
  b.critical_path_duration_hours = 140.5;
  a.float_distribution.negative_count = 3;
  // The two sides share no ids, so 5 activities count as removed and 60 as added. The
  // activity_count fields set below are separate from these lists and must be kept equal to their
  // sizes by hand.
  for (int i = 0; i < 5; ++i) a.activities.push_back(activity("old" + std::to_string(i), "", 1.0));
  for (int i = 0; i < 60; ++i) b.activities.push_back(activity("n" + std::to_string(i), "", 1.0));
  a.activity_count = 5;
  b.activity_count = 60;
  const auto comparison = build_period_comparison(periods, {"p1", "p2"}, 80.0);
  ASSERT_TRUE(comparison.has_value());
  EXPECT_EQ(comparison->period_a.total_activities, 5u);
  EXPECT_EQ(comparison->period_b.near_critical_count, 5u);
  EXPECT_EQ(comparison->completion_date_movement_days, 10);
  EXPECT_DOUBLE_EQ(comparison->critical_path_duration_change_hours, 40.5);
  EXPECT_EQ(comparison->near_critical_count_change, 3);
  // Changes are the second period minus the first and keep their sign: negative float goes from 3
  // to 0, giving -3.
  EXPECT_EQ(comparison->negative_float_count_change, -3);
  EXPECT_EQ(comparison->activity_count_change, 55);
  EXPECT_EQ(comparison->scope_changes.added_count, 60u);
  // The code list stops at 50 entries, taken in stored order from "An0" to "An49", while
  // added_count still reports all 60.
  ASSERT_EQ(comparison->scope_changes.added_task_codes.size(), 50u);
  EXPECT_EQ(comparison->scope_changes.added_task_codes.front(), "An0");
  EXPECT_EQ(comparison->scope_changes.added_task_codes.back(), "An49");
  EXPECT_EQ(comparison->scope_changes.removed_count, 5u);
}

TEST(trending, top_movers_order_by_magnitude_then_task_code) {
  auto a = period("a", 1, make_datetime(2025, 1, 1));
  auto b = period("b", 2, make_datetime(2025, 2, 1));
  const auto base = make_datetime(2025, 6, 1);
  // Moves only the calendar day and keeps the time of day, so the expected movement equals the
  // number passed in.
  const auto shifted = [&](int days) {
    return core::DateTime{base.day + std::chrono::days{days}, base.time_of_day};
  };
  struct Mover {
    const char* id;
    int days;
  };
  // Z and B tie at 30 days in size and Z is stored first, so B can only lead through the task code
  // tie-break. Q does not move and must be left out.
  const Mover movers[] = {{"Z", -30}, {"M", 12}, {"B", 30}, {"Q", 0}};
  for (const auto& m : movers) {
    auto in_a = activity(m.id, "TK_Active", 10.0);
    in_a.early_end_date = base;
    auto in_b = activity(m.id, "TK_Active", -5.0);
    in_b.early_end_date = shifted(m.days);
    a.activities.push_back(in_a);
    b.activities.push_back(in_b);
  }
  // Actual finish in A wins over its early finish; only an early finish in B.
  auto actual_a = activity("ACT", "TK_Complete", std::nullopt);
  // If the early finish were used for the first side, this activity would move by 100 days and
  // lead the list. With the actual finish it moves from day -5 to day 0, which is 5 days and last
  // place.
  actual_a.early_end_date = shifted(-100);
  actual_a.actual_end_date = shifted(-5);
  auto actual_b = activity("ACT", "TK_Active", 100.0);
  actual_b.early_end_date = base;
  a.activities.push_back(actual_a);
  b.activities.push_back(actual_b);
  // It exists only in the second period and has no finish date, so there is no movement to work
  // out for it.
  b.activities.push_back(activity("NOFINISH", "TK_Active", 1.0));

  const auto top = build_top_movers(a, b, 80.0);
  ASSERT_EQ(top.size(), 4u);
  EXPECT_EQ(top[0].task_code, "AB");
  EXPECT_EQ(top[0].movement_days, 30);
  EXPECT_EQ(top[1].task_code, "AZ");
  EXPECT_EQ(top[1].movement_days, -30);
  EXPECT_EQ(top[2].movement_days, 12);
  EXPECT_EQ(top[3].task_code, "AACT");
  EXPECT_EQ(top[3].movement_days, 5);
  EXPECT_EQ(top[3].category_a, StatusCategory::Complete);
  EXPECT_EQ(top[3].category_b, StatusCategory::OnTrack);
  EXPECT_EQ(top[0].category_a, StatusCategory::NearCritical);
  EXPECT_EQ(top[0].category_b, StatusCategory::Critical);
}

TEST(trending, top_movers_cut_after_twenty) {
  auto a = period("a", 1, make_datetime(2025, 1, 1));
  auto b = period("b", 2, make_datetime(2025, 2, 1));
  for (int i = 1; i <= 25; ++i) {
    auto in_a = activity(std::to_string(i), "TK_Active", 10.0);
    in_a.early_end_date = make_datetime(2025, 1, 1);
    auto in_b = in_a;
    // From 1 January to day i of February is 30 + i days, so movements run from 31 to 55. They are
    // stored smallest first, so cutting before sorting would lose the largest. After sorting, the
    // twentieth entry is i = 6, or 36 days.
    in_b.early_end_date = make_datetime(2025, 2, static_cast<unsigned>(i));
    a.activities.push_back(in_a);
    b.activities.push_back(in_b);
  }
  const auto top = build_top_movers(a, b, 80.0);
  ASSERT_EQ(top.size(), 20u);
  EXPECT_EQ(top.front().movement_days, 55);
  EXPECT_EQ(top.back().movement_days, 36);
}

TEST(trending, duplicate_task_ids_fail_the_status_matrix_self_check) {
  TrendingInput input;
  input.periods = weekly_periods({0, 0});
  // Matching by id folds the two X entries into one, so the first period has 2 activities but only
  // 1 is accounted for as transitioned or removed. The second period balances, so one message is
  // expected, for the from side.
  input.periods[0].activities = {activity("X", "TK_Active", 1.0), activity("X", "TK_Active", 1.0)};
  input.periods[1].activities = {activity("X", "TK_Active", 1.0)};
  input.periods[0].activity_count = 2;
  input.periods[1].activity_count = 1;
  const auto result = run(input);
  std::vector<std::string> self_checks;
  for (const auto& w : result.warnings) {
    // The list is filtered by code because going from 2 activities to 1 is a 50% change, which
    // raises a structure warning as well.
    if (w.code == "TRENDING_SELF_CHECK_FAIL") {
      self_checks.push_back(w.message);
      EXPECT_EQ(w.affected_period_ids, (std::vector<std::string>{"p1", "p2"}));
    }
  }
  EXPECT_EQ(self_checks,
            std::vector<std::string>{"Status movement matrix imbalance (from side): period "
                                     "'Period 1' has 2 activities but transitioned (1) + "
                                     "removed (0) = 1."});
  // Self-check warnings are appended after the input warnings, and a failed check does not make
  // the run fail.
  EXPECT_EQ(result.warnings.back().code, "TRENDING_SELF_CHECK_FAIL");
}

TEST(trending, self_checks_report_broken_point_lists) {
  auto periods = weekly_periods({0, 0, 0});
  auto points = build_completion_date_trend(periods).points;
  // The data dates now run 6, 20, 13 January, so the order breaks at index 2, counted from 0. The
  // swap also makes p2 the last point.
  std::swap(points[1], points[2]);
  // Breaks the sum as well: drift from the first to the last point is 7 days (6 to 13 January),
  // but the movements now add up to 7 + 3 = 10.
  points[2].movement_from_previous_days = 3;
  // The expected count of 4 disagrees with the 3 points, and the empty movement list disagrees
  // with 4 - 1 = 3 pairs. The four checks report independently, so one failure does not hide the
  // next.
  const auto warnings = run_trending_self_checks(4, periods, points, {});
  std::vector<std::string> messages;
  for (const auto& w : warnings) messages.push_back(w.message);
  EXPECT_EQ(messages,
            (std::vector<std::string>{
                "Completion date trend has 3 points but expected 4 (one per period).",
                "Status movements has 0 entries but expected 3 (one per consecutive period "
                "pair).",
                "Completion date trend points are not in ascending date order at index 2.",
                "Drift-sum identity violated: overall drift is 7 days but sum of "
                "movement_from_previous_days is 10 days."}));
  EXPECT_EQ(warnings[2].affected_period_ids, (std::vector<std::string>{"p3", "p2"}));
  EXPECT_EQ(warnings[3].affected_period_ids, (std::vector<std::string>{"p1", "p2"}));
}

TEST(trending_json, key_order_and_value_forms) {
  TrendingInput input;
  input.periods = weekly_periods({2});
  // Only the data date gets a fraction, printed as ".250". The forecast was copied when the period
  // was built, so it still prints without one.
  input.periods[0].data_date = make_datetime(2025, 1, 6, 8, 0, 0, 250'000'000);
  input.periods[0].float_distribution.average_float_hours = 100.0;
  // JSON has no NaN, so it must be written as null.
  input.periods[0].critical_path_float_hours = std::numeric_limits<double>::quiet_NaN();
  input.periods[0].has_baseline = false;
  const auto text = run(input).serialize();

  // Keys come out in alphabetical order, so action_carry_forward opens the text and the warnings
  // list closes it.
  EXPECT_EQ(text.rfind("{\"action_carry_forward\":", 0), 0u) << text;
  EXPECT_NE(text.find("]},\"period_count\":1,\"risk_trends\":["), std::string::npos) << text;
  EXPECT_NE(text.find("\"comparison\":null,\"completion_date_trend\":"), std::string::npos);
  EXPECT_NE(text.find("\"points\":[{\"baseline_completion_date\":null,\"data_date\":"
                      "\"2025-01-06T08:00:00.250\",\"forecast_completion_date\":"
                      "\"2025-01-06T08:00:00\",\"movement_from_previous_days\":null,"
                      "\"period_id\":\"p1\",\"period_label\":\"Period 1\","
                      "\"variance_from_baseline_days\":null}]"),
            std::string::npos)
      << text;
  // Whole-number doubles keep their ".0", while counts such as span_days are written as plain
  // integers.
  EXPECT_NE(text.find("\"average_float_hours\":100.0,\"critical_path_float_hours\":null"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\"direction\":\"Insufficient\",\"metric_name\":\"CPLI\","
                      "\"metric_unit\":\"index\""),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\"threshold\":1.0,\"threshold_breached\":false"), std::string::npos);
  EXPECT_NE(text.find("\"threshold\":null"), std::string::npos);
  EXPECT_NE(text.find("\"span_days\":0"), std::string::npos);
  EXPECT_NE(text.find("\"affected_period_ids\":[\"p1\"],\"code\":\"TRENDING_NO_BASELINE\""),
            std::string::npos)
      << text;
  EXPECT_EQ(text.substr(text.size() - 2), "]}");
}

TEST(trending_json, comparison_and_movements_are_written_in_full) {
  auto periods = weekly_periods({0, 1});
  periods[0].activities = {activity("1", "TK_Active", 10.0)};
  periods[1].activities = {activity("1", "TK_Complete", 10.0)};
  periods[0].activities[0].early_end_date = make_datetime(2025, 5, 1);
  periods[1].activities[0].actual_end_date = make_datetime(2025, 5, 3, 12);
  TrendingInput input;
  input.periods = periods;
  input.comparison_period_ids = std::pair<std::string, std::string>{"p1", "p2"};
  // Parsing the text first proves that it is valid JSON; writing a part of it again gives a
  // compact string to compare without the rest of the document.
  const auto json = nlohmann::json::parse(run(input).serialize());

  const auto& comparison = json.at("comparison");
  EXPECT_EQ(comparison.size(), 11u);
  EXPECT_EQ(comparison.at("risk_metric_changes").size(), 8u);
  // The finish comes from the early date on one side and the actual date on the other. From 1 May
  // 00:00 to 3 May 12:00 is 2 calendar days.
  EXPECT_EQ(core::write_json(comparison.at("top_movers")),
            "[{\"category_a\":\"NearCritical\",\"category_b\":\"Complete\","
            "\"finish_date_a\":\"2025-05-01T00:00:00\",\"finish_date_b\":\"2025-05-03T12:00:00\","
            "\"movement_days\":2,\"p6_task_id\":\"1\",\"task_code\":\"A1\",\"task_name\":"
            "\"Task 1\"}]");
  EXPECT_EQ(core::write_json(json.at("status_movements")),
            "[{\"added_count\":0,\"from_label\":\"Period 1\",\"from_period_id\":\"p1\","
            "\"net_activity_change\":0,\"removed_count\":0,\"to_label\":\"Period 2\","
            "\"to_period_id\":\"p2\",\"transitions\":[{\"activity_ids\":[\"1\"],\"count\":1,"
            "\"from_category\":\"NearCritical\",\"to_category\":\"Complete\"}]}]");
  EXPECT_EQ(json.at("near_critical_trend").at("points").at(1).at("movement_from_previous"), 1);
}

TEST(trending_json, carried_forward_action_nulls) {
  ActionCarryForward carry;
  carry.carried_forward_actions.push_back(
      {"act-1", "Fix logic", std::nullopt, -3, "Period 1", 2, std::nullopt, false});
  EXPECT_EQ(result_text(carry),
            "{\"carried_forward_actions\":[{\"action_id\":\"act-1\",\"action_text\":\"Fix logic\","
            "\"age_in_periods\":2,\"created_period_label\":\"Period 1\",\"is_overdue\":false,"
            "\"owner\":null,\"priority\":-3,\"target_date\":null}],\"carried_forward_count\":0,"
            "\"new_this_period_count\":0,\"overdue_count\":0,\"total_open_actions\":0}");
}

TEST(trending_json, warnings_without_periods_keep_an_empty_id_list) {
  // A warning tied to no period still writes its id key with an empty list, not null, so readers
  // can loop over it without a special case.
  EXPECT_EQ(result_text(std::vector<TrendingWarning>{{"TRENDING_SELF_CHECK_FAIL", "m", {}}}),
            "[{\"affected_period_ids\":[],\"code\":\"TRENDING_SELF_CHECK_FAIL\","
            "\"message\":\"m\"}]");
}

}  // namespace
}  // namespace quorvelin::engines
