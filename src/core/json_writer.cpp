#include "core/json_writer.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

namespace quorvelin::core {
namespace {

// Appends what `write(first)` puts at `first` (at most `most` bytes; it returns the end of what
// it wrote) with one look at the capacity, where several appends would look each time: results
// are tens of megabytes written a few bytes at a time.
template <typename Write>
void append_written(std::string& out, std::size_t most, Write write) {
  const std::size_t at = out.size();
  out.resize_and_overwrite(at + most, [&](char* data, std::size_t) {
    return static_cast<std::size_t>(write(data + at) - data);
  });
}

template <typename Integer>
char* write_integer(char* first, Integer value) {
  return std::to_chars(first, first + 20, value).ptr;
}

template <typename Integer>
void append_integer(std::string& out, Integer value) {
  append_written(out, 20, [value](char* first) { return write_integer(first, value); });
}

// std::copy rather than memcpy: an empty view may hold no pointer, which memcpy may not be given.
char* write_text(char* first, std::string_view text) {
  return std::copy(text.begin(), text.end(), first);
}

constexpr std::array<bool, 256> escaped_bytes = [] {
  std::array<bool, 256> escaped{};
  for (std::size_t c = 0; c < 0x20; ++c) escaped[c] = true;
  escaped['"'] = escaped['\\'] = true;
  return escaped;
}();

bool must_escape(unsigned char c) { return escaped_bytes[c]; }

// Whether any of the eight bytes of `word` must be escaped. Exact for the word as a whole
// (which byte it is, it does not tell): a byte is below n when subtracting n borrows into its
// top bit, which a byte of 0x80 or more cannot have clear.
bool any_must_escape(std::uint64_t word) {
  constexpr std::uint64_t ones = 0x0101010101010101;
  constexpr std::uint64_t tops = ones * 0x80;
  const auto any_below = [](std::uint64_t w, std::uint64_t n) {
    return (w - ones * n) & ~w & tops;
  };
  return (any_below(word, 0x20) | any_below(word ^ (ones * '"'), 1) |
          any_below(word ^ (ones * '\\'), 1)) != 0;
}

std::uint64_t word_at(const char* bytes) {
  std::uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

// The length of the start of `text` that needs no escaping, eight bytes at a time; the last
// bytes of a text of eight or more are looked at in one word that overlaps the one before.
std::size_t plain_length(std::string_view text) {
  const char* bytes = text.data();
  const std::size_t size = text.size();
  std::size_t length = 0;
  while (length + 8 <= size && !any_must_escape(word_at(bytes + length))) length += 8;
  if (length + 8 > size && size >= 8 && !any_must_escape(word_at(bytes + size - 8))) return size;
  while (length < size && !must_escape(static_cast<unsigned char>(bytes[length]))) ++length;
  return length;
}

void append_escape(std::string& out, unsigned char c) {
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
        append_json_key(out, it.key(), first);
        first = false;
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
  const double magnitude = std::fabs(value);
  // Whole hours and counts are most of what results hold; below 2^53 their shortest digits
  // are the integer's own.
  if (magnitude < 9007199254740992.0 && magnitude == std::trunc(magnitude)) {
    append_written(out, 23, [value](char* first) {
      first = write_integer(first, static_cast<std::int64_t>(value));
      return write_text(first, ".0");
    });
    return;
  }
  if (value < 0) out += '-';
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
  std::size_t plain = plain_length(text);
  if (plain == text.size()) {  // nearly every text
    append_written(out, text.size() + 2, [text](char* first) {
      *first++ = '"';
      first = write_text(first, text);
      *first++ = '"';
      return first;
    });
    return;
  }
  out += '"';
  out.append(text.substr(0, plain));
  while (plain < text.size()) {
    append_escape(out, static_cast<unsigned char>(text[plain]));
    const std::string_view rest = text.substr(plain + 1);
    const std::size_t run = plain_length(rest);
    out.append(rest.substr(0, run));
    plain += 1 + run;
  }
  out += '"';
}

void append_json_key(std::string& out, std::string_view name, bool first) {
  if (plain_length(name) != name.size()) {
    if (!first) out += ',';
    append_json_string(out, name);
    out += ':';
    return;
  }
  append_written(out, name.size() + 4, [name, first](char* at) {
    if (!first) *at++ = ',';
    *at++ = '"';
    at = write_text(at, name);
    *at++ = '"';
    *at++ = ':';
    return at;
  });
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
