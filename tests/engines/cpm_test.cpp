/*
 * Pins the rules of the CPM engine on small schedules built by hand, with the expected dates
 * written out instead of computed. Apart from the check of error texts, a test takes the schedule
 * on calendar W, adds tasks and links, passes it to run_cpm and looks up rows by id and warnings
 * by code. W counts 8 hours from 00:00 on each weekday and the data date is Monday 2024-01-08
 * unless a test changes it, so jan(9, 8) is the end of Tuesday's work. Tables of cases build a
 * fresh input per case, so nothing carries over.
 */
#include "engines/cpm.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include "engines/cpm_test_support.hpp"

namespace quorvelin::engines {
namespace {

using core::DateTime;
using testing::add_link;
using testing::add_task;
using testing::jan;
using testing::schedule_on_w;
using RT = RelationshipType;

// EXPECT is used because GoogleTest's fatal assertions return without a value and compile only in
// void functions. After a failed run the caller goes on with an empty output, so a later lookup by
// id reports a failure of its own.
CpmOutput run_ok(const CpmInput& input) {
  auto output = run_cpm(input);
  EXPECT_TRUE(output.has_value()) << (output ? "" : output.error().display());
  return output ? std::move(*output) : CpmOutput{};
}

// The reference points into the output passed in, so it is valid only while that output lives. A
// test that reads several fields keeps the output in a local variable first.
const ScheduledActivity& row(const CpmOutput& output, const std::string& id) {
  const auto it =
      std::find_if(output.scheduled_activities.begin(), output.scheduled_activities.end(),
                   [&](const ScheduledActivity& a) { return a.activity_id == id; });
  if (it == output.scheduled_activities.end()) {
    ADD_FAILURE() << "no row " << id;
    // ADD_FAILURE does not leave the function, so a reference must still be returned. The static
    // row outlives the call, which a local one would not.
    static const ScheduledActivity missing;
    return missing;
  }
  return *it;
}

// Finds the first warning with the code and returns null when there is none, so a caller asserts
// on the pointer before reading it or compares it with null to show that a warning is absent. The
// pointer refers into the output.
const CpmWarning* warning(const CpmOutput& output, const std::string& code) {
  for (const CpmWarning& w : output.warnings) {
    if (w.code == code) return &w;
  }
  return nullptr;
}

// A lag is walked in working hours, and B is laid out from the date it gives. For FS +4, Tuesday
// 08:00 plus 4 hours is Wednesday 04:00; B works 4 hours that day and 4 on Thursday, ending
// Thursday 04:00. FF and SF set the finish and the start is counted back: SF +24 leads from A's
// start on Monday 00:00 to a finish on Wednesday 08:00, so B starts Wednesday 00:00.
TEST(cpm, relationship_types_and_lags_set_the_successors_early_dates) {
  // A is 16 hours (Monday 00:00 to Tuesday 08:00); B is 8 hours.
  const struct {
    const char* name;
    RT type;
    double lag;
    // FF -8 shows that the finish keeps the date the link gives: Tuesday 08:00 less 8 hours is
    // Tuesday 00:00, and B finishes then, although its 8 hours from Monday 00:00 are done by
    // Monday 08:00.
    DateTime early_start, early_finish;
    // Zero where the link asks for no more than the data date gives: SS -4 would start B before
    // Monday 00:00, and SF 0 only wants a finish no earlier than that moment.
    std::size_t driving_links;
  } cases[] = {
      {"FS 0: no hours left Tuesday 08:00", RT::FS, 0, jan(10), jan(10, 8), 1},
      {"FS +4", RT::FS, 4, jan(10, 4), jan(11, 4), 1},
      {"FS -4", RT::FS, -4, jan(9, 4), jan(10, 4), 1},
      {"SS +4", RT::SS, 4, jan(8, 4), jan(9, 4), 1},
      {"SS -4 before the data date", RT::SS, -4, jan(8), jan(8, 8), 0},
      {"FF 0", RT::FF, 0, jan(9), jan(9, 8), 1},
      {"FF +8", RT::FF, 8, jan(10), jan(10, 8), 1},
      {"FF -8 finish held to the link", RT::FF, -8, jan(8), jan(9), 1},
      {"SF 0 already met", RT::SF, 0, jan(8), jan(8, 8), 0},
      {"SF +24", RT::SF, 24, jan(10), jan(10, 8), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CpmInput input = schedule_on_w();
    add_task(input, "A", 16);
    add_task(input, "B", 8);
    add_link(input, "A", "B", c.type, c.lag);
    const CpmOutput output = run_ok(input);
    const ScheduledActivity& b = row(output, "B");
    EXPECT_EQ(b.early_start, c.early_start);
    EXPECT_EQ(b.early_finish, c.early_finish);
    // This check ends the test when the count is wrong, so the element read below is known to
    // exist.
    ASSERT_EQ(b.driving_predecessors.size(), c.driving_links);
    if (c.driving_links == 1) {
      // The relationship id is made of the two ends, predecessor first; other tests tell links
      // apart by it.
      EXPECT_EQ(b.driving_predecessors[0].relationship_id, "A-B");
      EXPECT_EQ(b.driving_predecessors[0].relationship_type, c.type);
      EXPECT_EQ(b.driving_predecessors[0].lag_hours, c.lag);
    }
  }
}

// The backward pass takes the lag off B's late date. For FF +8, Tuesday 08:00 less 8 hours gives P
// a late finish of Tuesday 00:00; its early finish is Monday 08:00, but no working hour lies
// between, so the float is 0. For FF -8 the bound is Wednesday 08:00, later than the project's own
// finish on Tuesday, and P floats by the 16 hours of Monday and Tuesday.
TEST(cpm, start_and_finish_lags_set_the_predecessors_late_dates_and_floats) {
  // P is 8 hours (Monday 00:00 to 08:00) and leads to B, 16 hours, which ends the project.
  const struct {
    const char* name;
    RT type;
    double lag;
    DateTime late_start, late_finish;
    // B ends the project and has no float of its own, so P's total and free float agree in each
    // case.
    double total_float, free_float;
  } cases[] = {
      // B starts Monday 04:00: P must start 4 hours before B's late start.
      {"SS +4", RT::SS, 4, jan(8), jan(8, 8), 0, 0},
      // B starts at the data date; P may start as late as 4 hours after B's late start.
      {"SS -4", RT::SS, -4, jan(8, 4), jan(9, 4), 4, 4},
      // B finishes Tuesday 08:00: P must finish 8 hours before B's late finish.
      {"FF +8", RT::FF, 8, jan(8), jan(9), 0, 0},
      // P may finish as late as 8 hours after B's late finish.
      {"FF -8", RT::FF, -8, jan(10), jan(10, 8), 16, 16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CpmInput input = schedule_on_w();
    add_task(input, "P", 8);
    add_task(input, "B", 16);
    add_link(input, "P", "B", c.type, c.lag);
    const CpmOutput output = run_ok(input);
    const ScheduledActivity& p = row(output, "P");
    EXPECT_EQ(p.late_start, c.late_start);
    EXPECT_EQ(p.late_finish, c.late_finish);
    EXPECT_DOUBLE_EQ(p.total_float_hours, c.total_float);
    EXPECT_DOUBLE_EQ(p.free_float_hours, c.free_float);
  }
}

// The task is the whole project, so unconstrained late dates equal the early ones. Must start on
// an earlier Friday moves only the late dates, as the early start stays at the data date, and the
// float is -8. A mandatory start moves both passes to that Friday, before the data date, and the
// float is 0. A mandatory finish on Monday 04:00 counts 8 hours back, 4 on Monday and 4 on Friday,
// to a start on Friday 04:00.
TEST(cpm, constraints_move_early_and_late_dates) {
  // One 8-hour task without logic; its logic start is Monday 2024-01-08 00:00.
  using CT = ConstraintType;
  const struct {
    const char* name;
    CT type;
    DateTime date;
    DateTime early_start, early_finish, late_start, late_finish;
    double total_float;
  } cases[] = {
      {"start no earlier Thursday", CT::StartNotEarlierThan, jan(11), jan(11), jan(11, 8), jan(11),
       jan(11, 8), 0},
      {"must start on an earlier Friday", CT::MustStartOn, jan(5), jan(8), jan(8, 8), jan(5),
       jan(5, 8), -8},
      {"mandatory start on an earlier Friday", CT::MandatoryStart, jan(5), jan(5), jan(5, 8),
       jan(5), jan(5, 8), 0},
      {"must finish on Wednesday", CT::MustFinishOn, jan(10, 8), jan(10), jan(10, 8), jan(10),
       jan(10, 8), 0},
      {"finish no earlier Wednesday", CT::FinishNotEarlierThan, jan(10, 8), jan(10), jan(10, 8),
       jan(10), jan(10, 8), 0},
      {"mandatory finish Monday 04:00", CT::MandatoryFinish, jan(8, 4), jan(5, 4), jan(8, 4),
       jan(5, 4), jan(8, 4), 0},
      {"start no later than an earlier Friday", CT::StartNotLaterThan, jan(5), jan(8), jan(8, 8),
       jan(5), jan(5, 8), -8},
      {"start no later than a later date", CT::StartNotLaterThan, jan(12), jan(8), jan(8, 8),
       jan(8), jan(8, 8), 0},
      {"finish no later than an earlier Friday", CT::FinishNotLaterThan, jan(5, 8), jan(8),
       jan(8, 8), jan(5), jan(5, 8), -8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CpmInput input = schedule_on_w();
    CpmActivity& a = add_task(input, "A", 8);
    a.constraint_type = c.type;
    a.constraint_date = c.date;
    const CpmOutput output = run_ok(input);
    const ScheduledActivity& r = row(output, "A");
    EXPECT_EQ(r.early_start, c.early_start);
    EXPECT_EQ(r.early_finish, c.early_finish);
    EXPECT_EQ(r.late_start, c.late_start);
    EXPECT_EQ(r.late_finish, c.late_finish);
    EXPECT_DOUBLE_EQ(r.total_float_hours, c.total_float);
    // The float is zero or negative in each case, and both make the task critical.
    EXPECT_TRUE(r.is_critical);
    // The effect is reported even if no date moved, as with the start no later than Friday the
    // 12th, which leaves all four dates on Monday.
    ASSERT_TRUE(r.constraint_applied.has_value());
    EXPECT_EQ(r.constraint_applied->constraint_type, c.type);
  }
}

// The two pass flags tell which pass a constraint type acts on, not whether it changed a date: A's
// limit in March is far later than its own dates, yet the backward flag is set. B and C carry
// their mandatory type in the secondary slot, so the mandatory flag cannot be taken from the
// primary type alone. D, without constraints, is the control.
TEST(cpm, constraint_effects_carry_the_flags_of_their_type) {
  CpmInput input = schedule_on_w();
  {
    // The inner block keeps the reference from being used after the next add_task, which may move
    // the activities if their list grows.
    CpmActivity& a = add_task(input, "A", 8);
    a.constraint_type = ConstraintType::StartNotLaterThan;
    a.constraint_date = core::make_datetime(2024, 3, 1, 8);
  }
  {
    CpmActivity& b = add_task(input, "B", 8);
    b.constraint_type = ConstraintType::AsLateAsPossible;
    b.secondary_constraint_type = ConstraintType::MandatoryStart;
  }
  {
    CpmActivity& c = add_task(input, "C", 8);
    c.secondary_constraint_type = ConstraintType::MandatoryFinish;
  }
  add_task(input, "D", 8);
  const CpmOutput output = run_ok(input);
  const ScheduledActivity& a = row(output, "A");
  ASSERT_TRUE(a.constraint_applied.has_value());
  EXPECT_FALSE(a.constraint_applied->affected_forward_pass);
  EXPECT_TRUE(a.constraint_applied->affected_backward_pass);
  EXPECT_FALSE(a.secondary_constraint_applied.has_value());
  // A type without a date is not applied, yet its flags follow the type.
  const ScheduledActivity& b = row(output, "B");
  EXPECT_FALSE(b.constraint_applied.has_value());
  EXPECT_TRUE(b.is_alap);
  EXPECT_TRUE(b.has_mandatory_constraint);
  EXPECT_TRUE(row(output, "C").has_mandatory_constraint);
  EXPECT_FALSE(row(output, "C").is_alap);
  EXPECT_FALSE(row(output, "D").has_mandatory_constraint);
  EXPECT_FALSE(row(output, "D").is_alap);
}

// P's 16 hours end Tuesday 08:00. By logic, A's 8 remaining hours wait for P and run on Wednesday
// to 08:00; with the progress override they run from the data date and end Monday 08:00. Either
// way the early start stays the actual start of January 3, so only the finish tells the two modes
// apart.
TEST(cpm, in_progress_work_resumes_after_open_predecessors) {
  for (const bool progress_override : {false, true}) {
    SCOPED_TRACE(progress_override ? "override" : "logic");
    CpmInput input = schedule_on_w();
    input.progress_override = progress_override;
    add_task(input, "P", 16);
    add_task(input, "A", 8, ActivityStatus::Active).actual_start = jan(3);
    add_link(input, "P", "A");
    const CpmOutput output = run_ok(input);
    const ScheduledActivity& a = row(output, "A");
    EXPECT_EQ(a.early_start, jan(3));
    EXPECT_EQ(a.early_finish, progress_override ? jan(8, 8) : jan(10, 8));
    // P holds back A's remaining work in the logic mode, but A's start is an actual date that no
    // link sets, so no link is listed as driving.
    EXPECT_TRUE(a.driving_predecessors.empty());
    // The override changes the dates, not the finding that A started before P was finished.
    EXPECT_TRUE(a.is_out_of_sequence);
  }
}

// Remaining work resumes at the later of the data date (Monday Jan 8) and the actual start,
// then after its open predecessors; P (16 h) finishes Tuesday Jan 9 08:00.
TEST(cpm, in_progress_work_resumes_no_earlier_than_its_actual_start) {
  // Remaining hours are laid out like any other work. From Wednesday 04:00, 4 hours fit that day
  // and 4 go to Thursday, ending 04:00. By Wednesday 12:00 the day's 8 hours are gone, so all of
  // the work falls on Thursday. A start on Saturday the 13th moves the work to Monday the 15th.
  const struct {
    const char* name;
    DateTime actual_start;
    bool with_predecessor;
    bool progress_override;
    DateTime early_finish;
  } cases[] = {
      {"started before the data date", jan(3), false, false, jan(8, 8)},
      {"started on the data date", jan(8), false, false, jan(8, 8)},
      {"started after the data date", jan(10, 4), false, false, jan(11, 4)},
      {"started at the end of a working day", jan(10, 12), false, false, jan(11, 8)},
      {"started on a weekend", jan(13, 10), false, false, jan(15, 8)},
      {"started after its open predecessor finishes", jan(10, 4), true, false, jan(11, 4)},
      {"started before its open predecessor finishes", jan(8, 4), true, false, jan(10, 8)},
      {"started after the data date, logic overridden", jan(10, 4), true, true, jan(11, 4)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CpmInput input = schedule_on_w();
    input.progress_override = c.progress_override;
    // A is listed before its predecessor, so the result must come from the link and not from the
    // order of the input.
    add_task(input, "A", 8, ActivityStatus::Active).actual_start = c.actual_start;
    if (c.with_predecessor) {
      add_task(input, "P", 16);
      add_link(input, "P", "A");
    }
    const CpmOutput output = run_ok(input);
    const ScheduledActivity& a = row(output, "A");
    EXPECT_EQ(a.early_start, c.actual_start);
    EXPECT_EQ(a.early_finish, c.early_finish);
    // Resuming at the data date after a later actual start would break this: 8 hours from January
    // 8 end that day at 08:00, before a start on January 10.
    EXPECT_LE(a.early_start, a.early_finish);
  }
}

// Complete work has the same early and late dates and zero float, yet it is neither critical nor
// near critical, so zero float alone does not decide the flags.
TEST(cpm, complete_activities_keep_their_actual_dates) {
  CpmInput input = schedule_on_w();
  {
    CpmActivity& done = add_task(input, "A", 8, ActivityStatus::Complete);
    done.actual_start = jan(2);
    done.actual_finish = jan(3, 8);
  }
  // B has no actual finish. Its actual start then stands in as the finish, in both the early and
  // the late dates.
  add_task(input, "B", 8, ActivityStatus::Complete).actual_start = jan(4);
  add_task(input, "C", 8);
  add_link(input, "A", "C");
  const CpmOutput output = run_ok(input);
  const ScheduledActivity& a = row(output, "A");
  EXPECT_EQ(a.early_start, jan(2));
  EXPECT_EQ(a.early_finish, jan(3, 8));
  EXPECT_EQ(a.late_start, jan(2));
  EXPECT_EQ(a.late_finish, jan(3, 8));
  EXPECT_EQ(a.total_float_hours, 0.0);
  EXPECT_EQ(a.free_float_hours, 0.0);
  EXPECT_FALSE(a.is_critical);
  EXPECT_FALSE(a.is_near_critical);
  const ScheduledActivity& b = row(output, "B");
  EXPECT_EQ(b.early_finish, jan(4));
  EXPECT_EQ(b.late_finish, jan(4));
  // A complete predecessor's finish before the data date does not hold its successor back.
  EXPECT_EQ(row(output, "C").early_start, jan(8));
}

// A link is open until the event it depends on has happened: the predecessor's finish for FS and
// FF, its start for SF. That is why a predecessor in progress satisfies SF but not FF. A successor
// that has not started cannot be out of sequence, however open its logic is.
TEST(cpm, out_of_sequence_needs_progress_against_open_logic) {
  const struct {
    const char* name;
    ActivityStatus successor;
    ActivityStatus predecessor;
    bool predecessor_started;
    RT type;
    bool out_of_sequence;
  } cases[] = {
      {"active after open FS", ActivityStatus::Active, ActivityStatus::NotStarted, false, RT::FS,
       true},
      {"active after open FF", ActivityStatus::Active, ActivityStatus::Active, true, RT::FF, true},
      {"active after complete FS", ActivityStatus::Active, ActivityStatus::Complete, true, RT::FS,
       false},
      {"active after started SF", ActivityStatus::Active, ActivityStatus::Active, true, RT::SF,
       false},
      {"active after unstarted SF", ActivityStatus::Active, ActivityStatus::NotStarted, false,
       RT::SF, true},
      {"not started after open FS", ActivityStatus::NotStarted, ActivityStatus::NotStarted, false,
       RT::FS, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CpmInput input = schedule_on_w();
    CpmActivity& p = add_task(input, "P", 8, c.predecessor);
    if (c.predecessor_started) p.actual_start = jan(1);
    if (c.predecessor == ActivityStatus::Complete) p.actual_finish = jan(2);
    // Only an active successor gets an actual start; for the others the field is explicitly
    // emptied. The predecessor's fields are set before this call, so its reference is no longer
    // needed once another task is added.
    add_task(input, "S", 8, c.successor).actual_start =
        c.successor == ActivityStatus::Active ? std::optional(jan(3)) : std::nullopt;
    add_link(input, "P", "S", c.type);
    // The temporary output lives until the whole comparison has been evaluated, so reading through
    // the reference from row is valid here.
    EXPECT_EQ(row(run_ok(input), "S").is_out_of_sequence, c.out_of_sequence);
  }
}

// A and B form the loop and C only hangs off it, so C must not appear in the text. The cycle is
// written as a closed path that repeats its first activity at the end.
TEST(cpm, circular_logic_is_described_against_the_logic) {
  CpmInput input = schedule_on_w();
  add_task(input, "A", 8);
  add_task(input, "B", 8);
  add_task(input, "C", 8);
  add_link(input, "A", "B");
  add_link(input, "B", "A");
  add_link(input, "B", "C");
  const auto result = run_cpm(input);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, CpmError::Kind::CircularLogic);
  const std::string ab = "Circular logic detected: A1 (Task A) -> B1 (Task B) -> A1 (Task A)";
  const std::string ba = "Circular logic detected: B1 (Task B) -> A1 (Task A) -> B1 (Task B)";
  // The loop may be reported from either of its activities, so both spellings are accepted, and
  // the texts below are built from the one that came back.
  EXPECT_TRUE(result.error().cycle == ab || result.error().cycle == ba) << result.error().cycle;
  EXPECT_EQ(result.error().display(), "CPM_CIRCULAR_LOGIC: " + result.error().cycle);
  EXPECT_EQ(result.error().debug(), "CircularLogic(\"" + result.error().cycle + "\")");

  // A task linked to itself is the smallest loop and is written with the same closed path, the
  // activity named twice.
  CpmInput self = schedule_on_w();
  add_task(self, "A", 8);
  add_link(self, "A", "A");
  const auto looped = run_cpm(self);
  ASSERT_FALSE(looped.has_value());
  EXPECT_EQ(looped.error().cycle, "Circular logic detected: A1 (Task A) -> A1 (Task A)");
}

// display() puts a stable code before the message, while debug() names the kind and quotes its
// text. In the last case the literal is split before B because B is a hexadecimal digit and would
// otherwise be read as part of the escape in front of it.
TEST(cpm, error_texts) {
  EXPECT_EQ(CpmError::no_activities().display(),
            "CPM_NO_ACTIVITIES: No schedulable activities found in this period.");
  EXPECT_EQ(CpmError::no_activities().debug(), "NoActivities");
  EXPECT_EQ(CpmError::circular_logic("say \"x\"\n").debug(), R"(CircularLogic("say \"x\"\n"))");
  // Texts are quoted as everywhere in the debug notation: a control beyond ASCII is escaped and a
  // byte that is not UTF-8 is shown as the replacement character.
  EXPECT_EQ(CpmError::circular_logic("A\xc2\x85" "B\xff").debug(),
            R"(CircularLogic("A\u{85}B\u{fffd}"))");
}

// The link names activities that do not exist. The lack of activities is still the error returned,
// not a complaint about the link.
TEST(cpm, empty_schedule_fails_whatever_else_is_there) {
  CpmInput input = schedule_on_w();
  add_link(input, "A", "B");
  const auto result = run_cpm(input);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), CpmError::no_activities());
}

// A names a calendar that does not exist and B names none. Both fall back to the default calendar,
// but only A's unresolved reference is worth a warning, which the count of 1 at the end of this
// part confirms.
TEST(cpm, calendar_fallbacks_and_exclusions) {
  CpmInput input = schedule_on_w();
  input.calendars.clear();
  input.calendars["D"] = testing::calendar_w();
  input.default_calendar_id = "D";
  add_task(input, "A", 8).calendar_id = "C1";
  add_task(input, "B", 8).calendar_id.reset();
  const CpmOutput output = run_ok(input);
  EXPECT_EQ(row(output, "A").calendar_id, "D");
  EXPECT_EQ(row(output, "B").calendar_id, "D");
  ASSERT_FALSE(output.warnings.empty());
  EXPECT_EQ(output.warnings[0].code, "CPM_CALENDAR_MISMATCH");
  EXPECT_EQ(output.warnings[0].message,
            "Activity A1 (Task A) references calendar 'C1' which was not found. Using default "
            "calendar.");
  EXPECT_EQ(output.warnings[0].activity_ids, std::vector<std::string>{"A"});
  EXPECT_EQ(std::count_if(output.warnings.begin(), output.warnings.end(),
                          [](const CpmWarning& w) { return w.code == "CPM_CALENDAR_MISMATCH"; }),
            1);

  // With no calendars at all there is nothing to fall back to, so both tasks are left out, with
  // one warning each. The run still succeeds: having activities that cannot be scheduled is not
  // the same as having no activities.
  CpmInput none = schedule_on_w();
  none.calendars.clear();
  add_task(none, "A", 8);
  add_task(none, "B", 8);
  add_link(none, "A", "B");
  const CpmOutput excluded = run_ok(none);
  EXPECT_TRUE(excluded.scheduled_activities.empty());
  ASSERT_EQ(excluded.warnings.size(), 2u);
  EXPECT_EQ(excluded.warnings[1].message,
            "Activity B1 (Task B) has no calendar assignment and was excluded from scheduling. "
            "Its successors may have incorrect dates.");
  // With no rows to take dates from, the project's start and finish both fall back to the data
  // date.
  EXPECT_EQ(excluded.project_start_date, jan(8));
  EXPECT_EQ(excluded.project_finish_date, jan(8));
}

// The second A, of 16 hours, wins: it ends Tuesday 08:00 and B starts Wednesday. Had the first A
// of 8 hours been kept, B would start on Tuesday. The link from the unknown activity neither fails
// the run nor shows up among B's driving links.
TEST(cpm, later_duplicate_replaces_earlier_and_unknown_ends_are_dropped) {
  CpmInput input = schedule_on_w();
  add_task(input, "A", 8);
  add_task(input, "A", 16);
  add_task(input, "B", 8);
  add_link(input, "A", "B");
  add_link(input, "ghost", "B");
  const CpmOutput output = run_ok(input);
  ASSERT_EQ(output.scheduled_activities.size(), 2u);
  EXPECT_EQ(row(output, "A").early_finish, jan(9, 8));
  EXPECT_EQ(row(output, "B").early_start, jan(10));
  ASSERT_EQ(row(output, "B").driving_predecessors.size(), 1u);
  EXPECT_EQ(row(output, "B").driving_predecessors[0].predecessor_id, "A");
}

// The two warnings use different exemptions. B counts as having a start constraint although no
// date is set here, and complete C is not an open start, which leaves A. For open finishes neither
// the constraint nor the completion matters: B, C and D are listed because nothing follows them.
TEST(cpm, open_ends_are_warned_once) {
  CpmInput input = schedule_on_w();
  add_task(input, "A", 8);
  add_task(input, "B", 8).constraint_type = ConstraintType::MustStartOn;
  add_task(input, "C", 8, ActivityStatus::Complete).actual_start = jan(1);
  add_task(input, "D", 8);
  add_link(input, "A", "D");
  const CpmOutput output = run_ok(input);
  const CpmWarning* starts = warning(output, "CPM_OPEN_START");
  ASSERT_NE(starts, nullptr);
  EXPECT_EQ(starts->message, "1 activities have no predecessors and no start constraint.");
  EXPECT_EQ(starts->activity_ids, std::vector<std::string>{"A"});
  const CpmWarning* finishes = warning(output, "CPM_OPEN_FINISH");
  ASSERT_NE(finishes, nullptr);
  EXPECT_EQ(finishes->count, 3u);
  // Sorted on a copy because this test does not fix the order in which the ids are reported.
  auto ids = finishes->activity_ids;
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"B", "C", "D"}));
}

