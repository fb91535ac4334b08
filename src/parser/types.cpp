/*
 * Turns single XER cells into typed values. The date, integer, float and flag readers first trim
 * the cell, take empty text as blank, and log the trimmed text when they cannot read it. Trimming
 * walks inward from both ends, one UTF-8 character at a time, through the helpers in the unnamed
 * namespace. The newline rule stands apart: it neither trims nor logs.
 */
#include "parser/types.hpp"

#include <cassert>
#include <charconv>
#include <cmath>
#include <cstring>
#include <ostream>
#include <system_error>

#include "core/log.hpp"
#include "core/time.hpp"

namespace quorvelin::parser {
namespace {

constexpr std::string_view log_target = "quorvelin::parser::types";

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Decodes the code point of a multi-byte sequence [begin, begin + length); 0 when malformed,
// which is never white space, so trimming stops there.
char32_t decode_sequence(std::string_view text, std::size_t begin, std::size_t length) {
  const auto lead = static_cast<unsigned char>(text[begin]);
  // The mask keeps the lead byte's payload bits, and each later byte adds six more: E3 80 80
  // starts at 3, becomes 0xC0, then 0x3000, which is white space.
  char32_t value = length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[begin + i]);
    if ((next & 0xC0) != 0x80) return 0;
    value = (value << 6) | (next & 0x3F);
  }
  return value;
}

// Gives 0 for a byte that cannot start a character, such as a continuation byte, so `space_at`
// finds no white space there.
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 0;
}

// Length of the white-space character starting at `pos`, 0 when it is none.
std::size_t space_at(std::string_view text, std::size_t pos) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  const std::size_t length = sequence_length(lead);
  if (length == 1) return is_unicode_space(lead) ? 1 : 0;
  // `decode_sequence` indexes without a bounds check, so a sequence cut off by the end of the text
  // has to be turned away here.
  if (length == 0 || pos + length > text.size()) return 0;
  return is_unicode_space(decode_sequence(text, pos, length)) ? length : 0;
}

// Length of the white-space character ending just before `end`, 0 when it is none.
std::size_t space_before(std::string_view text, std::size_t end) {
  // Needs `end` above 0, which the loop in `trim` ensures. Steps back over at most three
  // continuation bytes to reach the lead byte.
  std::size_t begin = end - 1;
  while (begin > 0 && end - begin < 4 && (static_cast<unsigned char>(text[begin]) & 0xC0) == 0x80)
    --begin;
  const std::size_t length = space_at(text, begin);
  // The character must end exactly at `end`. For a space followed by a stray 0x80, length 1 from
  // position 0 does not reach 2, so nothing is cut.
  return begin + length == end ? length : 0;
}

}  // namespace

IsoDateTime::IsoDateTime(std::string_view text) {
  assert(text.size() == length);
  std::memcpy(chars_.data(), text.data(), length);
}

std::ostream& operator<<(std::ostream& out, const IsoDateTime& date) { return out << date.view(); }

// The result is a view into the caller's characters, so it lives only as long as they do. Text
// that is all white space ends with `end` equal to `begin` and gives an empty view.
std::string_view trim(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::size_t length = space_at(text, begin);
    if (length == 0) break;
    begin += length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    const std::size_t length = space_before(text, end);
    if (length == 0) break;
    end -= length;
  }
  return text.substr(begin, end - begin);
}

std::optional<IsoDateTime> parse_xer_datetime(std::string_view cell) {
  const std::string_view text = trim(cell);
  if (text.empty()) return std::nullopt;
  // The copy below takes 16 characters without looking at the size, so it relies on this check
  // having accepted the text.
  if (!core::parse_xer_datetime_minutes(text)) {
    core::log::warn(log_target, "Failed to parse date: '{}'", text);
    return std::nullopt;
  }
  // The text is already the exact digits of the ISO form; only the separators change.
  char iso[IsoDateTime::length];
  // "2024-03-05 08:30" becomes "2024-03-05T08:30:00": 16 characters copied, the one at index 10
  // replaced, three added, 19 in all.
  std::memcpy(iso, text.data(), 16);
  iso[10] = 'T';
  std::memcpy(iso + 16, ":00", 3);
  return IsoDateTime(std::string_view(iso, IsoDateTime::length));
}

std::optional<std::int64_t> parse_optional_int(std::string_view cell) {
  const std::string_view text = trim(cell);
  if (text.empty()) return std::nullopt;
  std::string_view digits = text;
  if (digits.front() == '+') digits.remove_prefix(1);
  std::int64_t value = 0;
  // `from_chars` takes a minus but no plus, so the plus is stripped above; this test then keeps
  // "+-5" from being read as -5.
  const bool sign_then_digit = !digits.empty() && (digits.front() != '-' || text.front() != '+');
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Parsing has to reach the last character; otherwise "12abc" would pass as 12.
  if (!sign_then_digit || error != std::errc{} || end != digits.data() + digits.size()) {
    core::log::warn(log_target, "Failed to parse integer: '{}'", text);
    return std::nullopt;
  }
  return value;
}

std::optional<double> parse_float(std::string_view cell) {
  const std::string_view text = trim(cell);
  if (text.empty()) return std::nullopt;
  std::string_view number = text;
  if (number.front() == '+') number.remove_prefix(1);
  double value = 0.0;
  const bool sign_then_number = !number.empty() && (number.front() != '-' || text.front() != '+');
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  // "1,5" stops at the comma and fails the end test. "inf" and "nan" parse without an error, so
  // only the finiteness test catches them.
  if (!sign_then_number || error != std::errc{} || end != number.data() + number.size() ||
      !std::isfinite(value)) {
    core::log::warn(log_target, "Failed to parse float: '{}'", text);
    return std::nullopt;
  }
  return value;
}

bool parse_flag(std::string_view cell) {
  const std::string_view text = trim(cell);
  // The comparison is case-sensitive: a lower-case "y" falls through to the debug record and gives
  // false.
  if (text.empty() || text == "N") return false;
  if (text == "Y") return true;
  core::log::debug(log_target, "Unexpected boolean flag value: '{}'", text);
  return false;
}

std::string unescape_newlines(std::string_view cell) {
  std::string out;
  // Each two-character pair shrinks to one, so the result never outgrows this reservation.
  out.reserve(cell.size());
  std::size_t pos = 0;
  while (true) {
    const std::size_t hit = cell.find("\\n", pos);
    if (hit == std::string_view::npos) break;
    out.append(cell, pos, hit - pos);
    out.push_back('\n');
    pos = hit + 2;
  }
  out.append(cell, pos);
  return out;
}

}  // namespace quorvelin::parser
