#pragma once
// What-if scenarios: a named list of typed modifications of one period's schedule, each aimed
// at one or more activities.
//
// The scenario reaches the engine as JSON text and goes back out inside the what-if result, so
// it has a strict reader, a writer and a one-line debug form for error texts. Reading takes a
// record as an object (keys in any order, unknown keys skipped at every level) or as an array
// of its field values in declaration order; variants are externally tagged ({"Name": fields});
// variants without fields are "Name" or {"Name": null}. Reading checks form only: whether the
// ids name anything is judged by the engine against the schedule. Writing gives every key, in
// byte order, with variants in object form and unit variants as plain strings.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "core/record_fields.hpp"
#include "core/time.hpp"
#include "engines/cpm.hpp"

namespace quorvelin::engines {

enum class ScenarioType : std::uint8_t { Single = 0, Compound = 1 };

// "Single" or "Compound".
std::string_view scenario_type_name(ScenarioType type);

// The names the scenario's text gives its enumerations (see engines/object_text.hpp).
std::string_view enum_text(ScenarioType type);

// The variants of a target; ModificationTarget names them as its own members.
namespace target_kinds {

struct SingleActivity {
  std::string activity_id;
  static constexpr auto fields() {
    return std::tuple{core::field("activity_id", &SingleActivity::activity_id)};
  }
  bool operator==(const SingleActivity&) const = default;
};
struct MultipleActivities {
  std::vector<std::string> activity_ids;
  static constexpr auto fields() {
    return std::tuple{core::field("activity_ids", &MultipleActivities::activity_ids)};
  }
  bool operator==(const MultipleActivities&) const = default;
};
struct ByTaskCode {
  std::string task_code;
  static constexpr auto fields() {
    return std::tuple{core::field("task_code", &ByTaskCode::task_code)};
  }
  bool operator==(const ByTaskCode&) const = default;
};
// The engine's schedule carries no activity codes, so this target never resolves.
struct ByActivityCodeValue {
  std::string code_type_name;
  std::string code_value;
  static constexpr auto fields() {
    return std::tuple{core::field("code_type_name", &ByActivityCodeValue::code_type_name),
                      core::field("code_value", &ByActivityCodeValue::code_value)};
  }
  bool operator==(const ByActivityCodeValue&) const = default;
};
// Selects no activity.
struct Global {
  bool operator==(const Global&) const = default;
};

}  // namespace target_kinds

struct ModificationTarget {
  using SingleActivity = target_kinds::SingleActivity;
  using MultipleActivities = target_kinds::MultipleActivities;
  using ByTaskCode = target_kinds::ByTaskCode;
  using ByActivityCodeValue = target_kinds::ByActivityCodeValue;
  using Global = target_kinds::Global;

  std::variant<SingleActivity, MultipleActivities, ByTaskCode, ByActivityCodeValue, Global> value;

  // The target as {"Kind": {fields}}, or "Global".
  void append_result(std::string& out) const;
  std::string serialize() const;
  std::string fmt_debug() const;
  bool operator==(const ModificationTarget&) const = default;
};

// A relationship of an activity that AddActivity creates.
struct NewRelationship {
  std::string related_activity_id;
  RelationshipType relationship_type = RelationshipType::FS;
  double lag_hours = 0.0;

