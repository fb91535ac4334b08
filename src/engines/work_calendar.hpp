#pragma once
// Working-time calendars.
//
// Model: a date has one number of working hours h, taken as a single block from midnight, so
// on that date 00:00 to h hours is working time and the rest is not. A date-time at time of
// day t (cut to whole minutes) has used min(h, t) of its date's hours. No shifts, no breaks.
// A `WorkDay` whose `is_working` is false counts 0 hours. Every figure is in hours.
//
// Moving a date-time by working hours walks dates; a walk examines at most
// ceil(2 * hours) + 3,650 dates (so a calendar with no working time cannot hang it) and never
// leaves 0001-01-01 .. 9999-12-31: a result that would lie beyond those ends is the end itself
// (core::max_walk_datetime(), core::min_walk_datetime()). Results of a walk are whole minutes.
//
// `WorkingTime` is a calendar compiled for repeated use: cumulative working hours per week
// pattern plus the exceptions in date order, so a long jump costs a few binary searches and
// no day-by-day walk. The free functions build one per call; engines build one per calendar.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/record_fields.hpp"
#include "core/time.hpp"

namespace quorvelin::engines {

struct WorkDay {
  double working_hours = 0.0;
  bool is_working = false;
};

struct WorkCalendar {
  std::string id;
  std::string name;
  // Indexed by weekday, Sunday first (0 Sunday .. 6 Saturday).
  std::array<WorkDay, 7> week{};
  // Overrides the weekday entry for one date.
  std::map<core::Date, WorkDay> exceptions;
  double standard_workday_hours = 0.0;

  static constexpr auto fields() {
    using R = WorkCalendar;
    return std::tuple{core::field("id", &R::id), core::field("name", &R::name),
                      core::field("week", &R::week), core::field("exceptions", &R::exceptions),
                      core::field("standard_workday_hours", &R::standard_workday_hours)};
  }
};

class WorkingTime {
 public:
  explicit WorkingTime(const WorkCalendar& calendar);

  // Working hours of one date, as stored (no rounding, no clamping).
  double hours_on(core::Date day) const;
  // Working hours from `from` to `to`; negative when `from` is later, 0 when equal.
  double hours_between(core::DateTime from, core::DateTime to) const;
  // `hours` working hours after `start` (before it when negative); 0 and NaN return `start`.
  core::DateTime add(core::DateTime start, double hours) const;
  // `hours` working hours before `start` (after it when negative); 0 and NaN return `start`.
  core::DateTime subtract(core::DateTime start, double hours) const;

  // The first date from `from` on (looking at it and at most `limit` following dates) with
  // working hours above 0; `from` + `limit` when there is none. Never after 9999-12-31.
  core::Date next_working_date(core::Date from, int limit) const;
  // The same backwards: `from` - `limit` when none. Never before 0001-01-01.
  core::Date previous_working_date(core::Date from, int limit) const;

 private:
  struct Exception {
    std::int64_t day;
    double hours;
  };

  // Where a date lies against the week pattern and the exceptions.
  struct Position {
    std::int64_t weeks;
    std::size_t weekday;
    std::size_t exceptions_before;
  };

  // The first k (within the limit) whose dates hold at least the target hours above 0, and the
  // hours of the dates before that one.
  struct Scan {
    std::optional<std::int64_t> reached;
    double before;
  };

  // A date's hours, with the number of exceptions before it and before the date after it.
  struct Lookup {
    double hours;
    std::size_t before;
    std::size_t before_next;
  };

  double weekday_hours(std::int64_t day) const;
  std::size_t exceptions_before(std::int64_t day) const;
  Lookup lookup(std::int64_t day) const;
  // Dates first, first + 1, ... (at most `limit`); `next_exception`: exceptions before `first`.
  Scan scan_forward(std::int64_t first, std::size_t next_exception, std::int64_t limit,
                    double target) const;
  // Dates end - 1, end - 2, ... (at most `limit`); `below`: exceptions before `end`.
  Scan scan_backward(std::int64_t end, std::size_t below, std::int64_t limit, double target) const;
  Position position(std::int64_t day) const;
  // `exceptions_before` is exceptions_before(day), known from a lookup.
  Position position(std::int64_t day, std::size_t exceptions_before) const;
  // Working hours over the dates [from, to); `positive` counts only days above 0 hours.
  double span(const Position& from, const Position& to, bool positive) const;
  // Number of dates in [from, to) with working hours above 0; exact, unlike a sum of hours.
  std::int64_t working_dates(const Position& from, const Position& to) const;
  core::DateTime add_positive(core::DateTime start, double hours) const;
  core::DateTime subtract_positive(core::DateTime start, double hours) const;

  std::array<double, 7> week_hours_{};
  std::array<double, 8> week_prefix_raw_{};
  std::array<double, 8> week_prefix_positive_{};
  std::array<std::int64_t, 8> week_prefix_dates_{};
  std::vector<Exception> exceptions_;
  // Sum over the exceptions before index i of (exception hours - weekday hours).
  std::vector<double> exception_delta_raw_;
  std::vector<double> exception_delta_positive_;
  std::vector<std::int64_t> exception_delta_dates_;
};

// Working hours of a date: its exception when there is one, else its weekday entry.
double working_hours_on(core::Date day, const WorkCalendar& calendar);
// Working hours from `from` to `to`, signed; 0 when they are equal.
double working_hours_between(core::DateTime from, core::DateTime to, const WorkCalendar& calendar);
// `start` moved `hours` working hours later (earlier when negative). Never fails.
core::DateTime add_working_hours(core::DateTime start, double hours, const WorkCalendar& calendar);
// `start` moved `hours` working hours earlier (later when negative). Never fails.
core::DateTime subtract_working_hours(core::DateTime start, double hours,
                                      const WorkCalendar& calendar);

}  // namespace quorvelin::engines
