#pragma once
// The JSON form of the risk inference result, as stored and returned.

#include <string>

#include "engines/risk_inference.hpp"

namespace quorvelin::engines {

// The compact JSON text of the result, every object's keys in ascending byte order and every
// optional value absent in the result null. Writing it cannot fail.
std::string serialize_risk_inference_result(const RiskInferenceResult& result);

}  // namespace quorvelin::engines
