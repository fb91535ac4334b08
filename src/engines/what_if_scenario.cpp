/*
 * Turns a what-if scenario from JSON text into records, and back into JSON or debug text. Reading
 * starts with a parsed document and goes down through read_record and the read_into overloads,
 * picked by member type; a nested record, list or tagged variant leads back to read_record.
 * Variants are told apart by name, and the name tables are matched to the alternatives by
 * position, for reading and writing alike. The first failure ends the read and its message travels
 * up through the std::expected results, so a caller gets a whole scenario or an error text.
 */
#include "engines/what_if_scenario.hpp"

#include <array>
#include <cmath>
#include <tuple>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "core/json_record.hpp"
#include "core/request_reader.hpp"
#include "engines/debug_notation.hpp"
#include "engines/object_text.hpp"

namespace quorvelin::engines {
namespace {

using core::JsonValue;
template <typename T>
using Expected = std::expected<T, std::string>;
using M = ModificationType;
using T = ModificationTarget;

// Every record of a scenario declares its fields once, in its own `fields()`; reading, writing
// and the debug text all walk that one list.
template <typename Record>
constexpr bool is_unit = core::field_count_v<Record> == 0;

// Entry i names alternative i of the variant in ModificationTarget, so the two orders must agree.
// A swap of two names would still compile and would read and write each alternative under the
// other's name.
constexpr std::array<std::string_view, 5> target_names = {
    "SingleActivity", "MultipleActivities", "ByTaskCode", "ByActivityCodeValue", "Global"};
// Also in the variant's order; ModificationType::name() indexes this table directly. A new
// modification goes in at the same position in both.
constexpr std::array<std::string_view, 17> modification_names = {"SetDuration",
                                                                 "AdjustDuration",
                                                                 "AdjustDurationByPercent",
                                                                 "AddRelationship",
                                                                 "RemoveRelationship",
                                                                 "ChangeRelationshipLag",
                                                                 "ChangeRelationshipType",
                                                                 "AddActivity",
                                                                 "RemoveActivity",
                                                                 "ChangeCalendarAssignment",
                                                                 "AddCalendarException",
                                                                 "RemoveCalendarException",
                                                                 "SetConstraint",
                                                                 "RemoveConstraint",
                                                                 "SetActualStart",
                                                                 "SetActualFinish",
                                                                 "RevertToNotStarted"};
// The values read_unit_enum tries: one missing here could still be written but never read back.
constexpr std::array<ScenarioType, 2> scenario_types = {ScenarioType::Single,
                                                        ScenarioType::Compound};

// Stops the build if a name table and its variant differ in length; the order is not checked. The
// argument only serves to deduce N.
template <typename Variant, std::size_t N>
constexpr void check_names(const std::array<std::string_view, N>&) {
  static_assert(std::variant_size_v<Variant> == N);
}

// ---- reading ----------------------------------------------------------------------------

Expected<void> failure(std::string message) { return std::unexpected(std::move(message)); }

Expected<double> read_number(const JsonValue& value) {
  // Quoted numbers are turned away here, before read_value gets to see the text.
  if (std::holds_alternative<std::string>(value.value)) {
    return std::unexpected(core::invalid_type_message(value, "f64"));
  }
  auto read = core::read_value<double>(value);
  if (!read) return read;
  const double number = *read;
  // Durations and lags feed working-time walks; an infinity or NaN has no schedule meaning.
  if (!std::isfinite(number)) return std::unexpected(std::string("number is not finite"));
  return number;
}

// Nothing is converted: 0, 1 or a quoted "true" is an error.
Expected<bool> read_bool(const JsonValue& value) {
  if (const auto* flag = std::get_if<bool>(&value.value)) return *flag;
  return std::unexpected(core::invalid_type_message(value, "a boolean"));
}

Expected<core::Date> read_date(const JsonValue& value) {
  auto text = core::read_json_string(value);
  if (!text) return std::unexpected(std::move(text.error()));
  const auto day = core::parse_date(*text);
  if (!day) return std::unexpected(fmt::format("invalid date \"{}\"", *text));
  return *day;
}

// "%Y-%m-%dT%H:%M:%S" with an optional fraction of one to nine digits; no zone.
Expected<core::DateTime> read_datetime(const JsonValue& value) {
  auto text = core::read_json_string(value);
  if (!text) return std::unexpected(std::move(text.error()));
  const std::string_view whole = *text;
  const auto invalid = [&] {
    return std::unexpected(fmt::format("invalid date-time \"{}\"", whole));
  };
  // The part up to the seconds is 19 characters long, so a fraction starts at position 19.
  auto parsed = core::parse_iso_datetime(whole.substr(0, 19));
  if (!parsed) return invalid();
  // substr throws if asked to start past the end, hence the min for shorter text.
  const std::string_view rest = whole.substr(std::min<std::size_t>(19, whole.size()));
  if (rest.empty()) return *parsed;
  // Allows the point plus one to nine digits, 2 to 10 characters. A zone mark such as Z or +02:00
  // fails here because it does not begin with a point.
  if (rest.front() != '.' || rest.size() < 2 || rest.size() > 10) return invalid();
  std::int64_t nanos = 0;
  for (const char c : rest.substr(1)) {
    if (c < '0' || c > '9') return invalid();
    nanos = nanos * 10 + (c - '0');
  }
  // Scales the digits to nanoseconds. For ".25" nanos is 25 with two digits read, so seven rounds
  // of times ten make it 250000000, a quarter of a second. Nine digits need no round, and their
  // largest value, 999999999, still adds less than a second.
  for (std::size_t digits = rest.size() - 1; digits < 9; ++digits) nanos *= 10;
  parsed->time_of_day += std::chrono::nanoseconds{nanos};
  return *parsed;
}

// A tagged value: "Name" (no fields given) or {"Name": value} with exactly one key.
struct Tagged {
  std::string_view name;
  // Null for the bare-string form. Both members point into the parsed value, so a Tagged must not
  // outlive it.
  const JsonValue* value = nullptr;
};

Expected<Tagged> read_tag(const JsonValue& value, std::string_view what) {
  if (const auto* name = std::get_if<std::string>(&value.value)) return Tagged{*name, nullptr};
  const auto* members = std::get_if<core::JsonMembers>(&value.value);
  if (!members) return std::unexpected(core::invalid_type_message(value, what));
  // An empty object names nothing and two keys would leave the choice open, so both are refused.
  if (members->size() != 1) {
    return std::unexpected(
        fmt::format("expected {} as an object with one key, got {}", what, members->size()));
  }
  return Tagged{members->front().key, &members->front().value};
}

// The position found is at once the alternative's index in the variant. Names must match exactly,
// case included.
template <std::size_t N>
std::optional<std::size_t> index_of(const std::array<std::string_view, N>& names,
                                    std::string_view name) {
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == name) return i;
  }
  return std::nullopt;
}

