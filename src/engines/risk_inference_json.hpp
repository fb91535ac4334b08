#pragma once
// The JSON form of the risk inference result, as stored and returned.

#include <optional>
#include <string>
#include <vector>

#include "engines/risk_inference.hpp"

namespace quorvelin::engines {

// The compact JSON text of the result, every object's keys in ascending byte order and every
// optional value absent in the result null. Writing it cannot fail.
std::string serialize_risk_inference_result(const RiskInferenceResult& result);

// The entry writers the result is written with; each appends its record's text to `out`.
void serialize_risk_count_by_category(std::string& out, const RiskCountByCategory& counts);
void serialize_risk_count_by_severity(std::string& out, const RiskCountBySeverity& counts);
void serialize_completion_risk_level(std::string& out, CompletionRiskLevel level);
void serialize_driving_risk(std::string& out, const std::optional<DrivingRisk>& driving);
void serialize_risks(std::string& out, const std::vector<ActivityRisk>& risks);
void serialize_risk_movement(std::string& out, const std::optional<RiskMovement>& movement);
void serialize_panel3_counts(std::string& out, const Panel3Counts& counts);
void serialize_risk_warnings(std::string& out, const std::vector<RiskWarning>& warnings);

}  // namespace quorvelin::engines
