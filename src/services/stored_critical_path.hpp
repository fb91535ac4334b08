#pragma once
// The few figures the trend reads back from a stored critical-path result. The result holds
// every scheduled activity of the period (megabytes for a large schedule), so it is read in
// one pass over its text without building the document. The figures are those a parsed
// document would give: a key given twice counts with its last value, and keys of the same
// name deeper down are not the ones read.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/record_fields.hpp"

namespace quorvelin::services {

struct StoredCriticalPathFigures {
  // The text under cpm_output.project_finish_date, when cpm_output is an object holding a
  // string there.
  std::optional<std::string> project_finish_date;
  // total_critical_path_duration_hours, when it is a JSON number.
  std::optional<double> critical_path_duration_hours;
  // The length of near_critical_activities, when it is an array.
  std::optional<std::size_t> near_critical_count;
  // total_float_hours of the first entry of critical_path, when critical_path is an array
  // whose first entry is an object holding a JSON number there.
  std::optional<double> first_path_float_hours;

  static constexpr auto fields() {
    using R = StoredCriticalPathFigures;
    return std::tuple{core::field("project_finish_date", &R::project_finish_date),
                      core::field("critical_path_duration_hours", &R::critical_path_duration_hours),
                      core::field("near_critical_count", &R::near_critical_count),
                      core::field("first_path_float_hours", &R::first_path_float_hours)};
  }
};

// None when the text is not one JSON value (only blanks around it). A value that is not an
// object gives no figures.
std::optional<StoredCriticalPathFigures> read_stored_critical_path(std::string_view text);

}  // namespace quorvelin::services
