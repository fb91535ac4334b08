/*
 * Checks that date-times turn into text and back exactly, comparing formatted output with literal
 * strings and parsed input with values built by make_datetime.
 */
#include "core/time.hpp"

#include <gtest/gtest.h>

namespace quorvelin::core {
namespace {

// The fraction comes in groups of three digits: 250'000'000 ns gives .250 and not .25, and 0 ns
// drops the point too.
TEST(Time, IsoTextShowsTheFewestExactFractionDigits) {
  const struct {
    std::int64_t nanos;
    const char* text;
  } cases[] = {{0, "2024-01-08T08:00:00"},
               {250'000'000, "2024-01-08T08:00:00.250"},
               {1'000, "2024-01-08T08:00:00.000001"},
               {7, "2024-01-08T08:00:00.000000007"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(format_iso_datetime(make_datetime(2024, 1, 8, 8, 0, 0, c.nanos)), c.text);
  }
}

TEST(Time, CoversTheWholeWalkRange) {
  EXPECT_EQ(format_iso_datetime(max_walk_datetime()), "9999-12-31T23:59:00");
  EXPECT_EQ(format_iso_datetime(min_walk_datetime()), "0001-01-01T00:00:00");
  // 2262-04-12 lies just past what a signed 64-bit count of nanoseconds since 1970 can hold, so
  // the range cannot rest on such a count.
  EXPECT_LT(make_datetime(2262, 4, 12), max_walk_datetime());
}

TEST(Time, StrictParsers) {
  EXPECT_EQ(parse_iso_datetime("2024-02-29T23:59:59"), make_datetime(2024, 2, 29, 23, 59, 59));
  EXPECT_EQ(parse_space_datetime("2024-01-08 08:30:00"), make_datetime(2024, 1, 8, 8, 30));
  EXPECT_EQ(parse_xer_datetime_minutes("2024-01-08 08:30"), make_datetime(2024, 1, 8, 8, 30));
  EXPECT_EQ(parse_date("2024-01-08"), make_datetime(2024, 1, 8).day);
  // Each text breaks one rule: no leap day in 2023, hour 24, a one-digit month, no seconds, a
  // trailing zone, nothing at all.
  for (const char* bad : {"2023-02-29T00:00:00", "2024-01-08T24:00:00", "2024-1-08T08:00:00",
                          "2024-01-08T08:00", "2024-01-08T08:00:00Z", ""}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_iso_datetime(bad));
  }
}

TEST(Time, UtcTimestampsEndInTheZeroOffset) {
  const auto instant = std::chrono::sys_days{std::chrono::year{2026} / 3 / 1} +
                       std::chrono::hours{8} + std::chrono::minutes{15} +
                       std::chrono::milliseconds{30'250};
  EXPECT_EQ(format_utc_timestamp(std::chrono::system_clock::time_point{instant}),
            "2026-03-01T08:15:30.250+00:00");
  EXPECT_TRUE(utc_timestamp_now().ends_with("+00:00"));
}

}  // namespace
}  // namespace quorvelin::core
