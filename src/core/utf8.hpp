#pragma once
// Well-formed UTF-8 as RFC 3629 defines it: no overlong forms, no surrogates, nothing past
// U+10FFFF. The reader uses it to tell UTF-8 exports from Windows-1252 ones; the browser host to
// keep every reply valid UTF-8.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

namespace quorvelin::core {

// The length of the well-formed UTF-8 sequence at the start of `text`, or 0 when there is none
// (a stray byte, an overlong form, a surrogate, a value past U+10FFFF, a cut sequence, or an
// empty text).
inline std::size_t utf8_sequence_length(std::string_view text) {
  if (text.empty()) return 0;
  const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t at = 2; at < length; ++at) {
    if (byte(at) < 0x80 || byte(at) > 0xBF) return 0;
  }
  return length;
}

// The length of the leading run of ASCII bytes of `text`, read eight bytes at a time.
inline std::size_t ascii_prefix(std::string_view text) {
  std::size_t pos = 0;
  for (; pos + 8 <= text.size(); pos += 8) {
    std::uint64_t block;
    std::memcpy(&block, text.data() + pos, 8);
    if ((block & 0x8080808080808080ULL) != 0) break;
  }
  while (pos < text.size() && static_cast<unsigned char>(text[pos]) < 0x80) ++pos;
  return pos;
}

// The length of the well-formed UTF-8 prefix of `text` (all of it when valid). Exports and
// replies are almost entirely ASCII, whose runs are skipped eight bytes at a time.
inline std::size_t valid_utf8_prefix(std::string_view text) {
  std::size_t pos = 0;
  for (;;) {
    pos += ascii_prefix(text.substr(pos));
    if (pos == text.size()) return pos;
    const std::size_t length = utf8_sequence_length(text.substr(pos));
    if (length == 0) return pos;
    pos += length;
  }
}

// Replaces every byte that starts no well-formed UTF-8 sequence with U+FFFD. JSON's own syntax
// is ASCII, so a JSON text stays JSON.
inline void make_valid_utf8(std::string& text) {
  std::size_t at = valid_utf8_prefix(text);
  if (at == text.size()) return;
  std::string valid(text, 0, at);
  while (at < text.size()) {
    const std::size_t length = utf8_sequence_length(std::string_view(text).substr(at));
    if (length == 0) {
      valid += "\xEF\xBF\xBD";
      ++at;
    } else {
      valid.append(text, at, length);
      at += length;
    }
  }
  text = std::move(valid);
}

}  // namespace quorvelin::core
