// The stored form of the baseline comparison result. Results reach 50 MB at 100,000
// activities, so they are written as text in one reserved buffer on large pages.

#include <string>
#include <string_view>

#include "core/large_pages.hpp"
#include "engines/baseline_comparison.hpp"
#include "engines/object_text.hpp"

namespace quorvelin::engines {
namespace {

// Keys go out in the order of these calls, kept ascending by hand, so baseline_finish_date stands
// before baseline_start_date and start_variance_days before status_code. A new field belongs at
// its sorted place, not at the end, or the key order promised for the stored text is lost.
void append_activity_variance(std::string& out, const ActivityVariance& v) {
  ObjectText o(out);
  o.number("baseline_duration_hours", v.baseline_duration_hours);
  o.datetime("baseline_finish_date", v.baseline_finish_date);
  o.datetime("baseline_start_date", v.baseline_start_date);
  o.optional_text("baseline_task_code", v.baseline_task_code);
  o.optional_text("baseline_task_name", v.baseline_task_name);
  o.number("current_duration_hours", v.current_duration_hours);
  o.optional_datetime("current_finish_date", v.current_finish_date);
  o.optional_datetime("current_start_date", v.current_start_date);
  o.number("duration_variance_hours", v.duration_variance_hours);
  o.optional_integer("finish_variance_days", v.finish_variance_days);
  o.text("p6_task_id", v.p6_task_id);
  o.optional_integer("start_variance_days", v.start_variance_days);
  o.text("status_code", v.status_code);
  o.text("task_code", v.task_code);
  o.text("task_name", v.task_name);
  o.text("task_type", v.task_type);
  o.optional_number("total_float_hours", v.total_float_hours);
}

// Writing a variance mostly waits for memory: its texts lie in the period's rows, apart from
// one another. Those of the variance this far ahead are fetched while one is written.
constexpr std::size_t text_lookahead = 4;

// A prefetch is only a hint and does not fault on a bad address, so views that are empty or hold
// no pointer need no check. It asks for the memory at the start of each text, so the tail of a
// long name may still have to be waited for.
void fetch_texts(const ActivityVariance& v) {
  __builtin_prefetch(v.p6_task_id.data());
  __builtin_prefetch(v.task_name.data());
  __builtin_prefetch(v.status_code.data());
}

// The counter assumes that append_array visits the elements from front to back. With 10 variances,
// writing index 0 fetches the texts of index 4, index 5 fetches those of index 9, and the last
// four fetch nothing. A different visiting order would cost speed only, since the text written
// comes from the variance passed in.
void append_variances(std::string& out, const std::vector<ActivityVariance>& variances) {
  std::size_t next = 0;
  append_array(out, variances, [&](std::string& text, const ActivityVariance& variance) {
    const std::size_t ahead = next++ + text_lookahead;
    if (ahead < variances.size()) fetch_texts(variances[ahead]);
    append_activity_variance(text, variance);
  });
}

void append_summary(std::string& out, const BaselineComparisonSummary& s) {
  ObjectText o(out);
  o.number("average_finish_variance_days", s.average_finish_variance_days);
  o.datetime("baseline_completion_date", s.baseline_completion_date);
  o.text("baseline_id", s.baseline_id);
  o.datetime("baseline_locked_at", s.baseline_locked_at);
  o.text("baseline_name", s.baseline_name);
  o.integer("completion_variance_days", s.completion_variance_days);
  o.datetime("forecast_completion_date", s.forecast_completion_date);
  o.number("median_finish_variance_days", s.median_finish_variance_days);
  o.datetime("project_data_date", s.project_data_date);
  o.integer("total_early_finish", s.total_early_finish);
  o.integer("total_early_start", s.total_early_start);
  o.integer("total_late_finish", s.total_late_finish);
  o.integer("total_late_start", s.total_late_start);
  o.integer("total_matched_activities", s.total_matched_activities);
  o.integer("total_on_time_finish", s.total_on_time_finish);
  o.integer("total_on_time_start", s.total_on_time_start);
  // The worst variance goes through the same function as the elements of activity_variances, so
  // both have the same keys. The key is written in either case, with null when there is no worst
  // variance, so a reader can rely on finding it.
  if (s.worst_finish_variance) {
    append_activity_variance(o.key("worst_finish_variance"), *s.worst_finish_variance);
  } else {
    o.null("worst_finish_variance");
  }
}

// is_on_critical_path has three states, and null must stay distinct from false: it means that no
// answer was recorded. The two scope flags are plain booleans and have no such third state.
void append_milestone(std::string& out, const MilestoneVariance& m) {
  ObjectText o(out);
  o.optional_datetime("baseline_date", m.baseline_date);
  o.optional_datetime("current_date", m.current_date);
  o.optional_boolean("is_on_critical_path", m.is_on_critical_path);
  o.boolean("is_scope_addition", m.is_scope_addition);
  o.boolean("is_scope_deletion", m.is_scope_deletion);
  o.text("p6_task_id", m.p6_task_id);
  o.optional_text("status", m.status);
  o.text("task_code", m.task_code);
  o.text("task_name", m.task_name);
  o.optional_integer("variance_days", m.variance_days);
}

void append_added(std::string& out, const AddedActivity& a) {
  ObjectText o(out);
  o.optional_datetime("early_end_date", a.early_end_date);
  o.optional_datetime("early_start_date", a.early_start_date);
  o.text("p6_task_id", a.p6_task_id);
  o.optional_number("remaining_duration_hours", a.remaining_duration_hours);
  o.text("task_code", a.task_code);
  o.text("task_name", a.task_name);
  o.text("task_type", a.task_type);
}

void append_deleted(std::string& out, const DeletedActivity& d) {
  ObjectText o(out);
  o.text("p6_task_id", d.p6_task_id);
  o.number("target_duration_hours", d.target_duration_hours);
  o.datetime("target_end_date", d.target_end_date);
  o.datetime("target_start_date", d.target_start_date);
  o.text("task_code", d.task_code);
  o.text("task_name", d.task_name);
  o.text("task_type", d.task_type);
}

// Counts and totals are written as stored and not worked out again from the two arrays, so whoever
// fills the summary must keep them in step. Each o.key call is followed at once by the one value
// that belongs to it.
void append_scope_changes(std::string& out, const ScopeChangeSummary& s) {
  ObjectText o(out);
  append_array(o.key("added_activities"), s.added_activities, append_added);
  o.integer("added_count", s.added_count);
  o.number("added_total_duration_hours", s.added_total_duration_hours);
  append_array(o.key("deleted_activities"), s.deleted_activities, append_deleted);
  o.integer("deleted_count", s.deleted_count);
  o.number("deleted_total_duration_hours", s.deleted_total_duration_hours);
  o.integer("net_activity_change", s.net_activity_change);
}

void append_warning(std::string& out, const BaselineWarning& w) {
  ObjectText o(out);
  append_texts(o.key("affected_task_codes"), w.affected_task_codes);
  o.text("code", w.code);
  o.text("message", w.message);
}

}  // namespace

std::string serialize_baseline_comparison_result(const BaselineComparisonResult& result) {
  // About 550 bytes an activity; reserving once spares the copies of a growing 50 MB text.
  const std::size_t records = result.activity_variances.size() +
                              result.scope_changes.added_activities.size() +
                              result.scope_changes.deleted_activities.size();
  // With 100,000 records this asks for 60,004,096 bytes. Milestones and warnings are not counted
  // and have to fit in the spare room; if they don't, the string grows as usual, which costs a
  // copy but does not change the text.
  std::string out = core::large_text_buffer(600 * records + 4096);
  {
    // The inner scope ends the writer's life before out is returned, so anything its destructor
    // still appends is part of the returned text.
    ObjectText o(out);
    append_variances(o.key("activity_variances"), result.activity_variances);
    append_array(o.key("milestones"), result.milestones, append_milestone);
    append_scope_changes(o.key("scope_changes"), result.scope_changes);
    append_summary(o.key("summary"), result.summary);
    append_array(o.key("warnings"), result.warnings, append_warning);
  }
  return out;
}

}  // namespace quorvelin::engines
