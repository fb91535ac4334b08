#pragma once
// The second stage of a what-if run: the validated modifications applied to a copy of the
// schedule in list order, each seeing what the earlier ones left; problems are warnings.

#include <expected>
#include <string>
#include <unordered_set>
#include <vector>

#include "engines/cpm.hpp"
#include "engines/what_if.hpp"
#include "engines/what_if_scenario.hpp"

namespace quorvelin::engines {

struct AppliedModifications {
  std::vector<WhatIfWarning> warnings;
  // Ids of the activities a modification changed (or created).
  std::unordered_set<std::string> directly_modified;
};

// A deep copy of `base` with room for the activities and relationships the modifications add,
// so that adding them moves none of the records copied.
CpmInput copy_with_room(const CpmInput& base, const std::vector<Modification>& modifications);

// Applies modifications[i] to targets[i] of `copy`, for every i. Fails only when a duration
// change summed to a value that is not finite.
std::expected<AppliedModifications, WhatIfError> apply_modifications(
    CpmInput& copy, const std::vector<Modification>& modifications,
    const std::vector<std::vector<std::string>>& targets);

}  // namespace quorvelin::engines
