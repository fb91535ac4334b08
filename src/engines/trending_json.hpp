#pragma once
// The JSON form of the trending result: every record is written from its declared fields
// (engines/object_text.hpp), so each object lists its keys in ascending byte order, every
// absent value is null, counts and day figures are integers and floats that are not finite are
// null. TrendingResult::serialize is defined here, beside the names of the enumerations.

#include <string_view>

#include "engines/trending.hpp"

namespace quorvelin::engines {

std::string_view enum_text(TrendDirection direction);
std::string_view enum_text(StatusCategory category);

}  // namespace quorvelin::engines