// A value of an enumeration whose variants carry no fields.
template <typename Enum, std::size_t N, typename NameOf>
Expected<Enum> read_unit_enum(const JsonValue& value, const std::array<Enum, N>& values,
                              NameOf name_of, std::string_view what) {
  // For ScenarioType, "Single" and {"Single": null} read the same, while {"Single": 1} is an
  // error. The payload is tested before the name, so an unknown name with a payload gets the
  // unit-variant message.
  auto tag = read_tag(value, what);
  if (!tag) return std::unexpected(std::move(tag.error()));
  if (tag->value != nullptr && !std::holds_alternative<std::nullptr_t>(tag->value->value)) {
    return std::unexpected(fmt::format("expected unit variant `{}`", tag->name));
  }
  for (const Enum candidate : values) {
    if (name_of(candidate) == tag->name) return candidate;
  }
  return std::unexpected(fmt::format("unknown variant `{}`, expected {}", tag->name, what));
}

// Only the values listed can be read, so a new relationship type must be added here too; the order
// is free, as candidates are compared by name.
constexpr std::array<RelationshipType, 4> relationship_types = {
    RelationshipType::FS, RelationshipType::SS, RelationshipType::FF, RelationshipType::SF};
constexpr std::array<ConstraintType, 9> constraint_types = {
    ConstraintType::MustStartOn,          ConstraintType::MustFinishOn,
    ConstraintType::StartNotEarlierThan,  ConstraintType::StartNotLaterThan,
    ConstraintType::FinishNotEarlierThan, ConstraintType::FinishNotLaterThan,
    ConstraintType::AsLateAsPossible,     ConstraintType::MandatoryStart,
    ConstraintType::MandatoryFinish};

