/*
 * Checks how numbers, strings, keys and whole nlohmann trees become compact JSON text. The number
 * and string functions are tested by themselves first, then write_json, whose output shows the
 * same number form and escapes. The append functions add to the end of the caller's string, which
 * lets text be built up piece by piece.
 */
#include "core/json_writer.hpp"

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace quorvelin::core {
namespace {

// Whole doubles keep a ".0" so that they still read as floating point. Plain digits are used for
// 0.00001 and up to 9999999999999998.0, while 1.5e-7 and 1e16 take an exponent; NaN and infinity,
// which JSON cannot express, become null.
TEST(JsonWriter, NumbersFollowTheSharedRule) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {8.0, "8.0"},        {0.0, "0.0"},         {-3.0, "-3.0"},      {0.1, "0.1"},
      {1.5, "1.5"},        {80.0, "80.0"},       {1e-5, "0.00001"},   {1.5e-7, "1.5e-7"},
      {1e16, "1e16"},      {9999999999999998.0, "9999999999999998.0"},
      {-2.5e20, "-2.5e20"}, {123456.789, "123456.789"}, {0.8333333333333334, "0.8333333333333334"},
      {std::nan(""), "null"}, {std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(format_json_number(c.value), c.text);
  }
}

TEST(JsonWriter, NumbersReadBackToTheSameDouble) {
  std::mt19937_64 random(7);
  std::uniform_int_distribution<int> exponent(-30, 30);
  std::uniform_real_distribution<double> mantissa(-10.0, 10.0);
  for (int i = 0; i < 20000; ++i) {
    // Every third value is a whole number of up to seven or so digits; the others spread over
    // magnitudes from about 1e-30 to 1e31, so both the plain and the exponent form are met.
    const double value = i % 3 == 0 ? std::round(mantissa(random) * 1e6)
                                    : mantissa(random) * std::pow(10.0, exponent(random));
    const std::string text = format_json_number(value);
    SCOPED_TRACE(text);
    ASSERT_EQ(std::stod(text), value);
    // A point or an exponent must be there, or a reader would take the text for an integer.
    ASSERT_TRUE(text.find_first_of(".e") != std::string::npos);
    ASSERT_EQ(text.find('+'), std::string::npos);
  }
}

// The escaped form of one byte, spelled out case by case.
std::string escaped_byte(unsigned char c) {
  const std::pair<unsigned char, const char*> named[] = {
      {'"', "\\\""}, {'\\', "\\\\"}, {'\b', "\\b"}, {'\f', "\\f"},
      {'\n', "\\n"}, {'\r', "\\r"},  {'\t', "\\t"}};
  for (const auto& [byte, text] : named) {
    if (byte == c) return text;
  }
  if (c < 0x20) return fmt::format("\\u{:04x}", static_cast<unsigned>(c));
  return std::string(1, static_cast<char>(c));
}

// Texts are scanned eight bytes at a time: every byte, at every place of a word and of the
// tail of texts short and long, beside plain ASCII and beside bytes of 0x80 and above, is
// written as itself or escaped.
TEST(JsonWriter, EscapesEveryByteWhereverItStands) {
  std::vector<std::string> fillers;
  // With the inserted byte the texts run from 1 to 18 bytes, which puts the ends on both sides of
  // the 8 and 16 byte marks.
  for (const std::size_t length : {0, 1, 6, 7, 8, 9, 15, 16, 17}) {
    for (const char plain : {'a', '\xe9', '\x7f'}) fillers.emplace_back(length, plain);
  }
  fillers.emplace_back("abcdefghijklmnopq");
  for (const std::string& filler : fillers) {
    // The range includes filler.size(), where the byte lands after the last character.
    for (std::size_t at = 0; at <= filler.size(); ++at) {
      for (int byte = 0; byte < 256; ++byte) {
        const auto c = static_cast<unsigned char>(byte);
        std::string text = filler;
        text.insert(at, 1, static_cast<char>(c));
        // The leading x shows that the string is appended to and not replaced.
        std::string out = "x";
        append_json_string(out, text);
        SCOPED_TRACE(fmt::format("byte {} at {}", byte, at));
        ASSERT_EQ(out, "x\"" + filler.substr(0, at) + escaped_byte(c) + filler.substr(at) + "\"");
      }
    }
  }
  std::string out;
  append_json_string(out, "");
  // The z ends the \x01 escape, as it is not a hex digit. The two calls write no separator between
  // them, so the output starts with the empty string's two quotes.
  append_json_string(out, "a\"\"\\\n\x01z");
  EXPECT_EQ(out, R"("""a\"\"\\\n\u0001z")");
}

TEST(JsonWriter, KeysStartMembers) {
  std::string out = "{";
  // The last argument marks the first member, which gets no comma before it; keys are escaped like
  // other strings.
  append_json_key(out, "activity_id", true);
  out += "1";
  append_json_key(out, "a\"b", false);
  out += "2";
  EXPECT_EQ(out, R"({"activity_id":1,"a\"b":2)");
}

// The writer follows the order of the tree it is given: ordered_json keeps insertion order, while
// plain json sorts its keys, so a comes before z in the second text.
TEST(JsonWriter, WritesCompactTextInModelOrder) {
  nlohmann::ordered_json ordered;
  ordered["z"] = 1;
  ordered["a"] = 2.0;
  ordered["s"] = "q\"\n\x01";
  ordered["n"] = nullptr;
  ordered["l"] = {true, -4};
  EXPECT_EQ(write_json(ordered), R"({"z":1,"a":2.0,"s":"q\"\n\u0001","n":null,"l":[true,-4]})");
  nlohmann::json sorted;
  sorted["z"] = 1;
  sorted["a"] = 0.5;
  EXPECT_EQ(write_json(sorted), R"({"a":0.5,"z":1})");
}

}  // namespace
}  // namespace quorvelin::core
