#pragma once
// Time model of the back end.
//
// `DateTime` is a calendar date plus a time of day to the nanosecond, with no zone: XER dates,
// CPM dates and every date-time the engines compute. It is a day count (proleptic Gregorian,
// days since 1970-01-01) and nanoseconds into that day, so it spans year 1 to 9999 and beyond,
// unlike a nanosecond count since 1970, which ends in 2262. Invariant: 0 <= time_of_day < 24 h.
//
// Timestamps the system itself writes (created_at and the like) are UTC instants written as
// RFC 3339 text with the offset "+00:00", never "Z".

#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvelin::core {

using Date = std::chrono::sys_days;

struct DateTime {
  Date day{};
  std::chrono::nanoseconds time_of_day{0};

  auto operator<=>(const DateTime&) const = default;
  bool operator==(const DateTime&) const = default;
};

// Builds a date-time from its fields; the caller supplies a valid date and time.
DateTime make_datetime(int year, unsigned month, unsigned day, int hour = 0, int minute = 0,
                       int second = 0, std::int64_t nanosecond = 0);
DateTime at_midnight(Date day);

// The last date-time the working-time walks may reach: 9999-12-31T23:59:00.
DateTime max_walk_datetime();
// The first date-time a walk backwards may reach: 0001-01-01T00:00:00.
DateTime min_walk_datetime();

// "%Y-%m-%d".
std::string format_date(Date day);
// "%Y-%m-%dT%H:%M:%S", then a point and 3, 6 or 9 fraction digits (the fewest that are exact)
// only when the sub-second part is not zero.
std::string format_iso_datetime(DateTime value);

// Strict parsers: the whole text must match, every field with its exact digit count, and the
// date must exist. None of these is an error: a mismatch is simply absent.
std::optional<Date> parse_date(std::string_view text);                      // %Y-%m-%d
std::optional<DateTime> parse_iso_datetime(std::string_view text);          // %Y-%m-%dT%H:%M:%S
std::optional<DateTime> parse_space_datetime(std::string_view text);        // %Y-%m-%d %H:%M:%S
std::optional<DateTime> parse_xer_datetime_minutes(std::string_view text);  // %Y-%m-%d %H:%M

// The current UTC time as RFC 3339 text, e.g. 2026-03-01T08:15:30.250+00:00.
std::string utc_timestamp_now();
// The given instant, written like utc_timestamp_now.
std::string format_utc_timestamp(std::chrono::system_clock::time_point instant);

}  // namespace quorvelin::core