// Declared ahead because the readers call each other: read_into needs these three, and they reach
// their fields through read_into again.
template <typename Record>
Expected<Record> read_record(const JsonValue& value, std::string_view record_name);
Expected<ModificationType> read_modification_type(const JsonValue& value);
Expected<ModificationTarget> read_target(const JsonValue& value);

// Reads one field value into `out`, choosing the reader by the member's type.
Expected<void> read_into(const JsonValue& value, std::string& out) {
  auto read = core::read_json_string(value);
  if (!read) return failure(std::move(read.error()));
  out = std::move(*read);
  return {};
}

Expected<void> read_into(const JsonValue& value, std::optional<std::string>& out) {
  auto read = core::read_json_optional_string(value);
  if (!read) return failure(std::move(read.error()));
  out = std::move(*read);
  return {};
}

// Common end of the overloads below: passes on the error, or moves the value into `out`, which is
// not touched on failure.
template <typename Value>
Expected<void> assign(Expected<Value> read, Value& out) {
  if (!read) return failure(std::move(read.error()));
  out = std::move(*read);
  return {};
}

Expected<void> read_into(const JsonValue& value, double& out) {
  return assign(read_number(value), out);
}
Expected<void> read_into(const JsonValue& value, bool& out) {
  return assign(read_bool(value), out);
}
Expected<void> read_into(const JsonValue& value, core::Date& out) {
  return assign(read_date(value), out);
}
Expected<void> read_into(const JsonValue& value, core::DateTime& out) {
  return assign(read_datetime(value), out);
}
Expected<void> read_into(const JsonValue& value, RelationshipType& out) {
  return assign(
      read_unit_enum(value, relationship_types, relationship_type_text, "RelationshipType"), out);
}
Expected<void> read_into(const JsonValue& value, ConstraintType& out) {
  return assign(read_unit_enum(value, constraint_types, constraint_type_name, "ConstraintType"),
                out);
}
Expected<void> read_into(const JsonValue& value, ScenarioType& out) {
  return assign(read_unit_enum(value, scenario_types, scenario_type_name, "ScenarioType"), out);
}
Expected<void> read_into(const JsonValue& value, ModificationType& out) {
  return assign(read_modification_type(value), out);
}
Expected<void> read_into(const JsonValue& value, ModificationTarget& out) {
  return assign(read_target(value), out);
}

// Declared without a body, so a list of some other record type does not build until it gets a name
// here.
template <typename Element>
std::string_view element_name();
template <>
std::string_view element_name<NewRelationship>() {
  return "NewRelationship";
}
template <>
std::string_view element_name<Modification>() {
  return "Modification";
}

template <typename Element>
Expected<void> read_into(const JsonValue& value, std::vector<Element>& out) {
  const auto elements = core::json_array_elements(value);
  if (!elements) return failure(core::invalid_type_message(value, "a sequence"));
  // If a later element fails, the earlier ones remain in `out`; read_record then drops the whole
  // record, so no half-read list gets out.
  out.clear();
  out.reserve(elements->size());
  for (const JsonValue& element : *elements) {
    // Text elements have an overload of their own; every other element type is taken for a record
    // and read field by field.
    if constexpr (std::is_same_v<Element, std::string>) {
      Element item;
      auto read = read_into(element, item);
      if (!read) return read;
      out.push_back(std::move(item));
    } else {
      auto item = read_record<Element>(element, element_name<Element>());
      if (!item) return failure(std::move(item.error()));
      out.push_back(std::move(*item));
    }
  }
  return {};
}

