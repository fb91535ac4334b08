#pragma once
// The texts of the risks that risk inference raises (engines/risk_rules.hpp): a description and
// a recommended action per risk, in the words the page shows.

#include <optional>
#include <string>

#include "engines/risk_inference.hpp"
#include "engines/risk_rules.hpp"

namespace quorvelin::engines {

struct RiskTexts {
  std::string description;
  std::string recommended_action;
};

// The texts of the risk rule `code` raised on `activity`; `trigger` is the figure that raised
// it, and float and duration hours are quoted as days of `hours_per_day` (0 days when that is
// not above 0).
RiskTexts risk_texts(RiskCode code, const RiskActivityInput& activity,
                     std::optional<double> trigger, double hours_per_day);

// The texts of a risk whose rule is not known.
RiskTexts unknown_rule_texts(const RiskActivityInput& activity);

}  // namespace quorvelin::engines
