#include "core/json_writer.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

namespace quorvelin::core {
namespace {

template <typename Integer>
void append_integer(std::string& out, Integer value) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, static_cast<std::size_t>(result.ptr - buffer));
}

// Shortest round-trip digits and decimal exponent of a finite non-zero |value|:
// value = d1.d2d3... x 10^exponent. Kept in a fixed buffer: results hold millions of numbers.
struct Decimal {
  char digits[24];
  std::size_t count = 0;
  int exponent = 0;

  std::string_view text() const { return {digits, count}; }
};

Decimal shortest_decimal(double magnitude) {
  char buffer[64];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::scientific);
  const std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  const auto e_pos = text.find('e');
  Decimal decimal;
  for (char c : text.substr(0, e_pos)) {
    if (c != '.') decimal.digits[decimal.count++] = c;
  }
  const std::string_view exponent = text.substr(e_pos + 1);
  const char* first = exponent.data() + (exponent.front() == '+' ? 1 : 0);
  std::from_chars(first, exponent.data() + exponent.size(), decimal.exponent);
  while (decimal.count > 1 && decimal.digits[decimal.count - 1] == '0') --decimal.count;
  return decimal;
}

void append_plain(std::string& out, const Decimal& d) {
  const std::string_view digits = d.text();
  if (d.exponent < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-d.exponent - 1), '0');
    out += digits;
    return;
  }
  const std::size_t integer_digits = static_cast<std::size_t>(d.exponent) + 1;
  if (digits.size() <= integer_digits) {
    out += digits;
    out.append(integer_digits - digits.size(), '0');
    out += ".0";
    return;
  }
  out += digits.substr(0, integer_digits);
  out += '.';
  out += digits.substr(integer_digits);
}

void append_exponent(std::string& out, const Decimal& d) {
  out += d.digits[0];
  if (d.count > 1) {
    out += '.';
    out += d.text().substr(1);
  }
  out += 'e';
  append_integer(out, d.exponent);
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
      append_integer(out, value.template get<std::int64_t>());
      return;
    case value_t::number_unsigned:
      append_integer(out, value.template get<std::uint64_t>());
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
    case value_t::array:
      append_json_array(
          out, value, [](std::string& text, const auto& element) { append_value(text, element); });
      return;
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
  // Whole hours and counts are most of what results hold; below 2^53 their shortest digits
  // are the integer's own.
  if (magnitude < 9007199254740992.0 && magnitude == std::trunc(magnitude)) {
    append_integer(out, static_cast<std::int64_t>(magnitude));
    out += ".0";
    return;
  }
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
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
    }
  }
  out.append(text, run_start, text.size() - run_start);
  out += '"';
}

void append_json(std::string& out, const nlohmann::json& value) { append_value(out, value); }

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
