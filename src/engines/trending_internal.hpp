#pragma once
// What the steps of trending share (trending.cpp, trending_series.cpp,
// trending_comparison.cpp): differences of counts and the direction of a metric's change.

#include <cmath>
#include <cstdint>
#include <limits>

#include "engines/trending.hpp"

namespace quorvelin::engines::trending_detail {

inline constexpr double stable_tolerance = std::numeric_limits<double>::epsilon();

inline std::int32_t count_difference(std::uint32_t later, std::uint32_t earlier) {
  return static_cast<std::int32_t>(static_cast<std::int64_t>(later) -
                                   static_cast<std::int64_t>(earlier));
}

inline TrendDirection metric_direction(const TrendMetricDefinition& metric, double change) {
  if (std::abs(change) < stable_tolerance) return TrendDirection::Stable;
  const bool went_up = change > 0;
  return went_up == metric.higher_is_better ? TrendDirection::Improving : TrendDirection::Worsening;
}

}  // namespace quorvelin::engines::trending_detail
