/*
 * Checks the rules that turn schedule activities into scored risks, and the summaries built on
 * those risks. Each test starts from activities on which no rule fires, changes a few fields and
 * runs the whole inference, or builds a single risk directly to check its texts. Which rules can
 * fire also depends on the contexts given for CPM, baseline and trend, so the same activity may
 * raise a risk in one setup and none in another. The resulting scores feed the activity totals,
 * the top list, the driving risk, the WBS roll-up and the project figures. The final test fixes
 * the JSON layout of the complete result.
 */
#include "engines/risk_inference.hpp"

#include <functional>
#include <limits>
#include <stdexcept>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engines/risk_inference_json.hpp"
#include "engines/risk_rules.hpp"

namespace quorvelin::engines {
namespace {

// A not-started task tied into the logic on both sides, so that no rule fires on it.
RiskActivityInput task(const std::string& code) {
  // Floats, durations, movements and the constraint are left unset, and the rules that read them
  // stay silent on unset values. Ids, P6 ids and codes differ by prefix, so a mix-up between them
  // shows up in a comparison.
  RiskActivityInput a;
  a.activity_id = "id-" + code;
  a.p6_task_id = "p" + code;
  a.task_code = code;
  a.task_name = "Task " + code;
  a.task_type = "TT_Task";
  a.status_code = "TK_NotStart";
  a.wbs_node_id = "w1";
  a.predecessor_count = 1;
  a.successor_count = 1;
  return a;
}

// Says which contexts an input gets. It is filled by position in many tests, so the order of the
// members matters: a new one belongs at the end.
struct Sources {
  bool cpm = false;
  bool baseline = false;
  // Zero leaves the trend context out altogether. One creates it, but the trend rules need at
  // least two periods, which the tests use to tell the two cases apart.
  std::uint32_t trend_periods = 0;
  std::int64_t completion_variance_days = 0;
  std::string completion_direction = "Stable";
  std::string near_critical_direction = "Stable";
};

const Sources all_sources{true, true, 2};
const Sources no_sources{};

// Both lateness and direction live in the contexts and not in the activities, so a variance set in
// Sources has no effect unless its baseline flag is also set. The WBS list, relationships and
// thresholds keep their defaults.
RiskInferenceInput period_of(std::vector<RiskActivityInput> activities,
                             const Sources& sources = no_sources) {
  RiskInferenceInput input;
  input.activities = std::move(activities);
  // An empty context is enough: its presence is what turns on the CPM-dependent rules.
  if (sources.cpm) input.cpm = CpmRiskContext{};
  if (sources.baseline) input.baseline = BaselineRiskContext{sources.completion_variance_days};
  if (sources.trend_periods > 0) {
    input.trend = TrendRiskContext{sources.trend_periods, sources.completion_direction,
                                   sources.near_critical_direction};
  }
  // A fixed data date keeps the clock out of the input.
  input.data_date = core::make_datetime(2024, 5, 1, 8);
  return input;
}

using Tweak = std::function<void(RiskActivityInput&)>;

struct Raised {
  std::string risk_id;
  double score;
};

// Flattens the risks in activity order and, within an activity, in the order the rules produced
// them. With one activity in the input this shows the rule order directly.
std::vector<Raised> risks_raised(const RiskInferenceResult& result) {
  std::vector<Raised> raised;
  for (const auto& assessment : result.activity_assessments) {
    for (const auto& risk : assessment.risks) raised.push_back({risk.risk_id, risk.risk_score});
  }
  return raised;
}

std::vector<std::string> warning_codes(const RiskInferenceResult& result) {
  std::vector<std::string> codes;
  for (const auto& w : result.warnings) codes.push_back(w.code);
  return codes;
}

// Each row sets up one activity and lists the complete set of risks expected, so an extra risk
// fails the row as surely as a missing one. Limits are mostly probed in pairs, on the limit and
// just past it. A score is a base amount, in places scaled by size, times a weight of 3 for
// critical or 1.5 for near-critical activities, and times 1.5 when the trend is getting worse.
TEST(risk_inference, each_rule_fires_above_its_threshold_only) {
  Sources one_period = all_sources;
  one_period.trend_periods = 1;
  struct Case {
    const char* name;
    Sources sources;
    Tweak setup;
    std::vector<Raised> expected;
  };
  const Case cases[] = {
      {"negative float",
       all_sources,
       [](auto& a) { a.total_float_hours = -40.0; },
       {{"NEGATIVE_FLOAT", 150.0}}},
      {"negative float, critical, -240 h",
       all_sources,
       [](auto& a) {
         // Thirty days of negative float reaches the same cap as the -1000 hour row, 300, and the
         // critical weight makes it 900. No CRITICAL_PATH risk is added, because that rule is for
         // zero float.
         a.total_float_hours = -240.0;
         a.is_critical = true;
       },
       {{"NEGATIVE_FLOAT", 900.0}}},
      {"negative float, critical, -40 h",
       all_sources,
       [](auto& a) {
         // Three times the 150 of the non-critical row with the same float, which shows the weight
         // on its own.
         a.total_float_hours = -40.0;
         a.is_critical = true;
       },
       {{"NEGATIVE_FLOAT", 450.0}}},
      {"negative float factor capped",
       all_sources,
       [](auto& a) { a.total_float_hours = -1000.0; },
       {{"NEGATIVE_FLOAT", 300.0}}},
      {"negative float needs CPM", no_sources, [](auto& a) { a.total_float_hours = -40.0; }, {}},
      {"zero float, critical",
       all_sources,
       [](auto& a) {
         // The zero float and the critical flag are both required; the next row has the float
         // without the flag and raises nothing.
         a.total_float_hours = 0.0;
         a.is_critical = true;
       },
       {{"CRITICAL_PATH", 240.0}}},
      {"zero float, not critical", all_sources, [](auto& a) { a.total_float_hours = 0.0; }, {}},
      {"near-critical at 80 h",
       all_sources,
       [](auto& a) {
         // The top of the band is included. The scores in these rows fit (80 - hours / 2) times
         // the weight: here (80 - 40) x 1.5 = 60.
         a.total_float_hours = 80.0;
         a.is_near_critical = true;
       },
       {{"NEAR_CRITICAL", 60.0}}},
      {"near-critical at 8 h",
       all_sources,
       [](auto& a) {
         // Less float scores higher: (80 - 4) x 1.5 = 114.
         a.total_float_hours = 8.0;
         a.is_near_critical = true;
       },
       {{"NEAR_CRITICAL", 114.0}}},
      {"near-critical flag above the band",
       all_sources,
       [](auto& a) {
         // The flag alone isn't enough, since the float is tested again against the band.
         a.total_float_hours = 81.0;
         a.is_near_critical = true;
       },
       {}},
      {"near-critical on a critical activity weighs 3",
       all_sources,
       [](auto& a) {
         // When both flags are set the critical weight replaces the near-critical one instead of
         // multiplying with it: (80 - 20) x 3 = 180.
         a.total_float_hours = 40.0;
         a.is_near_critical = true;
         a.is_critical = true;
       },
       {{"NEAR_CRITICAL", 180.0}}},
      {"high float at 352 h", all_sources, [](auto& a) { a.total_float_hours = 352.0; }, {}},
      {"high float above 352 h",
       all_sources,
       [](auto& a) { a.total_float_hours = 352.5; },
       {{"HIGH_FLOAT", 15.0}}},
      {"finish variance 20 days", all_sources, [](auto& a) { a.finish_variance_days = 20; }, {}},
      {"finish variance 21 days",
       all_sources,
       [](auto& a) { a.finish_variance_days = 21; },
       {{"FINISH_VARIANCE", 123.0}}},
      {"finish variance needs a baseline",
       no_sources,
       [](auto& a) { a.finish_variance_days = 21; },
       {}},
      {"start variance 20 days", all_sources, [](auto& a) { a.start_variance_days = 20; }, {}},
      {"start variance 21 days",
       all_sources,
       [](auto& a) { a.start_variance_days = 21; },
       {{"START_VARIANCE", 82.0}}},
      {"duration growth of 20 %",
       all_sources,
       [](auto& a) {
         // Growth is compared as a share of original_duration_hours, and exactly 20 percent does
         // not yet count.
         a.duration_growth_hours = 20.0;
         a.original_duration_hours = 100.0;
       },
       {}},
      {"duration growth of 21 %",
       all_sources,
       [](auto& a) {
         // The score stays at the base of 35, as this rule has no size factor at this point. The
         // row after it leaves the divisor out, and the rule then stays silent.
         a.duration_growth_hours = 21.0;
         a.original_duration_hours = 100.0;
       },
       {{"DURATION_GROWTH", 35.0}}},
      {"duration growth without an original duration",
       all_sources,
       [](auto& a) { a.duration_growth_hours = 21.0; },
       {}},
      {"float movement at -16 h", all_sources, [](auto& a) { a.float_movement_hours = -16.0; }, {}},
      {"float movement of -24 h, multiplied by the trend",
       all_sources,
       [](auto& a) { a.float_movement_hours = -24.0; },
       {{"FLOAT_DETERIORATION", 225.0}}},
      {"float movement with a single period",
       one_period,
       [](auto& a) { a.float_movement_hours = -24.0; },
       {}},
      {"finish moved 5 days", all_sources, [](auto& a) { a.finish_movement_days = 5; }, {}},
      {"finish moved 6 days",
       all_sources,
       [](auto& a) { a.finish_movement_days = 6; },
       {{"FINISH_SLIPPAGE", 231.0}}},
      {"became critical",
       all_sources,
       [](auto& a) {
         // The rule compares this period's flag with last period's float. Eight hours then and
         // critical now is a change, scored 75 x 3.
         a.is_critical = true;
         a.previous_total_float_hours = 8.0;
       },
       {{"BECAME_CRITICAL", 225.0}}},
      {"critical last period too",
       all_sources,
       [](auto& a) {
         // Zero float last period already counts as critical, so there is no change to report.
         a.is_critical = true;
         a.previous_total_float_hours = 0.0;
       },
       {}},
      {"became near-critical",
       all_sources,
       [](auto& a) {
         // 81 hours lay just outside the band of 80, so the activity has moved into it: 45 x 1.5 =
         // 67.5.
         a.is_near_critical = true;
         a.previous_total_float_hours = 81.0;
       },
       {{"BECAME_NEAR_CRITICAL", 67.5}}},
      {"near-critical last period too",
       all_sources,
       [](auto& a) {
         // The band includes 80 hours, so this activity was already near-critical.
         a.is_near_critical = true;
         a.previous_total_float_hours = 80.0;
       },
       {}},
      {"no predecessors",
       all_sources,
       [](auto& a) { a.predecessor_count = 0; },
       {{"OPEN_START", 20.0}}},
      {"start milestone without predecessors",
       all_sources,
       [](auto& a) {
         // Nothing has to come before this type of milestone, so the open start is accepted.
         a.predecessor_count = 0;
         a.task_type = "TT_Mile";
       },
       {}},
      {"no successors",
       all_sources,
       [](auto& a) { a.successor_count = 0; },
       {{"OPEN_FINISH", 15.0}}},
      {"finish milestone without successors",
       all_sources,
       [](auto& a) {
         // The counterpart for the other milestone type: nothing has to follow it.
         a.successor_count = 0;
         a.task_type = "TT_FinMile";
       },
       {}},
      {"open ends need CPM",
       no_sources,
       [](auto& a) {
         // Both counts are zero, yet without the CPM context neither open-end rule may fire.
         a.successor_count = 0;
         a.predecessor_count = 0;
       },
       {}},
      {"out of sequence",
       all_sources,
       [](auto& a) { a.is_out_of_sequence = true; },
       {{"OUT_OF_SEQUENCE", 50.0}}},
      {"critical with 10 successors",
       all_sources,
       [](auto& a) {
         a.is_critical = true;
         a.successor_count = 10;
       },
       {}},
      {"critical with 11 successors",
       all_sources,
       [](auto& a) {
         // The limit of 10 successors must be exceeded. The score is 55 x 3, and it doesn't grow
         // with the count at this point.
         a.is_critical = true;
         a.successor_count = 11;
       },
       {{"CRITICAL_FAN_OUT", 165.0}}},
      {"remaining 352 h", no_sources, [](auto& a) { a.remaining_duration_hours = 352.0; }, {}},
      {"remaining 360 h",
       no_sources,
       [](auto& a) { a.remaining_duration_hours = 360.0; },
       {{"LONG_DURATION", 20.0}}},
      {"mandatory start",
       no_sources,
       [](auto& a) { a.constraint_type = "CS_MSO"; },
       {{"HARD_CONSTRAINT", 30.0}}},
      {"soft constraint", no_sources, [](auto& a) { a.constraint_type = "CS_MSOA"; }, {}},
      {"trend multiplier reaches every rule",
       all_sources,
       [](auto& a) {
         // One hour of lost float is far below what FLOAT_DETERIORATION needs, but it does mark
         // the trend as worsening. That raises a rule which has nothing to do with trends from 20
         // to 30.
         a.float_movement_hours = -1.0;
         a.remaining_duration_hours = 360.0;
       },
       {{"LONG_DURATION", 30.0}}},
      {"no trend, no multiplier",
       one_period,
       [](auto& a) {
         // Nine days of slippage would both raise a risk and set the multiplier if there were two
         // periods. With one period it does neither, and the score remains 20.
         a.finish_movement_days = 9;
         a.remaining_duration_hours = 360.0;
       },
       {{"LONG_DURATION", 20.0}}},
      {"several rules in rule order",
       all_sources,
       [](auto& a) {
         // The order is that of the rules and not of the scores: HARD_CONSTRAINT scores highest
         // here but comes last.
         a.predecessor_count = 0;
         a.successor_count = 0;
         a.constraint_type = "CS_MEO";
         a.remaining_duration_hours = 400.0;
       },
       {{"OPEN_START", 20.0},
        {"OPEN_FINISH", 15.0},
        {"LONG_DURATION", 20.0},
        {"HARD_CONSTRAINT", 30.0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh activity per row, so settings can't leak from one case to the next.
    RiskActivityInput activity = task("A1");
    c.setup(activity);
    const auto raised = risks_raised(run_risk_inference(period_of({activity}, c.sources)));
    ASSERT_EQ(raised.size(), c.expected.size());
    for (std::size_t i = 0; i < raised.size(); ++i) {
      EXPECT_EQ(raised[i].risk_id, c.expected[i].risk_id);
      // A tolerance is needed because products such as 60 x 2.05 = 123 are not exact in floating
      // point.
      EXPECT_NEAR(raised[i].score, c.expected[i].score, 1e-9);
    }
  }
}

// Two leads point at A1, and they must give one risk carrying the lower lag, -16, not two risks.
// The second id of a relationship is the activity that gets the risk. A lag of zero or more is no
// lead, so A2 and A3 stay clear. No CPM context is given, and the rule works without it.
TEST(risk_inference, leads_raise_one_risk_with_the_lowest_lag) {
  auto input = period_of({task("A1"), task("A2"), task("A3")});
  input.relationships = {{"id-A2", "id-A1", -8.0},
                         {"id-A3", "id-A1", -16.0},
                         {"id-A1", "id-A2", 0.0},
                         {"id-A1", "id-A3", 4.0}};
  const auto result = run_risk_inference(input);
  ASSERT_EQ(result.activity_assessments.size(), 3u);
  const auto& risks = result.activity_assessments[0].risks;
  ASSERT_EQ(risks.size(), 1u);
  EXPECT_EQ(risks[0].risk_id, "NEGATIVE_LAG");
  EXPECT_DOUBLE_EQ(risks[0].risk_score, 25.0);
  EXPECT_EQ(risks[0].trigger_value, -16.0);
  EXPECT_EQ(risks[0].threshold_value, 0.0);
  EXPECT_EQ(risks[0].description, "A relationship to activity A1 contains a lead of 16 hours.");
  EXPECT_TRUE(result.activity_assessments[1].risks.empty());
  EXPECT_TRUE(result.activity_assessments[2].risks.empty());
}

// Builds risks directly, without running the rules, so a text can be checked on an activity that
// would never raise it. Some texts read the activity, others the trigger value, and the table sets
// whichever the text uses.
TEST(risk_inference, risk_texts) {
  struct Case {
    const char* code;
    Tweak setup;
    std::optional<double> trigger;
    // Divisor for turning hours into working days. Zero must not divide: the row that sets it
    // expects 0 days.
    double hours_per_day;
    const char* description;
    const char* action;
  };
  const Case cases[] = {
      {"NEGATIVE_FLOAT",
       [](auto& a) {
         // -240 / 8 gives -30 days. The critical flag adds the closing part of the sentence, which
         // the following rows lack.
         a.total_float_hours = -240.0;
         a.is_critical = true;
       },
       {},
       8.0,
       "Activity A1 has negative float of -30 working days and is on the critical path.",
       "Investigate critical path delay on A1. Review predecessor logic and resource "
       "availability."},
      {"NEGATIVE_FLOAT",
       [](auto& a) { a.total_float_hours = -20.0; },
       {},
       8.0,
       "Activity A1 has negative float of -3 working days.",
       "Investigate critical path delay on A1. Review predecessor logic and resource "
       "availability."},
      {"NEGATIVE_FLOAT",
       [](auto& a) { a.total_float_hours = -20.0; },
       {},
       0.0,
       "Activity A1 has negative float of 0 working days.",
       "Investigate critical path delay on A1. Review predecessor logic and resource "
       "availability."},
      {"NEGATIVE_FLOAT",
       [](auto& a) { a.total_float_hours = -std::numeric_limits<double>::infinity(); },
       {},
       8.0,
       "Activity A1 has negative float of 0 working days.",
       "Investigate critical path delay on A1. Review predecessor logic and resource "
       "availability."},
      {"CRITICAL_PATH",
       [](auto&) {},
       {},
       8.0,
       "Activity A1 is on the critical path with zero float.",
       "Monitor A1 closely. Any slippage on this activity will delay project completion."},
      {"NEAR_CRITICAL",
       [](auto& a) { a.total_float_hours = 20.0; },
       {},
       8.0,
       "Activity A1 has 3 working days of float and is near-critical.",
       "A1 is close to becoming critical. Review float consumption and consider mitigation."},
      {"HIGH_FLOAT",
       [](auto& a) { a.total_float_hours = 400.0; },
       {},
       8.0,
       "Activity A1 has 50 working days of float.",
       "A1 has 50 working days of float. Verify that the activity is correctly linked in the "
       "schedule logic."},
      {"FINISH_VARIANCE", [](auto&) {}, 21.0, 8.0,
       "Activity A1 finish has slipped 21 days from baseline.",
       "A1 has slipped 21 days from baseline. Investigate cause and assess recovery options."},
      {"START_VARIANCE", [](auto&) {}, 25.0, 8.0,
       "Activity A1 start has slipped 25 days from baseline.",
       "A1 start slipped 25 days from baseline. Investigate cause and assess recovery options."},
      {"DURATION_GROWTH", [](auto& a) { a.original_duration_hours = 10.0; }, 4.5, 8.0,
       "Activity A1 duration increased by 4.5 hours (45%) from baseline.",
       "A1 duration increased by 4.5 hours (45%) from baseline. Investigate whether scope or "
       "productivity has changed."},
      {"DURATION_GROWTH", [](auto&) {}, 30.0, 8.0,
       "Activity A1 duration increased by 30 hours (3000%) from baseline.",
       "A1 duration increased by 30 hours (3000%) from baseline. Investigate whether scope or "
       "productivity has changed."},
      {"FLOAT_DETERIORATION", [](auto&) {}, -24.0, 8.0,
       "Activity A1 lost 3 working days of float since last period.",
       "A1 lost 3 working days of float since last period. Assess whether this trend will bring "
       "the "
       "activity onto the critical path."},
      {"FINISH_SLIPPAGE", [](auto&) {}, 6.9, 8.0,
       "Activity A1 finish date moved 6 days later since last period.",
       "A1 finish date moved 6 days later since last period. Determine whether slippage will "
       "continue."},
      {"BECAME_CRITICAL",
       [](auto&) {},
       {},
       8.0,
       "Activity A1 was not critical last period but is now on the critical path.",
       "A1 was not critical last period but is now. Understand what changed and whether the "
       "critical path has shifted."},
      {"BECAME_NEAR_CRITICAL",
       [](auto&) {},
       {},
       8.0,
       "Activity A1 was not near-critical last period but is now near-critical.",
       "A1 was not near-critical last period but is now. Float is reducing. Monitor closely."},
      {"OPEN_START",
       [](auto&) {},
       {},
       8.0,
       "Activity A1 has no predecessors.",
       "A1 has no predecessors. It may be starting at the wrong time. Add logic ties or confirm "
       "the "
       "start date."},
      {"OPEN_FINISH",
       [](auto&) {},
       {},
       8.0,
       "Activity A1 has no successors.",
       "A1 has no successors. It does not drive the schedule completion. Add logic ties or confirm "
       "this is intentional."},
      {"OUT_OF_SEQUENCE",
       [](auto&) {},
       {},
       8.0,
       "Activity A1 has started out of sequence.",
       "A1 has started out of sequence. Verify that predecessor constraints are still valid or "
       "update the logic."},
      {"CRITICAL_FAN_OUT", [](auto& a) { a.successor_count = 12; }, 12.0, 8.0,
       "Activity A1 is on the critical path with 12 successors.",
       "A1 has 12 successors on the critical path. A delay here affects 12 downstream activities."},
      {"NEGATIVE_LAG", [](auto&) {}, -0.5, 8.0,
       "A relationship to activity A1 contains a lead of 0.5 hours.",
       "Relationship to A1 contains a lead of 0.5 hours. Leads mask dependency risk. Consider "
       "replacing with an FS link to a new activity."},
      {"LONG_DURATION", [](auto& a) { a.remaining_duration_hours = 360.0; }, 360.0, 8.0,
       "Activity A1 has remaining duration of 45 working days.",
       "A1 has remaining duration of 45 working days. Consider breaking into smaller activities "
       "for "
       "better progress visibility."},
      {"HARD_CONSTRAINT",
       [](auto& a) { a.constraint_type = "CS_MANDFIN"; },
       {},
       8.0,
       "Activity A1 has a hard constraint (CS_MANDFIN).",
       "A1 has a hard constraint (CS_MANDFIN). Hard constraints override schedule logic and may "
       "hide "
       "real delays."},
      {"HARD_CONSTRAINT",
       [](auto&) {},
       {},
       8.0,
       "Activity A1 has a hard constraint (unknown).",
       "A1 has a hard constraint (unknown). Hard constraints override schedule logic and may hide "
       "real delays."},
      {"SOMETHING_ELSE",
       [](auto&) {},
       {},
       8.0,
       "Risk identified on activity A1.",
       "Review activity A1."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    // The texts name the task code, A1, and not the activity id or the task name. Days of float
    // are rounded with halves away from zero, so 20 hours of 8 become 3 days and -20 become -3,
    // while the slippage trigger of 6.9 is cut to 6. Without original_duration_hours, 30 hours of
    // growth are divided by 1 and shown as 3000 percent.
    RiskActivityInput activity = task("A1");
    c.setup(activity);
    const auto risk = build_activity_risk(c.code, 10.0, activity, c.trigger, 1.0, c.hours_per_day);
    EXPECT_EQ(risk.description, c.description);
    EXPECT_EQ(risk.recommended_action, c.action);
    EXPECT_EQ(risk.risk_id, c.code);
    // The trigger is stored as it was given, unrounded, even where the text shows a rounded or
    // positive number. An absent trigger stays absent.
    EXPECT_EQ(risk.trigger_value, c.trigger);
    EXPECT_EQ(risk.threshold_value, 1.0);
  }
}

// The source names the kind of analysis a risk is filed under, not the context its rule requires:
// LONG_DURATION is filed under cpm although it also fires without that context. A code the table
// doesn't know falls back to schedule and cpm.
TEST(risk_inference, categories_and_data_sources) {
  struct Case {
    const char* code;
    const char* category;
    const char* source;
  };
  const Case cases[] = {
      {"NEGATIVE_FLOAT", "schedule", "cpm"},
      {"CRITICAL_PATH", "schedule", "cpm"},
      {"NEAR_CRITICAL", "schedule", "cpm"},
      {"HIGH_FLOAT", "scope", "cpm"},
      {"FINISH_VARIANCE", "schedule", "baseline"},
      {"START_VARIANCE", "schedule", "baseline"},
      {"DURATION_GROWTH", "resource", "baseline"},
      {"FLOAT_DETERIORATION", "schedule", "trending"},
      {"FINISH_SLIPPAGE", "schedule", "trending"},
      {"BECAME_CRITICAL", "schedule", "trending"},
      {"BECAME_NEAR_CRITICAL", "schedule", "trending"},
      {"OPEN_START", "logic", "logic"},
      {"OPEN_FINISH", "logic", "logic"},
      {"OUT_OF_SEQUENCE", "logic", "logic"},
      {"CRITICAL_FAN_OUT", "logic", "logic"},
      {"NEGATIVE_LAG", "logic", "logic"},
      {"LONG_DURATION", "scope", "cpm"},
      {"HARD_CONSTRAINT", "logic", "logic"},
      {"UNKNOWN", "schedule", "cpm"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    const auto risk = build_activity_risk(c.code, 1.0, task("A1"), {}, {}, 8.0);
    EXPECT_EQ(risk.risk_category, c.category);
    EXPECT_EQ(risk.data_source, c.source);
  }
}

// The lookup doesn't cover all rules. For NEGATIVE_FLOAT it returns 0, although that rule gives
// scores of 150 and more above, so 0 here must not be read as "no risk".
TEST(risk_inference, base_scores_served_by_the_lookup) {
  EXPECT_EQ(risk_base_score("FINISH_VARIANCE"), 60.0);
  EXPECT_EQ(risk_base_score("FINISH_SLIPPAGE"), 70.0);
  EXPECT_EQ(risk_base_score("BECAME_CRITICAL"), 75.0);
  EXPECT_EQ(risk_base_score("OUT_OF_SEQUENCE"), 50.0);
  EXPECT_EQ(risk_base_score("HARD_CONSTRAINT"), 30.0);
  EXPECT_EQ(risk_base_score("DURATION_GROWTH"), 35.0);
  // A code the lookup doesn't serve gives 0 and no error.
  EXPECT_EQ(risk_base_score("NEGATIVE_FLOAT"), 0.0);
}

// The lower bound of each class belongs to the class: 200 is critical, 100 high and 50 medium,
// while the value just under each drops one class.
TEST(risk_inference, severity_cut_offs) {
  const std::pair<double, const char*> cases[] = {
      {900.0, "critical"}, {200.0, "critical"}, {199.99, "high"}, {100.0, "high"},
      {99.99, "medium"},   {50.0, "medium"},    {49.99, "low"},   {0.0, "low"},
  };
  for (const auto& [score, severity] : cases) {
    SCOPED_TRACE(score);
    EXPECT_EQ(build_activity_risk("LONG_DURATION", score, task("A1"), {}, {}, 8.0).severity,
              severity);
  }
}

// An activity's score is the sum of its risks, 20 + 20 + 30 = 70, whereas the highest risk is a
// single one with its own score, 30. Callers must not confuse the two.
TEST(risk_inference, assessment_totals_and_highest_risk) {
  auto tied = task("A1");
  tied.constraint_type = "CS_MSO";
  tied.remaining_duration_hours = 360.0;
  tied.predecessor_count = 0;  // OPEN_START 20 ties with LONG_DURATION 20; HARD_CONSTRAINT 30 leads
  auto plain = task("A2");
  plain.total_float_hours = 12.0;
  // No WBS node has this id, so the code in the assessment comes out empty. The activity is still
  // assessed.
  plain.wbs_node_id = "w9";
  auto input = period_of({tied, plain}, {true, false, 0});
  input.wbs_nodes = {{"w1", "1.1", "Civil", std::nullopt, 1}};
  const auto result = run_risk_inference(input);
  ASSERT_EQ(result.activity_assessments.size(), 2u);
  const auto& a = result.activity_assessments[0];
  EXPECT_EQ(a.risk_count, 3u);
  EXPECT_DOUBLE_EQ(a.activity_risk_score, 70.0);
  EXPECT_EQ(a.highest_risk_id, "HARD_CONSTRAINT");
  EXPECT_DOUBLE_EQ(a.highest_risk_score, 30.0);
  EXPECT_EQ(a.wbs_code, "1.1");
  const auto& b = result.activity_assessments[1];
  EXPECT_TRUE(b.risks.empty());
  EXPECT_EQ(b.risk_count, 0u);
  // With no risks there is no highest id, but the highest score is 0 and not absent.
  EXPECT_EQ(b.highest_risk_id, std::nullopt);
  EXPECT_DOUBLE_EQ(b.highest_risk_score, 0.0);
  EXPECT_DOUBLE_EQ(b.activity_risk_score, 0.0);
  EXPECT_EQ(b.wbs_code, "");
  EXPECT_EQ(b.total_float_hours, 12.0);

  auto two_equal = task("A3");
  two_equal.predecessor_count = 0;
  two_equal.remaining_duration_hours = 400.0;
  const auto tie = run_risk_inference(period_of({two_equal}, {true, false, 0}));
  // On equal scores of 20 the result names LONG_DURATION, although OPEN_START comes first in rule
  // order.
  EXPECT_EQ(tie.activity_assessments[0].highest_risk_id, "LONG_DURATION");
}

// The status is compared as a whole and by case, so a trailing blank or small letters leave the
// activity in the assessment. Skipped activities still count in the project total.
TEST(risk_inference, only_the_exact_complete_status_is_skipped) {
  auto complete = task("C1");
  complete.status_code = "TK_Complete";
  auto padded = task("C2");
  padded.status_code = "TK_Complete ";
  auto lower = task("C3");
  lower.status_code = "tk_complete";
  const auto result = run_risk_inference(period_of({complete, padded, lower}));
  ASSERT_EQ(result.activity_assessments.size(), 2u);
  EXPECT_EQ(result.activity_assessments[0].task_code, "C2");
  EXPECT_EQ(result.activity_assessments[1].task_code, "C3");
  EXPECT_EQ(result.project_summary.total_activities, 3u);
  EXPECT_EQ(result.project_summary.total_incomplete_activities, 2u);
}

// The sort keys apply in turn, each only when the earlier ones are equal: higher activity score,
// float present before absent, lower float, more remaining duration, then task code. No context is
// given, so the floats affect the order but raise no risks of their own.
TEST(risk_inference, top_risks_rank_by_score_float_remaining_and_code) {
  auto constrained = [](const std::string& code, std::optional<double> float_hours,
                        std::optional<double> remaining) {
    auto a = task(code);
    a.constraint_type = "CS_MSO";
    a.total_float_hours = float_hours;
    a.remaining_duration_hours = remaining;
    return a;
  };
  struct Case {
    const char* name;
    std::vector<RiskActivityInput> activities;
    std::vector<std::string> order;
  };
  // Has no float at all, which would lose the float comparison against A1's zero. Coming first
  // therefore proves that the score is looked at before the float.
  auto stronger = constrained("S1", {}, 400.0);  // 30 + LONG_DURATION 20
  const Case cases[] = {
      {"score first", {constrained("A1", 0.0, {}), stronger}, {"S1", "A1"}},
      {"present float before absent",
       {constrained("E1", {}, {}), constrained("E2", 16.0, {})},
       {"E2", "E1"}},
      {"lower float first",
       {constrained("F1", 40.0, {}), constrained("F2", -8.0, {})},
       {"F2", "F1"}},
      {"more remaining first",
       {constrained("R1", 8.0, 100.0), constrained("R2", 8.0, 200.0)},
       {"R2", "R1"}},
      {"codes by bytes",
       {constrained("A9", {}, {}), constrained("A10", {}, {}), constrained("A1", {}, {})},
       {"A1", "A10", "A9"}},
  };
  // The codes in the last row sort as text: "A10" comes before "A9", because "1" is less than "9".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = run_risk_inference(period_of(c.activities));
    ASSERT_EQ(result.top_risks.size(), c.order.size());
    for (std::size_t i = 0; i < c.order.size(); ++i) {
      EXPECT_EQ(result.top_risks[i].task_code, c.order[i]);
      // Ranks count from 1.
      EXPECT_EQ(result.top_risks[i].rank, i + 1);
    }
  }
}

TEST(risk_inference, top_risks_stop_at_ten_and_carry_the_highest_risk) {
  std::vector<RiskActivityInput> activities;
  for (int i = 1; i <= 12; ++i) {
    // Padding to two digits makes the byte order of the codes match their numbers, so that A09 can
    // be expected at rank 10.
    auto a = task(fmt::format("A{:02}", i));
    a.constraint_type = "CS_MEO";
    activities.push_back(a);
  }
  activities[11].remaining_duration_hours = 500.0;
  // Raises no risk, so it mustn't appear in the list.
  activities.push_back(task("QUIET"));
  auto input = period_of(activities);
  input.wbs_nodes = {{"w1", "1.2", "Structure", std::nullopt, 1}};
  const auto result = run_risk_inference(input);
  // A12 leads with 30 + 20 = 50, and A01 to A09 fill the rest by code. A10 and A11 tie on score
  // with these and fall off the end.
  ASSERT_EQ(result.top_risks.size(), 10u);
  const auto& first = result.top_risks[0];
  EXPECT_EQ(first.task_code, "A12");
  EXPECT_EQ(first.risk_id, "HARD_CONSTRAINT");
  // The entry shows the score of its highest single risk next to the activity's total of 50.
  EXPECT_DOUBLE_EQ(first.risk_score, 30.0);
  EXPECT_DOUBLE_EQ(first.activity_risk_score, 50.0);
  EXPECT_EQ(first.description, "Activity A12 has a hard constraint (CS_MEO).");
  EXPECT_EQ(first.wbs_code, "1.2");
  EXPECT_EQ(first.wbs_name, "Structure");
  EXPECT_EQ(result.top_risks[9].task_code, "A09");
  EXPECT_EQ(result.top_risks[9].rank, 10u);
}

// Critical and near-critical activities are searched first, so N1 with 45 beats H1 with 50. Other
// activities are considered only when that group offers no risk.
TEST(risk_inference, driving_risk_prefers_critical_and_near_critical_activities) {
  auto heavy = task("H1");
  heavy.constraint_type = "CS_MSO";
  heavy.remaining_duration_hours = 400.0;  // 50
  auto near = task("N1");
  near.is_near_critical = true;
  near.constraint_type = "CS_MSO";  // 30 x 1.5 = 45
  near.total_float_hours = -20.0;
  const auto result = run_risk_inference(period_of({heavy, near}));
  ASSERT_TRUE(result.project_summary.driving_risk.has_value());
  const auto& driving = *result.project_summary.driving_risk;
  EXPECT_EQ(driving.task_code, "N1");
  EXPECT_EQ(driving.activity_id, "id-N1");
  EXPECT_EQ(driving.risk_id, "HARD_CONSTRAINT");
  EXPECT_EQ(driving.risk_category, "logic");
  EXPECT_DOUBLE_EQ(driving.risk_score, 45.0);
  EXPECT_EQ(driving.recommended_action,
            "N1 has a hard constraint (CS_MSO). Hard constraints override schedule logic and may "
            "hide real delays.");
  // Negative float turned into days: -20 / 8 = -2.5, rounded away from zero to -3. A positive
  // float gives no impact at all, as the next run checks.
  EXPECT_EQ(driving.impact_on_completion_days, -3);

  near.total_float_hours = 24.0;
  const auto positive = run_risk_inference(period_of({heavy, near}));
  EXPECT_EQ(positive.project_summary.driving_risk->impact_on_completion_days, std::nullopt);

  // With the flag gone N1 drops to 30 and no longer has priority, so the larger total of H1
  // decides. The risk reported is still the highest single one of that activity.
  near.is_near_critical = false;
  const auto plain = run_risk_inference(period_of({heavy, near}));
  EXPECT_EQ(plain.project_summary.driving_risk->task_code, "H1");
  EXPECT_EQ(plain.project_summary.driving_risk->risk_id, "HARD_CONSTRAINT");

  const auto quiet = run_risk_inference(period_of({task("Q1")}));
  EXPECT_EQ(quiet.project_summary.driving_risk, std::nullopt);
}

// The level is chosen from the worst condition down. Critical needs a critical activity with
// negative float, or a late finish that is also worsening. Being late alone gives High, while a
// worsening direction with no lateness gives Low. After that the share of near-critical activities
// counts: 5 of 20 is High if that trend is worsening and Medium if not, and a share must be above
// 10 percent unless there is negative float as well.
TEST(risk_inference, completion_risk_ladder) {
  struct Case {
    const char* name;
    Sources sources;
    int near_critical;  // of 20 incomplete activities
    Tweak first;        // applied to the first activity
    CompletionRiskLevel expected;
  };
  // Filled by position: no CPM, a baseline, two periods, five days late, then the completion
  // direction. The near-critical direction comes last and is given for only one of these.
  Sources late_worsening{false, true, 2, 5, "Worsening"};
  Sources late_stable{false, true, 2, 5, "Stable"};
  Sources on_time_worsening{false, true, 2, 0, "Worsening"};
  Sources near_worsening{false, false, 2, 0, "Stable", "Worsening"};
  Sources cpm_only{true, false, 0};
  const auto none = [](RiskActivityInput&) {};
  const Case cases[] = {
      {"critical with negative float", cpm_only, 0,
       [](auto& a) {
         a.is_critical = true;
         a.total_float_hours = -8.0;
       },
       CompletionRiskLevel::Critical},
      {"late against baseline and worsening", late_worsening, 0, none,
       CompletionRiskLevel::Critical},
      {"late against baseline", late_stable, 0, none, CompletionRiskLevel::High},
      {"on time against baseline", on_time_worsening, 0, none, CompletionRiskLevel::Low},
      {"15 % near-critical", no_sources, 3, none, CompletionRiskLevel::Medium},
      {"25 % near-critical and worsening", near_worsening, 5, none, CompletionRiskLevel::High},
      {"25 % near-critical, not worsening", no_sources, 5, none, CompletionRiskLevel::Medium},
      {"10 % near-critical", no_sources, 2, none, CompletionRiskLevel::Low},
      {"10 % near-critical with negative float", cpm_only, 2,
       [](auto& a) { a.total_float_hours = -8.0; }, CompletionRiskLevel::Medium},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<RiskActivityInput> activities;
    for (int i = 0; i < 20; ++i) {
      auto a = task(fmt::format("A{}", i));
      // Marks activities from the end of the list, for example 17, 18 and 19 for a count of 3. The
      // first activity stays free for the row's own change.
      a.is_near_critical = i >= 20 - c.near_critical;
      activities.push_back(a);
    }
    c.first(activities[0]);
    EXPECT_EQ(
        run_risk_inference(period_of(activities, c.sources)).project_summary.completion_risk_level,
        c.expected);
  }
}

// Returns a reference into the result, so the result must be kept in a variable while the summary
// is used. An unknown id throws and so fails the test, since there is nothing to refer to.
const WbsRiskSummary& summary_of(const RiskInferenceResult& result, const std::string& id) {
  for (const auto& s : result.wbs_summaries) {
    if (s.wbs_node_id == id) return s;
  }
  throw std::runtime_error("no WBS summary " + id);
}

// Each node's figures cover the whole branch beneath it, so the one risk on D1 appears unchanged
// in L3, L2 and L1. The nodes are listed out of tree order, and the roll-up must not depend on
// that order.
TEST(risk_inference, wbs_summaries_roll_up_the_tree) {
  auto deep = task("D1");
  deep.wbs_node_id = "L3";
  deep.constraint_type = "CS_MSO";
  auto top = task("T1");
  top.wbs_node_id = "L1";
  auto stray = task("X1");
  // An unknown node id: the activity is assessed with an empty code but reaches none of the
  // summaries.
  stray.wbs_node_id = "nowhere";
  stray.constraint_type = "CS_MSO";
  auto own = task("S1");
  // This node names itself as parent. It must not loop and must not add its own figures twice.
  own.wbs_node_id = "S";
  own.constraint_type = "CS_MSO";
  auto input = period_of({deep, top, stray, own});
  input.wbs_nodes = {{"L3", "1.1.1", "Deck", "L2", 3},
                     {"L1", "1", "Bridge", std::nullopt, 1},
                     {"L2", "1.1", "Superstructure", "L1", 2},
                     {"E", "1.2", "Empty", "L1", 2},
                     {"S", "9", "Own parent", "S", 1}};
  const auto result = run_risk_inference(input);
  ASSERT_EQ(result.wbs_summaries.size(), 5u);

  for (const char* id : {"L3", "L2", "L1"}) {
    SCOPED_TRACE(id);
    const auto& s = summary_of(result, id);
    EXPECT_EQ(s.at_risk_activities, 1u);
    EXPECT_DOUBLE_EQ(s.aggregate_risk_score, 30.0);
    EXPECT_EQ(s.highest_risk_activity_id, "id-D1");
    EXPECT_DOUBLE_EQ(s.highest_risk_score, 30.0);
    EXPECT_EQ(s.risk_count_by_category.logic, 1u);
    EXPECT_EQ(s.risk_count_by_severity.low, 1u);
  }
  EXPECT_EQ(summary_of(result, "L3").total_activities, 1u);
  // T1 directly in L1, plus D1 from two levels below. Only D1 carries a risk, so the at-risk count
  // checked above remains 1.
  EXPECT_EQ(summary_of(result, "L1").total_activities, 2u);
  EXPECT_EQ(summary_of(result, "L1").wbs_level, 1u);
  EXPECT_EQ(summary_of(result, "L1").wbs_name, "Bridge");

  // A node without activities still gets a summary, with zeros and no highest activity.
  const auto& empty = summary_of(result, "E");
  EXPECT_EQ(empty.total_activities, 0u);
  EXPECT_EQ(empty.highest_risk_activity_id, std::nullopt);
  EXPECT_DOUBLE_EQ(empty.aggregate_risk_score, 0.0);

  const auto& own_parent = summary_of(result, "S");
  EXPECT_EQ(own_parent.total_activities, 1u);
  EXPECT_DOUBLE_EQ(own_parent.aggregate_risk_score, 30.0);

  EXPECT_EQ(result.activity_assessments[2].wbs_code, "");
  // The three warnings are those for the absent contexts. A failed self-check would add another.
  EXPECT_EQ(result.warnings.size(), 3u) << "no self-check may fail";
}

// Two nodes share an id, and the last one in the input wins. There is one summary, and the
// activity is counted once and not once per entry.
TEST(risk_inference, later_wbs_node_with_the_same_id_replaces_the_earlier) {
  auto a = task("A1");
  a.wbs_node_id = "W";
  auto input = period_of({a});
  input.wbs_nodes = {{"W", "old", "Old", std::nullopt, 1}, {"W", "new", "New", std::nullopt, 2}};
  const auto result = run_risk_inference(input);
  ASSERT_EQ(result.wbs_summaries.size(), 1u);
  EXPECT_EQ(result.wbs_summaries[0].wbs_code, "new");
  EXPECT_EQ(result.wbs_summaries[0].total_activities, 1u);
  EXPECT_EQ(result.activity_assessments[0].wbs_code, "new");
}

// The direction is accepted only in its exact spelling, so small letters or an empty text give
// "Insufficient". With fewer than two periods there is no movement record at all, which is a
// different outcome from an insufficient one. The change counts stay at zero whatever the
// direction.
TEST(risk_inference, risk_movement_follows_the_completion_direction) {
  struct Case {
    std::uint32_t periods;
    const char* direction;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {2, "Improving", "Improving"}, {3, "Worsening", "Worsening"},
      {2, "Stable", "Stable"},       {2, "worsening", "Insufficient"},
      {2, "", "Insufficient"},       {1, "Worsening", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.direction);
    Sources sources{false, false, c.periods, 0, c.direction};
    const auto result = run_risk_inference(period_of({task("A1")}, sources));
    ASSERT_EQ(result.risk_movement.has_value(), c.expected.has_value());
    // Presence was compared just above, so past this point both sides hold a value.
    if (!c.expected) continue;
    EXPECT_EQ(result.risk_movement->direction, *c.expected);
    EXPECT_EQ(result.risk_movement->total_change, 0);
    EXPECT_EQ(result.risk_movement->new_risks_count, 0u);
  }
  EXPECT_FALSE(run_risk_inference(period_of({task("A1")})).risk_movement.has_value());
}

// Five activities, of which one is complete and left out despite its constraint. Two of the four
// others carry risks, so the percentage is 2 / 4 = 50, measured against incomplete activities and
// not against all five. The aggregate is 900 + 30 + 20 = 950.
TEST(risk_inference, project_figures_and_panel_counts) {
  auto critical = task("A1");
  critical.is_critical = true;
  critical.total_float_hours = -240.0;  // NEGATIVE_FLOAT 900
  auto constrained = task("A2");
  constrained.constraint_type = "CS_MANDSTART";  // 30
  constrained.remaining_duration_hours = 400.0;  // 20
  auto done = task("A5");
  done.status_code = "TK_Complete";
  done.constraint_type = "CS_MSO";
  const auto result = run_risk_inference(
      period_of({critical, constrained, task("A3"), task("A4"), done}, {true, false, 0}));
  const auto& s = result.project_summary;
  EXPECT_EQ(s.total_activities, 5u);
  EXPECT_EQ(s.total_incomplete_activities, 4u);
  EXPECT_EQ(s.at_risk_activities, 2u);
  EXPECT_DOUBLE_EQ(s.risk_percentage, 50.0);
  EXPECT_DOUBLE_EQ(s.aggregate_risk_score, 950.0);
  // Categories count risks and not activities: A2 adds one to logic for its constraint and one to
  // scope for its long duration.
  EXPECT_EQ(s.risk_count_by_category.schedule, 1u);
  EXPECT_EQ(s.risk_count_by_category.logic, 1u);
  EXPECT_EQ(s.risk_count_by_category.scope, 1u);
  EXPECT_EQ(s.risk_count_by_category.resource, 0u);
  EXPECT_EQ(s.completion_risk_level, CompletionRiskLevel::Critical);
  const auto& p = result.panel3_counts;
  EXPECT_EQ(p.critical, 1u);
  EXPECT_EQ(p.high, 0u);
  EXPECT_EQ(p.medium, 0u);
  // The scores 30 and 20 are both below 50. Together with the single critical risk they make the
  // total of 3.
  EXPECT_EQ(p.low, 2u);
  EXPECT_EQ(p.total, 3u);
  EXPECT_EQ(warning_codes(result),
            (std::vector<std::string>{"RISK_NO_BASELINE", "RISK_NO_TRENDING"}));
}

// A weight of zero turns the score into 30 x 0 = 0. Such a risk is labelled low on its own record,
// but the severity counts and the panel leave it out, while the category count and the at-risk
// count still include it. The sums by category and by severity can therefore differ.
TEST(risk_inference, risk_scoring_zero_counts_in_no_severity) {
  auto weightless = task("A1");
  weightless.is_critical = true;
  weightless.constraint_type = "CS_MSO";
  auto input = period_of({weightless});
  input.thresholds.critical_weight = 0.0;
  const auto result = run_risk_inference(input);
  ASSERT_EQ(result.activity_assessments[0].risks.size(), 1u);
  EXPECT_EQ(result.activity_assessments[0].risks[0].severity, "low");
  EXPECT_EQ(result.project_summary.risk_count_by_severity.low, 0u);
  EXPECT_EQ(result.project_summary.risk_count_by_category.logic, 1u);
  EXPECT_EQ(result.panel3_counts.total, 0u);
  EXPECT_EQ(result.project_summary.at_risk_activities, 1u);
}

// The order is fixed as CPM, baseline, trend, and the texts are compared in full, so changing the
// wording means changing this test. When all contexts are present there are no warnings.
TEST(risk_inference, availability_warnings_lead_in_order) {
  const auto result = run_risk_inference(period_of({task("A1")}));
  ASSERT_EQ(result.warnings.size(), 3u);
  EXPECT_EQ(result.warnings[0].code, "RISK_NO_CPM");
  EXPECT_EQ(result.warnings[0].message,
            "CPM engine output not available. Float-based and logic-based risk analysis is not "
            "possible. Only baseline variance and trend analysis are included.");
  EXPECT_EQ(result.warnings[1].code, "RISK_NO_BASELINE");
  EXPECT_EQ(result.warnings[1].message,
            "Baseline comparison not available. Variance-based risks and BEI are omitted.");
  EXPECT_EQ(result.warnings[2].code, "RISK_NO_TRENDING");
  EXPECT_EQ(result.warnings[2].message,
            "Trending data not available or insufficient periods. Trend-based risks and risk "
            "movement are omitted.");
  EXPECT_TRUE(run_risk_inference(period_of({task("A1")}, all_sources)).warnings.empty());
}

// With no incomplete activity left, the result is a fixed one that ignores the other inputs. The
// critical flag and the lead on A1 would count otherwise, and two trend periods would normally
// give a movement record.
TEST(risk_inference, all_complete_gives_the_fixed_empty_result) {
  auto done = task("A1");
  done.status_code = "TK_Complete";
  done.is_critical = true;
  auto input = period_of({done, done}, {false, false, 2});
  input.relationships = {{"id-A1", "id-A1", -8.0}};
  const auto result = run_risk_inference(input);
  EXPECT_EQ(warning_codes(result), (std::vector<std::string>{"RISK_NO_CPM", "RISK_NO_BASELINE"}));
  EXPECT_EQ(result.project_summary.total_activities, 2u);
  EXPECT_EQ(result.project_summary.total_incomplete_activities, 0u);
  EXPECT_EQ(result.project_summary.completion_risk_level, CompletionRiskLevel::Low);
  EXPECT_FALSE(result.risk_movement.has_value());
  EXPECT_TRUE(result.activity_assessments.empty());
  EXPECT_TRUE(result.wbs_summaries.empty());
  EXPECT_TRUE(result.top_risks.empty());
  const auto& d = result.dcma_indicators;
  EXPECT_DOUBLE_EQ(d.logic_density, 0.0);
  // A density of 0 is reported as passing here. The twelve checks split into 10 passing and 2
  // indeterminate, and the same counts must appear in all three places that report them.
  EXPECT_TRUE(d.logic_density_pass);
  EXPECT_DOUBLE_EQ(d.lead_percentage, 0.0);
  EXPECT_EQ(d.cpli, std::nullopt);
  EXPECT_EQ(d.bei_pass, std::nullopt);
  EXPECT_EQ(d.passing_checks, 10u);
  EXPECT_EQ(d.failing_checks, 0u);
  EXPECT_EQ(d.indeterminate_checks, 2u);
  EXPECT_EQ(result.project_summary.dcma_risk_indicators.passing_checks, 10u);
  EXPECT_EQ(result.dcma_panel_summary.passing, 10u);
  EXPECT_EQ(result.dcma_panel_summary.indeterminate, 2u);
  EXPECT_TRUE(result.dcma_panel_summary.failing_checks.empty());
}

// Relies on ordered_json, which keeps the keys as they stood in the text. With the plain json type
// they would come back sorted and the check would prove nothing.
std::vector<std::string> keys_of(const nlohmann::ordered_json& object) {
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  return keys;
}

// Walks the whole tree, so a nested record added later is covered too. The path is only for the
// failure message; array elements appear as "[]" without their index.
void expect_sorted_keys(const nlohmann::ordered_json& value, const std::string& path) {
  if (value.is_object()) {
    const auto keys = keys_of(value);
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end())) << path;
    for (auto it = value.begin(); it != value.end(); ++it)
      expect_sorted_keys(it.value(), path + "." + it.key());
  } else if (value.is_array()) {
    for (const auto& element : value) expect_sorted_keys(element, path + "[]");
  }
}

// One critical activity with a hard constraint is enough to fill the driving risk, the top list, a
// summary and, with two periods, the movement record. CPM and baseline are left out so that null
// fields appear as well.
TEST(risk_inference_json, every_record_writes_its_keys_sorted_with_nulls) {
  auto a = task("A1");
  a.is_critical = true;
  a.total_float_hours = -12.0;
  a.constraint_type = "CS_MSO";
  a.remaining_duration_hours = 24.0;
  auto input = period_of({a, task("A2")}, {false, false, 2});
  input.wbs_nodes = {{"w1", "1", "Site", std::nullopt, 1}};
  const std::string text = serialize_risk_inference_result(run_risk_inference(input));
  const auto json = nlohmann::ordered_json::parse(text);
  expect_sorted_keys(json, "result");

  using Keys = std::vector<std::string>;
  EXPECT_EQ(keys_of(json),
            (Keys{"activity_assessments", "dcma_indicators", "dcma_panel_summary", "panel3_counts",
                  "project_summary", "risk_movement", "top_risks", "warnings", "wbs_summaries"}));
  EXPECT_EQ(keys_of(json["project_summary"]),
            (Keys{"aggregate_risk_score", "at_risk_activities", "completion_risk_level",
                  "dcma_risk_indicators", "driving_risk", "risk_count_by_category",
                  "risk_count_by_severity", "risk_percentage", "total_activities",
                  "total_incomplete_activities"}));
  EXPECT_EQ(keys_of(json["project_summary"]["driving_risk"]),
            (Keys{"activity_id", "description", "impact_on_completion_days", "p6_task_id",
                  "recommended_action", "risk_category", "risk_id", "risk_score", "task_code",
                  "task_name"}));
  EXPECT_EQ(keys_of(json["activity_assessments"][0]),
            (Keys{"activity_id", "activity_risk_score", "finish_variance_days",
                  "float_movement_hours", "highest_risk_id", "highest_risk_score", "is_critical",
                  "is_near_critical", "p6_task_id", "risk_count", "risks", "task_code", "task_name",
                  "total_float_hours", "wbs_code", "wbs_node_id"}));
  EXPECT_EQ(keys_of(json["top_risks"][0]),
            (Keys{"activity_id", "activity_risk_score", "description", "finish_variance_days",
                  "float_movement_hours", "is_critical", "is_near_critical", "p6_task_id", "rank",
                  "risk_category", "risk_id", "risk_score", "task_code", "task_name",
                  "total_float_hours", "wbs_code", "wbs_name"}));
  EXPECT_EQ(
      keys_of(json["wbs_summaries"][0]),
      (Keys{"aggregate_risk_score", "at_risk_activities", "critical_path_activities_in_node",
            "highest_risk_activity_id", "highest_risk_score", "near_critical_activities_in_node",
            "negative_float_activities_in_node", "risk_count_by_category", "risk_count_by_severity",
            "total_activities", "wbs_code", "wbs_level", "wbs_name", "wbs_node_id"}));
  EXPECT_EQ(keys_of(json["risk_movement"]),
            (Keys{"critical_change", "direction", "high_change", "low_change", "medium_change",
                  "new_risks_count", "resolved_risks_count", "total_change"}));
  EXPECT_EQ(keys_of(json["dcma_indicators"]).size(), 28u);
  // The indicators are written twice, at the top level and inside the project summary, and the two
  // copies must agree.
  EXPECT_EQ(json["dcma_indicators"], json["project_summary"]["dcma_risk_indicators"]);

  // The expected score is 30 x 3 = 90, which falls in the medium class. The absent trigger and
  // threshold must be written as null and not dropped.
  const std::string risk =
      R"("risks":[{"data_source":"logic","description":"Activity A1 has a hard constraint (CS_MSO).",)"
      R"("recommended_action":"A1 has a hard constraint (CS_MSO). Hard constraints override schedule )"
      R"(logic and may hide real delays.","risk_category":"logic","risk_id":"HARD_CONSTRAINT",)"
      R"("risk_score":90.0,"severity":"medium","threshold_value":null,"trigger_value":null}])";
  EXPECT_NE(text.find(risk), std::string::npos) << text;
  EXPECT_NE(
      text.find(
          R"("finish_variance_days":null,"float_movement_hours":null,)"
          R"("highest_risk_id":"HARD_CONSTRAINT","highest_risk_score":90.0,"is_critical":true,)"),
      std::string::npos)
      << text;
  // -12 / 8 = -1.5, rounded away from zero.
  EXPECT_NE(text.find(R"("impact_on_completion_days":-2,)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("panel3_counts":{"critical":0,"high":0,"low":0,"medium":1,"total":1})"),
            std::string::npos)
      << text;
  // A critical activity with negative float gives Critical in the ladder test, where the CPM
  // context is present. Without that context the level is Low.
  EXPECT_NE(text.find(R"("completion_risk_level":"Low")"), std::string::npos) << text;
  // The counts add up to the twelve checks: 4 failing, 1 indeterminate and 7 passing. Negative
  // float fails here although no CPM context was given.
  EXPECT_NE(
      text.find(R"("dcma_panel_summary":{"failing":4,"failing_checks":["logic_density",)"
                R"("hard_constraints","negative_float","cpli"],"indeterminate":1,"passing":7})"),
      std::string::npos)
      << text;
  // The 0.5 agrees with remaining duration plus float over remaining duration, (24 - 12) / 24.
  // With no baseline the other index and its verdict are both null, which is the one indeterminate
  // check.
  EXPECT_NE(text.find(R"("bei":null,"bei_pass":null,"cpli":0.5,"cpli_pass":false,)"),
            std::string::npos)
      << text;
}

}  // namespace
}  // namespace quorvelin::engines
