// The JSON form of the what-if result and the text form of its error.

#include "engines/what_if.hpp"

#include <string>

#include <fmt/format.h>

#include "engines/debug_notation.hpp"
#include "engines/result_json_values.hpp"

namespace quorvelin::engines {
namespace {

using nlohmann::json;

// The critical-path result's own stored form, taken as a value to nest inside this result.
json critical_path_json(const CriticalPathResult& result) {
  // Serializes the critical-path result to text and parses it back, so the nested value follows
  // that result's own writer. A failed serialization becomes null here, where serialize_text
  // returns the error instead.
  auto text = result.serialize();
  if (!text) return json(nullptr);
  // With exceptions off, text that does not parse yields nlohmann's discarded value rather than a
  // throw.
  return json::parse(*text, nullptr, /*allow_exceptions=*/false);
}

// The keys are written out by hand, so a new member of ActivityDelta appears only once it is added
// here. nlohmann takes a brace list as an object only if each element is a pair that starts with a
// string; one malformed pair would turn the whole into an array.
json activity_delta_json(const ActivityDelta& d) {
  return json{{"activity_id", d.activity_id},
              {"task_code", d.task_code},
              {"task_name", d.task_name},
              {"early_start_delta_days", json_number(d.early_start_delta_days)},
              {"early_finish_delta_days", json_number(d.early_finish_delta_days)},
              {"late_start_delta_days", json_number(d.late_start_delta_days)},
              {"late_finish_delta_days", json_number(d.late_finish_delta_days)},
              {"total_float_delta_hours", json_number(d.total_float_delta_hours)},
              {"free_float_delta_hours", json_number(d.free_float_delta_hours)},
              {"was_critical", d.was_critical},
              {"is_critical", d.is_critical},
              {"was_near_critical", d.was_near_critical},
              {"is_near_critical", d.is_near_critical},
              {"directly_modified", d.directly_modified},
              {"ripple_effect", d.ripple_effect}};
}

// Null says that no activity moved in that direction; the key itself stays in the summary, so
// readers can count on finding it.
json optional_delta_json(const std::optional<ActivityDelta>& delta) {
  return delta ? activity_delta_json(*delta) : json(nullptr);
}

// Joins the figures set by fill_summary_figures with the counts and extremes gathered by
// compare_activities. The extremes are full copies of records that also stand in activity_deltas.
json summary_json(const WhatIfSummary& s) {
  return json{
      {"base_completion_date", json_datetime(s.base_completion_date)},
      {"modified_completion_date", json_datetime(s.modified_completion_date)},
      {"completion_date_delta_days", json_number(s.completion_date_delta_days)},
      {"base_critical_path_count", s.base_critical_path_count},
      {"modified_critical_path_count", s.modified_critical_path_count},
      {"base_critical_path_duration_hours", json_number(s.base_critical_path_duration_hours)},
      {"modified_critical_path_duration_hours",
       json_number(s.modified_critical_path_duration_hours)},
      {"base_negative_float_count", s.base_negative_float_count},
      {"modified_negative_float_count", s.modified_negative_float_count},
      {"base_near_critical_count", s.base_near_critical_count},
      {"modified_near_critical_count", s.modified_near_critical_count},
      {"activities_with_date_change", s.activities_with_date_change},
      {"activities_with_float_change", s.activities_with_float_change},
      {"activities_with_path_change", s.activities_with_path_change},
      {"activities_directly_modified", s.activities_directly_modified},
      {"activities_with_ripple_effect", s.activities_with_ripple_effect},
      {"largest_finish_date_increase", optional_delta_json(s.largest_finish_date_increase)},
      {"largest_finish_date_decrease", optional_delta_json(s.largest_finish_date_decrease)},
      {"largest_float_loss", optional_delta_json(s.largest_float_loss)}};
}

// An added activity has no base row to be compared with, so it carries its own dates and float
// instead of differences.
json added_json(const WhatIfAddedActivity& a) {
  return json{{"activity_id", a.activity_id},
              {"task_code", a.task_code},
              {"task_name", a.task_name},
              {"early_start", json_datetime(a.early_start)},
              {"early_finish", json_datetime(a.early_finish)},
              {"total_float_hours", json_number(a.total_float_hours)},
              {"is_critical", a.is_critical}};
}

json removed_json(const WhatIfRemovedActivity& r) {
  return json{{"activity_id", r.activity_id},
              {"task_code", r.task_code},
              {"task_name", r.task_name},
              {"was_critical", r.was_critical}};
}

// The id lists become JSON arrays directly, and an empty one stays an empty array. A driving
// activity is absent when its path has no entries, so both go through json_text.
json path_changes_json(const CriticalPathChanges& c) {
  return json{{"activities_added_to_critical_path", c.activities_added_to_critical_path},
              {"activities_removed_from_critical_path", c.activities_removed_from_critical_path},
              {"critical_path_changed", c.critical_path_changed},
              {"base_driving_activity", json_text(c.base_driving_activity)},
              {"modified_driving_activity", json_text(c.modified_driving_activity)}};
}

// `write` turns one record into its JSON value; records keep their order, so activity_deltas stays
// in the base's row order.
template <typename Record, typename Write>
json array_of(const std::vector<Record>& records, Write write) {
  // A plain json value starts as null, so without this a list with no records would come out as
  // null instead of [].
  json array = json::array();
  for (const Record& record : records) array.push_back(write(record));
  return array;
}

json delta_json(const WhatIfDelta& delta) {
  return json{{"summary", summary_json(delta.summary)},
              {"activity_deltas", array_of(delta.activity_deltas, activity_delta_json)},
              {"added_activities", array_of(delta.added_activities, added_json)},
              {"removed_activities", array_of(delta.removed_activities, removed_json)},
              {"critical_path_changes", path_changes_json(delta.critical_path_changes)}};
}

json warning_json(const WhatIfWarning& w) {
  return json{{"code", w.code}, {"message", w.message}, {"modification_id", w.modification_id}};
}

json performance_json(const WhatIfPerformance& p) {
  return json{{"validation_ms", p.validation_ms},
              {"clone_ms", p.clone_ms},
              {"modification_ms", p.modification_ms},
              {"cpm_ms", p.cpm_ms},
              {"analysis_ms", p.analysis_ms},
              {"delta_ms", p.delta_ms},
              {"total_ms", p.total_ms}};
}

// The context is built first because its number of entries varies; it keeps the container's order,
// and no entries give {}.
std::string validation_error_debug(const ValidationError& error) {
  std::string context = "{";
  bool first = true;
  for (const auto& [key, value] : error.context) {
    if (!first) context += ", ";
    context += debug_quoted(key) + ": " + debug_quoted(value);
    first = false;
  }
  context += "}";
  // fmt prints doubled braces as single ones. The texts go in as arguments, so braces inside a
  // message are printed as they stand and not taken for placeholders.
  return fmt::format(
      "ValidationError {{ code: {}, message: {}, modification_id: {}, context: {} }}",
      debug_quoted(error.code), debug_quoted(error.message),
      debug_optional_text(error.modification_id), context);
}

}  // namespace

// Builds the result as a value tree. nlohmann's json sorts object keys, so a dump has delta,
// modified_cpm_result, performance, scenario_definition, warnings, the same order in which
// serialize_text writes them by hand.
json WhatIfResult::serialize() const {
  return json{{"scenario_definition", scenario_definition.serialize()},
              {"modified_cpm_result", critical_path_json(modified_cpm_result)},
              {"delta", delta_json(delta)},
              {"warnings", array_of(warnings, warning_json)},
              {"performance", performance_json(performance)}};
}

// Tries the alternatives in turn and takes the last one without a test. std::get throws if the
// value holds something else, so a new alternative needs a branch of its own above it.
std::string WhatIfError::fmt_debug() const {
  if (const auto* failed = std::get_if<ValidationFailed>(&value)) {
    std::string out = "ValidationFailed([";
    for (std::size_t i = 0; i < failed->errors.size(); ++i) {
      if (i > 0) out += ", ";
      out += validation_error_debug(failed->errors[i]);
    }
    return out + "])";
  }
  if (const auto* failed = std::get_if<CpmFailed>(&value)) {
    // The engines:: prefix is needed: inside this class the name fmt_debug finds the member, which
    // takes no arguments.
    return fmt::format("CpmFailed {{ cpm_error: {}, applied_modifications: {} }}",
                       failed->cpm_error.debug(),
                       engines::fmt_debug(failed->applied_modifications));
  }
  const auto& non_finite = std::get<NonFiniteDuration>(value);
  return fmt::format("NonFiniteDuration {{ modification_id: {}, activity_id: {} }}",
                     debug_quoted(non_finite.modification_id),
                     debug_quoted(non_finite.activity_id));
}

// A non-finite duration maps to the invalid-parameters code alone, without its ids. Validation and
// CPM failures become a database error that carries the full debug text.
core::AppError WhatIfError::to_app_error() const {
  if (std::holds_alternative<NonFiniteDuration>(value)) {
    return core::AppError(core::ErrorCode::ENGINE_INVALID_PARAMETERS);
  }
  return core::database_error("What-if engine error: " + fmt_debug());
}

}  // namespace quorvelin::engines
