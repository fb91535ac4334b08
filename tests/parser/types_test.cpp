/*
 * Checks the functions that turn one text cell into a value: dates, integers, floats, flags and
 * escaped text. Most tests walk a table of cells and compare both the value and what was logged.
 * An empty or blank cell gives no value and no message, while a malformed number or date gives no
 * value and one warning. Flags differ: their result is a plain bool, and odd input is logged at
 * debug level.
 */
#include "parser/types.hpp"

#include <gtest/gtest.h>

#include "parser/parser_test_support.hpp"

namespace quorvelin::parser {
namespace {

using core::log::Level;
using test_support::LogCapture;

TEST(parse_xer_datetime, reads_minutes_and_writes_iso_text) {
  struct Case {
    std::string_view cell;
    std::optional<std::string_view> expected;
    std::vector<std::string> warnings;
  };
  // Seconds are refused on input but written as 00 on output. The rejected cells include a day
  // that does not exist, 30 February, and a T in place of the space. Warnings quote the cell after
  // trimming, as the padded February case shows.
  const Case cases[] = {
      {"2024-03-05 08:00", "2024-03-05T08:00:00", {}},
      {"  2024-12-31 23:59\t", "2024-12-31T23:59:00", {}},
      {"", std::nullopt, {}},
      {"   ", std::nullopt, {}},
      {"2024-03-05", std::nullopt, {"Failed to parse date: '2024-03-05'"}},
      {"2024-03-05 08:00:30", std::nullopt, {"Failed to parse date: '2024-03-05 08:00:30'"}},
      {" 2024-02-30 08:00 ", std::nullopt, {"Failed to parse date: '2024-02-30 08:00'"}},
      {"2024-03-05T08:00", std::nullopt, {"Failed to parse date: '2024-03-05T08:00'"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.cell));
    // A new capture for each case keeps one cell's messages out of the next comparison.
    LogCapture log;
    const auto value = parse_xer_datetime(c.cell);
    // Has to stop the test on a mismatch, since the block below dereferences c.expected whenever
    // value is set.
    ASSERT_EQ(value.has_value(), c.expected.has_value());
    if (value) {
      EXPECT_EQ(value->view(), *c.expected);
    }
    EXPECT_EQ(log.messages(Level::Warn), c.warnings);
  }
}

TEST(parse_xer_datetime, converts_to_text_and_orders_like_text) {
  const auto early = parse_xer_datetime("2024-03-01 08:00");
  const auto late = parse_xer_datetime("2024-03-05 08:00");
  ASSERT_TRUE(early && late);
  // The ISO text has fixed-width fields from year down to second, so text order is also time
  // order.
  EXPECT_LT(*early, *late);
  // Copy-initialisation compiles only while the date type converts implicitly to std::string.
  const std::optional<std::string> as_text = late;
  EXPECT_EQ(as_text, "2024-03-05T08:00:00");
}

TEST(parse_optional_int, reads_signed_64_bit_decimals) {
  struct Case {
    std::string_view cell;
    std::optional<std::int64_t> expected;
    bool warns;
  };
  // 9223372036854775807 is the largest signed 64-bit value and is read; one more overflows and is
  // refused rather than wrapped or clamped. A plus sign is accepted, but only with a digit right
  // after it, so +-3 fails. A fraction fails even when it is zero, as in 4.0.
  const Case cases[] = {
      {" 42 ", 42, false},
      {"+7", 7, false},
      {"-12", -12, false},
      {"9223372036854775807", INT64_MAX, false},
      {"", std::nullopt, false},
      {"  ", std::nullopt, false},
      {"-", std::nullopt, true},
      {"+", std::nullopt, true},
      {"+-3", std::nullopt, true},
      {"4.0", std::nullopt, true},
      {"9223372036854775808", std::nullopt, true},
      {"12a", std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.cell));
    LogCapture log;
    EXPECT_EQ(parse_optional_int(c.cell), c.expected);
    const auto warnings = log.messages(Level::Warn);
    // The expected message is built from the trimmed cell.
    if (c.warns)
      EXPECT_EQ(warnings, std::vector<std::string>{"Failed to parse integer: '" +
                                                   std::string(trim(c.cell)) + "'"});
    else
      EXPECT_TRUE(warnings.empty());
  }
}

TEST(parse_float, reads_decimal_notation_and_refuses_non_finite_values) {
  struct Case {
    std::string_view cell;
    std::optional<double> expected;
    bool warns;
  };
  // 1e400 is well-formed but beyond the range of a double, so it is refused like inf and NaN. A
  // decimal comma is not understood: 8,5 gives no value instead of 8.
  const Case cases[] = {
      {" 8.5 ", 8.5, false},       {"1e2", 100.0, false},         {"-0.25", -0.25, false},
      {"+3", 3.0, false},          {"", std::nullopt, false},     {"8,5", std::nullopt, true},
      {"abc", std::nullopt, true}, {"inf", std::nullopt, true},   {"-Infinity", std::nullopt, true},
      {"NaN", std::nullopt, true}, {"1e400", std::nullopt, true}, {"+-1", std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.cell));
    LogCapture log;
    // Exact comparison works because 8.5, 100, -0.25 and 3 have exact binary forms.
    EXPECT_EQ(parse_float(c.cell), c.expected);
    EXPECT_EQ(log.messages(Level::Warn).size(), c.warns ? 1u : 0u);
  }
}

TEST(parse_flag, only_upper_case_y_is_true) {
  struct Case {
    std::string_view cell;
    bool expected;
    bool logs;
  };
  // N and an empty cell are ordinary false values and stay silent. Other text, even a lower-case y
  // or 1, is false too but leaves a debug message.
  const Case cases[] = {{"Y", true, false}, {" Y ", true, false}, {"N", false, false},
                        {"", false, false}, {"y", false, true},   {"Yes", false, true},
                        {"1", false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.cell));
    LogCapture log;
    EXPECT_EQ(parse_flag(c.cell), c.expected);
    const auto debug = log.messages(Level::Debug);
    if (c.logs)
      EXPECT_EQ(debug, std::vector<std::string>{"Unexpected boolean flag value: '" +
                                                std::string(c.cell) + "'"});
    else
      EXPECT_TRUE(debug.empty());
  }
}

TEST(unescape_newlines, turns_backslash_n_into_line_feeds_only) {
  EXPECT_EQ(unescape_newlines("first\\nsecond"), "first\nsecond");
  // A doubled backslash is no escape of its own: in a\\nb the first one stays and the second joins
  // the n to form the line feed.
  EXPECT_EQ(unescape_newlines("a\\\\nb"), "a\\\nb");
  // Nothing else changes: a lone backslash, a backslash with t and the outer spaces all remain.
  EXPECT_EQ(unescape_newlines(" lone \\ and \\t "), " lone \\ and \\t ");
}

TEST(trim, removes_unicode_white_space_at_both_ends) {
  // Multi-byte and ASCII white space are mixed at both ends, so trimming must go on until neither
  // kind is left.
  EXPECT_EQ(trim("\xC2\xA0 42\t\xE3\x80\x80"), "42");
  // The two bytes between the spaces form one character that is not white space and must stay
  // whole.
  EXPECT_EQ(trim(" \xC3\xA9 "), "\xC3\xA9");
  EXPECT_EQ(trim("\r\n"), "");
}

}  // namespace
}  // namespace quorvelin::parser
