/*
 * Checks how evaluate_schedule_quality scores a schedule against its pass limits and how
 * summarize_schedule_quality condenses the result. Tests start from a synthetic schedule of
 * healthy tasks, disturb one or a few fields, evaluate it, and compare the computed figure and its
 * pass flag with hand-worked numbers. Rows sit close to the limits, so a changed comparison or
 * denominator shows up as a failure. Two indicators can have no value at all, and those cases
 * expect an empty optional rather than a failed check. The last test covers the JSON text of both
 * result types.
 */
#include "engines/schedule_quality.hpp"

#include <functional>
#include <limits>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engines/object_text.hpp"
#include "engines/risk_inference.hpp"

namespace quorvelin::engines {
namespace {

// Rows about missed starts and baseline finishes depend on the 08:00 hour: they place dates
// exactly on this moment, a minute after it or an hour after it.
const core::DateTime fixture_data_date = core::make_datetime(2024, 5, 1, 8);

// `count` not-started tasks, each tied into the logic on both sides.
RiskInferenceInput schedule(std::size_t count) {
  // Relationships stay empty here. The predecessor and successor counts are plain fields set by
  // hand, so a test can change the relationship list without creating open starts or finishes, and
  // the reverse.
  RiskInferenceInput input;
  input.data_date = fixture_data_date;
  for (std::size_t i = 0; i < count; ++i) {
    RiskActivityInput a;
    a.activity_id = fmt::format("A{}", i);
    a.task_code = a.activity_id;
    a.task_type = "TT_Task";
    a.status_code = "TK_NotStart";
    a.predecessor_count = 1;
    a.successor_count = 1;
    input.activities.push_back(a);
  }
  return input;
}

// The ids "P" and "S" match no activity made by schedule(), which is enough where only the number
// of relationships matters. Tests that attribute leads or lags to activities supply their own
// list.
void link(RiskInferenceInput& input, std::size_t count, double lag_hours = 0.0) {
  for (std::size_t i = 0; i < count; ++i) input.relationships.push_back({"P", "S", lag_hours});
}

using Edit = std::function<void(RiskInferenceInput&)>;

TEST(schedule_quality, logic_density_is_relationships_per_activity) {
  struct Case {
    std::size_t activities, relationships;
    double density;
    bool pass;
  };
  // A density of 2.0 passes, so the limit is inclusive. With zero activities the expected density
  // is 3.0, the bare relationship count, which rules out a division by zero.
  const Case cases[] = {
      {10, 15, 1.5, false}, {10, 20, 2.0, true}, {0, 3, 3.0, true}, {4, 0, 0.0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} activities, {} relationships", c.activities, c.relationships));
    auto input = schedule(c.activities);
    link(input, c.relationships);
    const auto d = evaluate_schedule_quality(input);
    EXPECT_DOUBLE_EQ(d.logic_density, c.density);
    EXPECT_EQ(d.logic_density_pass, c.pass);
  }
}

// The second id of a relationship carries the lead and the first id carries the lag, and each
// activity counts once however many relationships it has. Two leads into A1 among 40 activities
// give 1 / 40 = 2.5 percent; counting relationships would give 5.0 and fail.
TEST(schedule_quality, leads_count_successors_and_lags_count_predecessors_once) {
  struct Case {
    const char* name;
    std::size_t activities;
    std::vector<RiskRelationshipInput> relationships;
    double leads;
    bool lead_pass;
    double lags;
    bool lag_pass;
  };
  // The 20 and 21 activity rows pin the limit as exclusive: 1 / 20 is exactly 5.0 percent and
  // fails, while 1 / 21 is about 4.76 and passes.
  const Case cases[] = {
      {"two leads into one activity",
       40,
       {{"A2", "A1", -8.0}, {"A3", "A1", -16.0}},
       2.5,
       true,
       0.0,
       true},
      {"one led activity of 20", 20, {{"A2", "A1", -8.0}}, 5.0, false, 0.0, true},
      {"one led activity of 21", 21, {{"A2", "A1", -8.0}}, 100.0 / 21.0, true, 0.0, true},
      {"a zero lag is neither", 20, {{"A2", "A1", 0.0}}, 0.0, true, 0.0, true},
      {"two lags out of one activity",
       20,
       {{"A1", "A2", 4.0}, {"A1", "A3", 8.0}},
       0.0,
       true,
       5.0,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto input = schedule(c.activities);
    input.relationships = c.relationships;
    const auto d = evaluate_schedule_quality(input);
    EXPECT_DOUBLE_EQ(d.lead_percentage, c.leads);
    EXPECT_EQ(d.lead_pass, c.lead_pass);
    EXPECT_DOUBLE_EQ(d.lag_percentage, c.lags);
    EXPECT_EQ(d.lag_pass, c.lag_pass);
  }
}

TEST(schedule_quality, activity_shares_and_their_denominators) {
  // Completes activities from the front, so rows that need an incomplete activity edit the last
  // index. Indexes in an edit must stay below the row's activity count.
  const auto complete_first = [](RiskInferenceInput& in, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) in.activities[i].status_code = "TK_Complete";
  };
  // Each row names the figure and flag it reads through two accessors, which lets one loop check
  // indicators with different denominators.
  struct Case {
    const char* name;
    std::size_t activities;
    Edit edit;
    std::function<double(const DcmaIndicators&)> value;
    std::function<bool(const DcmaIndicators&)> pass;
    double expected;
    bool expected_pass;
  };
  const auto negative_float = [](const DcmaIndicators& d) { return d.negative_float_percentage; };
  const auto negative_float_pass = [](const DcmaIndicators& d) { return d.negative_float_pass; };
  const auto high_float = [](const DcmaIndicators& d) { return d.high_float_percentage; };
  const auto high_float_pass = [](const DcmaIndicators& d) { return d.high_float_pass; };
  const auto hard = [](const DcmaIndicators& d) { return d.hard_constraint_percentage; };
  const auto hard_pass = [](const DcmaIndicators& d) { return d.hard_constraint_pass; };
  const auto missed = [](const DcmaIndicators& d) { return d.missed_activity_percentage; };
  const auto missed_pass = [](const DcmaIndicators& d) { return d.missed_activity_pass; };
  const auto open_start = [](const DcmaIndicators& d) { return d.open_start_percentage; };
  const auto open_start_pass = [](const DcmaIndicators& d) { return d.open_start_pass; };
  const auto open_finish = [](const DcmaIndicators& d) { return d.open_finish_percentage; };
  const auto open_finish_pass = [](const DcmaIndicators& d) { return d.open_finish_pass; };
  const auto long_duration = [](const DcmaIndicators& d) { return d.long_duration_percentage; };
  const auto long_duration_pass = [](const DcmaIndicators& d) { return d.long_duration_pass; };
  // Negative float has no tolerance: half an hour on one activity of 40 is 2.5 percent and already
  // fails, though the same share passes for open finishes and hard constraints.
  const Case cases[] = {
      {"one negative float of 40 fails", 40,
       [](auto& in) { in.activities[0].total_float_hours = -0.5; }, negative_float,
       negative_float_pass, 2.5, false},
      {"negative float on a complete activity", 40,
       [&](auto& in) {
         complete_first(in, 1);
         in.activities[0].total_float_hours = -8.0;
       },
       negative_float, negative_float_pass, 0.0, true},
      {"high float at 352 h", 20, [](auto& in) { in.activities[0].total_float_hours = 352.0; },
       high_float, high_float_pass, 0.0, true},
      {"high float over the incomplete activities", 40,
       [&](auto& in) {
         // Half of the 40 activities are complete, so one high float is 1 / 20 = 5.0 percent.
         // Dividing by all 40 would give 2.5. The 353 hours also sit just above the 352 that the
         // previous row expects not to count.
         complete_first(in, 20);
         in.activities[39].total_float_hours = 353.0;
       },
       high_float, high_float_pass, 5.0, false},
      {"hard constraints over all activities", 40,
       [&](auto& in) {
         // Same split as the high float row but the opposite denominator: the constrained activity
         // is measured against all 40, giving 2.5 percent and a pass. Complete activities stay in
         // the denominator, yet the next row shows that their own constraints are not counted.
         complete_first(in, 20);
         in.activities[39].constraint_type = "CS_MANDFIN";
       },
       hard, hard_pass, 2.5, true},
      {"hard constraint on a complete activity", 20,
       [&](auto& in) {
         complete_first(in, 1);
         in.activities[0].constraint_type = "CS_MSO";
       },
       hard, hard_pass, 0.0, true},
      {"not started on the data date is missed", 20,
       [](auto& in) { in.activities[0].early_start = fixture_data_date; }, missed, missed_pass, 5.0,
       false},
      {"not started a minute later is not", 20,
       [](auto& in) { in.activities[0].early_start = core::make_datetime(2024, 5, 1, 8, 1); },
       missed, missed_pass, 0.0, true},
      {"an active activity is not missed", 20,
       [](auto& in) {
         // The start is a month before the data date, so only the active status keeps this
         // activity from being counted as missed.
         in.activities[0].early_start = core::make_datetime(2024, 4, 1);
         in.activities[0].status_code = "TK_Active";
       },
       missed, missed_pass, 0.0, true},
      {"a start milestone without predecessors is an open start", 20,
       [](auto& in) {
         in.activities[0].predecessor_count = 0;
         in.activities[0].task_type = "TT_Mile";
       },
       open_start, open_start_pass, 5.0, false},
      {"one open finish of 40", 40, [](auto& in) { in.activities[0].successor_count = 0; },
       open_finish, open_finish_pass, 2.5, true},
      {"long original duration with little remaining", 20,
       [](auto& in) {
         // The original duration decides, not the remaining one: 400 hours counts even with only
         // 100 left.
         in.activities[0].original_duration_hours = 400.0;
         in.activities[0].remaining_duration_hours = 100.0;
       },
       long_duration, long_duration_pass, 5.0, false},
      {"long durations over the tasks only", 20,
       [](auto& in) {
         // Turning ten activities into milestones leaves ten tasks. The milestone at index 15 is
         // ignored despite its 400 hours, so the result is 1 / 10 = 10 percent; counting it over
         // all 20 would also give 10, but the milestone-only row below separates the two.
         for (std::size_t i = 10; i < 20; ++i) in.activities[i].task_type = "TT_Mile";
         in.activities[0].original_duration_hours = 400.0;
         in.activities[15].original_duration_hours = 400.0;
       },
       long_duration, long_duration_pass, 10.0, false},
      {"no tasks at all", 5,
       [](auto& in) {
         // With no tasks the denominator is empty, and the expected outcome is 0 percent and a
         // pass rather than a missing value.
         for (auto& a : in.activities) {
           a.task_type = "TT_FinMile";
           a.original_duration_hours = 999.0;
         }
       },
       long_duration, long_duration_pass, 0.0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto input = schedule(c.activities);
    c.edit(input);
    const auto d = evaluate_schedule_quality(input);
    EXPECT_DOUBLE_EQ(c.value(d), c.expected);
    EXPECT_EQ(c.pass(d), c.expected_pass);
  }
}

TEST(schedule_quality, baseline_execution_index) {
  // The finished activities are the first ones of the planned set, so done must not exceed planned
  // for the ratio to read as done / planned. Setting the baseline context matters too: the first
  // row fills in a baseline finish without it and expects no index.
  const auto planned_before = [](RiskInferenceInput& in, std::size_t planned, std::size_t done) {
    in.baseline = BaselineRiskContext{};
    for (std::size_t i = 0; i < planned; ++i) in.activities[i].baseline_finish = fixture_data_date;
    for (std::size_t i = 0; i < done; ++i) in.activities[i].status_code = "TK_Complete";
  };
  struct Case {
    const char* name;
    Edit edit;
    std::optional<double> bei;
    std::optional<bool> pass;
  };
  const Case cases[] = {
      {"no baseline",
       [](auto& in) { in.activities[0].baseline_finish = fixture_data_date; },
       {},
       {}},
      {"19 of 20 finished", [&](auto& in) { planned_before(in, 20, 19); }, 0.95, true},
      {"18 of 20 finished", [&](auto& in) { planned_before(in, 20, 18); }, 0.9, false},
      {"nothing planned yet",
       [](auto& in) {
         in.baseline = BaselineRiskContext{};
         // One hour after the data date, so nothing was due yet. The index is then absent instead
         // of 0 / 0.
         in.activities[0].baseline_finish = core::make_datetime(2024, 5, 1, 9);
       },
       {},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto input = schedule(20);
    c.edit(input);
    const auto d = evaluate_schedule_quality(input);
    // Exact comparison of the optionals works because 19.0 / 20.0 rounds to the same double as the
    // literal 0.95, and an empty optional equals only another empty one.
    EXPECT_EQ(d.bei, c.bei);
    EXPECT_EQ(d.bei_pass, c.pass);
  }
}

TEST(schedule_quality, critical_path_length_index) {
  // Float and remaining duration are optional so that a row can leave one unset on a critical
  // activity.
  const auto critical = [](RiskInferenceInput& in, std::size_t i, std::optional<double> float_hours,
                           std::optional<double> remaining) {
    in.activities[i].is_critical = true;
    in.activities[i].total_float_hours = float_hours;
    in.activities[i].remaining_duration_hours = remaining;
  };
  struct Case {
    const char* name;
    Edit edit;
    std::optional<double> cpli;
    std::optional<bool> pass;
  };
  // The index is remaining duration plus float, over remaining duration. The first row gives (80 +
  // 8) / 80 = 1.1; the second gives (80 - 8) / 80 = 0.9, its unset float adding nothing.
  const Case cases[] = {
      {"floats 0 and 8, remaining 40 and 40",
       [&](auto& in) {
         critical(in, 0, 0.0, 40.0);
         critical(in, 1, 8.0, 40.0);
       },
       1.1, true},
      {"negative float shortens it",
       [&](auto& in) {
         critical(in, 0, -8.0, 40.0);
         critical(in, 1, {}, 40.0);
       },
       0.9, false},
      {"a complete member adds float only",
       [&](auto& in) {
         // The 80 remaining hours belong to the activity that is then completed, so they drop out
         // while its float stays: (40 + 40) / 40 = 2.0.
         critical(in, 0, 40.0, 80.0);
         critical(in, 1, 0.0, 40.0);
         in.activities[0].status_code = "TK_Complete";
       },
       2.0, true},
      {"no critical activity", [](auto&) {}, {}, {}},
      {"only complete critical activities",
       [&](auto& in) {
         // Completing the sole critical activity leaves no remaining duration to divide by, so no
         // index is expected.
         critical(in, 0, 0.0, 40.0);
         in.activities[0].status_code = "TK_Complete";
       },
       {},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto input = schedule(4);
    c.edit(input);
    const auto d = evaluate_schedule_quality(input);
    // Must be an ASSERT, since the dereference below needs both optionals to hold a value or
    // neither. A mismatch ends the test and skips the later rows.
    ASSERT_EQ(d.cpli.has_value(), c.cpli.has_value());
    if (c.cpli) {
      EXPECT_DOUBLE_EQ(*d.cpli, *c.cpli);
    }
    EXPECT_EQ(d.cpli_pass, c.pass);
  }
}

TEST(schedule_quality, counts_and_failing_names) {
  // Gives every check something to judge: 20 / 10 meets the density limit, the one planned
  // activity is complete for an execution index of 1.0, and the critical activity yields (40 + 0)
  // / 40 = 1.0.
  auto sound = schedule(10);
  link(sound, 20);
  sound.baseline = BaselineRiskContext{};
  sound.activities[0].baseline_finish = fixture_data_date;
  sound.activities[0].status_code = "TK_Complete";
  sound.activities[1].is_critical = true;
  sound.activities[1].total_float_hours = 0.0;
  sound.activities[1].remaining_duration_hours = 40.0;
  const auto all_pass = evaluate_schedule_quality(sound);
  EXPECT_EQ(all_pass.total_checks, 12u);
  EXPECT_EQ(all_pass.passing_checks, 12u);
  EXPECT_EQ(all_pass.failing_checks, 0u);
  EXPECT_EQ(all_pass.indeterminate_checks, 0u);
  EXPECT_TRUE(summarize_schedule_quality(all_pass).failing_checks.empty());

  // One relationship over ten activities is a density of 0.1, and its lag, the negative float and
  // the open finish each affect 1 / 10 = 10 percent. That makes four failures; without a baseline
  // or critical activity two checks are indeterminate, leaving six passes.
  auto poor = schedule(10);
  poor.activities[2].successor_count = 0;
  poor.activities[3].total_float_hours = -1.0;
  poor.relationships = {{"A1", "A2", 8.0}};
  const auto mixed = evaluate_schedule_quality(poor);
  EXPECT_EQ(mixed.passing_checks, 6u);
  EXPECT_EQ(mixed.failing_checks, 4u);
  EXPECT_EQ(mixed.indeterminate_checks, 2u);
  const auto panel = summarize_schedule_quality(mixed);
  EXPECT_EQ(panel.passing, 6u);
  EXPECT_EQ(panel.failing, 4u);
  EXPECT_EQ(panel.indeterminate, 2u);
  // The vector comparison fixes the order of the names as well as their content.
  EXPECT_EQ(panel.failing_checks,
            (std::vector<std::string>{"logic_density", "lags", "negative_float", "open_finishes"}));
}

TEST(schedule_quality, a_value_that_is_not_a_number_fails) {
  auto input = schedule(10);
  link(input, 20);
  // Every ordered comparison with NaN is false, so a check written as "value meets limit" fails,
  // while one written as "not below limit" would let it through. The density of 2.0 passes in the
  // earlier density test.
  input.thresholds.min_logic_density = std::numeric_limits<double>::quiet_NaN();
  input.activities[0].is_critical = true;
  input.activities[0].total_float_hours = std::numeric_limits<double>::quiet_NaN();
  input.activities[0].remaining_duration_hours = 40.0;
  const auto d = evaluate_schedule_quality(input);
  EXPECT_FALSE(d.logic_density_pass);
  ASSERT_TRUE(d.cpli.has_value());
  // Comparing the optional with false also rejects an empty optional, so this demands a definite
  // failure and not an indeterminate check.
  EXPECT_EQ(d.cpli_pass, false);
}

TEST(schedule_quality_json, indicators_and_panel_summary) {
  auto input = schedule(4);
  link(input, 10);
  // One open finish among four activities is 25 percent, the only failure, since the density is 10
  // / 4 = 2.5.
  input.activities[0].successor_count = 0;
  const auto indicators = evaluate_schedule_quality(input);
  const auto json = nlohmann::json::parse(result_text(indicators));
  // Twelve value and flag pairs plus four counters make 28 keys, so indicators without a value are
  // still written, as null.
  EXPECT_EQ(json.size(), 28u);
  EXPECT_TRUE(json["bei"].is_null());
  EXPECT_TRUE(json["cpli_pass"].is_null());
  EXPECT_TRUE(json["failing_checks"].is_number_unsigned());
  // The parser yields a float only if the text has a decimal point or exponent, so this checks
  // that 25 is not written as a bare integer.
  EXPECT_TRUE(json["open_finish_percentage"].is_number_float());
  // The same key is a number in the indicators but a list of names here. The literal match also
  // pins alphabetical keys and no whitespace.
  EXPECT_EQ(result_text(summarize_schedule_quality(indicators)),
            R"({"failing":1,"failing_checks":["open_finishes"],"indeterminate":2,"passing":9})");
}

}  // namespace
}  // namespace quorvelin::engines
