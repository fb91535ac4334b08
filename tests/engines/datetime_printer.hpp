#pragma once
// Lets GoogleTest show date-times as text in failure messages.

#include <ostream>

#include "core/time.hpp"

namespace quorvelin::core {
inline void PrintTo(const DateTime& value, std::ostream* out) {
  *out << format_iso_datetime(value);
}
}  // namespace quorvelin::core
