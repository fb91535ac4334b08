#include "services/run_figures.hpp"

#include <chrono>
#include <cmath>
#include <limits>
#include <string_view>

#include <nlohmann/json.hpp>

#include "services/engine_inputs.hpp"

namespace quorvelin::services {
namespace {

using nlohmann::json;

// A JSON integer within the signed 64-bit range; floats (3.0 included) count as missing.
std::optional<std::int64_t> json_signed(const json& object, std::string_view key) {
  auto member = object.find(key);
  if (member == object.end()) return std::nullopt;
  if (member->is_number_unsigned()) {
    const auto value = member->get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(value);
  }
  if (member->is_number_integer()) return member->get<std::int64_t>();
  return std::nullopt;
}

// A date-time text read like a stored date.
std::optional<core::DateTime> json_datetime(const json& object, std::string_view key) {
  auto member = object.find(key);
  if (member == object.end() || !member->is_string()) return std::nullopt;
  return parse_stored_datetime(member->get_ref<const std::string&>());
}

// The number as its text reads back: the writer writes a value that is not finite as null.
std::optional<double> as_written(double value) {
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

// The date-time as its text reads back. A whole second of years 1 to 9999, which is what
// results hold, reads back as itself; any other is written and read as the stored text is.
std::optional<core::DateTime> as_written(core::DateTime value) {
  const int year = static_cast<int>(std::chrono::year_month_day{value.day}.year());
  const bool whole_second =
      value.time_of_day % std::chrono::seconds{1} == std::chrono::nanoseconds{0};
  if (whole_second && year >= 1 && year <= 9999) return value;
  return parse_stored_datetime(core::format_iso_datetime(value));
}

}  // namespace

CriticalPathRunFigures read_critical_path_figures(const db::EngineRunRow& run) {
  return {read_stored_critical_path(run.result)};
}

BaselineRunFigures read_baseline_figures(const db::EngineRunRow& run) {
  // Only the members the figures come from are built; the rest of the result (every
  // activity's comparison) is read past.
  const json::parser_callback_t figures_only = [](int depth, json::parse_event_t event,
                                                  const json& parsed) {
    return depth != 1 || event != json::parse_event_t::key || parsed == "summary" ||
           parsed == "baseline_completion_date" || parsed == "completion_variance_days";
  };
  const json value = json::parse(run.result, figures_only, false);
  BaselineRunFigures figures;
  if (value.is_discarded()) return figures;
  figures.readable = true;
  if (!value.is_object()) return figures;
  // A comparison result holds its figures in its summary; an object without one is read as
  // the figures themselves.
  const auto summary = value.find("summary");
  const json& source = summary != value.end() && summary->is_object() ? *summary : value;
  figures.baseline_completion_date = json_datetime(source, "baseline_completion_date");
  figures.completion_variance_days = json_signed(source, "completion_variance_days");
  return figures;
}

CriticalPathRunFigures critical_path_figures_of(const engines::CriticalPathResult& result) {
  StoredCriticalPathFigures figures;
  figures.project_finish_date = core::format_iso_datetime(result.cpm_output.project_finish_date);
  figures.critical_path_duration_hours = as_written(result.total_critical_path_duration_hours);
  figures.near_critical_count = result.near_critical_activities.size();
  if (!result.critical_path.empty()) {
    figures.first_path_float_hours = as_written(result.critical_path.front().total_float_hours);
  }
  return {std::move(figures)};
}

BaselineRunFigures baseline_figures_of(const engines::BaselineComparisonResult& result) {
  return {true, as_written(result.summary.baseline_completion_date),
          result.summary.completion_variance_days};
}

}  // namespace quorvelin::services
