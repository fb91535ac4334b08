/*
 * Turns the rows of a CALENDAR table into calendars, with a weekday and exception pattern for
 * those in use. convert_calendars picks the rows of one project, hands each used CALDATA text to
 * parse_caldata and builds a fallback_work_pattern when that fails. parse_caldata locates a
 * section by its marker, finds the matching parenthesis and lets walk_entries feed the groups to a
 * weekday or an exception reader. Both readers gather work periods through parse_caldata_entries.
 * Positions are byte offsets into the one blank-free text held by Caldata, which must outlive the
 * views taken from it.
 */
#include "parser/calendars.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "core/log.hpp"
#include "parser/types.hpp"

namespace quorvelin::parser {
namespace {

constexpr std::string_view log_target = "quorvelin::parser::tables";
constexpr std::size_t npos = std::string_view::npos;

using Range = std::pair<std::size_t, std::size_t>;  // [open, close] positions of a group

// CALDATA with its blanks removed. Every marker is ASCII, so the search runs on bytes; only
// the positions shown in messages are counted in characters.
class Caldata {
 public:
  explicit Caldata(std::string_view raw) {
    text_.reserve(raw.size());
    for (const char c : raw)
      if (c != ' ') text_.push_back(c);
  }

  std::string_view text() const { return text_; }

  // Finds a match that lies wholly before `end`, which is exclusive. The first hit is enough,
  // since a later one would end even further right. Callers pass the index of a closing
  // parenthesis, so that parenthesis is never part of a match.
  std::size_t find(std::string_view what, std::size_t from, std::size_t end) const {
    const std::size_t hit = text_.find(what, from);
    return hit != npos && hit + what.size() <= end ? hit : npos;
  }

  // `caldata_section_body`: the group opened at `open`, closed by the parenthesis that brings
  // the depth back to zero.
  std::expected<Range, CaldataParseError> section_body(std::size_t open) const {
    if (open >= text_.size() || text_[open] != '(')
      return fail("Expected '(' at position {}", open);
    int depth = 0;
    // The first character raises the depth to 1, so zero is reached only at its partner. For
    // "(a(b)c)" opened at 0 the depth runs 1, 2, 1, 0 and the result is {0, 6}.
    for (std::size_t pos = open; pos < text_.size(); ++pos) {
      if (text_[pos] == '(') ++depth;
      if (text_[pos] == ')' && --depth == 0) return Range{open, pos};
    }
    return fail("Unmatched '(' at position {}", open);
  }

  std::unexpected<CaldataParseError> fail(fmt::format_string<std::size_t> message,
                                          std::size_t byte_pos) const {
    return std::unexpected(CaldataParseError{fmt::format(message, char_position(byte_pos))});
  }

