/*
 * Checks the working-time arithmetic in two ways: tables of hand-computed dates, and a seeded
 * random comparison with slow reference walks that visit one day at a time. A calendar gives each
 * weekday some hours counted from midnight, and dated exceptions replace the weekday's entry. The
 * free functions take the calendar itself, while WorkingTime is built from it once and then
 * queried. The reference walks ask working_hours_on for each date, so the first test, which pins
 * that function to fixed values, supports the random one at the end.
 */
#include "engines/work_calendar.hpp"

#include <cmath>
#include <random>

#include <gtest/gtest.h>

#include "engines/day_by_day_walk.hpp"

namespace quorvelin::engines {
namespace {

using core::DateTime;
using core::make_datetime;
using testing::walk_forward;

// Monday to Friday, 8 hours from midnight; 2024-01-08 is a Monday.
WorkCalendar five_day() {
  // Entries 0 and 6, Sunday and Saturday, keep their defaults, which the weekend cases below count
  // as no working time.
  WorkCalendar calendar;
  for (std::size_t weekday = 1; weekday <= 5; ++weekday) calendar.week[weekday] = {8.0, true};
  calendar.standard_workday_hours = 8.0;
  return calendar;
}

// With 24 hours the working time has no gaps, so sums behave like plain clock time; the cases at
// midnight and at the end of the calendar use that.
WorkCalendar every_day(double hours) {
  WorkCalendar calendar;
  for (auto& day : calendar.week) day = {hours, true};
  calendar.standard_workday_hours = hours;
  return calendar;
}

DateTime jan(unsigned day, int hour = 0, int minute = 0) {
  return make_datetime(2024, 1, day, hour, minute);
}

core::Date date(int y, unsigned m, unsigned d) { return make_datetime(y, m, d).day; }

// An exception wins over the weekday entry: Saturday the 20th gives 4 hours although entry 6 says
// 6. The free function and the compiled form must agree on each date.
TEST(WorkCalendar, HoursOnReadsWeekdaySundayFirstAndExceptions) {
  WorkCalendar calendar = five_day();
  calendar.week[0] = {1.0, true};
  calendar.week[6] = {6.0, true};
  calendar.exceptions[date(2024, 1, 15)] = {8.0, false};
  calendar.exceptions[date(2024, 1, 20)] = {4.0, true};
  calendar.exceptions[date(2024, 1, 22)] = {8.0, false};
  // The working flag decides, not the hours: Wednesday the 10th has 5 hours on paper and counts 0.
  calendar.week[3] = {5.0, false};
  const struct {
    const char* name;
    core::Date day;
    double hours;
  } cases[] = {
      {"Sunday reads entry 0", date(2024, 1, 7), 1.0},
      {"Monday reads entry 1", date(2024, 1, 8), 8.0},
      {"Saturday reads entry 6", date(2024, 1, 13), 6.0},
      {"weekday not working counts 0", date(2024, 1, 10), 0.0},
      {"non-working Monday exception", date(2024, 1, 15), 0.0},
      {"working Saturday exception", date(2024, 1, 20), 4.0},
  };
  const WorkingTime compiled(calendar);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DOUBLE_EQ(working_hours_on(c.day, calendar), c.hours);
    EXPECT_DOUBLE_EQ(compiled.hours_on(c.day), c.hours);
  }
}

// Only the part of a span inside each day's block from 00:00 to 08:00 counts. Friday 06:00 to
// Monday 03:00 is 2 hours left on Friday, nothing at the weekend and 3 on Monday, so 5. Swapping
// the ends only changes the sign.
TEST(WorkCalendar, HoursBetween) {
  const WorkCalendar calendar = five_day();
  const struct {
    const char* name;
    DateTime from, to;
    double hours;
  } cases[] = {
      {"equal", jan(8, 3), jan(8, 3), 0.0},
      {"same day inside the block", jan(8, 2), jan(8, 6), 4.0},
      {"same day across the block end", jan(8, 6), jan(8, 10), 2.0},
      {"same day after the block", jan(8, 9), jan(8, 17), 0.0},
      {"seconds are cut", make_datetime(2024, 1, 8, 2, 0, 59), jan(8, 3), 1.0},
      {"Friday to Monday over a weekend", jan(12, 6), jan(15, 3), 5.0},
      {"two whole weeks", jan(8), jan(22), 80.0},
      {"reversed", jan(15, 3), jan(12, 6), -5.0},
      {"weekend only", jan(13, 5), jan(14, 20), 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DOUBLE_EQ(working_hours_between(c.from, c.to, calendar), c.hours);
  }
}

// A sum that uses up a day exactly ends at that day's last working minute, not at the start of the
// next: 16 hours from Monday 00:00 give Tuesday 08:00. A start at or after the end of the block
// takes everything from the next working day. 0.0125 hours are 0.75 minutes, which round to 1.
TEST(WorkCalendar, AddAndSubtract) {
  const WorkCalendar five = five_day();
  const WorkCalendar full = every_day(24.0);
  const struct {
    const char* name;
    const WorkCalendar* calendar;
    DateTime start;
    double hours;
    DateTime added;
  } adds[] = {
      {"within the day", &five, jan(8), 4.0, jan(8, 4)},
      {"nothing left at 08:00", &five, jan(8, 8), 4.0, jan(9, 4)},
      {"over the weekend", &five, jan(12, 6), 4.0, jan(15, 2)},
      {"whole days end on the last day", &five, jan(8), 16.0, jan(9, 8)},
      {"a week and two days", &five, jan(8), 56.0, jan(16, 8)},
      {"24:00 rolls to the next date", &full, jan(8, 20), 4.0, jan(9)},
      {"rounded to the minute", &five, jan(8), 0.0125, jan(8, 0, 1)},
      {"negative adds go back", &five, jan(9, 2), -4.0, jan(8, 6)},
  };
  for (const auto& c : adds) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(add_working_hours(c.start, c.hours, *c.calendar), c.added);
  }
  // Going back, hours are taken from the end of each earlier block. Tuesday 02:00 less 4 hours
  // uses the 2 hours of Tuesday, then 2 from Monday's end at 08:00, and lands on 06:00.
  const struct {
    const char* name;
    DateTime start;
    double hours;
    DateTime result;
  } subtracts[] = {
      {"into the previous day", jan(9, 2), 4.0, jan(8, 6)},
      {"within the day", jan(8, 6), 2.0, jan(8, 4)},
      {"over the weekend", jan(15, 2), 4.0, jan(12, 6)},
      {"whole days from a day's end", jan(9, 8), 16.0, jan(8)},
      {"negative subtracts go forward", jan(12, 6), -4.0, jan(15, 2)},
  };
  for (const auto& c : subtracts) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(subtract_working_hours(c.start, c.hours, five), c.result);
  }
}