// The mode picks the calendar that the lag is walked on; B's own hours are then found on its 7-day
// calendar. On W the weekend is skipped and the lag ends Monday 08:00, when B's day is used up, so
// B starts Tuesday the 16th. On B's calendar it ends Saturday 08:00 and B starts Sunday the 14th.
TEST(cpm, lag_calendar_modes) {
  // A (8 hours on W) finishes Friday 2024-01-12 08:00; B runs on a 7-day calendar; lag 8 hours.
  const struct {
    const char* name;
    LagCalendar mode;
    DateTime early_start;
  } cases[] = {
      {"predecessor: Monday 08:00, no hours left", LagCalendar::Predecessor, jan(16)},
      {"successor: Saturday 08:00, no hours left", LagCalendar::Successor, jan(14)},
      {"24-hour: Friday 16:00, after B's hours", LagCalendar::TwentyFourHour, jan(13)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CpmInput input = schedule_on_w();
    // The data date moves to Friday so that the lag meets the weekend, where the calendars differ.
    input.data_date = jan(12);
    input.lag_calendar_mode = c.mode;
    input.calendars["S"] = testing::every_day(8.0);
    input.calendars["T"] = testing::every_day(24.0);
    add_task(input, "A", 8);
    add_task(input, "B", 8).calendar_id = "S";
    add_link(input, "A", "B", RT::FS, 8);
    EXPECT_EQ(row(run_ok(input), "B").early_start, c.early_start);
  }
}

// C waits for B until Thursday, so A, done Monday 08:00, can slip by Tuesday's and Wednesday's 8
// hours each. Its total float is the same 16 hours because C has no float to add. Only B is C's
// driving predecessor, as A's link alone would let C start on Tuesday.
TEST(cpm, floats_and_critical_flags) {
  CpmInput input = schedule_on_w();
  add_task(input, "A", 8);   // Monday 00:00 - 08:00
  add_task(input, "B", 24);  // Monday 00:00 - Wednesday 08:00
  add_task(input, "C", 8);   // Thursday
  add_link(input, "A", "C");
  add_link(input, "B", "C");
  const CpmOutput output = run_ok(input);
  const ScheduledActivity& a = row(output, "A");
  EXPECT_EQ(row(output, "C").early_start, jan(11));
  EXPECT_DOUBLE_EQ(a.free_float_hours, 16.0);
  EXPECT_DOUBLE_EQ(a.total_float_hours, 16.0);
  EXPECT_TRUE(a.is_near_critical);
  EXPECT_FALSE(a.is_critical);
  EXPECT_TRUE(row(output, "B").is_critical);
  EXPECT_EQ(row(output, "C").driving_predecessors.at(0).predecessor_id, "B");
  EXPECT_EQ(output.project_start_date, jan(8));
  EXPECT_EQ(output.project_finish_date, jan(11, 8));
  EXPECT_EQ(warning(output, "CPM_NO_CRITICAL_PATH"), nullptr);
  EXPECT_EQ(warning(output, "CPM_DATE_INCONSISTENCY"), nullptr);
}

// The near-critical band starts just above zero and includes the threshold itself. A single minute
// of float already takes a task off the critical path, and 8 hours of float still count as near
// critical at a threshold of 8 but not at 7.99.
TEST(cpm, near_critical_threshold_edges) {
  // Beside a 16-hour task, B floats by (16 - its hours).
  const double minute = 1.0 / 60.0;
  const struct {
    const char* name;
    double b_hours;
    double threshold;
    bool critical, near_critical;
  } cases[] = {
      {"zero float", 16, 80, true, false},
      {"one minute of float", 16 - minute, 80, false, true},
      {"float equal to the threshold", 8, 8, false, true},
      {"float just above the threshold", 8, 7.99, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CpmInput input = schedule_on_w();
    input.near_critical_threshold_hours = c.threshold;
    add_task(input, "A", 16);
    add_task(input, "B", c.b_hours);
    const CpmOutput output = run_ok(input);
    const ScheduledActivity& b = row(output, "B");
    EXPECT_EQ(b.is_critical, c.critical);
    EXPECT_EQ(b.is_near_critical, c.near_critical);
  }
}

// The work ends Wednesday 08:00. A required finish of Tuesday 08:00 pulls the late dates back by
// one working day, so both tasks show -8. A required finish of January 20 does not push the late
// dates out, and the float stays 0 instead of growing.
TEST(cpm, must_finish_by_before_the_finish_gives_negative_float) {
  const struct {
    const char* name;
    bool use;
    std::optional<DateTime> must_finish_by;
    double float_hours;
  } cases[] = {
      {"a day early", true, jan(9, 8), -8},
      {"ignored when off", false, jan(9, 8), 0},
      {"later never moves the finish", true, jan(20), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CpmInput input = schedule_on_w();
    input.use_must_finish_by = c.use;
    input.must_finish_by = c.must_finish_by;
    add_task(input, "A", 16);
    add_task(input, "B", 8);
    add_link(input, "A", "B");
    const CpmOutput output = run_ok(input);
    EXPECT_DOUBLE_EQ(row(output, "A").total_float_hours, c.float_hours);
    EXPECT_DOUBLE_EQ(row(output, "B").total_float_hours, c.float_hours);
    EXPECT_TRUE(row(output, "A").is_critical);
    // The required finish acts on the late dates only; the project's finish stays the date that
    // the work itself reaches.
    EXPECT_EQ(output.project_finish_date, jan(10, 8));
  }
}

TEST(cpm, burst_takes_the_tightest_successor_bound_whatever_the_list_order) {
  // P (8 hours) leads by one relationship type to a short branch, S (8 hours, nothing after),
  // and to a long one, L (8 hours) then T (24 hours, finish to start). The long branch sets
  // P's late dates; the short one is listed first, then last, in the input and in the file.
  const struct {
    const char* name;
    RT type;
    DateTime late_start, late_finish;
    double total_float;
  } cases[] = {
      // L's late start Tuesday 00:00 bounds P's finish (S's would be Friday 00:00).
      {"FS", RT::FS, jan(8), jan(9), 0},
      // L's late start Monday 00:00 bounds P's start (S's would be Thursday 00:00).
      {"SS", RT::SS, jan(8), jan(8, 8), 0},
      // L's late finish Tuesday 00:00 bounds P's finish (S's would be Thursday 08:00).
      {"FF", RT::FF, jan(8), jan(9), 0},
      // L's late finish Tuesday 00:00 bounds P's start, which may slip by Monday's 8 hours.
      {"SF", RT::SF, jan(9), jan(9, 8), 8},
  };
  for (const auto& c : cases) {
    for (const bool short_first : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (short_first ? ", short branch first" : ", last"));
      CpmInput input = schedule_on_w();
      // The first task added and linked is A either way and the second is B. What swaps is which
      // of the two leads on to T, so a backward pass that kept the first or the last bound instead
      // of the earliest would fail one of the two rounds.
      const std::string short_branch = short_first ? "A" : "B";
      const std::string long_branch = short_first ? "B" : "A";
      add_task(input, "P", 8);
      add_task(input, short_first ? short_branch : long_branch, 8);
      add_task(input, short_first ? long_branch : short_branch, 8);
      add_task(input, "T", 24);
      add_link(input, "P", short_first ? short_branch : long_branch, c.type);
      add_link(input, "P", short_first ? long_branch : short_branch, c.type);
      add_link(input, long_branch, "T");
      const CpmOutput output = run_ok(input);
      const ScheduledActivity& p = row(output, "P");
      EXPECT_EQ(p.late_start, c.late_start);
      EXPECT_EQ(p.late_finish, c.late_finish);
      EXPECT_DOUBLE_EQ(p.total_float_hours, c.total_float);
      // Only the SF case leaves P with float, so it is the one in which P is not critical.
      EXPECT_EQ(p.is_critical, c.total_float == 0.0);
    }
  }
}

// The ids are chosen so that a plain text comparison would fail: as text, 10 sorts before 9 and 1a
// before 77. Where the ids differ, the codes run the other way, so sorting by code would fail as
// well.
TEST(cpm, file_order_is_the_p6_task_id_then_the_task_code) {
  // Two 8-hour tasks without predecessors, listed in the input in the order opposite to the
  // file's, lead to C by finish-to-start links that give the same date: the row order and C's
  // driving link follow the file order.
  const struct {
    const char* name;
    const char* first_id;
    const char* first_code;
    const char* second_id;
    const char* second_code;
  } cases[] = {
      {"numeric ids by value, codes the other way", "9", "Z", "10", "A"},
      {"text ids, codes the other way", "a1", "Z", "b1", "A"},
      {"numeric ids before text ids", "77", "Z", "1a", "A"},
      {"equal ids: the code decides", "5", "A", "5", "B"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CpmInput input = schedule_on_w();
    // The task that belongs second is added and linked first, so keeping the input order would
    // also fail.
    CpmActivity& second = add_task(input, "S", 8);
    second.p6_task_id = c.second_id;
    second.task_code = c.second_code;
    CpmActivity& first = add_task(input, "F", 8);
    first.p6_task_id = c.first_id;
    first.task_code = c.first_code;
    add_task(input, "C", 8);
    add_link(input, "S", "C");
    add_link(input, "F", "C");
    const CpmOutput output = run_ok(input);
    ASSERT_EQ(output.scheduled_activities.size(), 3u);
    EXPECT_EQ(output.scheduled_activities[0].activity_id, "F");
    EXPECT_EQ(output.scheduled_activities[1].activity_id, "S");
    const ScheduledActivity& after = row(output, "C");
    // Both links lead to the same start for C, but only one is reported: the tie goes to the
    // predecessor that comes first in the file order.
    ASSERT_EQ(after.driving_predecessors.size(), 1u);
    EXPECT_EQ(after.driving_predecessors[0].relationship_id, "F-C");
  }
}

// With 8 hours of float, B moves from Monday onto its late dates on Tuesday and its float is then
// 0. With a required finish of Tuesday 08:00 its late start lies a day before its early one;
// moving there would put B ahead of A's finish, so it stays on Wednesday and keeps -8. The active
// case measures float between the starts: Friday the 5th to Tuesday the 9th holds 16 working
// hours.
TEST(cpm, as_late_as_possible_moves_only_not_started_work_and_only_later) {
  // A is 16 hours (Monday 00:00 to Tuesday 08:00); B is 8 hours and as late as possible.
  const struct {
    const char* name;
    ActivityStatus status;
    std::optional<DateTime> actual_start, actual_finish;
    // B follows A, and the project must finish by this date.
    bool after_a;
    std::optional<DateTime> must_finish_by;
    DateTime early_start, early_finish, late_start;
    double total_float;
  } cases[] = {
      {"positive float: onto its late dates", ActivityStatus::NotStarted, {}, {}, false, {},
       jan(9), jan(9, 8), jan(9), 0},
      {"negative float: not before A or the data date", ActivityStatus::NotStarted, {}, {}, true,
       jan(9, 8), jan(10), jan(10, 8), jan(9), -8},
      {"active: keeps its actual start", ActivityStatus::Active, jan(5), {}, false, {}, jan(5),
       jan(8, 8), jan(9), 16},
      {"complete: keeps its actual dates", ActivityStatus::Complete, jan(3), jan(4), false, {},
       jan(3), jan(4), jan(3), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CpmInput input = schedule_on_w();
    // The late finish has an effect only while use_must_finish_by is on, and this test relies on
    // the setting that schedule_on_w leaves.
    input.must_finish_by = c.must_finish_by;
    add_task(input, "A", 16);
    CpmActivity& b = add_task(input, "B", 8, c.status);
    b.constraint_type = ConstraintType::AsLateAsPossible;
    b.actual_start = c.actual_start;
    b.actual_finish = c.actual_finish;
    if (c.after_a) add_link(input, "A", "B");
    const CpmOutput output = run_ok(input);
    const ScheduledActivity& r = row(output, "B");
    EXPECT_EQ(r.early_start, c.early_start);
    EXPECT_EQ(r.early_finish, c.early_finish);
    EXPECT_EQ(r.late_start, c.late_start);
    EXPECT_DOUBLE_EQ(r.total_float_hours, c.total_float);
    EXPECT_TRUE(r.is_alap);
    // B is never flagged critical here, not even with zero or negative float, since the float of
    // such a task says where it was placed and not how tight the schedule is.
    EXPECT_FALSE(r.is_critical);
    EXPECT_FALSE(r.is_near_critical);
  }
}

// P's finish on Monday 08:00 lets B start on Tuesday. Q ends Wednesday 08:00, and the FF link
// pushes B's finish there, so its start moves to Wednesday 00:00. The finish link takes over, but
// the link that had set the start stays listed beside it, in front.
TEST(cpm, finish_to_finish_take_over_gives_two_driving_links) {
  CpmInput input = schedule_on_w();
  add_task(input, "P", 8);
  add_task(input, "Q", 24);
  add_task(input, "B", 8);
  add_link(input, "P", "B", RT::FS);
  add_link(input, "Q", "B", RT::FF);
  const CpmOutput output = run_ok(input);
  const ScheduledActivity& b = row(output, "B");
  EXPECT_EQ(b.early_start, jan(10));
  EXPECT_EQ(b.early_finish, jan(10, 8));
  ASSERT_EQ(b.driving_predecessors.size(), 2u);
  EXPECT_EQ(b.driving_predecessors[0].relationship_id, "P-B");
  EXPECT_EQ(b.driving_predecessors[1].relationship_id, "Q-B");
}

// The early start is the actual Friday the 5th while the late start is counted back from the
// finish to Monday the 8th. The start thus shows 8 hours of float and the finish none, which is
// reported as an inconsistency. As the only task has float, there is no critical path either.
TEST(cpm, lone_in_progress_task_is_inconsistent_and_leaves_no_critical_path) {
  CpmInput input = schedule_on_w();
  add_task(input, "A", 8, ActivityStatus::Active).actual_start = jan(5);
  const CpmOutput output = run_ok(input);
  const ScheduledActivity& a = row(output, "A");
  EXPECT_EQ(a.early_start, jan(5));
  EXPECT_EQ(a.early_finish, jan(8, 8));
  EXPECT_EQ(a.late_start, jan(8));
  EXPECT_EQ(a.late_finish, jan(8, 8));
  EXPECT_DOUBLE_EQ(a.total_float_hours, 8.0);
  EXPECT_DOUBLE_EQ(a.free_float_hours, 8.0);
  EXPECT_TRUE(a.is_near_critical);
  // The exact count makes the indexes below safe to read and fixes the order: the inconsistency
  // comes third and the missing critical path last.
  ASSERT_EQ(output.warnings.size(), 4u);
  EXPECT_EQ(output.warnings[2].code, "CPM_DATE_INCONSISTENCY");
  EXPECT_EQ(output.warnings[2].message,
            "1 activities have date/float inconsistencies. Check calendar arithmetic.");
  EXPECT_EQ(output.warnings[2].activity_ids, std::vector<std::string>{"A"});
  EXPECT_EQ(output.warnings[3].code, "CPM_NO_CRITICAL_PATH");
  EXPECT_TRUE(output.warnings[3].activity_ids.empty());
  EXPECT_EQ(output.warnings[3].count, 0u);
}

// A's duration runs past the last date the calendar walk can reach, so its finish is held at that
// date. B starts from there with a further lag and must end on the same date instead of
// overflowing or wrapping round to an early one.
TEST(cpm, huge_durations_and_lags_end_at_the_last_date) {
  CpmInput input = schedule_on_w();
  add_task(input, "A", 1e12);
  add_task(input, "B", 8);
  add_link(input, "A", "B", RT::FS, 1e9);
  const CpmOutput output = run_ok(input);
  EXPECT_EQ(row(output, "A").early_finish, core::max_walk_datetime());
  EXPECT_EQ(row(output, "B").early_finish, core::max_walk_datetime());
  EXPECT_EQ(output.project_finish_date, core::max_walk_datetime());
}

}  // namespace
}  // namespace quorvelin::engines
