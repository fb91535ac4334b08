#pragma once
// The CPM engine: input schedule, output rows, warnings and errors, and `run_cpm`.
//
// Every duration, lag and float is in working hours; every date-time is a zone-less
// core::DateTime. The output holds its own copies of every text (the texts of its rows share
// one block, see SharedText), so the input may change or go away once a run has returned. A
// run is pure: no state, no locks, no I/O.

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/record_fields.hpp"
#include "core/time.hpp"
#include "engines/schedule_codes.hpp"
#include "engines/shared_text.hpp"
#include "engines/work_calendar.hpp"

namespace quorvelin::engines {

enum class RelationshipType : std::uint8_t { FS = 0, SS = 1, FF = 2, SF = 3 };

enum class ConstraintType : std::uint8_t {
  MustStartOn = 0,
  MustFinishOn = 1,
  StartNotEarlierThan = 2,
  StartNotLaterThan = 3,
  FinishNotEarlierThan = 4,
  FinishNotLaterThan = 5,
  AsLateAsPossible = 6,
  MandatoryStart = 7,
  MandatoryFinish = 8,
};

enum class ActivityStatus : std::uint8_t { NotStarted = 0, Active = 1, Complete = 2 };

enum class TaskType : std::uint8_t { Task = 0, StartMilestone = 1, FinishMilestone = 2 };

// Which calendar measures a relationship's lag.
enum class LagCalendar : std::uint8_t { Predecessor = 0, Successor = 1, TwentyFourHour = 2 };

// "FS", "SS", "FF", "SF".
std::string_view relationship_type_text(RelationshipType type);
// The variant name, e.g. "StartNotLaterThan".
std::string_view constraint_type_name(ConstraintType type);
// "NotStarted", "Active", "Complete".
std::string_view activity_status_text(ActivityStatus status);

// The names records written by field give these enumerations (see engines/object_text.hpp).
std::string_view enum_text(RelationshipType type);
std::string_view enum_text(ConstraintType type);

struct CpmActivity {
  std::string id;
  std::string p6_task_id;
  std::string task_code;
  std::string task_name;
  std::optional<std::string> calendar_id;
  double remaining_duration_hours = 0.0;
  // Carried for the engines that read the schedule beside the CPM; the passes do not use them.
  double original_duration_hours = 0.0;
  std::optional<double> physical_percent_complete;
  std::optional<core::DateTime> actual_start;
  std::optional<core::DateTime> actual_finish;
  std::optional<ConstraintType> constraint_type;
  std::optional<core::DateTime> constraint_date;
  std::optional<ConstraintType> secondary_constraint_type;
  std::optional<core::DateTime> secondary_constraint_date;
  TaskType task_type = TaskType::Task;
  ActivityStatus status = ActivityStatus::NotStarted;

  static constexpr auto fields() {
    using R = CpmActivity;
    return std::tuple{core::field("id", &R::id),
                      core::field("p6_task_id", &R::p6_task_id),
                      core::field("task_code", &R::task_code),
                      core::field("task_name", &R::task_name),
                      core::field("calendar_id", &R::calendar_id),
                      core::field("remaining_duration_hours", &R::remaining_duration_hours),
                      core::field("original_duration_hours", &R::original_duration_hours),
                      core::field("physical_percent_complete", &R::physical_percent_complete),
                      core::field("actual_start", &R::actual_start),
                      core::field("actual_finish", &R::actual_finish),
                      core::field("constraint_type", &R::constraint_type),
                      core::field("constraint_date", &R::constraint_date),
                      core::field("secondary_constraint_type", &R::secondary_constraint_type),
                      core::field("secondary_constraint_date", &R::secondary_constraint_date),
                      core::field("task_type", &R::task_type),
                      core::field("status", &R::status)};
  }
};

struct CpmRelationship {
  std::string id;
  std::string predecessor_id;
  std::string successor_id;
  double lag_hours = 0.0;
  RelationshipType relationship_type = RelationshipType::FS;

  static constexpr auto fields() {
    using R = CpmRelationship;
    return std::tuple{core::field("id", &R::id), core::field("predecessor_id", &R::predecessor_id),
                      core::field("successor_id", &R::successor_id),
                      core::field("lag_hours", &R::lag_hours),
                      core::field("relationship_type", &R::relationship_type)};
  }
};

using CalendarMap = std::map<std::string, WorkCalendar, std::less<>>;

struct CpmInput {
  std::vector<CpmActivity> activities;
  std::vector<CpmRelationship> relationships;
  std::string default_calendar_id;
  double near_critical_threshold_hours = engines::near_critical_threshold_hours;
  LagCalendar lag_calendar_mode = LagCalendar::Predecessor;
  // When true, in-progress work resumes at the data date (or at its actual start when that is
  // later) whatever its open predecessors do.
  bool progress_override = false;
  bool use_must_finish_by = true;
  std::optional<core::DateTime> must_finish_by;
  CalendarMap calendars;
  core::DateTime data_date;