// Other results are placed on whole minutes, so the start carries seconds and nanoseconds here to
// show that these inputs return it untouched. Negative zero and NaN must not reach the rounding
// either.
TEST(WorkCalendar, ZeroAndNotANumberLeaveTheStartToTheNanosecond) {
  const WorkCalendar calendar = five_day();
  const DateTime start = make_datetime(2024, 1, 8, 3, 7, 11, 123456789);
  for (const double hours : {0.0, -0.0, std::nan("")}) {
    EXPECT_EQ(add_working_hours(start, hours, calendar), start);
    EXPECT_EQ(subtract_working_hours(start, hours, calendar), start);
  }
}

TEST(WorkCalendar, InexactDailyHoursStillEndOnTheLastWorkingDay) {
  // 7.6 has no exact binary form, so taking it off 76 ten times can leave a tiny remainder. That
  // remainder must not push the result onto the following Monday. 7.6 hours are 456 minutes, hence
  // 07:36.
  WorkCalendar calendar = five_day();
  for (std::size_t weekday = 1; weekday <= 5; ++weekday) calendar.week[weekday] = {7.6, true};
  // Ten 7.6-hour days from Monday 00:00 end on the second Friday at 07:36.
  EXPECT_EQ(add_working_hours(jan(8), 76.0, calendar), jan(19, 7, 36));
  EXPECT_EQ(subtract_working_hours(jan(19, 7, 36), 76.0, calendar), jan(8));
  // A sum of inexact daily hours may differ from 76 in its last digits, so this one comparison
  // allows a tolerance.
  EXPECT_NEAR(working_hours_between(jan(8), jan(19, 7, 36), calendar), 76.0, 1e-9);
}

TEST(WorkCalendar, WalkWithoutWorkingTimeStopsAtItsBound) {
  const WorkCalendar idle;
  const DateTime start = jan(1, 10);
  // The bound grows with the hours asked for: twice 8 plus 3650 gives 3666 dates examined, and the
  // result is midnight one day beyond the last of them. walk_backward below uses the same formula.
  const auto bound_days = std::chrono::days{3667};
  EXPECT_EQ(add_working_hours(start, 8.0, idle), core::at_midnight(start.day + bound_days));
  EXPECT_EQ(subtract_working_hours(start, 8.0, idle), core::at_midnight(start.day - bound_days));
}

