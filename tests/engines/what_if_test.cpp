/*
 * Runs what-if scenarios against small schedules and checks the recomputed dates, warnings, errors
 * and differences from the base. A typical test builds a CpmInput with chain(), wraps
 * modifications with mod, on and compound, and hands them to run_what_if through run_ok or
 * run_error, which first compute the base result from the same input. The tests then look up rows
 * and deltas by id and compare them with dates worked out on the 8-hour calendar. Modifications
 * act in list order, so a later one sees the effects of an earlier one, while validation comes
 * before any of them is applied. Two tests call the comparison helpers directly, and the final one
 * checks the JSON of a whole result.
 */
#include "engines/what_if.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <iterator>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/json_writer.hpp"
#include "engines/cpm_test_support.hpp"
#include "engines/what_if_differences.hpp"
#include "engines/what_if_scenario.hpp"
#include "engines/work_calendar.hpp"

namespace quorvelin::engines {
namespace {

using testing::add_link;
using testing::add_task;
using testing::calendar_w;
using testing::jan;
using testing::schedule_on_w;
using M = ModificationType;
using T = ModificationTarget;
using RT = RelationshipType;

// A(16h) -> B(8h) -> C(8h), E(8h) -> C with 16 hours of float, K complete and unlinked.
// On calendar W (8 hours from midnight, Monday to Friday) from Monday 2024-01-08:
// A Jan 8 .. Jan 9 08:00, B Jan 10 .. 08:00, C Jan 11 .. 08:00, E Jan 8 .. 08:00.
CpmInput chain() {
  CpmInput input = schedule_on_w();
  // The name differs from the key and id, so a message that prints one where the other belongs
  // shows up in the calendar tests.
  input.calendars["W"].name = "Standard";
  input.calendars["W"].id = "W";
  add_task(input, "A", 16).original_duration_hours = 16;
  add_task(input, "B", 8).original_duration_hours = 8;
  add_task(input, "C", 8).original_duration_hours = 8;
  add_task(input, "E", 8).original_duration_hours = 8;
  // The original 40 hours differ from the remaining 16, so a test that reverts K can tell which of
  // the two the engine goes back to.
  CpmActivity& done = add_task(input, "K", 16, ActivityStatus::Complete);
  done.original_duration_hours = 40;
  done.actual_start = jan(2);
  done.actual_finish = jan(5, 8);
  // These links get ids made of both ends, such as "A-B", and the relationship tests address them
  // that way. Links added by a modification get a UUID instead, which is how the tests tell the
  // two apart.
  add_link(input, "A", "B");
  add_link(input, "B", "C");
  add_link(input, "E", "C");
  return input;
}

// Global is the default for kinds that name what they change in their own fields, such as
// relationships and calendar exceptions. For a duration change it selects no activity at all:
// SetDuration with Global leaves the schedule as it was.
Modification mod(std::string id, ModificationType kind, ModificationTarget target = {T::Global{}}) {
  return {std::move(id), std::move(kind), std::move(target), "because"};
}

Modification on(std::string id, ModificationType kind, std::string activity) {
  return mod(std::move(id), std::move(kind), {T::SingleActivity{std::move(activity)}});
}

ScenarioDefinition compound(std::vector<Modification> modifications) {
  return {"What if", std::nullopt, "period-1", std::move(modifications), ScenarioType::Compound};
}

// Computed afresh from the input under test, so the delta of a run holds just what the scenario
// did. On failure an empty result comes back and the test goes on with the failure recorded.
CriticalPathResult base_of(const CpmInput& input) {
  auto result = run_critical_path(input);
  EXPECT_TRUE(result.has_value());
  return result ? std::move(*result) : CriticalPathResult{};
}

// Warnings do not make a run fail. A caller that expects none has to check result.warnings itself.
WhatIfResult run_ok(const CpmInput& input, const ScenarioDefinition& scenario) {
  auto result = run_what_if(input, scenario, base_of(input));
  EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().fmt_debug());
  return result ? std::move(*result) : WhatIfResult{};
}

// A run that succeeds by mistake gives an empty string, so the comparison in the caller fails too
// and shows the expected error text.
std::string run_error(const CpmInput& input, const ScenarioDefinition& scenario) {
  auto result = run_what_if(input, scenario, base_of(input));
  EXPECT_FALSE(result.has_value());
  return result ? std::string() : result.error().fmt_debug();
}

// The reference points into the result passed in, so that result must be a named object that
// outlives the use. A temporary would bind to the parameter and leave the reference dangling after
// the statement.
const ScheduledActivity& row(const WhatIfResult& result, const std::string& id) {
  const auto& rows = result.modified_cpm_result.cpm_output.scheduled_activities;
  const auto it = std::find_if(rows.begin(), rows.end(),
                               [&](const ScheduledActivity& a) { return a.activity_id == id; });
  if (it == rows.end()) {
    ADD_FAILURE() << "no row " << id;
    // Static storage keeps the returned reference valid after the function ends, so a missing row
    // is reported as a failure and the remaining expectations can still run.
    static const ScheduledActivity missing;
    return missing;
  }
  return *it;
}

// Null is a normal answer: an activity without changes has no delta, and added or removed
// activities are listed elsewhere. Callers that need one assert it before they dereference the
// pointer.
const ActivityDelta* delta_of(const WhatIfResult& result, const std::string& id) {
  for (const ActivityDelta& d : result.delta.activity_deltas) {
    if (d.activity_id == id) return &d;
  }
  return nullptr;
}

// Searches by task code because an added activity gets a generated id that a test cannot know in
// advance. The template serves both the added and the removed records.
template <typename Record>
const Record& by_code(const std::vector<Record>& records, const std::string& task_code) {
  const auto it = std::find_if(records.begin(), records.end(),
                               [&](const Record& r) { return r.task_code == task_code; });
  if (it == records.end()) {
    ADD_FAILURE() << "no record " << task_code;
    static const Record missing{};
    return missing;
  }
  return *it;
}

// Taken from the statistics of the recomputed schedule, so it counts the relationships left after
// all modifications and not those of the input.
std::size_t relationship_count(const WhatIfResult& result) {
  return result.modified_cpm_result.statistics.total_relationships_processed;
}

// Every field of the input as text, so a test can tell whether a run changed it.
std::string input_text(const CpmInput& input) {
  std::string out;
  const auto when = [](const std::optional<core::DateTime>& t) {
    return t ? core::format_iso_datetime(*t) : std::string("-");
  };
  for (const CpmActivity& a : input.activities) {
    // Absent values need a text of their own, so that losing one shows up: "-" for dates and the
    // calendar id, -1 for the constraint type and the percentage.
    out +=
        fmt::format("{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}\n", a.id, a.p6_task_id, a.task_code,
                    a.task_name, a.calendar_id.value_or("-"), a.remaining_duration_hours,
                    a.original_duration_hours, when(a.actual_start), when(a.actual_finish),
                    a.constraint_type ? static_cast<int>(*a.constraint_type) : -1,
                    when(a.constraint_date), static_cast<int>(a.status),
                    static_cast<int>(a.task_type), a.physical_percent_complete.value_or(-1));
  }
  for (const CpmRelationship& r : input.relationships) {
    out += fmt::format("{}|{}|{}|{}|{}\n", r.id, r.predecessor_id, r.successor_id, r.lag_hours,
                       static_cast<int>(r.relationship_type));
  }
  // The kinds that touch a calendar do so through its exceptions, so these are what each calendar
  // contributes to the text.
  for (const auto& [id, calendar] : input.calendars) {
    out += id + ":";
    for (const auto& [day, work] : calendar.exceptions) {
      out += fmt::format("{}={}/{};", core::format_date(day), work.working_hours, work.is_working);
    }
    out += "\n";
  }
  return out + input.default_calendar_id;
}

// The length is tested first, which keeps the index accesses in range. The '4' at index 14 is the
// version digit of a random UUID, and letters must be lowercase.
bool is_uuid(const std::string& text) {
  return text.size() == 36 && text[8] == '-' && text[13] == '-' && text[14] == '4' &&
         std::all_of(text.begin(), text.end(), [](char c) {
           return c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

TEST(what_if_durations, changes_apply_and_negative_results_clamp_with_a_warning) {
  // X starts with 40 hours. Adjusting by -50 gives -10, and -150 percent gives 40 * (1 - 1.5) =
  // -20; both are clamped to 0, and the warning quotes the value before clamping. Exactly zero, as
  // from -100 percent, is a valid duration and gives no warning.
  const struct {
    const char* name;
    ModificationType kind;
    double expected_hours;
    const char* warning;
  } cases[] = {
      {"set", {M::SetDuration{24}}, 24, nullptr},
      {"set negative",
       {M::SetDuration{-8}},
       0,
       "SetDuration on 'Task X' produced negative duration (-8.0h). Clamped to 0."},
      {"set zero", {M::SetDuration{0}}, 0, nullptr},
      {"adjust",
       {M::AdjustDuration{-50}},
       0,
       "AdjustDuration on 'Task X' produced negative duration (-10.0h). Clamped to 0."},
      {"percent +10", {M::AdjustDurationByPercent{10}}, 44, nullptr},
      {"percent -25", {M::AdjustDurationByPercent{-25}}, 30, nullptr},
      {"percent -100", {M::AdjustDurationByPercent{-100}}, 0, nullptr},
      {"percent -150",
       {M::AdjustDurationByPercent{-150}},
       0,
       "AdjustDurationByPercent on 'Task X' produced negative duration (-20.0h). Clamped to 0."},
      {"adjust up", {M::AdjustDuration{60}}, 100, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CpmInput input = schedule_on_w();
    add_task(input, "X", 40);
    const WhatIfResult result = run_ok(input, compound({on("m1", c.kind, "X")}));
    // X has no predecessors, so it starts on the data date, and its finish depends on the duration
    // alone. Going through add_working_hours spares the table from spelling out dates: 44 hours
    // are five full days and 4 hours more.
    EXPECT_EQ(row(result, "X").early_finish,
              add_working_hours(jan(8), c.expected_hours, calendar_w()));
    if (c.warning == nullptr) {
      EXPECT_TRUE(result.warnings.empty());
    } else {
      ASSERT_EQ(result.warnings.size(), 1u);
      EXPECT_EQ(result.warnings[0], (WhatIfWarning{"WHATIF_NEGATIVE_DURATION", c.warning, "m1"}));
    }
  }
}

TEST(what_if_durations, an_id_listed_twice_is_changed_twice) {
  CpmInput input = schedule_on_w();
  add_task(input, "X", 40);
  const WhatIfResult result = run_ok(
      input, compound({mod("m1", {M::AdjustDuration{8}}, {T::MultipleActivities{{"X", "X"}}})}));
  // 40 + 8 + 8 = 56 hours. A resolver that removed duplicate ids would give 48.
  EXPECT_EQ(row(result, "X").early_finish, add_working_hours(jan(8), 56, calendar_w()));
}

// Validation looks at the input as it came, where A is not complete, so m2 is not refused. When
// its turn comes, m1 has already completed A, and the change is skipped without a message.
TEST(what_if_durations, activities_completed_by_an_earlier_modification_are_skipped) {
  const CpmInput input = chain();
  const WhatIfResult result =
      run_ok(input, compound({on("m1", {M::SetActualFinish{jan(8, 4)}}, "A"),
                              on("m2", {M::SetDuration{-80}}, "A"),
                              mod("m3", {M::SetDuration{80}}, {T::Global{}})}));
  // Applying -80 hours to A would have been clamped with a warning, so an empty list shows that m2
  // never reached the duration. The Global change in m3 selects no activities.
  EXPECT_TRUE(result.warnings.empty());
  EXPECT_EQ(row(result, "A").status, ActivityStatus::Complete);
  const ActivityDelta* a = delta_of(result, "A");
  ASSERT_NE(a, nullptr);
  EXPECT_TRUE(a->directly_modified);
  EXPECT_FALSE(a->ripple_effect);
  // B no longer waits for A's remaining work.
  const ActivityDelta* b = delta_of(result, "B");
  ASSERT_NE(b, nullptr);
  // B counts as a ripple although m3 came after m1: Global did not mark it, and it moves just
  // because A is done.
  EXPECT_TRUE(b->ripple_effect);
  EXPECT_LT(b->early_start_delta_days, 0.0);
}

TEST(what_if_durations, sums_that_overflow_are_refused_as_parameters) {
  CpmInput input = schedule_on_w();
  add_task(input, "X", 8);
  // The largest double is about 1.8e308. The first change gives 8 + 1.7e308, which is still
  // finite; the second would make 3.4e308, which overflows to infinity. The error therefore names
  // m2.
  const auto huge = ModificationType{M::AdjustDuration{1.7e308}};
  const auto result =
      run_what_if(input, compound({on("m1", huge, "X"), on("m2", huge, "X")}), base_of(input));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().fmt_debug(),
            R"(NonFiniteDuration { modification_id: "m2", activity_id: "X" })");
  // This error maps to invalid parameters, while a failed validation maps to a database error, as
  // the test for Single scenarios shows. Callers that go by the code see the two differently.
  EXPECT_EQ(result.error().to_app_error(),
            core::AppError(core::ErrorCode::ENGINE_INVALID_PARAMETERS));
}

TEST(what_if_relationships, add_remove_and_change) {
  const CpmInput input = chain();
  const std::size_t base_count = input.relationships.size();
  {
    SCOPED_TRACE("a duplicate of A -> B with another lag warns and is added");
    // A duplicate is judged by both ends and the type, not by the lag. So m1 warns against the
    // existing A-B, while m2 has another type and does not. The list is the current one, not the
    // base: m4 warns because m3 has just added E -> B.
    const auto result =
        run_ok(input, compound({mod("m1", {M::AddRelationship{"A", "B", RT::FS, 8}}),
                                mod("m2", {M::AddRelationship{"A", "B", RT::SS, 0}}),
                                mod("m3", {M::AddRelationship{"E", "B", RT::FS, 0}}),
                                mod("m4", {M::AddRelationship{"E", "B", RT::FS, 4}})}));
    ASSERT_EQ(result.warnings.size(), 2u);
    EXPECT_EQ(result.warnings[0],
              (WhatIfWarning{"WHATIF_DUPLICATE_RELATIONSHIP",
                             "Relationship A -> B (FS) already exists. Adding duplicate.", "m1"}));
    EXPECT_EQ(result.warnings[1].message,
              "Relationship E -> B (FS) already exists. Adding duplicate.");
    EXPECT_EQ(result.warnings[1].modification_id, "m4");
    // A warning does not hold the addition back, so all four links join the three of the chain.
    EXPECT_EQ(relationship_count(result), base_count + 4);
    // The 8-hour lag now drives B: Tuesday 08:00 + 8 working hours.
    EXPECT_EQ(row(result, "B").early_start, jan(11));
    const auto& links = row(result, "B").driving_predecessors;
    ASSERT_FALSE(links.empty());
    // Existing links have ids such as "A-B", so a UUID shows that the first driving link is the
    // one added with the 8-hour lag.
    EXPECT_TRUE(is_uuid(links[0].relationship_id)) << links[0].relationship_id;
  }
  {
    SCOPED_TRACE("every relationship with the id goes; a second removal warns");
    CpmInput shared = input;
    // A second link with the same id but other ends. Four links less these two leave two, which is
    // base_count - 1.
    shared.relationships.push_back({"A-B", "E", "B", 0, RT::FS});
    const auto result = run_ok(shared, compound({mod("m1", {M::RemoveRelationship{"A-B"}}),
                                                 mod("m2", {M::RemoveRelationship{"A-B"}})}));
    EXPECT_EQ(relationship_count(result), base_count - 1);
    // Without predecessors B falls back to the data date.
    EXPECT_EQ(row(result, "B").early_start, jan(8));
    ASSERT_EQ(result.warnings.size(), 1u);
    EXPECT_EQ(result.warnings[0],
              (WhatIfWarning{"WHATIF_RELATIONSHIP_NOT_FOUND",
                             "Relationship 'A-B' not found (may have been removed by a prior "
                             "modification).",
                             "m2"}));
  }
  {
    SCOPED_TRACE("lag and type changes mark both ends; unknown ids change nothing");
    // Unlike the removal above, a lag or type change for an unknown id gives neither an error nor
    // a warning.
    const auto result =
        run_ok(input, compound({mod("m1", {M::ChangeRelationshipLag{"B-C", 8}}),
                                mod("m2", {M::ChangeRelationshipLag{"nope", 8}}),
                                mod("m3", {M::ChangeRelationshipType{"A-B", RT::SS}}),
                                mod("m4", {M::ChangeRelationshipType{"nope", RT::FF}})}));
    EXPECT_TRUE(result.warnings.empty());
    // With start-to-start and no lag, B may begin together with A instead of waiting for its
    // finish.
    EXPECT_EQ(row(result, "B").early_start, jan(8));
    // Tuesday 08:00 has no hours left, so C starts on Wednesday.
    EXPECT_EQ(row(result, "C").early_start, jan(10));
    for (const char* id : {"A", "B", "C"}) {
      // An end of a changed link whose dates, floats and flags all stay the same has no delta, so
      // null is allowed here. Where there is one, it must carry the direct mark.
      const ActivityDelta* d = delta_of(result, id);
      if (d != nullptr) {
        EXPECT_TRUE(d->directly_modified) << id;
      }
    }
    const ActivityDelta* c = delta_of(result, "C");
    ASSERT_NE(c, nullptr);
    // Direct and ripple exclude each other: C moved, but as an end of the changed link it counts
    // as direct.
    EXPECT_FALSE(c->ripple_effect);
  }
}

TEST(what_if_activities, add_activity_gets_fresh_ids_and_the_default_calendar) {
  CpmInput input = chain();
  // Works seven days a week, unlike W, so assigning it to N2 shows that an explicit calendar wins
  // over the default.
  input.calendars["D"] = testing::every_day(8);
  input.calendars["D"].id = "D";
  const auto result =
      run_ok(input, compound({mod("m1", {M::AddActivity{"N1",
                                                        "New",
                                                        16,
                                                        std::nullopt,
                                                        {{"A", RT::FS, 0}, {"E", RT::FS, 0}},
                                                        {{"C", RT::FS, 0}}}}),
                              mod("m2", {M::AddActivity{"N2", "Daily", -4, "D", {}, {}}})}));
  ASSERT_EQ(result.delta.added_activities.size(), 2u);
  const WhatIfAddedActivity& added = by_code(result.delta.added_activities, "N1");
  const WhatIfAddedActivity& daily = by_code(result.delta.added_activities, "N2");
  EXPECT_TRUE(is_uuid(added.activity_id)) << added.activity_id;
  EXPECT_EQ(added.task_name, "New");
  // N1 waits for A, which ends on January 9 at 08:00 when that day's hours are used up, so it
  // starts on the 10th. Its 16 hours fill that day and the next one up to 08:00.
  EXPECT_EQ(added.early_start, jan(10));
  EXPECT_EQ(added.early_finish, jan(11, 8));
  const ScheduledActivity& scheduled = row(result, added.activity_id);
  EXPECT_EQ(scheduled.p6_task_id, "");
  // No calendar was named for N1, so it takes the default calendar of the input.
  EXPECT_EQ(scheduled.calendar_id, "W");
  EXPECT_EQ(scheduled.status, ActivityStatus::NotStarted);
  EXPECT_EQ(row(result, daily.activity_id).calendar_id, "D");
  EXPECT_NE(daily.activity_id, added.activity_id);
  // Two predecessors and one successor of N1 give three new links; N2 brings none.
  EXPECT_EQ(relationship_count(result), input.relationships.size() + 3);
  for (const DrivingLink& link : scheduled.driving_predecessors) {
    EXPECT_TRUE(is_uuid(link.relationship_id));
    // The link must have its own generated id and not share the one of the activity it leads to.
    EXPECT_NE(link.relationship_id, added.activity_id);
  }
  // A negative duration is clamped like a duration change, with the same warning.
  ASSERT_EQ(result.warnings.size(), 1u);
  EXPECT_EQ(result.warnings[0],
            (WhatIfWarning{"WHATIF_NEGATIVE_DURATION",
                           "AddActivity on 'Daily' produced negative duration (-4.0h). Clamped "
                           "to 0.",
                           "m2"}));
  // With 0 hours left after clamping, start and finish coincide.
  EXPECT_EQ(daily.early_finish, daily.early_start);
  // C now waits for N1, which is not counted as directly modified.
  const ActivityDelta* c = delta_of(result, "C");
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(c->ripple_effect);
  // Adding an activity marks neither the new activity nor the ones it is linked to, so C shows up
  // as a ripple alone.
  EXPECT_EQ(result.delta.summary.activities_directly_modified, 0u);
}

TEST(what_if_activities, remove_activity_takes_its_relationships_and_later_targets_find_nothing) {
  const CpmInput input = chain();
  // B exists in the input, so validation accepts m2. By the time it is applied, m1 has taken B
  // away, and the change finds nothing and gives no warning.
  const auto result =
      run_ok(input, compound({mod("m1", {M::RemoveActivity{}}, {T::MultipleActivities{{"B", "E"}}}),
                              on("m2", {M::SetDuration{80}}, "B")}));
  ASSERT_EQ(result.delta.removed_activities.size(), 2u);
  // The task codes come from the test support, which appends "1" to the id.
  EXPECT_EQ(by_code(result.delta.removed_activities, "B1").activity_id, "B");
  // Criticality is that of the base schedule, the last one in which the activity existed: B lay on
  // the critical path, and E had 16 hours of float.
  EXPECT_TRUE(by_code(result.delta.removed_activities, "B1").was_critical);
  EXPECT_EQ(by_code(result.delta.removed_activities, "E1").activity_id, "E");
  EXPECT_FALSE(by_code(result.delta.removed_activities, "E1").was_critical);
  // All three links of the chain touch B or E, so removing these two also removes A-B, B-C and
  // E-C.
  EXPECT_EQ(relationship_count(result), 0u);
  // A removed activity is listed among the removed ones and gets no delta besides.
  EXPECT_EQ(delta_of(result, "B"), nullptr);
  EXPECT_EQ(row(result, "C").early_start, jan(8));
  EXPECT_TRUE(result.warnings.empty());
}

TEST(what_if_calendars, exceptions_and_assignments) {
  CpmInput input = chain();
  // Wednesday is a holiday before the scenario runs. The m2 exception for the same day must
  // replace it, since a calendar holds one exception per date.
  input.calendars["W"].exceptions[jan(10).day] = {0.0, false};
  input.calendars["D"] = testing::every_day(8);
  const auto result = run_ok(
      input, compound({mod("m1", {M::AddCalendarException{"W", jan(8).day, false, 0}}),
                       mod("m2", {M::AddCalendarException{"W", jan(10).day, true, 4}}),
                       mod("m3", {M::RemoveCalendarException{"W", jan(12).day}}),
                       mod("m4", {M::ChangeCalendarAssignment{"D"}}, {T::SingleActivity{"K"}})}));
  ASSERT_EQ(result.warnings.size(), 1u);
  // The message prints the calendar's name, while the modification addressed it by its key "W". A
  // missing exception is a warning, whereas an unknown calendar is a validation error.
  EXPECT_EQ(result.warnings[0],
            (WhatIfWarning{"WHATIF_EXCEPTION_NOT_FOUND",
                           "No calendar exception on 2024-01-12 for calendar 'Standard'.", "m3"}));
  // Monday is off; Wednesday's 4 hours replace its holiday: 8 + 4 + 4 hours.
  EXPECT_EQ(row(result, "A").early_start, jan(9));
  EXPECT_EQ(row(result, "A").early_finish, jan(11, 4));
  // A completed activity may still get another calendar; completion blocks duration changes.
  EXPECT_EQ(row(result, "K").calendar_id, "D");
  // No calendar exception marks an activity.
  const ActivityDelta* a = delta_of(result, "A");
  ASSERT_NE(a, nullptr);
  EXPECT_FALSE(a->directly_modified);
  EXPECT_TRUE(a->ripple_effect);

  const auto removed =
      run_ok(input, compound({mod("m1", {M::RemoveCalendarException{"W", jan(10).day}})}));
  EXPECT_TRUE(removed.warnings.empty());
  // Once the holiday is gone, B can start on Wednesday directly after A, which ends on Tuesday at
  // 08:00. With the holiday it would have to wait until Thursday.
  EXPECT_EQ(row(removed, "B").early_start, jan(10));
}

TEST(what_if_constraints_and_progress, constraint_and_actual_date_changes) {
  CpmInput input = chain();
  // Index 1 is B, because chain() adds the activities in the order A, B, C, E, K.
  input.activities[1].constraint_type = ConstraintType::StartNotEarlierThan;
  input.activities[1].constraint_date = jan(12);
  const auto result = run_ok(
      input,
      compound({on("m1", {M::SetConstraint{ConstraintType::StartNotEarlierThan, jan(15)}}, "E"),
                on("m2", {M::RemoveConstraint{}}, "B"), on("m3", {M::RevertToNotStarted{}}, "K"),
                on("m4", {M::SetActualStart{jan(8)}}, "A")}));
  EXPECT_EQ(row(result, "E").early_start, jan(15));
  ASSERT_TRUE(row(result, "E").constraint_applied.has_value());
  EXPECT_EQ(row(result, "E").constraint_applied->constraint_date, jan(15));
  EXPECT_FALSE(row(result, "B").constraint_applied.has_value());
  // Without its constraint B follows A again; the constraint would have held it until January 12.
  EXPECT_EQ(row(result, "B").early_start, jan(10));
  // K goes back to its 40 original hours, from the data date.
  EXPECT_EQ(row(result, "K").status, ActivityStatus::NotStarted);
  EXPECT_EQ(row(result, "K").early_start, jan(8));
  // Measured with the original 40 hours. Using the 16 that chain() gives as remaining would end it
  // on January 9.
  EXPECT_EQ(row(result, "K").early_finish, add_working_hours(jan(8), 40, calendar_w()));
  // An actual start alone makes an activity Active, even on the data date itself.
  EXPECT_EQ(row(result, "A").status, ActivityStatus::Active);

  // January 3 lies before K's actual finish on the 5th, so validation lets the new start pass.
  const auto restarted = run_ok(input, compound({on("m1", {M::SetActualStart{jan(3)}}, "K")}));
  // The actual finish stays, so the activity keeps its finish while its status is Active.
  EXPECT_EQ(row(restarted, "K").status, ActivityStatus::Active);
}

// The recomputation is the CPM's: work given an actual start after the data date resumes there.
TEST(what_if_constraints_and_progress, an_actual_start_after_the_data_date_holds_the_work) {
  const auto result = run_ok(chain(), compound({on("m1", {M::SetActualStart{jan(10, 4)}}, "A")}));
  EXPECT_EQ(row(result, "A").early_start, jan(10, 4));
  // Wednesday has 4 hours left from 04:00, Thursday gives 8 and Friday the last 4, which makes 16.
  // B can begin on the same Friday because 4 hours of it remain.
  EXPECT_EQ(row(result, "A").early_finish, jan(12, 4));
  EXPECT_EQ(row(result, "B").early_start, jan(12, 4));
}

TEST(what_if_validation, every_error_in_order_with_its_message) {
  CpmInput input = chain();
  add_task(input, "F", 8).task_code = "A1";  // shares A's task code
  add_task(input, "G", 8, ActivityStatus::Active).actual_start = jan(4);
  // Errors are collected over the whole scenario instead of stopping at the first, and they appear
  // in the order of the modifications. Within one, the target comes before the kind's own fields,
  // as in m1, and the predecessor before the successor, as in m2. Ids and codes are compared
  // exactly, so "a" and " A" are both unknown. In m3 the valid A adds nothing, while the completed
  // K adds an error of its own.
  const auto scenario = compound({
      on("m1", {M::AddRelationship{"A", "nobody", RT::FS, 0}}, "missing"),
      mod("m2", {M::AddRelationship{"x", "y", RT::FS, 0}}),
      mod("m3", {M::SetDuration{8}}, {T::MultipleActivities{{"a", "A", " A", "K"}}}),
      mod("m4", {M::RemoveActivity{}}, {T::ByTaskCode{"A1"}}),
      mod("m5", {M::RemoveActivity{}}, {T::ByTaskCode{"a1"}}),
      mod("m6", {M::RemoveConstraint{}}, {T::ByActivityCodeValue{"Phase", "Design"}}),
      mod("m7", {M::ChangeCalendarAssignment{"w"}}, {T::SingleActivity{"A"}}),
      mod("m8", {M::AddCalendarException{"Q", jan(8).day, false, 0}}),
      mod("m9", {M::RemoveCalendarException{"Q", jan(8).day}}),
      on("m10", {M::SetActualStart{core::make_datetime(2024, 1, 5, 8, 0, 1)}}, "K"),
      on("m11", {M::SetActualFinish{core::make_datetime(2024, 1, 3, 23, 59, 59, 500'000'000)}},
         "G"),
      // These pass: equal dates, no actual finish, and Global touching nothing.
      on("m12", {M::SetActualStart{jan(5, 8)}}, "K"),
      on("m13", {M::SetActualStart{jan(20)}}, "A"),
      on("m14", {M::SetActualFinish{jan(4)}}, "G"),
      mod("m15", {M::AdjustDuration{8}}, {T::Global{}}),
  });
  // The context is filled for two codes: the ids behind an ambiguous task code, and the calendars
  // to choose from when an assignment names an unknown one. Exceptions on an unknown calendar
  // leave it empty. Fractions of a second are printed when present, as in 23:59:59.500.
  EXPECT_EQ(
      run_error(input, scenario),
      R"(ValidationFailed([)"
      R"(ValidationError { code: "WHATIF_ACTIVITY_NOT_FOUND", message: "Activity 'missing' not found.", modification_id: Some("m1"), context: {} }, )"
      R"(ValidationError { code: "WHATIF_ACTIVITY_NOT_FOUND", message: "Successor 'nobody' not found.", modification_id: Some("m1"), context: {} }, )"
      R"(ValidationError { code: "WHATIF_ACTIVITY_NOT_FOUND", message: "Predecessor 'x' not found.", modification_id: Some("m2"), context: {} }, )"
      R"(ValidationError { code: "WHATIF_ACTIVITY_NOT_FOUND", message: "Successor 'y' not found.", modification_id: Some("m2"), context: {} }, )"
      R"(ValidationError { code: "WHATIF_ACTIVITY_NOT_FOUND", message: "Activity 'a' not found.", modification_id: Some("m3"), context: {} }, )"
      R"(ValidationError { code: "WHATIF_ACTIVITY_NOT_FOUND", message: "Activity ' A' not found.", modification_id: Some("m3"), context: {} }, )"
      R"(ValidationError { code: "WHATIF_COMPLETED_ACTIVITY", message: "Cannot modify duration of completed activity 'Task K' (K1).", modification_id: Some("m3"), context: {} }, )"
      R"(ValidationError { code: "WHATIF_AMBIGUOUS_TARGET", message: "Task code 'A1' matches 2 activities.", modification_id: Some("m4"), context: {"matched_task_codes": "A, F"} }, )"
      R"(ValidationError { code: "WHATIF_ACTIVITY_NOT_FOUND", message: "No activity with task_code 'a1'.", modification_id: Some("m5"), context: {} }, )"
      R"(ValidationError { code: "WHATIF_UNRESOLVED_CODE_TARGET", message: "ByActivityCodeValue must be resolved to activity IDs before engine call.", modification_id: Some("m6"), context: {} }, )"
      R"(ValidationError { code: "WHATIF_INVALID_CALENDAR", message: "Calendar 'w' does not exist.", modification_id: Some("m7"), context: {"valid_calendars": "W"} }, )"
      R"(ValidationError { code: "WHATIF_INVALID_CALENDAR", message: "Calendar 'Q' does not exist.", modification_id: Some("m8"), context: {} }, )"
      R"(ValidationError { code: "WHATIF_INVALID_CALENDAR", message: "Calendar 'Q' does not exist.", modification_id: Some("m9"), context: {} }, )"
      R"(ValidationError { code: "WHATIF_DATE_INCONSISTENCY", message: "Actual start (2024-01-05 08:00:01) is after actual finish (2024-01-05 08:00:00) for 'Task K'.", modification_id: Some("m10"), context: {} }, )"
      R"(ValidationError { code: "WHATIF_DATE_INCONSISTENCY", message: "Actual finish (2024-01-03 23:59:59.500) is before actual start (2024-01-04 00:00:00) for 'Task G'.", modification_id: Some("m11"), context: {} }])"
      R"())");
}

TEST(what_if_validation, single_scenarios_need_exactly_one_modification) {
  const CpmInput input = chain();
  // Tries both sides of the single accepted count, none and too many.
  for (const std::size_t count : {0u, 3u}) {
    SCOPED_TRACE(count);
    ScenarioDefinition scenario = compound({});
    scenario.scenario_type = ScenarioType::Single;
    // None of these is validated: the count check ends the run first.
    for (std::size_t i = 0; i < count; ++i) {
      // An unknown activity would add its own error if it were looked at, so the text below, with
      // one error in it, proves that the check ended early.
      scenario.modifications.push_back(on("m", {M::SetDuration{1}}, "unknown"));
    }
    const auto result = run_what_if(input, scenario, base_of(input));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().fmt_debug(),
              fmt::format(R"(ValidationFailed([ValidationError {{ code: )"
                          R"("WHATIF_SINGLE_MULTIPLE_MODS", message: "ScenarioType::Single )"
                          R"(requires exactly 1 modification, got {}.", modification_id: None, )"
                          R"(context: {{}} }}]))",
                          count));
    EXPECT_EQ(result.error().to_app_error(),
              core::database_error("What-if engine error: " + result.error().fmt_debug()));
  }
  // With no calendars defined the list of valid ones is an empty string, and the key stays in the
  // context.
  CpmInput bare = schedule_on_w();
  bare.calendars.clear();
  add_task(bare, "A", 8);
  EXPECT_EQ(run_error(bare, compound({on("m1", {M::ChangeCalendarAssignment{"X"}}, "A")})),
            R"(ValidationFailed([ValidationError { code: "WHATIF_INVALID_CALENDAR", message: )"
            R"("Calendar 'X' does not exist.", modification_id: Some("m1"), context: )"
            R"({"valid_calendars": ""} }]))");
}

TEST(what_if_recomputation, failures_of_the_critical_path_carry_every_modification) {
  const CpmInput input = chain();
  // The new link C -> A closes the loop A -> B -> C -> A. Both ends exist, so validation accepts
  // it, and the fault surfaces when the schedule is recomputed.
  const auto cycle = compound(
      {on("m1", {M::SetDuration{24}}, "A"), mod("m2", {M::AddRelationship{"C", "A", RT::FS, 0}})});
  const auto result = run_what_if(input, cycle, base_of(input));
  ASSERT_FALSE(result.has_value());
  const auto& failed = std::get<WhatIfError::CpmFailed>(result.error().value);
  EXPECT_EQ(failed.cpm_error.kind, CpmError::Kind::CircularLogic);
  // The error carries the complete list, including m1, which has nothing to do with the loop. The
  // expected text is put together from the parts, so it follows the wording of the CPM error.
  EXPECT_EQ(result.error().fmt_debug(),
            "CpmFailed { cpm_error: " + failed.cpm_error.debug() +
                ", applied_modifications: " + fmt_debug(cycle.modifications) + " }");
  EXPECT_TRUE(result.error().fmt_debug().starts_with(
      R"(CpmFailed { cpm_error: CircularLogic("Circular logic detected: )"));
  EXPECT_NE(result.error().fmt_debug().find(R"(applied_modifications: [Modification { id: "m1")"),
            std::string::npos);

  // All five must go, even the unlinked and completed K, because a single activity left over would
  // still make a schedule.
  const auto emptied =
      run_error(input, compound({mod("m1", {M::RemoveActivity{}},
                                     {T::MultipleActivities{{"A", "B", "C", "E", "K"}}})}));
  EXPECT_TRUE(emptied.starts_with("CpmFailed { cpm_error: NoActivities, applied_modifications: ["))
      << emptied;
}

TEST(what_if_differences, nothing_changed_gives_an_empty_delta) {
  const CpmInput input = chain();
  // Two ways to change nothing: no modification at all, and a duration change whose Global target
  // selects no activity.
  for (const auto& scenario :
       {compound({}), compound({mod("m1", {M::SetDuration{100}}, {T::Global{}})})}) {
    const auto result = run_ok(input, scenario);
    const WhatIfSummary& s = result.delta.summary;
    EXPECT_TRUE(result.delta.activity_deltas.empty());
    EXPECT_TRUE(result.delta.added_activities.empty());
    EXPECT_TRUE(result.delta.removed_activities.empty());
    // The counts are unsigned, so their sum is zero exactly when each of them is.
    EXPECT_EQ(s.activities_with_date_change + s.activities_with_float_change +
                  s.activities_with_path_change + s.activities_directly_modified +
                  s.activities_with_ripple_effect,
              0u);
    EXPECT_FALSE(s.largest_finish_date_increase || s.largest_finish_date_decrease ||
                 s.largest_float_loss);
    EXPECT_FALSE(result.delta.critical_path_changes.critical_path_changed);
    EXPECT_EQ(s.completion_date_delta_days, 0.0);
    EXPECT_EQ(s.base_completion_date, jan(11, 8));
    // The driving activity and the completion date are filled in even when nothing changed.
    EXPECT_EQ(result.delta.critical_path_changes.base_driving_activity, "C");
  }
}

TEST(what_if_differences, direct_ripple_extremes_and_path_changes) {
  const CpmInput input = chain();
  // A takes two more days; B follows, and C moves over the weekend; E gains 16 hours of float.
  const auto result = run_ok(input, compound({on("m1", {M::AdjustDuration{16}}, "A")}));
  const ActivityDelta* a = delta_of(result, "A");
  const ActivityDelta* c = delta_of(result, "C");
  const ActivityDelta* e = delta_of(result, "E");
  ASSERT_TRUE(a && c && e);
  EXPECT_TRUE(a->directly_modified);
  EXPECT_FALSE(a->ripple_effect);
  EXPECT_EQ(a->early_start_delta_days, 0.0);
  EXPECT_EQ(a->early_finish_delta_days, 2.0);
  EXPECT_TRUE(c->ripple_effect);
  EXPECT_FALSE(c->directly_modified);
  // A now ends on Thursday the 11th and B takes Friday, so C moves from Thursday the 11th to
  // Monday the 15th. That is 4 days, because differences count calendar days, weekend included.
  EXPECT_EQ(c->early_start_delta_days, 4.0);
  // Floats are counted in working hours: the weekend that adds two days to C's start adds nothing
  // here, and two working days of 8 hours give 16.
  EXPECT_EQ(e->total_float_delta_hours, 16.0);
  EXPECT_EQ(e->early_start_delta_days, 0.0);

  const WhatIfSummary& s = result.delta.summary;
  EXPECT_EQ(s.completion_date_delta_days, 4.0);
  EXPECT_EQ(s.activities_directly_modified, 1u);
  // Each delta but the one of A is a ripple.
  EXPECT_EQ(s.activities_with_ripple_effect, result.delta.activity_deltas.size() - 1);
  ASSERT_TRUE(s.largest_finish_date_increase.has_value());
  // B ends 2 days later and C 4, so C is the extreme.
  EXPECT_EQ(s.largest_finish_date_increase->activity_id, "C");
  EXPECT_EQ(s.largest_finish_date_increase->early_finish_delta_days, 4.0);
  EXPECT_FALSE(s.largest_finish_date_decrease.has_value());
  EXPECT_FALSE(s.largest_float_loss.has_value());  // E gained float

  // With B at 0 hours, C starts and ends one day earlier. That also takes away float from E, which
  // has to be finished before C.
  const auto shorter = run_ok(input, compound({on("m1", {M::SetDuration{0}}, "B")}));
  const WhatIfSummary& t = shorter.delta.summary;
  ASSERT_TRUE(t.largest_finish_date_decrease.has_value());
  EXPECT_EQ(t.largest_finish_date_decrease->activity_id, "C");
  EXPECT_EQ(t.largest_finish_date_decrease->early_finish_delta_days, -1.0);
  ASSERT_TRUE(t.largest_float_loss.has_value());
  EXPECT_EQ(t.largest_float_loss->activity_id, "E");
  EXPECT_LT(t.largest_float_loss->total_float_delta_hours, 0.0);
}

TEST(what_if_differences, critical_path_membership_and_flag_only_changes) {
  const CpmInput input = chain();
  // E gets 16 more hours: it takes over from A -> B as C's driver.
  const auto result = run_ok(input, compound({on("m1", {M::SetDuration{40}}, "E")}));
  const CriticalPathChanges& changes = result.delta.critical_path_changes;
  EXPECT_TRUE(changes.critical_path_changed);
  EXPECT_EQ(changes.activities_added_to_critical_path, std::vector<std::string>{"E"});
  EXPECT_EQ(changes.activities_removed_from_critical_path, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(changes.base_driving_activity, "C");
  EXPECT_EQ(changes.modified_driving_activity, "C");
  EXPECT_EQ(result.delta.summary.base_critical_path_count, 3u);
  EXPECT_EQ(result.delta.summary.modified_critical_path_count, 2u);
  const ActivityDelta* b = delta_of(result, "B");
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(b->was_critical);
  EXPECT_FALSE(b->is_critical);
  EXPECT_TRUE(b->ripple_effect);  // its float grew

  // Base result with no critical path: no base driving activity.
  CriticalPathResult no_path = base_of(input);
  // Only the path list is cleared; the critical flags in the rows remain. A, B and C still count
  // as added, so membership is compared by the list and not by the flags.
  no_path.critical_path.clear();
  const auto from_empty = run_what_if(input, compound({}), no_path);
  ASSERT_TRUE(from_empty.has_value());
  EXPECT_EQ(from_empty->delta.critical_path_changes.base_driving_activity, std::nullopt);
  EXPECT_EQ(from_empty->delta.critical_path_changes.activities_added_to_critical_path,
            (std::vector<std::string>{"A", "B", "C"}));

  // A flag that flips while dates and floats stay the same is no ripple; late dates that move
  // alone emit nothing.
  CriticalPathResult flipped = base_of(input);
  for (auto& row : flipped.cpm_output.scheduled_activities) {
    if (row.activity_id == "K") row.is_near_critical = !row.is_near_critical;
    // Late dates alone are no change.
    if (row.activity_id == "E") {
      row.late_start.day -= std::chrono::days{3};
      row.late_finish.day -= std::chrono::days{3};
    }
  }
  const auto flags = run_what_if(input, compound({}), flipped);
  ASSERT_TRUE(flags.has_value());
  // One delta, for K. E's late dates moved by three days without producing one.
  ASSERT_EQ(flags->delta.activity_deltas.size(), 1u);
  EXPECT_FALSE(flags->delta.activity_deltas[0].ripple_effect);
  EXPECT_EQ(flags->delta.summary.activities_with_path_change, 1u);
  EXPECT_EQ(flags->delta.summary.activities_with_date_change, 0u);
}

// Results a CPM run makes name each activity once; for lists that do not, an id's later row
// stands for it, on either side.
TEST(what_if_differences, an_id_listed_twice_is_compared_by_its_later_row) {
  const auto row = [](const std::string& id, unsigned finish_day, double float_hours) {
    ScheduledActivity r;
    r.activity_id = id;
    r.task_code = id;
    r.task_name = id;
    // The assignments are chained so that early and late dates agree, and each row differs only in
    // what the test passes in.
    r.early_start = r.late_start = jan(8);
    r.early_finish = r.late_finish = jan(finish_day);
    r.total_float_hours = float_hours;
    return r;
  };
  CriticalPathResult base;
  base.cpm_output.scheduled_activities = {row("A", 9, 0), row("B", 9, 0), row("A", 10, 0)};
  CriticalPathResult modified;
  modified.cpm_output.scheduled_activities = {row("C", 9, 8), row("A", 12, 0), row("C", 11, 16)};
  // The third argument names the activities to mark as directly modified. A runs from its later
  // base row, ending on the 10th, to its later modified row, ending on the 12th, which gives 2
  // days; its first base row would have given 3.
  const WhatIfDelta delta = compare_schedules(base, modified, {"A"});
  ASSERT_EQ(delta.activity_deltas.size(), 1u);
  EXPECT_EQ(delta.activity_deltas[0].activity_id, "A");
  EXPECT_DOUBLE_EQ(delta.activity_deltas[0].early_finish_delta_days, 2.0);
  EXPECT_TRUE(delta.activity_deltas[0].directly_modified);
  ASSERT_EQ(delta.removed_activities.size(), 1u);
  EXPECT_EQ(delta.removed_activities[0].activity_id, "B");
  ASSERT_EQ(delta.added_activities.size(), 1u);
  EXPECT_EQ(delta.added_activities[0].activity_id, "C");
  // The first row of C has 8 hours of float and the later one 16.
  EXPECT_EQ(delta.added_activities[0].total_float_hours, 16.0);
}

TEST(what_if_differences, day_differences_count_whole_hours) {
  const struct {
    core::DateTime modified;
    double days;
  } cases[] = {
      {core::make_datetime(2024, 1, 9, 13), 37.0 / 24},
      {core::make_datetime(2024, 1, 8, 0, 59, 59, 999'999'999), 0.0},
      {core::make_datetime(2024, 1, 7, 22, 30), -1.0 / 24},
      {core::make_datetime(2024, 1, 9, 12), 1.5},
      {core::make_datetime(2023, 1, 8), -365.0},
      // Spans past the 292 years a nanosecond count holds, to both ends of the calendar.
      {core::make_datetime(2971, 11, 11), 346192.0},
      {core::make_datetime(2971, 11, 10, 23, 59, 59, 999'999'999), (346192.0 * 24 - 1) / 24},
      {core::make_datetime(9999, 12, 31, 23, 59), 2913166.0 + 23.0 / 24},
      {core::make_datetime(1, 1, 1), -738892.0},
      {core::make_datetime(1, 1, 1, 0, 30), (-738892.0 * 24 + 1) / 24},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(core::format_iso_datetime(c.modified));
    EXPECT_DOUBLE_EQ(day_difference(jan(8), c.modified), c.days);
  }
}

// The fuzz target's input that moved a finish by centuries (fuzz/seeds/scenario), on the fuzz
// target's schedule: A(16h) -> B(8h) -> C(24h), A -> D(4h) start-to-start with a 4-hour lag.
TEST(what_if_differences, a_finish_moved_by_centuries_counts_its_days_exactly) {
  CpmInput input = schedule_on_w();
  add_task(input, "A", 16);
  add_task(input, "B", 8);
  add_task(input, "C", 24);
  add_task(input, "D", 4);
  add_link(input, "A", "B");
  add_link(input, "B", "C");
  add_link(input, "A", "D", RT::SS, 4);
  // The path is built from a source directory macro, so the test finds the file whatever the
  // working directory is.
  std::ifstream seed(QUORVELIN_SOURCE_DIR "/fuzz/seeds/scenario/finish_centuries_later.json");
  // Stops here when the file cannot be opened; otherwise an empty text would be reported as a
  // malformed scenario.
  ASSERT_TRUE(seed);
  const std::string text{std::istreambuf_iterator<char>(seed), {}};
  const auto scenario = ScenarioDefinition::deserialize(text);
  ASSERT_TRUE(scenario) << scenario.error();

  // The summary is copied out of the temporary result, which is gone at the end of this statement.
  const WhatIfSummary summary = run_ok(input, *scenario).delta.summary;
  const core::DateTime base = summary.base_completion_date;
  const core::DateTime modified = summary.modified_completion_date;
  // 300 * 366 is 109800 days, more than the roughly 106751 days that a signed 64-bit count of
  // nanoseconds can hold. This guards the test itself: with a smaller shift it would no longer
  // reach the range it is about.
  EXPECT_GT(modified.day - base.day, std::chrono::days{300 * 366});
  // Both finishes fall on whole hours of the day, so the difference is whole hours apart.
  const auto whole_hours = [](core::DateTime t) {
    return std::chrono::floor<std::chrono::hours>(t.time_of_day);
  };
  ASSERT_EQ(whole_hours(base), base.time_of_day);
  ASSERT_EQ(whole_hours(modified), modified.time_of_day);
  // Days and hours are counted apart and then joined, so the expected value never passes through
  // nanoseconds.
  const auto hours_apart =
      (modified.day - base.day).count() * 24 + (whole_hours(modified) - whole_hours(base)).count();
  EXPECT_DOUBLE_EQ(summary.completion_date_delta_days, static_cast<double>(hours_apart) / 24);
}

TEST(what_if_run, the_base_input_stays_as_it_was) {
  CpmInput input = chain();
  // Gives m5 an exception to remove, so the scenario would really change the calendar if the input
  // were shared.
  input.calendars["W"].exceptions[jan(12).day] = {4.0, true};
  const std::string before = input_text(input);
  // The scenario touches durations, links, activities, a calendar, a constraint and actual dates,
  // so each part of the input would show a change made in place.
  const auto result = run_ok(
      input,
      compound({on("m1", {M::SetDuration{4}}, "A"), mod("m2", {M::RemoveRelationship{"A-B"}}),
                mod("m3", {M::AddActivity{"N", "New", 8, std::nullopt, {{"A", RT::FS, 0}}, {}}}),
                mod("m4", {M::RemoveActivity{}}, {T::SingleActivity{"E"}}),
                mod("m5", {M::RemoveCalendarException{"W", jan(12).day}}),
                on("m6", {M::SetConstraint{ConstraintType::MustStartOn, jan(9)}}, "B"),
                on("m7", {M::SetActualFinish{jan(9)}}, "C"),
                on("m8", {M::RevertToNotStarted{}}, "K"),
                mod("m9", {M::ChangeRelationshipLag{"B-C", 3}})}));
  EXPECT_EQ(input_text(input), before);
}

// Whether every object of the value, at every level, lists its keys in ascending byte order.
bool keys_sorted_everywhere(const nlohmann::ordered_json& value) {
  if (value.is_array()) {
    return std::all_of(value.begin(), value.end(), keys_sorted_everywhere);
  }
  if (!value.is_object()) return true;
  std::string previous;
  bool first = true;
  for (const auto& [key, member] : value.items()) {
    // The flag is needed because previous starts out empty, and an object whose first key is the
    // empty string would otherwise fail the strict comparison.
    if (!first && !(previous < key)) return false;
    previous = key;
    first = false;
    if (!keys_sorted_everywhere(member)) return false;
  }
  return true;
}

TEST(what_if_result, json_keys_and_values) {
  const CpmInput input = chain();
  // The negative duration gives the run one warning and shortens the schedule, so neither the
  // warnings array nor the largest decrease is empty in the JSON.
  const auto scenario = compound({on("m1", {M::SetDuration{-8}}, "B")});
  const auto result = run_ok(input, scenario);
  const std::string text = result.serialize_text().value();
  const auto value = nlohmann::json::parse(text);
  // Parsing and writing again must give the same bytes. This covers number formats and spacing
  // along with key order.
  EXPECT_EQ(core::write_json(value), text) << "the stored text is already in its canonical form";
  EXPECT_TRUE(keys_sorted_everywhere(nlohmann::ordered_json::parse(text)));
  EXPECT_TRUE(text.starts_with(R"({"delta":{"activity_deltas":[)")) << text.substr(0, 80);
  const auto keys = [](const nlohmann::json& object) {
    std::vector<std::string> out;
    for (const auto& [key, member] : object.items()) out.push_back(key);
    return out;
  };
  EXPECT_EQ(keys(value), (std::vector<std::string>{"delta", "modified_cpm_result", "performance",
                                                   "scenario_definition", "warnings"}));
  // A new summary field changes this number on purpose, so that a change of the stored format does
  // not go unnoticed.
  EXPECT_EQ(keys(value["delta"]["summary"]).size(), 19u);
  EXPECT_EQ(keys(value["performance"]),
            (std::vector<std::string>{"analysis_ms", "clone_ms", "cpm_ms", "delta_ms",
                                      "modification_ms", "total_ms", "validation_ms"}));
  EXPECT_EQ(value["performance"]["analysis_ms"], 0);
  EXPECT_EQ(core::write_json(value["scenario_definition"]), scenario.serialize());
  EXPECT_EQ(core::write_json(value["warnings"]),
            R"([{"code":"WHATIF_NEGATIVE_DURATION","message":"SetDuration on 'Task B' produced )"
            R"(negative duration (-8.0h). Clamped to 0.","modification_id":"m1"}])");
  // The schedule inside the result must be the text that it gives on its own, so the two forms
  // cannot drift apart.
  EXPECT_EQ(core::write_json(value["modified_cpm_result"]),
            *result.modified_cpm_result.serialize());

