// The stored form of the critical-path result. Results reach 70 MB at 100,000 activities, so
// they are written as text in one reserved buffer on large pages.

#include <exception>
#include <optional>
#include <string>

#include "core/large_pages.hpp"
#include "engines/critical_path.hpp"
#include "engines/object_text.hpp"

namespace quorvelin::engines {
namespace {

// Serves both the driving_predecessors list of a scheduled activity and the single link of a path
// activity, so a change to its keys alters both places. The keys stand in alphabetical order, as
// they do in the other object writers here, and the order of the calls is the order in the text. A
// new key put elsewhere breaks that order.
void append_driving_link(std::string& out, const DrivingLink& link) {
  ObjectText o(out);
  o.number("lag_hours", link.lag_hours);
  o.text("predecessor_id", link.predecessor_id);
  o.text("relationship_id", link.relationship_id);
  o.text("relationship_type", relationship_type_text(link.relationship_type));
}

// Writes only the value; the caller has already written the key through key(). Both constraint
// slots of an activity go through here, so they share one shape.
void append_constraint_effect(std::string& out, const std::optional<ConstraintEffect>& effect) {
  // The absent case returns before an ObjectText is made, because the value has to be the bare
  // word null and not an object.
  if (!effect) {
    out += "null";
    return;
  }
  ObjectText o(out);
  o.boolean("affected_backward_pass", effect->affected_backward_pass);
  o.boolean("affected_forward_pass", effect->affected_forward_pass);
  o.datetime("constraint_date", effect->constraint_date);
  o.text("constraint_type", constraint_type_name(effect->constraint_type));
}

// One shape for three lists of the result: scheduled_activities inside cpm_output, and
// loe_activities and summary_activities at the top level. A key added or renamed here changes all
// three.
void append_scheduled_activity(std::string& out, const ScheduledActivity& activity) {
  ObjectText o(out);
  o.text("activity_id", activity.activity_id);
  o.text("calendar_id", activity.calendar_id);
  // key() gives back the buffer itself, so the nested writer appends in place and no temporary
  // string is built. The nested value has to be complete before the next member of this object is
  // written, or the two would interleave.
  append_constraint_effect(o.key("constraint_applied"), activity.constraint_applied);
  append_array(o.key("driving_predecessors"), activity.driving_predecessors, append_driving_link);
  o.datetime("early_finish", activity.early_finish);
  o.datetime("early_start", activity.early_start);
  o.number("free_float_hours", activity.free_float_hours);
  o.boolean("has_mandatory_constraint", activity.has_mandatory_constraint);
  o.boolean("is_alap", activity.is_alap);
  o.boolean("is_critical", activity.is_critical);
  o.boolean("is_near_critical", activity.is_near_critical);
  o.boolean("is_out_of_sequence", activity.is_out_of_sequence);
  o.datetime("late_finish", activity.late_finish);
  o.datetime("late_start", activity.late_start);
  o.text("p6_task_id", activity.p6_task_id);
  // Independent of constraint_applied: either one can be null while the other holds an object.
  append_constraint_effect(o.key("secondary_constraint_applied"),
                           activity.secondary_constraint_applied);
  o.text("status", activity_status_text(activity.status));
  o.text("task_code", activity.task_code);
  o.text("task_name", activity.task_name);
  o.number("total_float_hours", activity.total_float_hours);
}

void append_warning(std::string& out, const CpmWarning& warning) {
  ObjectText o(out);
  append_texts(o.key("activity_ids"), warning.activity_ids);
  o.text("code", warning.code);
  o.integer("count", warning.count);
  o.text("message", warning.message);
}

void append_cpm_output(std::string& out, const CpmOutput& output) {
  ObjectText o(out);
  o.datetime("project_finish_date", output.project_finish_date);
  o.datetime("project_start_date", output.project_start_date);
  append_array(o.key("scheduled_activities"), output.scheduled_activities,
               append_scheduled_activity);
  append_array(o.key("warnings"), output.warnings, append_warning);
}

// A shorter record than the scheduled activity: it adds the position in the path and the one link
// that leads into it.
void append_path_activity(std::string& out, const CriticalPathActivity& activity) {
  ObjectText o(out);
  o.text("activity_id", activity.activity_id);
  // append_driving_link takes a link and not an optional, so the missing case is handled here. The
  // key is written in both branches, which lets a reader rely on it being present.
  if (activity.driving_link_from_predecessor) {
    append_driving_link(o.key("driving_link_from_predecessor"),
                        *activity.driving_link_from_predecessor);
  } else {
    o.null("driving_link_from_predecessor");
  }
  o.datetime("early_finish", activity.early_finish);
  o.datetime("early_start", activity.early_start);
  o.integer("sequence_position", activity.sequence_position);
  o.text("task_code", activity.task_code);
  o.text("task_name", activity.task_name);
  o.number("total_float_hours", activity.total_float_hours);
}

void append_statistics(std::string& out, const CpmStatistics& statistics) {
  ObjectText o(out);
  o.integer("activities_excluded_no_calendar", statistics.activities_excluded_no_calendar);
  o.integer("backward_pass_duration_ms", statistics.backward_pass_duration_ms);
  o.integer("forward_pass_duration_ms", statistics.forward_pass_duration_ms);
  o.integer("total_activities_scheduled", statistics.total_activities_scheduled);
  o.integer("total_duration_ms", statistics.total_duration_ms);
  o.integer("total_relationships_processed", statistics.total_relationships_processed);
}

// Writes the root object, and reaches the other writers directly or through append_cpm_output.
void append_result(std::string& out, const CriticalPathResult& result) {
  ObjectText o(out);
  append_cpm_output(o.key("cpm_output"), result.cpm_output);
  append_array(o.key("critical_path"), result.critical_path, append_path_activity);
  // The count comes from its own field, not from the size of the list written just before. The two
  // agree only if whoever filled the result kept them in step.
  o.integer("critical_path_activity_count", result.critical_path_activity_count);
  append_array(o.key("loe_activities"), result.loe_activities, append_scheduled_activity);
  append_texts(o.key("near_critical_activities"), result.near_critical_activities);
  o.number("near_critical_threshold_hours", result.near_critical_threshold_hours);
  o.integer("negative_float_count", result.negative_float_count);
  o.integer("out_of_sequence_count", result.out_of_sequence_count);
  append_statistics(o.key("statistics"), result.statistics);
  append_array(o.key("summary_activities"), result.summary_activities, append_scheduled_activity);
  o.number("total_critical_path_duration_hours", result.total_critical_path_duration_hours);
}

}  // namespace

// Returns the whole text or an error message, never a partial text: an exception thrown while
// writing, such as a failed allocation, drops the buffer. The reservation looks at the scheduled
// activities alone, so 100,000 of them reserve 1024 + 90,000,000 bytes. The other lists and the
// warnings have to fit in the slack, or the string grows.
std::expected<std::string, std::string> CriticalPathResult::serialize() const {
  try {
    // About 800 bytes per scheduled activity; one reservation spares the regrowth copies.
    std::string out = core::large_text_buffer(1024 + 900 * cpm_output.scheduled_activities.size());
    append_result(out, *this);
    // The local string is moved into the expected value, so the large text is not copied on
    // return.
    return out;
  } catch (const std::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
}

}  // namespace quorvelin::engines