template <typename Record>
Expected<Record> read_record(const JsonValue& value, std::string_view record_name) {
  // The callback runs with each member's own type, which selects the overload. Since `record` is
  // local and returned only on success, a failure halfway leaves nothing behind. A member of type
  // ModificationType comes back here through read_tagged and read_alternative, one level deeper.
  Record record;
  auto read = core::read_json_record(
      value, record_name, record,
      [](const JsonValue& field_value, auto& member) { return read_into(field_value, member); });
  if (!read) return std::unexpected(std::move(read.error()));
  return record;
}

// Reads the alternative `name` of a tagged variant from its value (absent for the bare-string
// form): unit alternatives take only the bare name or null, the others only their fields.
template <typename Alternative, typename Variant>
Expected<Variant> read_alternative(std::string_view name, const JsonValue* value) {
  if constexpr (is_unit<Alternative>) {
    if (value != nullptr && !std::holds_alternative<std::nullptr_t>(value->value)) {
      return std::unexpected(fmt::format("expected unit variant `{}`", name));
    }
    return Variant{Alternative{}};
  } else {
    // The bare name is refused even for an alternative whose fields could all be left out: the
    // object form is required.
    if (value == nullptr) {
      return std::unexpected(
          fmt::format("invalid type: unit variant, expected struct variant `{}`", name));
    }
    auto record = read_record<Alternative>(*value, name);
    if (!record) return std::unexpected(std::move(record.error()));
    return Variant{std::move(*record)};
  }
}

template <typename Variant, std::size_t N, std::size_t... I>
Expected<Variant> read_tagged(const JsonValue& value, const std::array<std::string_view, N>& names,
                              std::string_view what, std::index_sequence<I...>) {
  auto tag = read_tag(value, what);
  if (!tag) return std::unexpected(std::move(tag.error()));
  const auto index = index_of(names, tag->name);
  if (!index)
    return std::unexpected(fmt::format("unknown variant `{}`, expected {}", tag->name, what));
  Expected<Variant> out = std::unexpected(std::string());
  (void)((*index == I ? (out = read_alternative<std::variant_alternative_t<I, Variant>, Variant>(
                             tag->name, tag->value),
                         true)
                      : false) ||
         ...);
  return out;
}

template <typename Variant, std::size_t N>
Expected<Variant> read_tagged(const JsonValue& value, const std::array<std::string_view, N>& names,
                              std::string_view what) {
  // Ties the table's length to the variant at compile time, so every index from index_of belongs
  // to a real alternative.
  check_names<Variant>(names);
  return read_tagged<Variant>(value, names, what, std::make_index_sequence<N>{});
}

Expected<ModificationType> read_modification_type(const JsonValue& value) {
  using Kind = decltype(ModificationType::value);
  auto kind = read_tagged<Kind>(value, modification_names, "ModificationType");
  if (!kind) return std::unexpected(std::move(kind.error()));
  return ModificationType{std::move(*kind)};
}

Expected<ModificationTarget> read_target(const JsonValue& value) {
  using Kind = decltype(ModificationTarget::value);
  auto target = read_tagged<Kind>(value, target_names, "ModificationTarget");
  if (!target) return std::unexpected(std::move(target.error()));
  return ModificationTarget{std::move(*target)};
}

// ---- writing ----------------------------------------------------------------------------

// A variant in object form, {"Name": {fields}}, or its bare name when it has no fields.
template <typename Variant, std::size_t N>
void append_tagged(std::string& out, const Variant& variant,
                   const std::array<std::string_view, N>& names) {
  const std::string_view name = names[variant.index()];
  // Counterpart of read_alternative: writes the form that function accepts for the alternative, a
  // bare name for one without fields and an object for the others.
  std::visit(
      [&](const auto& alternative) {
        if constexpr (is_unit<std::decay_t<decltype(alternative)>>) {
          core::append_json_string(out, name);
        } else {
          ObjectText o(out);
          append_result_record(o.key(name), alternative);
        }
      },
      variant);
}

// ---- debug text -------------------------------------------------------------------------

