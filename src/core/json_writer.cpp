#include "core/json_writer.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

namespace quorvelin::core {
namespace {

// Shortest round-trip digits and decimal exponent of a finite non-zero |value|:
// value = 0.d1d2d3... x 10^(exponent + 1), i.e. d1.d2d3... x 10^exponent.
struct Decimal {
  std::string digits;
  int exponent = 0;
};

Decimal shortest_decimal(double magnitude) {
  char buffer[64];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::scientific);
  const std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  const auto e_pos = text.find('e');
  Decimal decimal;
  for (char c : text.substr(0, e_pos)) {
    if (c != '.') decimal.digits.push_back(c);
  }
  decimal.exponent = std::atoi(std::string(text.substr(e_pos + 1)).c_str());
  while (decimal.digits.size() > 1 && decimal.digits.back() == '0') decimal.digits.pop_back();
  return decimal;
}

void append_plain(std::string& out, const Decimal& d) {
  const int digit_count = static_cast<int>(d.digits.size());
  if (d.exponent < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-d.exponent - 1), '0');
    out += d.digits;
    return;
  }
  const int integer_digits = d.exponent + 1;
  if (digit_count <= integer_digits) {
    out += d.digits;
    out.append(static_cast<std::size_t>(integer_digits - digit_count), '0');
    out += ".0";
    return;
  }
  out.append(d.digits, 0, static_cast<std::size_t>(integer_digits));
  out += '.';
  out.append(d.digits, static_cast<std::size_t>(integer_digits));
}

void append_exponent(std::string& out, const Decimal& d) {
  out += d.digits[0];
  if (d.digits.size() > 1) {
    out += '.';
    out.append(d.digits, 1);
  }
  out += 'e';
  out += std::to_string(d.exponent);
}

template <typename Json>
void append_value(std::string& out, const Json& value) {
  using nlohmann::detail::value_t;
  switch (value.type()) {
    case value_t::null:
    case value_t::discarded:
      out += "null";
      return;
    case value_t::boolean:
      out += value.template get<bool>() ? "true" : "false";
      return;
    case value_t::number_integer:
      out += std::to_string(value.template get<std::int64_t>());
      return;
    case value_t::number_unsigned:
      out += std::to_string(value.template get<std::uint64_t>());
      return;
    case value_t::number_float:
      append_json_number(out, value.template get<double>());
      return;
    case value_t::string:
      append_json_string(out, value.template get_ref<const std::string&>());
      return;
    case value_t::binary:
      out += "null";
      return;
    case value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& element : value) {
        if (!first) out += ',';
        first = false;
        append_value(out, element);
      }
      out += ']';
      return;
    }
    case value_t::object: {
      out += '{';
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out += ',';
        first = false;
        append_json_string(out, it.key());
        out += ':';
        append_value(out, it.value());
      }
      out += '}';
      return;
    }
  }
}

}  // namespace

void append_json_number(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  if (value == 0.0) {
    out += std::signbit(value) ? "-0.0" : "0.0";
    return;
  }
  if (value < 0) out += '-';
  const double magnitude = std::fabs(value);
  const Decimal decimal = shortest_decimal(magnitude);
  if (magnitude >= 1e-5 && magnitude < 1e16) {
    append_plain(out, decimal);
  } else {
    append_exponent(out, decimal);
  }
}

std::string format_json_number(double value) {
  std::string out;
  append_json_number(out, value);
  return out;
}

void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  // Copy runs that need no escaping in one go: result texts run to tens of megabytes.
  std::size_t run_start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text, run_start, i - run_start);
    run_start = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
    }
  }
  out.append(text, run_start, text.size() - run_start);
  out += '"';
}

void append_json(std::string& out, const nlohmann::json& value) { append_value(out, value); }
void append_json(std::string& out, const nlohmann::ordered_json& value) {
  append_value(out, value);
}

std::string write_json(const nlohmann::json& value) {
  std::string out;
  append_value(out, value);
  return out;
}

std::string write_json(const nlohmann::ordered_json& value) {
  std::string out;
  append_value(out, value);
  return out;
}

}  // namespace quorvelin::core
