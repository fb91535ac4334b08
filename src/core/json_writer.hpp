#pragma once
// The one JSON text writer of the system. nlohmann's own float output differs from ours, so
// every reply and engine result goes through these functions.
//
// Number rule: integers as JSON integers; floats with the shortest digits that read back to the
// same double, in plain notation for 1e-5 <= |x| < 1e16 (whole values keep ".0": 8.0), else an
// exponent without "+" (1e16, 1.5e-7, -2.5e20); NaN and infinities as null. Strings are written
// as given (UTF-8) with '"', '\\' and control characters escaped. Output is compact.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quorvelin::core {

std::string format_json_number(double value);
void append_json_number(std::string& out, double value);
void append_json_string(std::string& out, std::string_view text);
// Appends the start of an object member, `"name":`, after a comma unless it is the `first`.
void append_json_key(std::string& out, std::string_view name, bool first);

// Compact text of a value; objects keep the member order of their model (sorted keys for
// nlohmann::json, insertion order for nlohmann::ordered_json).
std::string write_json(const nlohmann::json& value);
std::string write_json(const nlohmann::ordered_json& value);

// Appends `[e1,e2,...]`, each element written by `append_element(out, element)`.
template <class Range, class AppendElement>
void append_json_array(std::string& out, const Range& elements, AppendElement append_element) {
  out += '[';
  bool first = true;
  for (const auto& element : elements) {
    if (!first) out += ',';
    first = false;
    append_element(out, element);
  }
  out += ']';
}

}  // namespace quorvelin::core