  std::string fmt_debug() const;
  static constexpr auto fields() {
    return std::tuple{core::field("related_activity_id", &NewRelationship::related_activity_id),
                      core::field("relationship_type", &NewRelationship::relationship_type),
                      core::field("lag_hours", &NewRelationship::lag_hours)};
  }
  bool operator==(const NewRelationship&) const = default;
};

// The kinds of change, with the values each needs (hours are working hours); ModificationType
// names them as its own members.
namespace modification_kinds {

struct SetDuration {
  double new_remaining_duration_hours = 0.0;
  static constexpr auto fields() {
    return std::tuple{
        core::field("new_remaining_duration_hours", &SetDuration::new_remaining_duration_hours)};
  }
  bool operator==(const SetDuration&) const = default;
};
struct AdjustDuration {
  double delta_hours = 0.0;
  static constexpr auto fields() {
    return std::tuple{core::field("delta_hours", &AdjustDuration::delta_hours)};
  }
  bool operator==(const AdjustDuration&) const = default;
};
// In percent of the current remaining duration: 10 lengthens it by a tenth.
struct AdjustDurationByPercent {
  double percent = 0.0;
  static constexpr auto fields() {
    return std::tuple{core::field("percent", &AdjustDurationByPercent::percent)};
  }
  bool operator==(const AdjustDurationByPercent&) const = default;
};
struct AddRelationship {
  std::string predecessor_id;
  std::string successor_id;
  RelationshipType relationship_type = RelationshipType::FS;
  double lag_hours = 0.0;
  static constexpr auto fields() {
    return std::tuple{core::field("predecessor_id", &AddRelationship::predecessor_id),
                      core::field("successor_id", &AddRelationship::successor_id),
                      core::field("relationship_type", &AddRelationship::relationship_type),
                      core::field("lag_hours", &AddRelationship::lag_hours)};
  }
  bool operator==(const AddRelationship&) const = default;
};
struct RemoveRelationship {
  std::string relationship_id;
  static constexpr auto fields() {
    return std::tuple{core::field("relationship_id", &RemoveRelationship::relationship_id)};
  }
  bool operator==(const RemoveRelationship&) const = default;
};
struct ChangeRelationshipLag {
  std::string relationship_id;
  double new_lag_hours = 0.0;
  static constexpr auto fields() {
    return std::tuple{core::field("relationship_id", &ChangeRelationshipLag::relationship_id),
                      core::field("new_lag_hours", &ChangeRelationshipLag::new_lag_hours)};
  }
  bool operator==(const ChangeRelationshipLag&) const = default;
};
struct ChangeRelationshipType {
  std::string relationship_id;
  RelationshipType new_type = RelationshipType::FS;
  static constexpr auto fields() {
    return std::tuple{core::field("relationship_id", &ChangeRelationshipType::relationship_id),
                      core::field("new_type", &ChangeRelationshipType::new_type)};
  }
  bool operator==(const ChangeRelationshipType&) const = default;
};
struct AddActivity {
  std::string task_code;
  std::string task_name;
  double remaining_duration_hours = 0.0;
  // None: the schedule's default calendar.
  std::optional<std::string> calendar_id;
  // The related activity precedes the new one.
  std::vector<NewRelationship> predecessors;
  // The related activity follows the new one.
  std::vector<NewRelationship> successors;
  static constexpr auto fields() {
    return std::tuple{
        core::field("task_code", &AddActivity::task_code),
        core::field("task_name", &AddActivity::task_name),
        core::field("remaining_duration_hours", &AddActivity::remaining_duration_hours),
        core::field("calendar_id", &AddActivity::calendar_id),
        core::field("predecessors", &AddActivity::predecessors),
        core::field("successors", &AddActivity::successors)};
  }
  bool operator==(const AddActivity&) const = default;
};
struct RemoveActivity {
  bool operator==(const RemoveActivity&) const = default;
};
struct ChangeCalendarAssignment {
  std::string new_calendar_id;
  static constexpr auto fields() {
    return std::tuple{core::field("new_calendar_id", &ChangeCalendarAssignment::new_calendar_id)};
  }
  bool operator==(const ChangeCalendarAssignment&) const = default;
};
struct AddCalendarException {
  std::string calendar_id;
  core::Date exception_date{};
  bool is_working = false;
  double working_hours = 0.0;
  static constexpr auto fields() {
    return std::tuple{core::field("calendar_id", &AddCalendarException::calendar_id),
                      core::field("exception_date", &AddCalendarException::exception_date),
                      core::field("is_working", &AddCalendarException::is_working),
                      core::field("working_hours", &AddCalendarException::working_hours)};
  }
  bool operator==(const AddCalendarException&) const = default;
};
struct RemoveCalendarException {
  std::string calendar_id;
  core::Date exception_date{};
  static constexpr auto fields() {
    return std::tuple{core::field("calendar_id", &RemoveCalendarException::calendar_id),
                      core::field("exception_date", &RemoveCalendarException::exception_date)};
  }
  bool operator==(const RemoveCalendarException&) const = default;
};
struct SetConstraint {
  ConstraintType constraint_type = ConstraintType::MustStartOn;
  core::DateTime constraint_date;
  static constexpr auto fields() {
    return std::tuple{core::field("constraint_type", &SetConstraint::constraint_type),
                      core::field("constraint_date", &SetConstraint::constraint_date)};
  }
  bool operator==(const SetConstraint&) const = default;
};
struct RemoveConstraint {
  bool operator==(const RemoveConstraint&) const = default;
};
struct SetActualStart {
  core::DateTime actual_start_date;
  static constexpr auto fields() {
    return std::tuple{core::field("actual_start_date", &SetActualStart::actual_start_date)};
  }
  bool operator==(const SetActualStart&) const = default;
};
struct SetActualFinish {
  core::DateTime actual_end_date;
  static constexpr auto fields() {
    return std::tuple{core::field("actual_end_date", &SetActualFinish::actual_end_date)};
  }
  bool operator==(const SetActualFinish&) const = default;
};
struct RevertToNotStarted {
  bool operator==(const RevertToNotStarted&) const = default;
};

}  // namespace modification_kinds

struct ModificationType {
  using SetDuration = modification_kinds::SetDuration;
  using AdjustDuration = modification_kinds::AdjustDuration;
  using AdjustDurationByPercent = modification_kinds::AdjustDurationByPercent;
  using AddRelationship = modification_kinds::AddRelationship;
  using RemoveRelationship = modification_kinds::RemoveRelationship;
  using ChangeRelationshipLag = modification_kinds::ChangeRelationshipLag;
  using ChangeRelationshipType = modification_kinds::ChangeRelationshipType;
  using AddActivity = modification_kinds::AddActivity;
  using RemoveActivity = modification_kinds::RemoveActivity;
  using ChangeCalendarAssignment = modification_kinds::ChangeCalendarAssignment;
  using AddCalendarException = modification_kinds::AddCalendarException;
  using RemoveCalendarException = modification_kinds::RemoveCalendarException;
  using SetConstraint = modification_kinds::SetConstraint;
  using RemoveConstraint = modification_kinds::RemoveConstraint;
  using SetActualStart = modification_kinds::SetActualStart;
  using SetActualFinish = modification_kinds::SetActualFinish;
  using RevertToNotStarted = modification_kinds::RevertToNotStarted;

