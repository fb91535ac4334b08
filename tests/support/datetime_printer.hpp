#pragma once
// Lets GoogleTest show date-times as text in failure messages. Every test file gets it through
// the test targets' forced include, so no failure prints a date-time as raw bytes.

#include <ostream>

#include "core/time.hpp"

namespace quorvelin::core {
inline void PrintTo(const DateTime& value, std::ostream* out) {
  *out << format_iso_datetime(value);
}
}  // namespace quorvelin::core