std::string debug_value(const std::string& value) { return debug_quoted(value); }
std::string debug_value(const std::optional<std::string>& value) {
  return debug_optional_text(value);
}
std::string debug_value(double value) { return debug_number(value); }
std::string debug_value(bool value) { return value ? "true" : "false"; }
std::string debug_value(core::Date value) { return core::format_date(value); }
std::string debug_value(core::DateTime value) { return core::format_iso_datetime(value); }
std::string debug_value(RelationshipType value) {
  return std::string(relationship_type_text(value));
}
std::string debug_value(ConstraintType value) { return std::string(constraint_type_name(value)); }
// These four go through the record's own fmt_debug, which comes back to debug_record or
// debug_tagged, so nested records are printed to full depth.
std::string debug_value(const ModificationType& value) { return value.fmt_debug(); }
std::string debug_value(const ModificationTarget& value) { return value.fmt_debug(); }
std::string debug_value(const NewRelationship& value) { return value.fmt_debug(); }
std::string debug_value(const Modification& value) { return value.fmt_debug(); }

// Elements use the overloads above, with a separator before all but the first; an empty list gives
// [].
template <typename Element>
std::string debug_value(const std::vector<Element>& values) {
  std::string out = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ", ";
    out += debug_value(values[i]);
  }
  return out + "]";
}

// "Name { field: value, ... }", or the bare name for a record without fields.
template <typename Record>
std::string debug_record(std::string_view name, const Record& record) {
  std::string out(name);
  if constexpr (!is_unit<Record>) {
    out += " {";
    bool first = true;
    // For fields a = true and b = false this adds " a: true" and then ", b: false", so the whole
    // is Name { a: true, b: false }. Inside the lambda `name` is the field's name and hides the
    // record's.
    core::for_each_field(record, [&](std::string_view name, const auto& member) {
      out += fmt::format("{} {}: {}", first ? "" : ",", name, debug_value(member));
      first = false;
    });
    out += " }";
  }
  return out;
}

template <typename Variant, std::size_t N>
std::string debug_tagged(const Variant& variant, const std::array<std::string_view, N>& names) {
  // The alternative's index picks the record name, so debug text and JSON use the same names.
  return std::visit(
      [&](const auto& alternative) { return debug_record(names[variant.index()], alternative); },
      variant);
}

}  // namespace

std::string_view scenario_type_name(ScenarioType type) {
  // Every value but Single gives Compound, so a third type needs a case of its own here.
  return type == ScenarioType::Single ? "Single" : "Compound";
}

std::string_view enum_text(ScenarioType type) { return scenario_type_name(type); }

void ModificationTarget::append_result(std::string& out) const {
  append_tagged(out, value, target_names);
}
std::string ModificationTarget::serialize() const { return result_text(*this); }
std::string ModificationTarget::fmt_debug() const { return debug_tagged(value, target_names); }

std::string NewRelationship::fmt_debug() const { return debug_record("NewRelationship", *this); }

// The view points at constant text and stays valid after the object is gone.
std::string_view ModificationType::name() const { return modification_names[value.index()]; }
void ModificationType::append_result(std::string& out) const {
  append_tagged(out, value, modification_names);
}
std::string ModificationType::serialize() const { return result_text(*this); }
std::string ModificationType::fmt_debug() const { return debug_tagged(value, modification_names); }

std::string Modification::fmt_debug() const { return debug_record("Modification", *this); }

// Gives WhatIfError::fmt_debug a way to print its applied_modifications, since the debug_value
// overloads are local to this source.
std::string fmt_debug(const std::vector<Modification>& modifications) {
  return debug_value(modifications);
}

std::expected<ScenarioDefinition, std::string> ScenarioDefinition::deserialize(
    std::string_view text) {
  // Text that is not JSON and JSON that does not fit a scenario both end as an error message of
  // the same type. `document` has to live until the read is done, since tags point into it.
  auto document = core::parse_json_document(text);
  if (!document) return std::unexpected(std::move(document.error()));
  return read_record<ScenarioDefinition>(*document, "ScenarioDefinition");
}

std::string ScenarioDefinition::serialize() const { return result_text(*this); }

}  // namespace quorvelin::engines
