#include "engines/cpm.hpp"

#include "engines/cpm_internal.hpp"
#include "engines/debug_notation.hpp"

// A run in three stages over one private network of the input:
//  1. the network: activities indexed on their calendar (or left out with a warning),
//     relationships kept when both ends are scheduled, open ends, Kahn's topological order,
//     and the description of a loop when the order cannot cover every activity;
//  2. the passes: early dates in topological order by status, the project finish, late dates
//     in reverse order, then not-started as-late-as-possible activities moved onto their later
//     late dates;
//  3. the rows: floats, flags, driving links and constraint effects, then the consistency and
//     no-critical-path checks.
// Activities are numbered in the order the file gives them ("index order": P6 task ids that are
// numbers by value, then the task code) and, once the topological order is known, renumbered by
// topological position; every list and date lives in a vector under that number, so the passes
// do no hashing and walk memory front to back. Relationships are kept in the index order of
// their predecessor, then of their successor. So every choice between equals (the driving link
// among equal dates, the topological order, and through both the critical path) follows the
// file, never the order of the input or the ids an import made up. The texts the rows carry are
// copied once, in input order, into one block that the rows share (see SharedText); the rows
// are built from the run's own structures, never from the input records.

namespace quorvelin::engines {

std::string_view relationship_type_text(RelationshipType type) {
  switch (type) {
    case RelationshipType::FS:
      return "FS";
    case RelationshipType::SS:
      return "SS";
    case RelationshipType::FF:
      return "FF";
    case RelationshipType::SF:
      return "SF";
  }
  return "FS";
}

std::string_view constraint_type_name(ConstraintType type) {
  switch (type) {
    case ConstraintType::MustStartOn:
      return "MustStartOn";
    case ConstraintType::MustFinishOn:
      return "MustFinishOn";
    case ConstraintType::StartNotEarlierThan:
      return "StartNotEarlierThan";
    case ConstraintType::StartNotLaterThan:
      return "StartNotLaterThan";
    case ConstraintType::FinishNotEarlierThan:
      return "FinishNotEarlierThan";
    case ConstraintType::FinishNotLaterThan:
      return "FinishNotLaterThan";
    case ConstraintType::AsLateAsPossible:
      return "AsLateAsPossible";
    case ConstraintType::MandatoryStart:
      return "MandatoryStart";
    case ConstraintType::MandatoryFinish:
      return "MandatoryFinish";
  }
  return "MustStartOn";
}

std::string_view enum_text(RelationshipType type) { return relationship_type_text(type); }
std::string_view enum_text(ConstraintType type) { return constraint_type_name(type); }

std::string_view activity_status_text(ActivityStatus status) {
  switch (status) {
    case ActivityStatus::NotStarted:
      return "NotStarted";
    case ActivityStatus::Active:
      return "Active";
    case ActivityStatus::Complete:
      return "Complete";
  }
  return "NotStarted";
}

ConstraintEffect constraint_effect(ConstraintType type, core::DateTime date) {
  bool forward = false;
  bool backward = false;
  switch (type) {
    case ConstraintType::MustStartOn:
    case ConstraintType::MustFinishOn:
    case ConstraintType::MandatoryStart:
    case ConstraintType::MandatoryFinish:
      forward = backward = true;
      break;
    case ConstraintType::StartNotEarlierThan:
    case ConstraintType::FinishNotEarlierThan:
      forward = true;
      break;
    case ConstraintType::StartNotLaterThan:
    case ConstraintType::FinishNotLaterThan:
      backward = true;
      break;
    case ConstraintType::AsLateAsPossible:
      break;
  }
  return ConstraintEffect{date, type, forward, backward};
}

CpmError CpmError::circular_logic(std::string description) {
  return CpmError{Kind::CircularLogic, std::move(description)};
}

CpmError CpmError::no_activities() { return CpmError{Kind::NoActivities, {}}; }

std::string CpmError::display() const {
  if (kind == Kind::NoActivities) {
    return "CPM_NO_ACTIVITIES: No schedulable activities found in this period.";
  }
  return "CPM_CIRCULAR_LOGIC: " + cycle;
}

std::string CpmError::debug() const {
  if (kind == Kind::NoActivities) return "NoActivities";
  return "CircularLogic(" + debug_quoted(cycle) + ")";
}

std::string_view resolve_activity_calendar(const CpmActivity& activity,
                                           std::string_view default_key,
                                           const CalendarMap& calendars) {
  if (activity.calendar_id && calendars.contains(*activity.calendar_id)) {
    return *activity.calendar_id;
  }
  return default_key;
}

std::expected<CpmOutput, CpmError> run_cpm(const CpmInput& input) {
  auto traced = run_traced_cpm(input);
  if (!traced) return std::unexpected(std::move(traced.error()));
  return std::move(traced->output);
}

std::expected<TracedCpmOutput, CpmError> run_traced_cpm(const CpmInput& input) {
  if (input.activities.empty()) return std::unexpected(CpmError::no_activities());
  const cpm_detail::Calendars calendars(input);
  cpm_detail::Network network;
  std::optional<cpm_detail::RowTexts> texts;
  if (auto built = cpm_detail::build_network(input, calendars, network, texts); !built) {
    return std::unexpected(CpmError::circular_logic(std::move(built.error())));
  }
  const cpm_detail::Schedule schedule = cpm_detail::schedule_network(input, network);
  return cpm_detail::assemble(input, network, schedule, *texts);
}

}  // namespace quorvelin::engines
