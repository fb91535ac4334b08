#include "engines/risk_inference_json.hpp"

#include "engines/object_text.hpp"

namespace quorvelin::engines {
namespace {

// Roughly the bytes of an assessment and of each of its risks, so the text is reserved once.
std::size_t estimated_size(const RiskInferenceResult& result) {
  std::size_t size = 4096;
  for (const auto& assessment : result.activity_assessments) {
    size += 320 + 360 * assessment.risks.size();
  }
  return size;
}

}  // namespace

std::string serialize_risk_inference_result(const RiskInferenceResult& result) {
  std::string out;
  out.reserve(estimated_size(result));
  append_result_record(out, result);
  return out;
}

}  // namespace quorvelin::engines
