#pragma once
// The last stage of a what-if run: the modified schedule's critical-path result compared with
// the base one, activity by activity, on the path and in the summary figures.

#include <string>
#include <unordered_set>

#include "core/time.hpp"
#include "engines/critical_path.hpp"
#include "engines/what_if.hpp"

namespace quorvelin::engines {

// What changed from `base` to `modified`; `directly_modified` marks the activities the
// scenario itself changed.
WhatIfDelta compare_schedules(const CriticalPathResult& base, const CriticalPathResult& modified,
                              const std::unordered_set<std::string>& directly_modified);

// The day difference of two date-times: whole seconds, then whole hours (both truncated toward
// zero), divided by 24. Exact for any two date-times of the calendar's range.
double day_difference(core::DateTime base, core::DateTime modified);

}  // namespace quorvelin::engines
