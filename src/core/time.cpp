/*
 * Turns text into zone-free dates and date-times and back again. The date-time parsers share one
 * routine, which checks length and separators before it reads digits and passes the first ten
 * characters to the date reader. Going the other way, a system instant is split into a day and a
 * time of day, written by the ISO formatter and given its offset. No state is kept between calls,
 * and text that does not parse yields an empty optional.
 */
#include "core/time.hpp"

#include <fmt/format.h>

namespace quorvelin::core {
namespace {

using namespace std::chrono;

// Reads exactly `count` decimal digits at `pos`; absent on any other character.
std::optional<int> digits(std::string_view text, std::size_t pos, std::size_t count) {
  if (pos + count > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

std::optional<Date> date_at(std::string_view text) {
  // Looks at the first ten characters only, so the callers check the total length. The size test
  // must come first, because it makes the reads at 4 and 7 valid.
  if (text.size() < 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  const auto y = digits(text, 0, 4), m = digits(text, 5, 2), d = digits(text, 8, 2);
  if (!y || !m || !d) return std::nullopt;
  const year_month_day ymd{year{*y}, month{static_cast<unsigned>(*m)},
                           day{static_cast<unsigned>(*d)}};
  // Good digits do not make a date: 2023-02-29 gets this far and is turned away here, while
  // 2024-02-29 passes.
  if (!ymd.ok()) return std::nullopt;
  return sys_days{ymd};
}

// Reads "HH:MM" or "HH:MM:SS" after the separator at position 10.
std::optional<DateTime> datetime_with(std::string_view text, char separator, bool with_seconds) {
  // "2024-02-29 08:15:30" has 19 characters, and 16 without its seconds. The exact match also
  // rejects a trailing fraction or offset.
  const std::size_t expected = with_seconds ? 19 : 16;
  if (text.size() != expected || text[10] != separator || text[13] != ':') return std::nullopt;
  if (with_seconds && text[16] != ':') return std::nullopt;
  const auto day_value = date_at(text.substr(0, 10));
  const auto h = digits(text, 11, 2), mi = digits(text, 14, 2);
  // A form without seconds gets a present zero, so the check below treats both forms alike.
  const auto s = with_seconds ? digits(text, 17, 2) : std::optional<int>(0);
  // These limits keep time_of_day under 24 hours; 24:00 and a leap second of 60 are both refused.
  if (!day_value || !h || !mi || !s || *h > 23 || *mi > 59 || *s > 59) return std::nullopt;
  return DateTime{*day_value, hours{*h} + minutes{*mi} + seconds{*s}};
}

std::string fraction_text(std::int64_t nanos) {
  // Tries the coarsest unit first: 250,000,000 gives ".250", 250,500,000 gives ".250500" and 1
  // gives ".000000001".
  if (nanos == 0) return {};
  if (nanos % 1'000'000 == 0) return fmt::format(".{:03}", nanos / 1'000'000);
  if (nanos % 1'000 == 0) return fmt::format(".{:06}", nanos / 1'000);
  return fmt::format(".{:09}", nanos);
}

}  // namespace

DateTime make_datetime(int year_value, unsigned month_value, unsigned day_value, int hour,
                       int minute, int second, std::int64_t nanosecond) {
  const year_month_day ymd{year{year_value}, month{month_value}, day{day_value}};
  return DateTime{sys_days{ymd},
                  hours{hour} + minutes{minute} + seconds{second} + nanoseconds{nanosecond}};
}

DateTime at_midnight(Date day_value) { return DateTime{day_value, nanoseconds{0}}; }

DateTime max_walk_datetime() { return make_datetime(9999, 12, 31, 23, 59); }
DateTime min_walk_datetime() { return make_datetime(1, 1, 1); }

std::string format_date(Date day_value) {
  const year_month_day ymd{day_value};
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
}

std::string format_iso_datetime(DateTime value) {
  const hh_mm_ss<nanoseconds> tod{value.time_of_day};
  return fmt::format("{}T{:02}:{:02}:{:02}{}", format_date(value.day), tod.hours().count(),
                     tod.minutes().count(), tod.seconds().count(),
                     fraction_text(tod.subseconds().count()));
}

std::optional<Date> parse_date(std::string_view text) {
  if (text.size() != 10) return std::nullopt;
  return date_at(text);
}

std::optional<DateTime> parse_iso_datetime(std::string_view text) {
  return datetime_with(text, 'T', true);
}

std::optional<DateTime> parse_space_datetime(std::string_view text) {
  return datetime_with(text, ' ', true);
}

std::optional<DateTime> parse_xer_datetime_minutes(std::string_view text) {
  return datetime_with(text, ' ', false);
}

std::string format_utc_timestamp(system_clock::time_point instant) {
  const auto nanos_since_epoch = duration_cast<nanoseconds>(instant.time_since_epoch());
  // floor rounds towards the past, where a plain cast rounds towards zero, so instants before 1970
  // keep a time of day that is not negative. One second before the epoch becomes day -1 at
  // 23:59:59.
  const auto day_value = floor<days>(nanos_since_epoch);
  const DateTime value{sys_days{day_value}, nanos_since_epoch - day_value};
  return format_iso_datetime(value) + "+00:00";
}

std::string utc_timestamp_now() { return format_utc_timestamp(system_clock::now()); }

}  // namespace quorvelin::core
