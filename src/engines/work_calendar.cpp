/*
 * Turns weekday hours and dated exceptions into running totals, then uses them to count the
 * working hours between two moments and to find where a move by working hours ends. The
 * constructor fills the totals and the const methods only read them. A date becomes a Position
 * (weeks, weekday, exceptions passed), and the difference of two Positions gives the total for the
 * dates between. A move uses up its starting date, scans a few dates one by one, then searches the
 * totals by doubling and bisection.
 */
#include "engines/work_calendar.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

namespace quorvelin::engines {
namespace {

using core::Date;
using core::DateTime;

// Dates a walk looks at beyond twice the requested hours: about ten years.
constexpr double walk_slack_dates = 3650.0;
constexpr std::int64_t minutes_per_day = 1440;
// Sums of hours such as 7.6 are inexact; a remainder within this of a span (well below a
// second) counts as reached, so a duration of whole days ends on its last day.
constexpr double hours_tolerance = 1e-7;
// Dates a jump walks one by one before it uses the cumulative hours.
constexpr std::int64_t scan_dates = 21;
// 1970-01-04, a Sunday: the origin of the week pattern's cumulative hours.
constexpr std::int64_t sunday_origin = 3;

// Days since 1970-01-01, negative before it; all date arithmetic below is done on this number.
std::int64_t day_number(Date day) { return day.time_since_epoch().count(); }
Date date_of(std::int64_t number) { return Date{std::chrono::days{number}}; }

std::int64_t first_day() { return day_number(core::min_walk_datetime().day); }
std::int64_t last_day() { return day_number(core::max_walk_datetime().day); }

// Built-in division truncates toward zero, which would put dates before the origin in the wrong
// week: -3 / 7 is 0, but the week holding day -3 is week -1.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// 0 for Sunday to 6 for Saturday, also for dates before the origin: day 0 (1970-01-01) gives -3 -
// 7 * -1 = 4, a Thursday.
int weekday_index(std::int64_t day) {
  return static_cast<int>(day - sunday_origin - 7 * floor_div(day - sunday_origin, 7));
}

// Negative hours on a working day pass through unchanged, so callers that need a usable length
// test for above 0 or clamp.
double effective_hours(const WorkDay& day) { return day.is_working ? day.working_hours : 0.0; }

// Time of day in hours, cut to whole minutes.
double tod_hours(DateTime value) {
  // Seconds are dropped, not rounded: 08:30:59 counts as 8.5 hours.
  const auto minutes = std::chrono::floor<std::chrono::minutes>(value.time_of_day).count();
  return static_cast<double>(minutes) / 60.0;
}

DateTime at_minutes(std::int64_t day, std::int64_t minutes) {
  return DateTime{date_of(day), std::chrono::minutes{minutes}};
}

// Only the day is checked, so `minutes` must already lie within one date.
DateTime clamp_forward(std::int64_t day, std::int64_t minutes) {
  if (day > last_day()) return core::max_walk_datetime();
  return at_minutes(day, minutes);
}

DateTime clamp_backward(std::int64_t day, std::int64_t minutes) {
  if (day < first_day()) return core::min_walk_datetime();
  return at_minutes(day, minutes);
}

// `position_hours` after midnight of `day`, to the nearest minute (halves away from zero); a
// position at or past 24:00 is midnight of the next date.
DateTime at_position(std::int64_t day, double position_hours) {
  // Rounding comes before the midnight test, so a position such as 23.995 hours (1439.7 minutes)
  // becomes 1440 and moves on to the next date instead of giving an invalid time of day.
  const double minutes = std::round(position_hours * 60.0);
  if (!(minutes < static_cast<double>(minutes_per_day))) return clamp_forward(day + 1, 0);
  return clamp_forward(day, static_cast<std::int64_t>(std::max(0.0, minutes)));
}

// The dates a walk of `hours` may examine: ceil(2 * hours) + 3,650, but never more than
// `available`, the dates left before the calendar's end.
std::int64_t walk_bound(double hours, std::int64_t available) {
  // For 8 hours this is 16 + 3650 = 3666 dates. The sum stays a double until it is known to be
  // below `available`, so huge or infinite hours never reach the integer cast.
  const double bound = std::ceil(2.0 * hours) + walk_slack_dates;
  if (!(bound < static_cast<double>(available))) return std::max<std::int64_t>(available, 0);
  return static_cast<std::int64_t>(bound);
}

// Smallest k in (below, count] for which `reached(k)` holds, `reached` being monotone in k
// and false at `below`. Growing the step first keeps a jump to a few dozen probes at most.
template <typename Reached>
std::optional<std::int64_t> first_reaching(std::int64_t count, std::int64_t below,
                                           Reached reached) {
  // An empty range, as when the scan has already covered the whole bound, has nothing left to
  // probe.
  if (count <= below) return std::nullopt;
  std::int64_t step = 1;
  std::int64_t probe = below + 1;
  // With below 21, count 100 and answer 30, the probes are 22, 24, 28 and 36; the last one holds,
  // leaving (28, 36] to bisect. `below` advances with each failed probe, so the bracket stays
  // tight.
  while (!reached(probe)) {
    if (probe == count) return std::nullopt;
    below = probe;
    step *= 2;
    probe = std::min(below + step, count);
  }
  // Throughout, `reached` is false at `below` and true at `probe`; once they are adjacent, `probe`
  // is the smallest match.
  while (probe - below > 1) {
    const std::int64_t mid = below + (probe - below) / 2;
    if (reached(mid)) {
      probe = mid;
    } else {
      below = mid;
    }
  }
  return probe;
}

}  // namespace

// Three totals are kept side by side: raw hours for measuring, hours with negatives counted as 0
// for searching, and a count of working dates. The searches need totals that never fall as dates
// are added, which a negative day would break in the raw sum.
WorkingTime::WorkingTime(const WorkCalendar& calendar) {
  for (std::size_t i = 0; i < 7; ++i) {
    week_hours_[i] = effective_hours(calendar.week[i]);
    week_prefix_raw_[i + 1] = week_prefix_raw_[i] + week_hours_[i];
    week_prefix_positive_[i + 1] = week_prefix_positive_[i] + std::max(0.0, week_hours_[i]);
    week_prefix_dates_[i + 1] = week_prefix_dates_[i] + (week_hours_[i] > 0.0 ? 1 : 0);
  }
  const std::size_t count = calendar.exceptions.size();
  exceptions_.reserve(count);
  exception_delta_raw_.reserve(count + 1);
  exception_delta_positive_.reserve(count + 1);
  exception_delta_dates_.reserve(count + 1);
  // The leading zero makes entry i the sum over the first i exceptions, so a count from
  // exceptions_before can index these vectors directly, even when it equals the number of
  // exceptions.
  exception_delta_raw_.push_back(0.0);
  exception_delta_positive_.push_back(0.0);
  exception_delta_dates_.push_back(0);
  // The map is in date order, so the exceptions come out sorted for the binary searches.
  for (const auto& [date, work_day] : calendar.exceptions) {
    const std::int64_t day = day_number(date);
    const double hours = effective_hours(work_day);
    // Reads week_hours_, so the weekday loop has to run first.
    const double usual = weekday_hours(day);
    exceptions_.push_back({day, hours});
    // A correction to the pattern, not a total: a day off on a usual 8-hour weekday adds -8 here
    // and -1 to the date count.
    exception_delta_raw_.push_back(exception_delta_raw_.back() + (hours - usual));
    exception_delta_positive_.push_back(exception_delta_positive_.back() +
                                        (std::max(0.0, hours) - std::max(0.0, usual)));
    exception_delta_dates_.push_back(exception_delta_dates_.back() + (hours > 0.0 ? 1 : 0) -
                                     (usual > 0.0 ? 1 : 0));
  }
}

double WorkingTime::weekday_hours(std::int64_t day) const {
  return week_hours_[static_cast<std::size_t>(weekday_index(day))];
}

double WorkingTime::hours_on(Date date) const { return lookup(day_number(date)).hours; }

WorkingTime::Position WorkingTime::position(std::int64_t day) const {
  return position(day, exceptions_before(day));
}

// Day 0 gives since_origin -3, so weeks -1 and weekday 4; flooring keeps `weekday` a valid index
// into the prefix arrays before the origin as well.
WorkingTime::Position WorkingTime::position(std::int64_t day, std::size_t exceptions_before) const {
  const std::int64_t since_origin = day - sunday_origin;
  const std::int64_t weeks = floor_div(since_origin, 7);
  return Position{weeks, static_cast<std::size_t>(since_origin - 7 * weeks), exceptions_before};
}

// Each part is a difference of its own, so a short span is not the small difference of two
// large running totals.
double WorkingTime::span(const Position& from, const Position& to, bool positive) const {
  const auto& prefix = positive ? week_prefix_positive_ : week_prefix_raw_;
  const auto& delta = positive ? exception_delta_positive_ : exception_delta_raw_;
  // With 8 hours Monday to Friday, from a Friday to the next Monday is one week (40) plus prefix 0
  // - 32, which is 8: Friday alone, since the end date is excluded.
  return static_cast<double>(to.weeks - from.weeks) * prefix[7] +
         (prefix[to.weekday] - prefix[from.weekday]) +
         (delta[to.exceptions_before] - delta[from.exceptions_before]);
}

std::int64_t WorkingTime::working_dates(const Position& from, const Position& to) const {
  return (to.weeks - from.weeks) * week_prefix_dates_[7] +
         (week_prefix_dates_[to.weekday] - week_prefix_dates_[from.weekday]) +
         (exception_delta_dates_[to.exceptions_before] -
          exception_delta_dates_[from.exceptions_before]);
}

double WorkingTime::hours_between(DateTime from, DateTime to) const {
  if (from == to) return 0.0;
  // The ends are put in order first, so swapping the arguments changes just the sign.
  const double sign = from < to ? 1.0 : -1.0;
  const DateTime& s = from < to ? from : to;
  const DateTime& e = from < to ? to : from;
  const Lookup start = lookup(day_number(s.day));
  const double hs = start.hours;
  if (s.day == e.day) {
    if (hs <= 0.0) return 0.0;
    // Both times are capped at the date's hours, so with 8 hours, 06:00 to 20:00 counts 8 - 6 = 2.
    return sign * std::max(0.0, std::min(hs, tod_hours(e)) - std::min(hs, tod_hours(s)));
  }
  const double first = hs > 0.0 ? std::max(0.0, hs - std::min(hs, tod_hours(s))) : 0.0;
  const Lookup end = lookup(day_number(e.day));
  // Covers the dates strictly between the two ends and is empty when they are adjacent. With 8
  // hours a day, Monday 06:00 to Wednesday 03:00 is 2 + 8 + 3 = 13. The exception counts come from
  // the two lookups, saving further searches.
  const double middle = span(position(day_number(s.day) + 1, start.before_next),
                             position(day_number(e.day), end.before), false);
  const double he = end.hours;
  const double last = he > 0.0 ? std::min(he, tod_hours(e)) : 0.0;
  return sign * (first + middle + last);
}

// The sign is settled here, so the two helpers receive only hours above 0, and each serves as the
// other's negative case.
DateTime WorkingTime::add(DateTime start, double hours) const {
  if (std::isnan(hours) || hours == 0.0) return start;
  if (hours < 0.0) return subtract_positive(start, -hours);
  return add_positive(start, hours);
}

DateTime WorkingTime::subtract(DateTime start, double hours) const {
  if (std::isnan(hours) || hours == 0.0) return start;
  if (hours < 0.0) return add_positive(start, -hours);
  return subtract_positive(start, hours);
}

DateTime WorkingTime::add_positive(DateTime start, double hours) const {
  const std::int64_t start_day = day_number(start.day);
  const Lookup start_lookup = lookup(start_day);
  const double h0 = start_lookup.hours;
  const double used0 = h0 > 0.0 ? std::min(h0, tod_hours(start)) : 0.0;
  const double left0 = h0 > 0.0 ? std::max(0.0, h0 - used0) : 0.0;
  // Equality stays on this date: with 8 hours, 06:00 plus 2 ends at 08:00 today, not at midnight
  // of the next working date.
  if (left0 >= hours) return at_position(start_day, used0 + hours);

  const double remainder = hours - left0;
  const std::int64_t first = start_day + 1;
  const std::int64_t bound = walk_bound(hours, last_day() - first + 1);
  const std::int64_t scanned = std::min(bound, scan_dates);
  const Scan scan = scan_forward(first, start_lookup.before_next, scanned, remainder);
  // `scan.before` was consumed by earlier dates, so the rest is the time of day reached on this
  // one, its working block starting at midnight.
  if (scan.reached) return at_position(first + *scan.reached - 1, remainder - scan.before);
  const Position origin = position(first, start_lookup.before_next);
  // The scan has already ruled out its own dates, so the search starts just past them. Here k
  // dates means first up to first + k - 1, which is why the found date is one less than first + k.
  const auto reached = first_reaching(bound, scanned, [&](std::int64_t k) {
    return span(origin, position(first + k), true) >= remainder - hours_tolerance;
  });
  // Working time ran out within the bound: the result is the midnight after the last date
  // examined, or the calendar's end when the bound was cut to it.
  if (!reached) return clamp_forward(first + bound, 0);
  const std::int64_t day = first + *reached - 1;
  return at_position(day, remainder - span(origin, position(day), true));
}

// Mirrors add_positive, but consumes each date's block from its end. With 8 hours Monday to
// Friday, Monday 03:00 minus 5 uses 3 hours, skips the weekend and needs 2 more from Friday,
// giving Friday 06:00.
DateTime WorkingTime::subtract_positive(DateTime start, double hours) const {
  const std::int64_t start_day = day_number(start.day);
  const Lookup start_lookup = lookup(start_day);
  const double h0 = start_lookup.hours;
  const double used0 = h0 > 0.0 ? std::min(h0, tod_hours(start)) : 0.0;
  if (used0 >= hours) return at_position(start_day, std::max(0.0, used0 - hours));

  const double remainder = hours - used0;
  const std::int64_t bound = walk_bound(hours, start_day - first_day());
  const std::int64_t scanned = std::min(bound, scan_dates);
  const Scan scan = scan_backward(start_day, start_lookup.before, scanned, remainder);
  if (scan.reached) {
    const std::int64_t day = start_day - *scan.reached;
    // The tolerance may accept a date whose hours fall a hair short of the rest, which would make
    // the difference slightly negative; the clamp turns that into midnight.
    return at_position(day, std::max(0.0, hours_on(date_of(day)) - (remainder - scan.before)));
  }
  const Position end = position(start_day, start_lookup.before);
  const auto reached = first_reaching(bound, scanned, [&](std::int64_t k) {
    return span(position(start_day - k), end, true) >= remainder - hours_tolerance;
  });
  // One date before the last one examined, so a walk that used up every available date falls below
  // first_day() and becomes the calendar's start.
  if (!reached) return clamp_backward(start_day - bound - 1, 0);
  const std::int64_t day = start_day - *reached;
  const double left = remainder - span(position(day + 1), end, true);
  return at_position(day, std::max(0.0, hours_on(date_of(day)) - left));
}

std::size_t WorkingTime::exceptions_before(std::int64_t day) const {
  return static_cast<std::size_t>(
      std::lower_bound(exceptions_.begin(), exceptions_.end(), day,
                       [](const Exception& e, std::int64_t d) { return e.day < d; }) -
      exceptions_.begin());
}

// Most jumps cover a few days, so they are walked date by date with a cursor into the
// exceptions; only longer ones fall back to the cumulative hours.
WorkingTime::Lookup WorkingTime::lookup(std::int64_t day) const {
  // Binary search gives the first exception on or after `day`; when it is for this very date it
  // replaces the weekday hours, even with 0, and `before_next` steps past it.
  const std::size_t before = exceptions_before(day);
  if (before < exceptions_.size() && exceptions_[before].day == day) {
    return {exceptions_[before].hours, before, before + 1};
  }
  return {weekday_hours(day), before, before};
}

WorkingTime::Scan WorkingTime::scan_forward(std::int64_t first, std::size_t next_exception,
                                            std::int64_t limit, double target) const {
  auto weekday = static_cast<std::size_t>(weekday_index(first));
  double before = 0.0;
  for (std::int64_t k = 1; k <= limit; ++k) {
    const std::int64_t day = first + k - 1;
    double hours = week_hours_[weekday];
    // `next_exception` stays at the first exception not before `day`, so one comparison per date
    // is enough. It has to advance even when that date has no hours, or later exceptions would be
    // missed.
    if (next_exception < exceptions_.size() && exceptions_[next_exception].day == day) {
      hours = exceptions_[next_exception++].hours;
    }
    weekday = weekday == 6 ? 0 : weekday + 1;
    // Skipped dates still count in k, and leaving negative hours out keeps `before` in line with
    // the positive totals used by the longer search.
    if (hours <= 0.0) continue;
    if (before + hours >= target - hours_tolerance) return {k, before};
    before += hours;
  }
  return {std::nullopt, before};
}

WorkingTime::Scan WorkingTime::scan_backward(std::int64_t end, std::size_t below,
                                             std::int64_t limit, double target) const {
  auto weekday = static_cast<std::size_t>(weekday_index(end));
  double before = 0.0;
  for (std::int64_t k = 1; k <= limit; ++k) {
    const std::int64_t day = end - k;
    weekday = weekday == 0 ? 6 : weekday - 1;
    double hours = week_hours_[weekday];
    // `below` is one past the nearest earlier exception, so the cursor is compared at below - 1
    // and moves down as it is used.
    if (below > 0 && exceptions_[below - 1].day == day) hours = exceptions_[--below].hours;
    if (hours <= 0.0) continue;
    if (before + hours >= target - hours_tolerance) return {k, before};
    before += hours;
  }
  return {std::nullopt, before};
}

Date WorkingTime::next_working_date(Date from, int limit) const {
  const std::int64_t first = day_number(from);
  // Most dates asked about are working dates themselves.
  if (limit >= 0 && first <= last_day() && lookup(first).hours > 0.0) return from;
  const Position origin = position(first);
  // `from` itself plus `limit` following dates, cut at the last date. A negative limit leaves no
  // candidates, and the fallback below then returns a date before `from`.
  const std::int64_t count = std::min<std::int64_t>(limit + 1, last_day() - first + 1);
  const auto reached = first_reaching(
      count, 0, [&](std::int64_t k) { return working_dates(origin, position(first + k)) > 0; });
  if (reached) return date_of(first + *reached - 1);
  return date_of(std::min(first + limit, last_day()));
}

Date WorkingTime::previous_working_date(Date from, int limit) const {
  const std::int64_t last = day_number(from);
  if (limit >= 0 && last >= first_day() && lookup(last).hours > 0.0) return from;
  // The end of a span is excluded, so last + 1 is needed for `from` itself to be counted.
  const Position end = position(last + 1);
  const std::int64_t count = std::min<std::int64_t>(limit + 1, last - first_day() + 1);
  const auto reached = first_reaching(
      count, 0, [&](std::int64_t k) { return working_dates(position(last - k + 1), end) > 0; });
  if (reached) return date_of(last - *reached + 1);
  return date_of(std::max(last - limit, first_day()));
}

// Reads the calendar directly without building the totals, which suits a single date; it applies
// the same exception-first rule as WorkingTime::hours_on.
double working_hours_on(Date day, const WorkCalendar& calendar) {
  const auto it = calendar.exceptions.find(day);
  if (it != calendar.exceptions.end()) return effective_hours(it->second);
  return effective_hours(calendar.week[static_cast<std::size_t>(weekday_index(day_number(day)))]);
}

// Construction visits every exception, so code asking repeatedly about one calendar should keep a
// WorkingTime instead of calling this or the two functions below in a loop.
double working_hours_between(DateTime from, DateTime to, const WorkCalendar& calendar) {
  return WorkingTime(calendar).hours_between(from, to);
}

DateTime add_working_hours(DateTime start, double hours, const WorkCalendar& calendar) {
  return WorkingTime(calendar).add(start, hours);
}

DateTime subtract_working_hours(DateTime start, double hours, const WorkCalendar& calendar) {
  return WorkingTime(calendar).subtract(start, hours);
}

}  // namespace quorvelin::engines
