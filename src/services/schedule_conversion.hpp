#pragma once
// The conversion of one project's parsed schedule into the rows of one new period. Every row
// gets a new UUID; each P6 id stays beside it in the column named after that id, and every P6
// key by which one record names another (a task's WBS node and calendar, a relationship's two
// tasks, an assignment's task, code value and resource) becomes the id of the row made from
// the named record. Records whose references cannot be resolved are left out; nothing is an
// error. When two records carry one P6 id, later references resolve to the later record.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "db/period_import.hpp"
#include "parser/calendars.hpp"
#include "parser/schedule.hpp"
#include "parser/validation.hpp"

namespace quorvelin::services {

// The rows of one new period, stamped with one upload timestamp taken now; `validation` is
// stored as the period's validation summary. The period belongs to no project yet: its
// project id and sequence number, and its baseline's project id, are left for place_period,
// so the conversion needs nothing from the database.
db::PeriodImport convert_schedule(const parser::ParsedSchedule& parsed,
                                  const parser::XerValidationResult& validation);

// The activities are made in slices of this many, the largest list of a period and the first
// large one written.
inline constexpr std::size_t activity_slice = 4096;

// What the conversion calls as it goes. part_converted: each part of the period once it is
// complete, in writing order; false ends the conversion there. activities_made: the count of
// activities made so far, every activity_slice of them.
struct ConversionSteps {
  std::function<bool(db::PeriodPart part)> part_converted;
  std::function<void(std::size_t made)> activities_made;
};

// convert_schedule into `out`, part by part. A part is complete when part_converted is called
// for it, and not touched again by the conversion, which only reads it from then on. The
// activities have their full count from the start of their part: the first `made` of them, as
// activities_made reports, are complete as well.
void convert_schedule_in_parts(const parser::ParsedSchedule& parsed,
                               const parser::XerValidationResult& validation, db::PeriodImport& out,
                               const ConversionSteps& steps_made);

// The most rows the conversion can make for each part's lists, by PeriodPart.
inline constexpr std::size_t period_part_count =
    static_cast<std::size_t>(db::PeriodPart::baseline) + 1;
using PartRowBounds = std::array<std::uint64_t, period_part_count>;
PartRowBounds listed_row_bounds(const parser::ParsedSchedule& parsed);

// Makes the converted period the period `period_sequence` of project `project_id`.
void place_period(db::PeriodImport& import, const std::string& project_id,
                  std::int64_t period_sequence);
// The period row's share of place_period (its baseline names the project too).
void place_period_row(db::PeriodRow& period, const std::string& project_id,
                      std::int64_t period_sequence);

// {"is_valid":..,"warnings":[..],"errors":[..]}, compact; "{}" if an element cannot be written.
std::string validation_summary_json(const parser::XerValidationResult& validation);

// The working hours of an exception day from its work periods, in whole minutes. A period that
// finishes at 00:00 runs to the end of the day: P6 writes a 24-hour shift as 00:00 to 00:00.
double exception_working_hours(std::span<const parser::WorkPeriod> periods);

}  // namespace quorvelin::services
