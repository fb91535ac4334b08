#pragma once
// The value rules of XER cells. XER cells are text; every converter reads dates, integers,
// floats, Y/N flags and names through these rules, so the whole reader agrees on what a cell
// means. None of them fails: a value that cannot be read is absent (the caller applies its
// default) and, for most rules, leaves a record under `quorvelin::parser::types`.

#include <array>
#include <compare>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

namespace quorvelin::parser {

// A date-time as the text "%Y-%m-%dT%H:%M:%S", held inline. An export carries a dozen dates
// per activity; inline they cost 19 bytes each instead of a heap string. It converts to
// `std::string` and `std::string_view` wherever text is wanted, and orders like its text.
class IsoDateTime {
 public:
  static constexpr std::size_t length = 19;

  // Precondition: `text` is a date-time in the form above (the rule below checks it).
  explicit IsoDateTime(std::string_view text);

  std::string_view view() const { return {chars_.data(), length}; }
  std::string str() const { return std::string(view()); }
  operator std::string_view() const { return view(); }
  operator std::string() const { return str(); }

  friend auto operator<=>(const IsoDateTime&, const IsoDateTime&) = default;
  friend bool operator==(const IsoDateTime&, const IsoDateTime&) = default;
  friend bool operator==(const IsoDateTime& date, std::string_view text) {
    return date.view() == text;
  }
  friend std::ostream& operator<<(std::ostream& out, const IsoDateTime& date);

 private:
  std::array<char, length> chars_;
};

// Removes leading and trailing Unicode white space (the set of the Unicode White_Space
// property), reading the text as UTF-8.
std::string_view trim(std::string_view text);

// "%Y-%m-%d %H:%M" to "%Y-%m-%dT%H:%M:%S" (seconds always 00). Blank: absent, silently;
// anything else unreadable: absent with the warning "Failed to parse date: '...'".
std::optional<IsoDateTime> parse_xer_datetime(std::string_view cell);

// A signed 64-bit decimal integer with an optional leading sign. Blank: absent, silently;
// unreadable or out of range: absent with the warning "Failed to parse integer: '...'".
std::optional<std::int64_t> parse_optional_int(std::string_view cell);

// A decimal floating-point number (sign, digits, point, exponent). Blank: absent, silently;
// unreadable, decimal comma or a non-finite value (inf, nan): absent with the warning
// "Failed to parse float: '...'". Non-finite hours would send the working-time walks off
// to infinity, so they are never handed on.
std::optional<double> parse_float(std::string_view cell);

// "Y" is true; "N" and blank are false; anything else is false with the debug record
// "Unexpected boolean flag value: '...'".
bool parse_flag(std::string_view cell);

// Turns every backslash followed by a lower-case n into a line feed; nothing else changes.
std::string unescape_newlines(std::string_view cell);

}  // namespace quorvelin::parser
