#include "engines/risk_inference_json.hpp"

#include "core/json_writer.hpp"
#include "engines/object_text.hpp"

namespace quorvelin::engines {
namespace {

void append_risk(std::string& out, const ActivityRisk& r) {
  ObjectText o(out);
  o.text("data_source", r.data_source);
  o.text("description", r.description);
  o.text("recommended_action", r.recommended_action);
  o.text("risk_category", r.risk_category);
  o.text("risk_id", r.risk_id);
  o.number("risk_score", r.risk_score);
  o.text("severity", r.severity);
  o.optional_number("threshold_value", r.threshold_value);
  o.optional_number("trigger_value", r.trigger_value);
}

void append_assessment(std::string& out, const ActivityRiskAssessment& a) {
  ObjectText o(out);
  o.text("activity_id", a.activity_id);
  o.number("activity_risk_score", a.activity_risk_score);
  o.optional_integer("finish_variance_days", a.finish_variance_days);
  o.optional_number("float_movement_hours", a.float_movement_hours);
  o.optional_text("highest_risk_id", a.highest_risk_id);
  o.number("highest_risk_score", a.highest_risk_score);
  o.boolean("is_critical", a.is_critical);
  o.boolean("is_near_critical", a.is_near_critical);
  o.text("p6_task_id", a.p6_task_id);
  o.integer("risk_count", a.risk_count);
  serialize_risks(o.key("risks"), a.risks);
  o.text("task_code", a.task_code);
  o.text("task_name", a.task_name);
  o.optional_number("total_float_hours", a.total_float_hours);
  o.text("wbs_code", a.wbs_code);
  o.text("wbs_node_id", a.wbs_node_id);
}

void append_project_summary(std::string& out, const ProjectRiskSummary& s) {
  ObjectText o(out);
  o.number("aggregate_risk_score", s.aggregate_risk_score);
  o.integer("at_risk_activities", s.at_risk_activities);
  serialize_completion_risk_level(o.key("completion_risk_level"), s.completion_risk_level);
  append_result_record(o.key("dcma_risk_indicators"), s.dcma_risk_indicators);
  serialize_driving_risk(o.key("driving_risk"), s.driving_risk);
  serialize_risk_count_by_category(o.key("risk_count_by_category"), s.risk_count_by_category);
  serialize_risk_count_by_severity(o.key("risk_count_by_severity"), s.risk_count_by_severity);
  o.number("risk_percentage", s.risk_percentage);
  o.integer("total_activities", s.total_activities);
  o.integer("total_incomplete_activities", s.total_incomplete_activities);
}

void append_top_risk(std::string& out, const TopRisk& t) {
  ObjectText o(out);
  o.text("activity_id", t.activity_id);
  o.number("activity_risk_score", t.activity_risk_score);
  o.text("description", t.description);
  o.optional_integer("finish_variance_days", t.finish_variance_days);
  o.optional_number("float_movement_hours", t.float_movement_hours);
  o.boolean("is_critical", t.is_critical);
  o.boolean("is_near_critical", t.is_near_critical);
  o.text("p6_task_id", t.p6_task_id);
  o.integer("rank", t.rank);
  o.text("risk_category", t.risk_category);
  o.text("risk_id", t.risk_id);
  o.number("risk_score", t.risk_score);
  o.text("task_code", t.task_code);
  o.text("task_name", t.task_name);
  o.optional_number("total_float_hours", t.total_float_hours);
  o.text("wbs_code", t.wbs_code);
  o.text("wbs_name", t.wbs_name);
}

void append_wbs_summary(std::string& out, const WbsRiskSummary& w) {
  ObjectText o(out);
  o.number("aggregate_risk_score", w.aggregate_risk_score);
  o.integer("at_risk_activities", w.at_risk_activities);
  o.integer("critical_path_activities_in_node", w.critical_path_activities_in_node);
  o.optional_text("highest_risk_activity_id", w.highest_risk_activity_id);
  o.number("highest_risk_score", w.highest_risk_score);
  o.integer("near_critical_activities_in_node", w.near_critical_activities_in_node);
  o.integer("negative_float_activities_in_node", w.negative_float_activities_in_node);
  serialize_risk_count_by_category(o.key("risk_count_by_category"), w.risk_count_by_category);
  serialize_risk_count_by_severity(o.key("risk_count_by_severity"), w.risk_count_by_severity);
  o.integer("total_activities", w.total_activities);
  o.text("wbs_code", w.wbs_code);
  o.integer("wbs_level", w.wbs_level);
  o.text("wbs_name", w.wbs_name);
  o.text("wbs_node_id", w.wbs_node_id);
}

void append_warning(std::string& out, const RiskWarning& w) {
  ObjectText o(out);
  o.text("code", w.code);
  o.text("message", w.message);
}

// Roughly the bytes of an assessment and of each of its risks, so the text is reserved once.
std::size_t estimated_size(const RiskInferenceResult& result) {
  std::size_t size = 4096;
  for (const auto& assessment : result.activity_assessments) {
    size += 320 + 360 * assessment.risks.size();
  }
  return size;
}

}  // namespace

void serialize_risk_count_by_category(std::string& out, const RiskCountByCategory& c) {
  ObjectText o(out);
  o.integer("logic", c.logic);
  o.integer("resource", c.resource);
  o.integer("schedule", c.schedule);
  o.integer("scope", c.scope);
}

void serialize_risk_count_by_severity(std::string& out, const RiskCountBySeverity& c) {
  ObjectText o(out);
  o.integer("critical", c.critical);
  o.integer("high", c.high);
  o.integer("low", c.low);
  o.integer("medium", c.medium);
}

void serialize_completion_risk_level(std::string& out, CompletionRiskLevel level) {
  core::append_json_string(out, completion_risk_level_name(level));
}

void serialize_driving_risk(std::string& out, const std::optional<DrivingRisk>& driving) {
  if (!driving) {
    out += "null";
    return;
  }
  ObjectText o(out);
  o.text("activity_id", driving->activity_id);
  o.text("description", driving->description);
  o.optional_integer("impact_on_completion_days", driving->impact_on_completion_days);
  o.text("p6_task_id", driving->p6_task_id);
  o.text("recommended_action", driving->recommended_action);
  o.text("risk_category", driving->risk_category);
  o.text("risk_id", driving->risk_id);
  o.number("risk_score", driving->risk_score);
  o.text("task_code", driving->task_code);
  o.text("task_name", driving->task_name);
}

void serialize_risks(std::string& out, const std::vector<ActivityRisk>& risks) {
  append_array(out, risks, append_risk);
}

void serialize_risk_movement(std::string& out, const std::optional<RiskMovement>& movement) {
  if (!movement) {
    out += "null";
    return;
  }
  ObjectText o(out);
  o.integer("critical_change", movement->critical_change);
  o.text("direction", movement->direction);
  o.integer("high_change", movement->high_change);
  o.integer("low_change", movement->low_change);
  o.integer("medium_change", movement->medium_change);
  o.integer("new_risks_count", movement->new_risks_count);
  o.integer("resolved_risks_count", movement->resolved_risks_count);
  o.integer("total_change", movement->total_change);
}

void serialize_panel3_counts(std::string& out, const Panel3Counts& c) {
  ObjectText o(out);
  o.integer("critical", c.critical);
  o.integer("high", c.high);
  o.integer("low", c.low);
  o.integer("medium", c.medium);
  o.integer("total", c.total);
}

void serialize_risk_warnings(std::string& out, const std::vector<RiskWarning>& warnings) {
  append_array(out, warnings, append_warning);
}

std::string serialize_risk_inference_result(const RiskInferenceResult& result) {
  std::string out;
  out.reserve(estimated_size(result));
  {
    ObjectText o(out);
    append_array(o.key("activity_assessments"), result.activity_assessments, append_assessment);
    append_result_record(o.key("dcma_indicators"), result.dcma_indicators);
    append_result_record(o.key("dcma_panel_summary"), result.dcma_panel_summary);
    serialize_panel3_counts(o.key("panel3_counts"), result.panel3_counts);
    append_project_summary(o.key("project_summary"), result.project_summary);
    serialize_risk_movement(o.key("risk_movement"), result.risk_movement);
    append_array(o.key("top_risks"), result.top_risks, append_top_risk);
    serialize_risk_warnings(o.key("warnings"), result.warnings);
    append_array(o.key("wbs_summaries"), result.wbs_summaries, append_wbs_summary);
  }
  return out;
}

}  // namespace quorvelin::engines
