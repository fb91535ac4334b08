#pragma once
// The rules of risk inference: which facts of one incomplete activity raise which risk, its
// score, severity and category, with the texts that explain it (worded in engines/risk_texts.hpp;
// the model is in engines/risk_inference.hpp). The aggregation over activities, WBS nodes and the
// project builds on what this unit assesses.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engines/risk_inference.hpp"

namespace quorvelin::engines {

// The rules, in the order they run for one activity.
enum class RiskCode {
  NegativeFloat,
  CriticalPath,
  NearCritical,
  HighFloat,
  FinishVariance,
  StartVariance,
  DurationGrowth,
  FloatDeterioration,
  FinishSlippage,
  BecameCritical,
  BecameNearCritical,
  OpenStart,
  OpenFinish,
  OutOfSequence,
  CriticalFanOut,
  NegativeLag,
  LongDuration,
  HardConstraint,
};

// Which other engines' facts stand behind the input: the CPM and the baseline when given, the
// trend when given over at least two periods.
struct RiskAvailability {
  bool cpm = false;
  bool baseline = false;
  bool trend = false;
};

RiskAvailability risk_availability(const RiskInferenceInput& input);

// WBS node id to its node.
using WbsIndex = std::unordered_map<std::string_view, const RiskWbsNodeInput*>;
WbsIndex build_wbs_index(const std::vector<RiskWbsNodeInput>& nodes);

// Every activity that is not complete, in input order, with the risks of every rule whose facts
// are available.
std::vector<ActivityRiskAssessment> assess_incomplete_activities(const RiskInferenceInput& input,
                                                                 const RiskAvailability& available,
                                                                 const WbsIndex& wbs_index);

// Whether rule `code` raised a risk on the assessed activity.
bool has_risk(const ActivityRiskAssessment& assessment, RiskCode code);

// The risk with the greatest score, the later one on a tie; null for no risks.
const ActivityRisk* highest_risk(const std::vector<ActivityRisk>& risks);

// Rounded half away from zero; 0 for a value that is not finite, saturated when huge.
std::int64_t round_half_away(double value);
// Cut toward zero; 0 for a value that is not finite, saturated when huge, so a corrupt figure
// can never make the conversion undefined.
std::int64_t whole_toward_zero(double value);

// One risk raised by rule `code` on `activity`: category, data source, severity (from the
// score) and both texts are decided here; an unknown code gives a generic "schedule" risk.
ActivityRisk build_activity_risk(std::string_view code, double score,
                                 const RiskActivityInput& activity,
                                 std::optional<double> trigger_value,
                                 std::optional<double> threshold_value, double hours_per_day);

// Base score of FINISH_VARIANCE, FINISH_SLIPPAGE, BECAME_CRITICAL, OUT_OF_SEQUENCE,
// HARD_CONSTRAINT and DURATION_GROWTH; 0 for any other code.
double risk_base_score(std::string_view code);

// True for the constraints that override logic: "CS_MANDSTART", "CS_MANDFIN", "CS_MSO", "CS_MEO".
bool is_hard_constraint(const std::optional<std::string>& constraint_type);

}  // namespace quorvelin::engines
