// The stored form of the what-if result: compact JSON text with the critical-path text
// spliced in from its own writer.

#include "engines/what_if.hpp"

#include <string>

#include "core/large_pages.hpp"
#include "engines/object_text.hpp"

namespace quorvelin::engines {
namespace {

void append_activity_delta(std::string& out, const ActivityDelta& d) {
  ObjectText o(out);
  o.text("activity_id", d.activity_id);
  o.boolean("directly_modified", d.directly_modified);
  o.number("early_finish_delta_days", d.early_finish_delta_days);
  o.number("early_start_delta_days", d.early_start_delta_days);
  o.number("free_float_delta_hours", d.free_float_delta_hours);
  o.boolean("is_critical", d.is_critical);
  o.boolean("is_near_critical", d.is_near_critical);
  o.number("late_finish_delta_days", d.late_finish_delta_days);
  o.number("late_start_delta_days", d.late_start_delta_days);
  o.boolean("ripple_effect", d.ripple_effect);
  o.text("task_code", d.task_code);
  o.text("task_name", d.task_name);
  o.number("total_float_delta_hours", d.total_float_delta_hours);
  o.boolean("was_critical", d.was_critical);
  o.boolean("was_near_critical", d.was_near_critical);
}

void append_optional_delta(std::string& out, const std::optional<ActivityDelta>& delta) {
  if (delta) {
    append_activity_delta(out, *delta);
  } else {
    out += "null";
  }
}

void append_summary(std::string& out, const WhatIfSummary& s) {
  ObjectText o(out);
  o.integer("activities_directly_modified", s.activities_directly_modified);
  o.integer("activities_with_date_change", s.activities_with_date_change);
  o.integer("activities_with_float_change", s.activities_with_float_change);
  o.integer("activities_with_path_change", s.activities_with_path_change);
  o.integer("activities_with_ripple_effect", s.activities_with_ripple_effect);
  o.datetime("base_completion_date", s.base_completion_date);
  o.integer("base_critical_path_count", s.base_critical_path_count);
  o.number("base_critical_path_duration_hours", s.base_critical_path_duration_hours);
  o.integer("base_near_critical_count", s.base_near_critical_count);
  o.integer("base_negative_float_count", s.base_negative_float_count);
  o.number("completion_date_delta_days", s.completion_date_delta_days);
  append_optional_delta(o.key("largest_finish_date_decrease"), s.largest_finish_date_decrease);
  append_optional_delta(o.key("largest_finish_date_increase"), s.largest_finish_date_increase);
  append_optional_delta(o.key("largest_float_loss"), s.largest_float_loss);
  o.datetime("modified_completion_date", s.modified_completion_date);
  o.integer("modified_critical_path_count", s.modified_critical_path_count);
  o.number("modified_critical_path_duration_hours", s.modified_critical_path_duration_hours);
  o.integer("modified_near_critical_count", s.modified_near_critical_count);
  o.integer("modified_negative_float_count", s.modified_negative_float_count);
}

void append_added(std::string& out, const WhatIfAddedActivity& a) {
  ObjectText o(out);
  o.text("activity_id", a.activity_id);
  o.datetime("early_finish", a.early_finish);
  o.datetime("early_start", a.early_start);
  o.boolean("is_critical", a.is_critical);
  o.text("task_code", a.task_code);
  o.text("task_name", a.task_name);
  o.number("total_float_hours", a.total_float_hours);
}

void append_removed(std::string& out, const WhatIfRemovedActivity& r) {
  ObjectText o(out);
  o.text("activity_id", r.activity_id);
  o.text("task_code", r.task_code);
  o.text("task_name", r.task_name);
  o.boolean("was_critical", r.was_critical);
}

void append_path_changes(std::string& out, const CriticalPathChanges& c) {
  ObjectText o(out);
  append_texts(o.key("activities_added_to_critical_path"), c.activities_added_to_critical_path);
  append_texts(o.key("activities_removed_from_critical_path"),
               c.activities_removed_from_critical_path);
  o.optional_text("base_driving_activity", c.base_driving_activity);
  o.boolean("critical_path_changed", c.critical_path_changed);
  o.optional_text("modified_driving_activity", c.modified_driving_activity);
}

void append_delta(std::string& out, const WhatIfDelta& delta) {
  ObjectText o(out);
  append_array(o.key("activity_deltas"), delta.activity_deltas, append_activity_delta);
  append_array(o.key("added_activities"), delta.added_activities, append_added);
  append_path_changes(o.key("critical_path_changes"), delta.critical_path_changes);
  append_array(o.key("removed_activities"), delta.removed_activities, append_removed);
  append_summary(o.key("summary"), delta.summary);
}

void append_warning(std::string& out, const WhatIfWarning& w) {
  ObjectText o(out);
  o.text("code", w.code);
  o.text("message", w.message);
  o.text("modification_id", w.modification_id);
}

void append_performance(std::string& out, const WhatIfPerformance& p) {
  ObjectText o(out);
  o.integer("analysis_ms", p.analysis_ms);
  o.integer("clone_ms", p.clone_ms);
  o.integer("cpm_ms", p.cpm_ms);
  o.integer("delta_ms", p.delta_ms);
  o.integer("modification_ms", p.modification_ms);
  o.integer("total_ms", p.total_ms);
  o.integer("validation_ms", p.validation_ms);
}

// A fresh buffer of `bytes` on large pages (see core/large_pages.hpp).
std::string large_buffer(std::size_t bytes) {
  std::string buffer;
  buffer.reserve(bytes);
  core::advise_large_pages(buffer.data(), buffer.capacity());
  return buffer;
}

}  // namespace

std::expected<std::string, std::string> WhatIfResult::serialize_text() const {
  auto cpm_text = modified_cpm_result.serialize();
  if (!cpm_text) return std::unexpected(std::move(cpm_text.error()));
  // Everything but the critical-path text, which belongs at `cpm_at`. An activity delta with
  // 36-character ids takes about 440 bytes.
  std::string frame =
      large_buffer(640 * (delta.activity_deltas.size() + delta.added_activities.size() +
                          delta.removed_activities.size()) +
                   65536);
  std::size_t cpm_at = 0;
  {
    ObjectText o(frame);
    append_delta(o.key("delta"), delta);
    cpm_at = o.key("modified_cpm_result").size();
    append_performance(o.key("performance"), performance);
    append_result_record(o.key("scenario_definition"), scenario_definition);
    append_array(o.key("warnings"), warnings, append_warning);
  }
  // The critical-path text's own buffer usually has room for the rest: moving tens of megabytes
  // up in place costs less than copying them into fresh memory.
  std::string& cpm = *cpm_text;
  if (cpm.capacity() >= cpm.size() + frame.size()) {
    cpm.insert(0, frame, 0, cpm_at);
    cpm.append(frame, cpm_at);
    return std::move(cpm);
  }
  std::string out = large_buffer(cpm.size() + frame.size());
  out.append(frame, 0, cpm_at);
  out += cpm;
  out.append(frame, cpm_at);
  return out;
}

}  // namespace quorvelin::engines