// Hours far beyond the supported dates, even infinite ones, must give the end of the range instead
// of overflowing the date arithmetic. Each case also runs as a subtraction of the negated hours,
// which must give the same end.
TEST(WorkCalendar, HugeWalksStopAtTheEndsOfTheCalendar) {
  const WorkCalendar five = five_day();
  const WorkCalendar idle;
  const struct {
    const char* name;
    const WorkCalendar* calendar;
    double hours;
    DateTime result;
  } cases[] = {
      {"1e12 hours forward", &five, 1e12, core::max_walk_datetime()},
      {"1e12 hours back", &five, -1e12, core::min_walk_datetime()},
      {"infinite forward", &five, INFINITY, core::max_walk_datetime()},
      {"1e9 hours without working time", &idle, 1e9, core::max_walk_datetime()},
      {"1e9 hours back without working time", &idle, -1e9, core::min_walk_datetime()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(add_working_hours(jan(8), c.hours, *c.calendar), c.result);
    EXPECT_EQ(subtract_working_hours(jan(8), -c.hours, *c.calendar), c.result);
  }
  // A result that fits just before the end is still exact.
  const DateTime near_end = make_datetime(9999, 12, 30, 0, 0);
  // 48 hours would end at the midnight after 9999-12-31 and are held at the maximum, while 36
  // hours still fit and end at noon on the last day.
  EXPECT_EQ(add_working_hours(near_end, 48.0, every_day(24.0)), core::max_walk_datetime());
  EXPECT_EQ(add_working_hours(near_end, 36.0, every_day(24.0)), make_datetime(9999, 12, 31, 12, 0));
}

TEST(WorkCalendar, WorkingDateSearchesSkipDaysWithoutHours) {
  WorkCalendar calendar = five_day();
  calendar.exceptions[date(2024, 1, 15)] = {8.0, false};
  const WorkingTime compiled(calendar);
  // From Saturday the 13th the search passes the weekend and the excepted Monday and stops on
  // Tuesday the 16th. A start date that has hours is its own answer, as the next line shows.
  EXPECT_EQ(compiled.next_working_date(date(2024, 1, 13), 3650), date(2024, 1, 16));
  EXPECT_EQ(compiled.next_working_date(date(2024, 1, 12), 3650), date(2024, 1, 12));
  EXPECT_EQ(compiled.previous_working_date(date(2024, 1, 15), 3650), date(2024, 1, 12));
  const WorkingTime idle{WorkCalendar{}};
  // Without working days the search gives up at the date that lies the full limit away, in either
  // direction.
  EXPECT_EQ(idle.next_working_date(date(2024, 1, 1), 3650),
            date(2024, 1, 1) + std::chrono::days{3650});
  EXPECT_EQ(idle.previous_working_date(date(2024, 1, 1), 3650),
            date(2024, 1, 1) - std::chrono::days{3650});
  // Here the limit would lead past the last supported date, so the result is held at 9999-12-31.
  EXPECT_EQ(idle.next_working_date(date(9999, 12, 1), 3650), date(9999, 12, 31));
}

// The reference for subtract: it uses up the hours worked on the start date, then takes whole days
// going back until one holds the rest. It expects hours above zero, as the random test supplies.
DateTime walk_backward(DateTime start, double hours, const WorkCalendar& calendar) {
  const double h0 = working_hours_on(start.day, calendar);
  const double tod = std::chrono::floor<std::chrono::minutes>(start.time_of_day).count() / 60.0;
  // Hours already worked on the start date: the time of day, but no more than the day's block. At
  // 10:00 in an 8-hour day that is 8.
  const double used0 = h0 > 0 ? std::min(h0, tod) : 0.0;
  const auto place = [](core::Date day, double position) {
    const double minutes = std::round(position * 60.0);
    // A time of day has to stay below 24:00, so a position that rounds to 1440 minutes becomes
    // midnight of the next date.
    if (minutes >= 1440) return core::at_midnight(day + std::chrono::days{1});
    return DateTime{day, std::chrono::minutes{static_cast<int>(minutes)}};
  };
  if (used0 >= hours) return place(start.day, std::max(0.0, used0 - hours));
  double remainder = hours - used0;
  core::Date day = start.day;
  for (int examined = 0; examined < std::ceil(2 * hours) + 3650; ++examined) {
    day -= std::chrono::days{1};
    const double h = working_hours_on(day, calendar);
    if (h <= 0) continue;
    // The remainder comes off the end of the block: 2 hours out of an 8-hour day leave position 6,
    // which is 06:00. With >= a day used up exactly ends at its own midnight instead of running on
    // into an earlier day.
    if (h >= remainder) return place(day, std::max(0.0, h - remainder));
    remainder -= h;
  }
  return core::at_midnight(day - std::chrono::days{1});
}

// Working hours from `from` to a later `to`, summed date by date.
double walk_hours_between(DateTime from, DateTime to, const WorkCalendar& calendar) {
  const auto tod = [](DateTime t) {
    return std::chrono::floor<std::chrono::minutes>(t.time_of_day).count() / 60.0;
  };
  const double h_from = working_hours_on(from.day, calendar);
  // A span within one date is handled apart, because the sum below counts the rest of the first
  // day and the start of the last, which would then be the same day.
  if (from.day == to.day) {
    return h_from > 0 ? std::max(0.0, std::min(h_from, tod(to)) - std::min(h_from, tod(from)))
                      : 0.0;
  }
  double middle = 0.0;
  for (core::Date day = from.day + std::chrono::days{1}; day < to.day;
       day += std::chrono::days{1}) {
    middle += working_hours_on(day, calendar);
  }
  const double h_to = working_hours_on(to.day, calendar);
  const double first = h_from > 0 ? std::max(0.0, h_from - std::min(h_from, tod(from))) : 0.0;
  return first + middle + (h_to > 0 ? std::min(h_to, tod(to)) : 0.0);
}

// The first date from `from` on, within `limit` dates after it, that has working hours.
core::Date walk_to_working_date(core::Date from, int limit, int step,
                                const WorkCalendar& calendar) {
  // k starts at 0, so the start date itself can be the answer; step is 1 to search forward and -1
  // to search back.
  for (int k = 0; k <= limit; ++k) {
    const core::Date day = from + std::chrono::days{k * step};
    if (working_hours_on(day, calendar) > 0) return day;
  }
  return from + std::chrono::days{limit * step};
}

TEST(WorkCalendar, CompiledWalkAgreesWithADayByDayWalk) {
  // The fixed seed makes each run draw the same calendars, so a failure reported by round and
  // start can be repeated.
  std::mt19937 random(20240108);
  std::uniform_int_distribution<int> whole_hours(0, 12);
  std::uniform_int_distribution<int> day_offset(0, 800);
  std::uniform_int_distribution<int> minute_of_day(0, 1439);
  std::uniform_int_distribution<int> quarter_hours(1, 800);
  for (int round = 0; round < 40; ++round) {
    WorkCalendar calendar;
    // About a quarter of the weekdays are marked not working, and a working day can still draw 0
    // hours; both must count as days without working time.
    for (auto& day : calendar.week)
      day = {static_cast<double>(whole_hours(random)), random() % 4 != 0};
    for (int i = 0; i < 30; ++i) {
      calendar.exceptions[date(2024, 1, 1) + std::chrono::days{day_offset(random)}] = {
          static_cast<double>(whole_hours(random)), random() % 2 == 0};
    }
    const WorkingTime compiled(calendar);
    for (int i = 0; i < 50; ++i) {
      const DateTime start{date(2024, 1, 1) + std::chrono::days{day_offset(random)},
                           std::chrono::minutes{minute_of_day(random)}};
      // Quarter hours from 0.25 to 200, which a double holds exactly, so the drawn amount brings
      // no rounding of its own.
      const double hours = quarter_hours(random) / 4.0;
      const DateTime expected = walk_forward(start, hours, calendar);
      ASSERT_EQ(compiled.add(start, hours), expected)
          << "round " << round << " start " << core::format_iso_datetime(start) << " + " << hours;
      ASSERT_EQ(compiled.subtract(start, hours), walk_backward(start, hours, calendar))
          << "round " << round << " start " << core::format_iso_datetime(start) << " - " << hours;
      const DateTime end{start.day + std::chrono::days{day_offset(random) % 40},
                         std::chrono::minutes{minute_of_day(random)}};
      // The end lies 0 to 39 dates after the start, so it can only come first within the same
      // date. The reference needs its ends in order, so they are swapped and the sign is turned.
      const double between = end < start ? -walk_hours_between(end, start, calendar)
                                         : walk_hours_between(start, end, calendar);
      // The doubles must be equal to the last bit. The days in between add up whole hours, so
      // rounding can only enter through the two partial days at the ends.
      ASSERT_EQ(compiled.hours_between(start, end), between)
          << "round " << round << " from " << core::format_iso_datetime(start) << " to "
          << core::format_iso_datetime(end);
      ASSERT_EQ(compiled.next_working_date(start.day, 20),
                walk_to_working_date(start.day, 20, 1, calendar));
      ASSERT_EQ(compiled.previous_working_date(start.day, 20),
                walk_to_working_date(start.day, 20, -1, calendar));
    }
  }
}

}  // namespace
}  // namespace quorvelin::engines
