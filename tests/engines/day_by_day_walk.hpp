#pragma once
// The working-time walk written out date by date, with none of the compiled calendar's jumps:
// the definition that engines/work_calendar.hpp states, for tests to check results against.

#include <algorithm>
#include <chrono>
#include <cmath>

#include "engines/work_calendar.hpp"

namespace quorvelin::engines::testing {

// `hours` (at least 0) working hours after `start`, walked a date at a time.
inline core::DateTime walk_forward(core::DateTime start, double hours,
                                   const WorkCalendar& calendar) {
  const double h0 = working_hours_on(start.day, calendar);
  const double tod = std::chrono::floor<std::chrono::minutes>(start.time_of_day).count() / 60.0;
  const double used0 = h0 > 0 ? std::min(h0, tod) : 0.0;
  const double left0 = h0 > 0 ? std::max(0.0, h0 - used0) : 0.0;
  const auto place = [](core::Date day, double position) {
    const double minutes = std::round(position * 60.0);
    if (minutes >= 1440) return core::at_midnight(day + std::chrono::days{1});
    return core::DateTime{day, std::chrono::minutes{static_cast<int>(minutes)}};
  };
  if (left0 >= hours) return place(start.day, used0 + hours);
  double remainder = hours - left0;
  core::Date day = start.day;
  for (int examined = 0; examined < std::ceil(2 * hours) + 3650; ++examined) {
    day += std::chrono::days{1};
    const double h = working_hours_on(day, calendar);
    if (h <= 0) continue;
    if (h >= remainder) return place(day, remainder);
    remainder -= h;
  }
  return core::at_midnight(day + std::chrono::days{1});
}

}  // namespace quorvelin::engines::testing
