/*
 * Gives the two result enumerations their names for the JSON text and writes a whole
 * TrendingResult through result_text.
 */
#include "engines/trending_json.hpp"

#include "engines/object_text.hpp"

namespace quorvelin::engines {

std::string_view enum_text(TrendDirection direction) {
  switch (direction) {
    case TrendDirection::Improving:
      return "Improving";
    case TrendDirection::Worsening:
      return "Worsening";
    case TrendDirection::Stable:
      return "Stable";
    case TrendDirection::Insufficient:
      return "Insufficient";
  }
  // Reached only by a value outside the enumerators, since each of those returns above. With no
  // default label, a compiler can warn when a new enumerator lacks its case.
  return "Insufficient";
}

std::string_view enum_text(StatusCategory category) {
  switch (category) {
    case StatusCategory::NotStarted:
      return "NotStarted";
    case StatusCategory::OnTrack:
      return "OnTrack";
    case StatusCategory::NearCritical:
      return "NearCritical";
    case StatusCategory::Critical:
      return "Critical";
    case StatusCategory::Complete:
      return "Complete";
  }
  return "OnTrack";
}

std::string TrendingResult::serialize() const { return result_text(*this); }

}  // namespace quorvelin::engines