  const nlohmann::json& summary = value["delta"]["summary"];
  EXPECT_EQ(core::write_json(summary["base_completion_date"]), R"("2024-01-11T08:00:00")");
  EXPECT_EQ(core::write_json(summary["completion_date_delta_days"]), "-1.0");
  EXPECT_TRUE(summary["largest_finish_date_increase"].is_null());
  // The extreme is a full activity delta and not just an id with a number; where there is none, as
  // for the increase above, the value is null.
  EXPECT_EQ(
      keys(summary["largest_finish_date_decrease"]),
      (std::vector<std::string>{"activity_id", "directly_modified", "early_finish_delta_days",
                                "early_start_delta_days", "free_float_delta_hours", "is_critical",
                                "is_near_critical", "late_finish_delta_days",
                                "late_start_delta_days", "ripple_effect", "task_code", "task_name",
                                "total_float_delta_hours", "was_critical", "was_near_critical"}));
  EXPECT_EQ(core::write_json(value["delta"]["critical_path_changes"]),
            R"({"activities_added_to_critical_path":[],"activities_removed_from_critical_path":[],)"
            R"("base_driving_activity":"C","critical_path_changed":false,)"
            R"("modified_driving_activity":"C"})");

  // A copy is edited by hand to reach values that this scenario does not produce: a fraction of a
  // second, a float that is not a number, and entries in both lists.
  WhatIfResult fractional = result;
  fractional.delta.summary.modified_completion_date =
      core::make_datetime(2024, 1, 11, 8, 0, 0, 500'000'000);
  fractional.delta.added_activities.push_back(
      {"N", "N1", "New", jan(9), jan(9, 8), std::nan(""), false});
  fractional.delta.removed_activities.push_back({"R", "R1", "Old", true});
  const std::string more_text = fractional.serialize_text().value();
  EXPECT_TRUE(keys_sorted_everywhere(nlohmann::ordered_json::parse(more_text)));
  const auto more = nlohmann::json::parse(more_text);
  EXPECT_EQ(core::write_json(more["delta"]["summary"]["modified_completion_date"]),
            R"("2024-01-11T08:00:00.500")");
  // JSON has no NaN, so the float is written as null. early_finish comes before early_start,
  // following byte order and not the order of the fields.
  EXPECT_EQ(core::write_json(more["delta"]["added_activities"]),
            R"([{"activity_id":"N","early_finish":"2024-01-09T08:00:00","early_start":)"
            R"("2024-01-09T00:00:00","is_critical":false,"task_code":"N1","task_name":"New",)"
            R"("total_float_hours":null}])");
  EXPECT_EQ(core::write_json(more["delta"]["removed_activities"]),
            R"([{"activity_id":"R","task_code":"R1","task_name":"Old","was_critical":true}])");
}

}  // namespace
}  // namespace quorvelin::engines
