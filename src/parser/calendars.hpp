#pragma once
// Calendars of an XER file. A CALENDAR row carries its working time as CALDATA, a nested,
// parenthesised text: a DaysOfWeek section with the work periods of each weekday (entries 1 =
// Sunday to 7 = Saturday) and an Exceptions section of dated days (day serials counted from
// 1899-12-30) with their own periods. Only calendars the project's tasks use get a pattern;
// where CALDATA is empty or unreadable the pattern is built from the hours per day and per
// week, and the calendar is noted so that validation can say how many fell back.
//
// Positions in CALDATA messages count the characters of the text with its blanks removed.

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/app_error.hpp"
#include "parser/reader.hpp"
#include "parser/validation.hpp"

namespace quorvelin::parser {

struct TimeOfDay {
  std::uint8_t hour = 0;
  std::uint8_t minute = 0;

  int minutes() const { return hour * 60 + minute; }
  friend bool operator==(const TimeOfDay&, const TimeOfDay&) = default;
};

struct WorkPeriod {
  TimeOfDay start;
  TimeOfDay finish;

  friend bool operator==(const WorkPeriod&, const WorkPeriod&) = default;
};

struct DayPattern {
  std::vector<WorkPeriod> periods;
  double working_hours = 0.0;
  bool is_working = false;
};

struct CalendarException {
  std::chrono::sys_days exception_date;
  std::vector<WorkPeriod> periods;  // empty on a non-working day
};

struct CalendarPattern {
  std::vector<DayPattern> days = std::vector<DayPattern>(7);               // index 0 = Sunday
  std::vector<CalendarException> exceptions;                               // in the order read
  std::map<std::chrono::sys_days, std::vector<WorkPeriod>> exception_map;  // later date wins
};

struct XerCalendar {
  std::string clndr_id;
  std::string clndr_name;
  std::string clndr_type;
  std::optional<std::string> proj_id;
  std::string clndr_data;
  std::optional<CalendarPattern> pattern;  // absent when no task of the project uses it
  double day_hr_cnt = 8.0;
  bool default_flag = false;
};

struct CaldataParseError {
  std::string message;

  // "CALDATA parse error: " and the message.
  std::string display() const;
};

// (clndr_id, clndr_name) of each calendar whose pattern is the fallback.
using CalendarFallbacks = std::vector<std::pair<std::string, std::string>>;

// Reads a CALDATA text. Fails with the first structural fault; never gives a partial pattern.
std::expected<CalendarPattern, CaldataParseError> parse_caldata(std::string_view caldata);

// The weekday pattern used when CALDATA cannot be read: Monday to Friday, Monday to Saturday
// or every day from week_hr_cnt / day_hr_cnt, each working day one period from 07:00.
CalendarPattern fallback_work_pattern(double day_hr_cnt, double week_hr_cnt);

// The calendars that belong to project `proj_id` (its own and the global ones), in file order;
// patterns only for the ids in `used_calendar_ids`. Fails with INVALID_XER_FORMAT when the
// table has no clndr_id field; CALDATA problems only fall back and are appended to `fallbacks`.
std::expected<std::vector<XerCalendar>, core::AppError> convert_calendars(
    const XerTable& table, std::string_view proj_id,
    const std::unordered_set<std::string_view>& used_calendar_ids, CalendarFallbacks& fallbacks);

// Appends CALDATA_PARSE_FAILED when `fallback_count` is above 0.
void caldata_fallback_warning(XerValidationResult& result, std::uint32_t fallback_count);

}  // namespace quorvelin::parser