  static constexpr auto fields() {
    using R = CpmInput;
    return std::tuple{
        core::field("activities", &R::activities),
        core::field("relationships", &R::relationships),
        core::field("default_calendar_id", &R::default_calendar_id),
        core::field("near_critical_threshold_hours", &R::near_critical_threshold_hours),
        core::field("lag_calendar_mode", &R::lag_calendar_mode),
        core::field("progress_override", &R::progress_override),
        core::field("use_must_finish_by", &R::use_must_finish_by),
        core::field("must_finish_by", &R::must_finish_by),
        core::field("calendars", &R::calendars),
        core::field("data_date", &R::data_date)};
  }
};

// The relationship that set an activity's early dates.
struct DrivingLink {
  SharedText predecessor_id;
  SharedText relationship_id;
  RelationshipType relationship_type = RelationshipType::FS;
  double lag_hours = 0.0;
};

// A date constraint as reported on an output row; the flags say which pass the type acts in.
// The date comes first so that the one-byte members share its padding.
struct ConstraintEffect {
  core::DateTime constraint_date;
  ConstraintType constraint_type = ConstraintType::MustStartOn;
  bool affected_forward_pass = false;
  bool affected_backward_pass = false;
};

// The fixed pass flags of a constraint type.
ConstraintEffect constraint_effect(ConstraintType type, core::DateTime date);

struct CpmWarning {
  std::string code;
  std::string message;
  std::vector<std::string> activity_ids;
  std::uint32_t count = 0;
};

// A run makes one row per activity: the one-byte members are kept together.
struct ScheduledActivity {
  SharedText activity_id;
  SharedText p6_task_id;
  SharedText task_code;
  SharedText task_name;
  core::DateTime early_start;
  core::DateTime early_finish;
  core::DateTime late_start;
  core::DateTime late_finish;
  double total_float_hours = 0.0;
  double free_float_hours = 0.0;
  std::vector<DrivingLink> driving_predecessors;
  SharedText calendar_id;
  std::optional<ConstraintEffect> constraint_applied;
  std::optional<ConstraintEffect> secondary_constraint_applied;
  ActivityStatus status = ActivityStatus::NotStarted;
  bool is_critical = false;
  bool is_near_critical = false;
  bool is_out_of_sequence = false;
  bool has_mandatory_constraint = false;
  bool is_alap = false;
};

struct CpmOutput {
  // In the topological order the passes visited.
  std::vector<ScheduledActivity> scheduled_activities;
  std::vector<CpmWarning> warnings;
  core::DateTime project_finish_date;
  core::DateTime project_start_date;
};

struct CpmError {
  enum class Kind : std::uint8_t { CircularLogic, NoActivities };

  static CpmError circular_logic(std::string description);
  static CpmError no_activities();

  Kind kind = Kind::NoActivities;
  // The loop found in the logic; empty for NoActivities.
  std::string cycle;

  // "CPM_CIRCULAR_LOGIC: <cycle>" or "CPM_NO_ACTIVITIES: No schedulable activities found in
  // this period."
  std::string display() const;
  // `NoActivities`, or `CircularLogic("<cycle>")` with the text quoted and escaped.
  std::string debug() const;

  bool operator==(const CpmError&) const = default;
};

// The calendar key an activity is scheduled on: its own `calendar_id` when that is a key of
// `calendars`, else the default key (whether or not that is a key). The view is into the
// activity or into `default_key`.
std::string_view resolve_activity_calendar(const CpmActivity& activity,
                                           std::string_view default_key,
                                           const CalendarMap& calendars);

// Schedules the input. Fails only with NoActivities (no activity at all) or CircularLogic;
// activities without a usable calendar and relationships that cannot take part are warnings
// or silently dropped, not failures.
std::expected<CpmOutput, CpmError> run_cpm(const CpmInput& input);

// A run's output and, for each row, the row of the predecessor of its first driving link, so
// that a walk along driving links needs no lookup by id.
struct TracedCpmOutput {
  static constexpr std::uint32_t no_row = UINT32_MAX;

  CpmOutput output;
  std::vector<std::uint32_t> first_driver_rows;
};

// run_cpm, with the rows of the first driving links.
std::expected<TracedCpmOutput, CpmError> run_traced_cpm(const CpmInput& input);

}  // namespace quorvelin::engines
