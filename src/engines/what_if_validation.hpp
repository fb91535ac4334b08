#pragma once
// The first stage of a what-if run: each modification's target resolved against the base
// schedule and its values checked, every problem collected before anything is applied.

#include <expected>
#include <string>
#include <vector>

#include "engines/cpm.hpp"
#include "engines/what_if.hpp"
#include "engines/what_if_scenario.hpp"

namespace quorvelin::engines {

// The activity ids each modification applies to, in scenario order; or every problem found,
// in the order the modifications and their checks come.
std::expected<std::vector<std::vector<std::string>>, std::vector<ValidationError>>
validate_modifications(const CpmInput& base, const std::vector<Modification>& modifications);

}  // namespace quorvelin::engines
