#include "core/utf8.hpp"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace quorvelin::core {
namespace {

TEST(utf8, valid_prefix_stops_at_the_first_ill_formed_sequence) {
  // Each text is "a", the bytes under test, then "z": the prefix ends before the bytes when they
  // are ill-formed, and covers everything when they are well-formed.
  const struct {
    const char* name;
    std::string bytes;
    bool valid;
  } cases[] = {
      {"ASCII control", "\x01", true},
      {"DEL", "\x7f", true},
      {"two-byte lowest, U+0080 (a C1 control as a code point)", "\xc2\x80", true},
      {"two-byte highest, U+07FF", "\xdf\xbf", true},
      {"three-byte lowest, U+0800", "\xe0\xa0\x80", true},
      {"last before the surrogates, U+D7FF", "\xed\x9f\xbf", true},
      {"first after the surrogates, U+E000", "\xee\x80\x80", true},
      {"U+FFFF", "\xef\xbf\xbf", true},
      {"four-byte lowest, U+10000", "\xf0\x90\x80\x80", true},
      {"highest code point, U+10FFFF", "\xf4\x8f\xbf\xbf", true},
      {"continuation byte as a lead", "\x80", false},
      {"C1-range byte as a lead", "\x9f", false},
      {"last continuation byte as a lead", "\xbf", false},
      {"overlong lead C0", "\xc0\x80", false},
      {"overlong lead C1", "\xc1\xbf", false},
      {"overlong three-byte, U+07FF", "\xe0\x9f\xbf", false},
      {"overlong four-byte, U+FFFF", "\xf0\x8f\xbf\xbf", false},
      {"first surrogate", "\xed\xa0\x80", false},
      {"last surrogate", "\xed\xbf\xbf", false},
      {"past the highest code point", "\xf4\x90\x80\x80", false},
      {"lead F5", "\xf5\x80\x80\x80", false},
      {"lead FF", "\xff", false},
      {"two-byte cut short", "\xc3", false},
      {"three-byte cut short", "\xe2\x82", false},
      {"four-byte cut short", "\xf0\x9f\x98", false},
      {"ASCII where a continuation belongs", "\xe2\x41\x82", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = "a" + c.bytes + "z";
    EXPECT_EQ(valid_utf8_prefix(text), c.valid ? text.size() : 1u);
    EXPECT_EQ(utf8_sequence_length(c.bytes), c.valid ? c.bytes.size() : 0u);
    // A view that ends inside a sequence does not reach for the bytes beyond it.
    for (std::size_t cut = 1; c.valid && cut < c.bytes.size(); ++cut) {
      EXPECT_EQ(utf8_sequence_length(std::string_view(c.bytes).substr(0, cut)), 0u) << cut;
    }
  }
}

TEST(utf8, valid_prefix_skips_long_ascii_runs_and_finds_a_late_fault) {
  // The ASCII runs are read eight bytes at a time: a fault at any offset of a block is found.
  for (std::size_t at = 0; at < 20; ++at) {
    SCOPED_TRACE(at);
    std::string text(at, 'x');
    text += "\xc3\xa9";  // é
    text += std::string(9, 'y');
    EXPECT_EQ(valid_utf8_prefix(text), text.size());
    text += "\xed\xa0\x80";
    text += "tail";
    EXPECT_EQ(valid_utf8_prefix(text), at + 2 + 9);
  }
  EXPECT_EQ(valid_utf8_prefix(""), 0u);
}

}  // namespace
}  // namespace quorvelin::core