  std::variant<SetDuration, AdjustDuration, AdjustDurationByPercent, AddRelationship,
               RemoveRelationship, ChangeRelationshipLag, ChangeRelationshipType, AddActivity,
               RemoveActivity, ChangeCalendarAssignment, AddCalendarException,
               RemoveCalendarException, SetConstraint, RemoveConstraint, SetActualStart,
               SetActualFinish, RevertToNotStarted>
      value;

  // The variant's name, e.g. "SetDuration".
  std::string_view name() const;
  // The kind as {"Name": {fields}}, or its bare name when it has none.
  void append_result(std::string& out) const;
  std::string serialize() const;
  std::string fmt_debug() const;
  bool operator==(const ModificationType&) const = default;
};

struct Modification {
  std::string id;
  ModificationType modification_type;
  ModificationTarget target;
  std::string description;

  std::string fmt_debug() const;
  static constexpr auto fields() {
    return std::tuple{core::field("id", &Modification::id),
                      core::field("modification_type", &Modification::modification_type),
                      core::field("target", &Modification::target),
                      core::field("description", &Modification::description)};
  }
  bool operator==(const Modification&) const = default;
};

// "[" the modifications' debug texts joined by ", " "]".
std::string fmt_debug(const std::vector<Modification>& modifications);

struct ScenarioDefinition {
  std::string name;
  std::optional<std::string> description;
  // Carried back in the result; the run works on the period its request names.
  std::string base_period_id;
  std::vector<Modification> modifications;
  ScenarioType scenario_type = ScenarioType::Compound;

  // Reads the scenario text. The error is the reader's own message, for logs only: callers
  // report every read failure the same way. Numbers that are not finite are refused.
  static std::expected<ScenarioDefinition, std::string> deserialize(std::string_view text);
  // The scenario as compact JSON text with sorted keys; cannot fail.
  std::string serialize() const;
  static constexpr auto fields() {
    return std::tuple{core::field("name", &ScenarioDefinition::name),
                      core::field("description", &ScenarioDefinition::description),
                      core::field("base_period_id", &ScenarioDefinition::base_period_id),
                      core::field("modifications", &ScenarioDefinition::modifications),
                      core::field("scenario_type", &ScenarioDefinition::scenario_type)};
  }
  bool operator==(const ScenarioDefinition&) const = default;
};

}  // namespace quorvelin::engines
