/*
 * Turns texts and doubles into a readable one-line notation. A text is walked one code point at a
 * time, and each is copied, given a short escape or written as a hex escape. A number is first
 * sorted by magnitude into fixed or exponent form, then its shortest digits are adjusted to the
 * notation. The functions keep no state between calls.
 */
#include "engines/debug_notation.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace quorvelin::engines {
namespace {

bool prints(UChar32 code_point) {
  // The plain blank belongs to U_SPACE_SEPARATOR, which is rejected below, so it has to be let
  // through first.
  if (code_point == ' ') return true;
  // Combining marks would reach the default case and count as printing, yet on their own they
  // would attach to the character before them, such as the opening quote.
  if (u_hasBinaryProperty(code_point, UCHAR_GRAPHEME_EXTEND)) return false;
  switch (u_charType(code_point)) {
    case U_SPACE_SEPARATOR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
      return false;
    default:
      return true;
  }
}

void append_code_point(std::string& out, std::string_view text, std::int32_t begin,
                       std::int32_t end, UChar32 code_point) {
  switch (code_point) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\0':
      out += "\\0";
      return;
    default:
      break;
  }
  // U8_NEXT reports ill-formed input as a negative value, which must be caught before the property
  // lookups in prints().
  if (code_point < 0) {
    out += "\\u{fffd}";
  } else if (prints(code_point)) {
    out.append(text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin)));
  } else {
    out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(code_point));
  }
}

// The shortest round-trip text of `value` in the given notation.
std::string shortest(double value, std::chars_format format) {
  char buffer[400];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, format);
  return std::string(buffer, result.ptr);
}

}  // namespace

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t offset = 0;
  while (offset < length) {
    // U8_NEXT is a macro that moves offset past what it read, so the start is saved to know which
    // bytes to copy.
    const std::int32_t begin = offset;
    UChar32 code_point = 0;
    U8_NEXT(text.data(), offset, length, code_point);
    append_code_point(out, text, begin, offset, code_point);
  }
  out += '"';
  return out;
}

std::string debug_number(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  const double magnitude = std::fabs(value);
  // Zero is kept out of the exponent form although it lies below 1e-4; it ends as 0.0, or -0.0 for
  // negative zero.
  if (magnitude != 0.0 && (magnitude >= 1e16 || magnitude < 1e-4)) {
    // "1.5e-05" becomes "1.5e-5", "1e+16" becomes "1e16".
    const std::string text = shortest(value, std::chars_format::scientific);
    const auto e_pos = text.find('e');
    // Keeps the digits and the 'e'; the sign and the exponent digits are then handled separately,
    // with a plus sign and leading zeros dropped.
    std::string out = text.substr(0, e_pos + 1);
    std::size_t pos = e_pos + 1;
    if (text[pos] == '+') {
      ++pos;
    } else if (text[pos] == '-') {
      out += '-';
      ++pos;
    }
    while (pos + 1 < text.size() && text[pos] == '0') ++pos;
    out.append(text, pos);
    return out;
  }
  std::string out = shortest(value, std::chars_format::fixed);
  // Whole numbers come back without a point, so 8 becomes 8.0.
  if (out.find('.') == std::string::npos) out += ".0";
  return out;
}

std::string debug_optional_text(const std::optional<std::string>& text) {
  return text ? "Some(" + debug_quoted(*text) + ")" : "None";
}

}  // namespace quorvelin::engines