 private:
  // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted, so in "é(" the
  // parenthesis at byte 2 is character 1. `byte_pos` may equal the text size but must not exceed
  // it, or the iterator would run past the end.
  std::size_t char_position(std::size_t byte_pos) const {
    return static_cast<std::size_t>(
        std::count_if(text_.begin(), text_.begin() + static_cast<std::ptrdiff_t>(byte_pos),
                      [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
  }

  std::string text_;
};

// `digits_of`: the ASCII digits directly at `from`, up to `end`.
std::string_view digits_of(std::string_view text, std::size_t from, std::size_t end) {
  std::size_t stop = from;
  while (stop < end && text[stop] >= '0' && text[stop] <= '9') ++stop;
  return text.substr(from, stop - from);
}

// `parse_caldata_time`: the HH:MM after the first `key` of the entry text.
std::optional<TimeOfDay> parse_caldata_time(std::string_view entry, std::string_view key) {
  const std::size_t hit = entry.find(key);
  // At least five characters must follow the key: "s|08:00" has 7, which is 0 + 2 + 5, and passes.
  // Only the first occurrence of the key is tried.
  if (hit == npos || hit + key.size() + 5 > entry.size()) return std::nullopt;
  const std::string_view time = entry.substr(hit + key.size(), 5);
  const auto digit = [&](std::size_t i) { return time[i] >= '0' && time[i] <= '9'; };
  if (!digit(0) || !digit(1) || time[2] != ':' || !digit(3) || !digit(4)) return std::nullopt;
  const int hour = (time[0] - '0') * 10 + (time[1] - '0');
  const int minute = (time[3] - '0') * 10 + (time[4] - '0');
  // 24:00 is refused too, which makes the whole entry count as no period.
  if (hour > 23 || minute > 59) return std::nullopt;
  return TimeOfDay{static_cast<std::uint8_t>(hour), static_cast<std::uint8_t>(minute)};
}

// `parse_caldata_entry`: a work period when the entry holds both a start and a finish.
std::optional<WorkPeriod> parse_caldata_entry(std::string_view entry) {
  const auto start = parse_caldata_time(entry, "s|");
  const auto finish = parse_caldata_time(entry, "f|");
  if (!start || !finish) return std::nullopt;
  return WorkPeriod{*start, *finish};
}

// `parse_caldata_entries`: the work periods of the entries from `from` to the body's end;
// an entry that is no period is looked into, so nested periods are found.
std::expected<std::vector<WorkPeriod>, CaldataParseError> parse_caldata_entries(
    const Caldata& caldata, std::size_t from, std::size_t end) {
  std::vector<WorkPeriod> periods;
  std::size_t pos = from;
  while (true) {
    const std::size_t open = caldata.find("(", pos, end);
    if (open == npos) return periods;
    // `end` closes a balanced body, so a group opened before it also closes before it and the
    // position never leaves the body.
    const auto entry = caldata.section_body(open);
    if (!entry) return std::unexpected(entry.error());
    const auto period = parse_caldata_entry(caldata.text().substr(open, entry->second - open + 1));
    // A period's group is skipped whole: in "(0||0(s|08:00|f|12:00)())" the outer group already
    // holds both keys, and the inner "(s|...)" must not add 08:00 to 12:00 again. Otherwise the
    // search goes on just inside the group. Either way pos grows, which ends the loop.
    if (period) {
      periods.push_back(*period);
      pos = entry->second + 1;
    } else {
      pos = open + 1;
    }
  }
}

// `parse_day_periods`: the periods of the first body after the "()" of a weekday entry.
std::expected<std::vector<WorkPeriod>, CaldataParseError> parse_day_periods(const Caldata& caldata,
                                                                            std::size_t from,
                                                                            std::size_t end) {
  // In "(0||2()((0||0(s|08:00|f|16:00)())))" the "()" after the 2 comes first and the next group
  // is the list of periods. A day written "(0||1()())" has an empty list and yields no periods. A
  // missing group means the same and is no error.
  const std::size_t empty_group = caldata.find("()", from, end);
  if (empty_group == npos) return std::vector<WorkPeriod>{};
  const std::size_t open = caldata.find("(", empty_group + 2, end);
  if (open == npos) return std::vector<WorkPeriod>{};
  const auto body = caldata.section_body(open);
  if (!body) return std::unexpected(body.error());
  return parse_caldata_entries(caldata, open + 1, body->second);
}

DayPattern day_of(std::vector<WorkPeriod> periods) {
  DayPattern day;
  int minutes = 0;
  for (const auto& period : periods) minutes += period.finish.minutes() - period.start.minutes();
  // Dividing by 60.0 keeps part hours: 08:00 to 12:00 and 13:00 to 16:30 give 240 + 210 = 450
  // minutes, or 7.5.
  day.working_hours = minutes / 60.0;
  day.is_working = !periods.empty();
  day.periods = std::move(periods);
  return day;
}

// `find_caldata_section`: position of "||<name>(".
std::size_t find_caldata_section(const Caldata& caldata, std::string_view name) {
  return caldata.text().find(fmt::format("||{}(", name));
}

// Opens the body of a section: the last "(" of "||<name>()(" at or after `from`; absent
// when that text does not occur.
std::optional<std::expected<Range, CaldataParseError>> section_open(const Caldata& caldata,
                                                                    std::string_view name,
                                                                    std::size_t from) {
  // Two outcomes stay apart: no marker gives nullopt, a marker whose parenthesis never closes
  // gives an error. "||DaysOfWeek()(" has 15 characters, so the body opens at hit + 14.
  const std::string marker = fmt::format("||{}()(", name);
  const std::size_t hit = caldata.text().find(marker, from);
  if (hit == npos) return std::nullopt;
  return caldata.section_body(hit + marker.size() - 1);
}

// Where an entry reader sends the walk over a section's "(...)" entries next.
enum class NextEntry { after_this, inside_this, stop };

// Calls `read_entry(open, entry)` for each entry of `body`, where `open` is the entry's "(" and
// `entry` its body; the reader answers where the walk goes on, or an error that ends it.
template <class ReadEntry>
std::expected<void, CaldataParseError> walk_entries(const Caldata& caldata, Range body,
                                                    ReadEntry read_entry) {
  std::size_t pos = body.first + 1;
  while (true) {
    const std::size_t open = caldata.find("(", pos, body.second);
    if (open == npos) return {};
    const auto entry = caldata.section_body(open);
    if (!entry) return std::unexpected(entry.error());
    const std::expected<NextEntry, CaldataParseError> next = read_entry(open, *entry);
    if (!next) return std::unexpected(next.error());
    if (*next == NextEntry::stop) return {};
    // Going inside opens a wrapper whose groups are entries themselves; going after skips the
    // inner groups. Both move pos forward, so the walk ends.
    pos = *next == NextEntry::inside_this ? open + 1 : entry->second + 1;
  }
}

std::expected<void, CaldataParseError> read_weekdays(const Caldata& caldata, Range body,
                                                     CalendarPattern& pattern) {
  const std::string_view text = caldata.text();
  return walk_entries(
      caldata, body,
      [&](std::size_t open, Range entry) -> std::expected<NextEntry, CaldataParseError> {
        const std::size_t bars = caldata.find("||", open, entry.second);
        // An entry without "||" and a number ends the walk without an error, and the days read so
        // far stand.
        if (bars == npos) return NextEntry::stop;
        const std::string_view digits = digits_of(text, bars + 2, entry.second);
        if (digits.empty()) return NextEntry::stop;
        std::uint32_t number = 0;
        // The digits are not empty, so only overflow can fail; 0 then lies outside 1 to 7 and the
        // entry is passed over.
        if (std::from_chars(digits.data(), digits.data() + digits.size(), number).ec != std::errc{})
          number = 0;
        auto periods = parse_day_periods(caldata, bars + 2 + digits.size(), entry.second);
        if (!periods) return std::unexpected(periods.error());
        // Entry number 1 fills days[0]. A repeated weekday replaces the earlier one, and a weekday
        // never named keeps its default non-working DayPattern.
        if (number >= 1 && number <= 7) pattern.days[number - 1] = day_of(std::move(*periods));
        return NextEntry::after_this;
      });
}

// The date of a day serial; absent outside the years the system handles (1 to 9999).
std::optional<std::chrono::sys_days> serial_date(std::string_view digits) {
  std::int64_t serial = 0;
  if (std::from_chars(digits.data(), digits.data() + digits.size(), serial).ec != std::errc{})
    return std::nullopt;
  using namespace std::chrono;
  // Serial 45292 becomes 2024-01-01, and 2958465 is 9999-12-31, the last one accepted. The range
  // is checked before the addition, so the value fits chrono's day count.
  constexpr sys_days epoch = sys_days{year{1899} / December / 30};
  constexpr std::int64_t first = (sys_days{year{1} / January / 1} - epoch).count();
  constexpr std::int64_t last = (sys_days{year{9999} / December / 31} - epoch).count();
  if (serial < first || serial > last) return std::nullopt;
  return epoch + days{serial};
}

std::expected<void, CaldataParseError> read_exceptions(const Caldata& caldata, Range body,
                                                       CalendarPattern& pattern) {
  const std::string_view text = caldata.text();
  return walk_entries(
      caldata, body,
      [&](std::size_t open, Range entry) -> std::expected<NextEntry, CaldataParseError> {
        // In "(0||0(d|45293)((0||0(s|08:00|f|12:00)())))" the digits after "d|" give 2024-01-02,
        // the next ")" closes the date group, and the group after it holds one period, 08:00 to
        // 12:00.
        const std::size_t key = caldata.find("d|", open, entry.second);
        const std::string_view digits =
            key == npos ? std::string_view{} : digits_of(text, key + 2, entry.second);
        const auto date = digits.empty() ? std::nullopt : serial_date(digits);
        // No "d|", no digits or a serial out of range makes this a wrapper to look into, not an
        // error.
        if (!date) return NextEntry::inside_this;
        CalendarException exception{*date, {}};
        const std::size_t key_close = caldata.find(")", key + 2 + digits.size(), entry.second);
        const std::size_t group =
            key_close == npos ? npos : caldata.find("(", key_close + 1, entry.second);
        // Without a group, or with an empty one, the date is still recorded with no periods: a
        // non-working day.
        if (group != npos) {
          const auto group_body = caldata.section_body(group);
          if (!group_body) return std::unexpected(group_body.error());
          auto periods = parse_caldata_entries(caldata, group + 1, group_body->second);
          if (!periods) return std::unexpected(periods.error());
          exception.periods = std::move(*periods);
        }
        pattern.exceptions.push_back(std::move(exception));
        return NextEntry::after_this;
      });
}

// `copy_weekday_periods`: one weekday from the working or the non-working template.
void copy_weekday_periods(DayPattern& day, const DayPattern& working, bool is_working) {
  day = is_working ? working : DayPattern{};
}

}  // namespace

std::string CaldataParseError::display() const { return "CALDATA parse error: " + message; }

std::expected<CalendarPattern, CaldataParseError> parse_caldata(std::string_view caldata_text) {
  if (trim(caldata_text).empty()) return std::unexpected(CaldataParseError{"Empty CALDATA string"});
  const Caldata caldata(caldata_text);
  // This looser search, without the "()(", lets the two messages tell a missing section from one
  // that has no body.
  const std::size_t days_at = find_caldata_section(caldata, "DaysOfWeek");
  if (days_at == npos) return std::unexpected(CaldataParseError{"DaysOfWeek section not found"});
  const std::size_t exceptions_at = find_caldata_section(caldata, "Exceptions");

  const auto days_body = section_open(caldata, "DaysOfWeek", days_at);
  if (!days_body)
    return std::unexpected(CaldataParseError{"Could not find DaysOfWeek section body"});
  if (!*days_body) return std::unexpected(days_body->error());

  CalendarPattern pattern;
  if (auto read = read_weekdays(caldata, **days_body, pattern); !read)
    return std::unexpected(read.error());
  // Exceptions are optional: no section, or a section without a "()(" body, leaves the list empty.
  // A body that never closes fails the whole text.
  if (exceptions_at != npos) {
    if (const auto body = section_open(caldata, "Exceptions", exceptions_at)) {
      if (!*body) return std::unexpected(body->error());
      if (auto read = read_exceptions(caldata, **body, pattern); !read)
        return std::unexpected(read.error());
    }
  }
  for (const auto& exception : pattern.exceptions)
    pattern.exception_map.insert_or_assign(exception.exception_date, exception.periods);
  return pattern;
}

CalendarPattern fallback_work_pattern(double day_hr_cnt, double week_hr_cnt) {
  // Stays 5 when day_hr_cnt is zero, negative or NaN, which also avoids dividing by zero.
  std::uint32_t day_count = 5;
  if (day_hr_cnt > 0) {
    // 48 / 8 gives 6. A NaN quotient counts as 0, and the result is limited before the cast
    // because converting a double that uint32 cannot hold is undefined. The last clamp then lifts
    // 0 to 1 and cuts 12 to 7.
    const double rounded = std::round(week_hr_cnt / day_hr_cnt);
    const double limited =
        std::clamp(std::isnan(rounded) ? 0.0 : rounded, 0.0,
                   static_cast<double>(std::numeric_limits<std::uint32_t>::max()));
    day_count = std::clamp(static_cast<std::uint32_t>(limited), 1u, 7u);
  }
  // The order of arguments matters: with 0.0 first, std::max returns 0.0 for NaN as well as for
  // negative hours.
  const double minutes_value = std::max(0.0, std::trunc(day_hr_cnt * 60.0));
  const auto minutes = static_cast<std::int64_t>(
      std::min(minutes_value, static_cast<double>(std::numeric_limits<std::int32_t>::max())));
  // 7.5 hours are 450 minutes: 7 + 7 and 30 give a finish at 14:30. The added hours are capped at
  // 16, so the finish hour never passes 23.
  const auto finish_hour = static_cast<std::uint8_t>(7 + std::min<std::int64_t>(minutes / 60, 16));
  const auto finish_minute = static_cast<std::uint8_t>(minutes % 60);

  DayPattern working;
  working.periods.push_back(WorkPeriod{TimeOfDay{7, 0}, TimeOfDay{finish_hour, finish_minute}});
  working.working_hours = day_hr_cnt;
  working.is_working = true;

  CalendarPattern pattern;
  for (std::size_t weekday = 0; weekday < 7; ++weekday) {
    // Index 0 is Sunday and 6 is Saturday. A count from 1 to 5 marks Monday to Friday alike, so 32
    // / 8 = 4 still gives five days; 6 adds Saturday and 7 adds Sunday too.
    const bool is_working =
        day_count == 7 || (weekday >= 1 && weekday <= 5) || (day_count == 6 && weekday == 6);
    copy_weekday_periods(pattern.days[weekday], working, is_working);
  }
  return pattern;
}

std::expected<std::vector<XerCalendar>, core::AppError> convert_calendars(
    const XerTable& table, std::string_view proj_id,
    const std::unordered_set<std::string_view>& used_calendar_ids, CalendarFallbacks& fallbacks) {
  const auto id_col = table.column("clndr_id");
  if (!id_col)
    return std::unexpected(core::AppError(core::ErrorCode::INVALID_XER_FORMAT,
                                          "CALENDAR table missing required field: clndr_id"));
  const auto name_col = table.column("clndr_name");
  const auto default_col = table.column("default_flag");
  const auto day_col = table.column("day_hr_cnt");
  const auto week_col = table.column("week_hr_cnt");
  const auto type_col = table.column("clndr_type");
  const auto proj_col = table.column("proj_id");
  const auto data_col = table.column("clndr_data");

  std::vector<XerCalendar> calendars;
  RowCells cells;
  for (const auto& row : table.rows) {
    cells.load(row);
    const std::string_view owner = cells.at(proj_col);
    // A blank owner marks a global calendar, kept for every project; its proj_id stays absent
    // below.
    if (!owner.empty() && owner != proj_id) continue;
    XerCalendar calendar;
    calendar.clndr_id = std::string(cells.at(id_col));
    calendar.clndr_name = std::string(cells.at(name_col));
    calendar.clndr_type = std::string(cells.at(type_col));
    if (!owner.empty()) calendar.proj_id = std::string(owner);
    calendar.clndr_data = std::string(cells.at(data_col));
    // With both hour fields unreadable the fallback sees 40 / 8 and gives five days from 07:00 to
    // 15:00.
    calendar.day_hr_cnt = parse_float(cells.at(day_col)).value_or(8.0);
    calendar.default_flag = parse_flag(cells.at(default_col));
    const double week_hr_cnt = parse_float(cells.at(week_col)).value_or(40.0);

    // Other calendars are still returned, but their CALDATA is not read and they cause no warning
    // or fallback.
    if (used_calendar_ids.contains(calendar.clndr_id)) {
      if (calendar.clndr_data.empty()) {
        core::log::warn(log_target,
                        "Calendar {} ({}) has empty CALDATA. Using day_hr_cnt and week_hr_cnt "
                        "as fallback.",
                        calendar.clndr_id, calendar.clndr_name);
      } else if (auto pattern = parse_caldata(calendar.clndr_data)) {
        calendar.pattern = std::move(*pattern);
      } else {
        core::log::warn(log_target,
                        "Calendar {} ({}) has unparseable CALDATA: {}. Using day_hr_cnt and "
                        "week_hr_cnt as fallback.",
                        calendar.clndr_id, calendar.clndr_name, pattern.error().display());
      }
      // One test covers both the empty and the unreadable case, so a calendar gets one fallback
      // entry. Its id and name are copied before the calendar is moved into the list.
      if (!calendar.pattern) {
        fallbacks.emplace_back(calendar.clndr_id, calendar.clndr_name);
        calendar.pattern = fallback_work_pattern(calendar.day_hr_cnt, week_hr_cnt);
      }
    }
    calendars.push_back(std::move(calendar));
  }
  return calendars;
}

void caldata_fallback_warning(XerValidationResult& result, std::uint32_t fallback_count) {
  if (fallback_count == 0) return;
  result.warnings.push_back(XerValidationWarning{
      "CALDATA_PARSE_FAILED", fallback_count,
      fmt::format("{} calendars have unparseable CALDATA. Fallback patterns applied.",
                  fallback_count)});
}

}  // namespace quorvelin::parser
