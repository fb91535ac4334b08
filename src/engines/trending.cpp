/*
 * Puts the stored periods in trend order, runs every step over that one sorted list and gathers
 * what looks inconsistent as warnings. run_trending drives it: the input warnings come first, then
 * the series, the status movements of each neighbouring pair and the optional comparison. The
 * self-checks run last because they read the finished completion points and movements. A failed
 * self-check only adds a warning, so the figures are still returned with it.
 */
#include "engines/trending.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>

#include <fmt/format.h>

// The order of the periods, the warnings about the input, the self-checks of the result, and
// the whole run over the steps of trending_series.cpp and trending_comparison.cpp.

namespace quorvelin::engines {
namespace {

constexpr double structure_change_ratio = 0.2;

// `flag` points to the bool member to test, so one loop serves both the CPM and the baseline
// warning. The result is built even when no period lacks the data; the caller drops it if the id
// list is empty. `message_format` is only parsed at run time and receives a single argument, the
// number of affected periods.
TrendingWarning missing_data_warning(const std::vector<PeriodSnapshot>& sorted,
                                     bool PeriodSnapshot::*flag, std::string_view code,
                                     std::string_view message_format) {
  TrendingWarning warning{std::string(code), {}, {}};
  for (const auto& period : sorted) {
    if (!(period.*flag)) warning.affected_period_ids.push_back(period.period_id);
  }
  warning.message = fmt::format(fmt::runtime(message_format), warning.affected_period_ids.size());
  return warning;
}

// Sees only two neighbours of the sorted list. Three periods on one date therefore give two
// warnings, first with second and second with third.
std::optional<TrendingWarning> duplicate_date_warning(const PeriodSnapshot& earlier,
                                                      const PeriodSnapshot& later) {
  if (earlier.data_date != later.data_date) return std::nullopt;
  return TrendingWarning{
      "TRENDING_DUPLICATE_DATE",
      fmt::format("Two periods share data date {}: '{}' (sequence {}) and '{}' (sequence {}). "
                  "Both are included. The higher-sequence period is treated as later.",
                  core::format_date(later.data_date.day), earlier.period_label,
                  earlier.period_sequence, later.period_label, later.period_sequence),
      {earlier.period_id, later.period_id}};
}

std::optional<TrendingWarning> structure_change_warning(const PeriodSnapshot& previous,
                                                        const PeriodSnapshot& current) {
  // The change is measured against the previous count, so a previous period without activities has
  // no ratio and gives no warning.
  if (previous.activity_count == 0) return std::nullopt;
  const double before = previous.activity_count;
  const double ratio = std::abs(static_cast<double>(current.activity_count) - before) / before;
  // The limit itself passes: 100 to 120 activities is a ratio of 0.2 and stays silent, while 100
  // to 121 warns with 21%. The test uses the unrounded ratio, so 1000 to 1204 warns although its
  // message says 20%.
  if (!(ratio > structure_change_ratio)) return std::nullopt;
  // Growth from a very small count can exceed what 32 bits hold, and converting such a double to
  // an unsigned integer would be undefined, hence the clamp before the cast.
  const double percentage = std::clamp(std::round(ratio * 100.0), 0.0, 4294967295.0);
  return TrendingWarning{
      "TRENDING_STRUCTURE_CHANGE",
      fmt::format("Activity count changed by {}% between {} ({} activities) and {} ({} "
                  "activities). Large scope changes may affect trend reliability.",
                  static_cast<std::uint32_t>(percentage), previous.period_label,
                  previous.activity_count, current.period_label, current.activity_count),
      {previous.period_id, current.period_id}};
}

// One side of a status movement matrix balances when the period's activities are the ones that
// moved plus the ones that only that side has (`extra`: "removed" from, "added" to).
void check_matrix_side(std::vector<TrendingWarning>& warnings, std::string_view side,
                       const std::string& label, std::size_t activities, std::uint64_t transitioned,
                       std::string_view extra_name, std::uint64_t extra,
                       const std::vector<std::string>& ids) {
  // With 10 activities, 8 transitioned and 2 extra balance; 7 transitioned and 2 extra make 9 and
  // add a warning.
  if (transitioned + extra == activities) return;
  warnings.push_back(
      {"TRENDING_SELF_CHECK_FAIL",
       fmt::format("Status movement matrix imbalance ({} side): period '{}' has {} "
                   "activities but transitioned ({}) + {} ({}) = {}.",
                   side, label, activities, transitioned, extra_name, extra, transitioned + extra),
       ids});
}

// Movement k belongs to the pair sorted[k] and sorted[k + 1], so both lists must be in the same
// order. The loop stops at the shorter of the two, because a wrong number of movements is reported
// by run_trending_self_checks without ending the checks. Activities are counted by list size, so
// an id listed once in the earlier period but twice in the later one gives 2 transitions against 1
// activity and fails the "from" side.
std::vector<TrendingWarning> status_matrix_checks(
    const std::vector<PeriodSnapshot>& sorted,
    const std::vector<StatusMovementPeriod>& status_movements) {
  std::vector<TrendingWarning> warnings;
  const std::size_t pair_count = sorted.empty() ? 0 : sorted.size() - 1;
  for (std::size_t k = 0; k < status_movements.size() && k < pair_count; ++k) {
    const auto& movement = status_movements[k];
    std::uint64_t transitioned = 0;
    for (const auto& transition : movement.transitions) transitioned += transition.count;
    const std::vector<std::string> ids{movement.from_period_id, movement.to_period_id};
    check_matrix_side(warnings, "from", movement.from_label, sorted[k].activities.size(),
                      transitioned, "removed", movement.removed_count, ids);
    check_matrix_side(warnings, "to", movement.to_label, sorted[k + 1].activities.size(),
                      transitioned, "added", movement.added_count, ids);
  }
  return warnings;
}

}  // namespace

std::string trending_error_debug_text(const TrendingError& error) {
  if (error.kind == TrendingError::Kind::NoPeriods) return "NoPeriods";
  std::string text = "PeriodNotFound(\"";
  for (char c : error.period_id) {
    // Quotes and backslashes get a backslash in front so the end of the quoted id stays clear;
    // other characters, line breaks included, are copied unchanged.
    if (c == '"' || c == '\\') text += '\\';
    text += c;
  }
  text += "\")";
  return text;
}

// The sign follows the arguments: if `later` falls three days before `earlier`, the result is -3.
std::int64_t whole_days_between(const core::DateTime& later, const core::DateTime& earlier) {
  return (later.day - earlier.day).count();
}

// Sorts a copy, so the caller's list keeps its order. Periods equal in both date and sequence stay
// in input order, which fixes the neighbours that later steps compare.
std::vector<PeriodSnapshot> sort_trend_periods(const std::vector<PeriodSnapshot>& periods) {
  std::vector<PeriodSnapshot> sorted = periods;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const PeriodSnapshot& left, const PeriodSnapshot& right) {
                     if (left.data_date != right.data_date) return left.data_date < right.data_date;
                     return left.period_sequence < right.period_sequence;
                   });
  return sorted;
}

// Neighbours are walked twice, once per kind of warning, so that all duplicate dates precede the
// missing-data warnings and all structure changes follow them. With fewer than two periods neither
// walk does anything.
std::vector<TrendingWarning> collect_input_warnings(const std::vector<PeriodSnapshot>& sorted) {
  std::vector<TrendingWarning> warnings;
  for (std::size_t i = 1; i < sorted.size(); ++i) {
    if (auto warning = duplicate_date_warning(sorted[i - 1], sorted[i])) {
      warnings.push_back(std::move(*warning));
    }
  }
  auto no_cpm =
      missing_data_warning(sorted, &PeriodSnapshot::has_cpm, "TRENDING_NO_CPM",
                           "{} period(s) lack CPM engine data. Float-dependent metrics are null "
                           "for those periods.");
  if (!no_cpm.affected_period_ids.empty()) warnings.push_back(std::move(no_cpm));
  auto no_baseline = missing_data_warning(
      sorted, &PeriodSnapshot::has_baseline, "TRENDING_NO_BASELINE",
      "{} period(s) lack baseline comparison data. Baseline-dependent fields are null for those "
      "periods.");
  if (!no_baseline.affected_period_ids.empty()) warnings.push_back(std::move(no_baseline));
  for (std::size_t i = 1; i < sorted.size(); ++i) {
    if (auto warning = structure_change_warning(sorted[i - 1], sorted[i])) {
      warnings.push_back(std::move(*warning));
    }
  }
  return warnings;
}

std::vector<TrendingWarning> run_trending_self_checks(
    std::size_t period_count, const std::vector<PeriodSnapshot>& sorted,
    const std::vector<CompletionTrendPoint>& completion_points,
    const std::vector<StatusMovementPeriod>& status_movements) {
  std::vector<TrendingWarning> warnings;
  const auto fail = [&](std::string message, std::vector<std::string> ids) {
    warnings.push_back({"TRENDING_SELF_CHECK_FAIL", std::move(message), std::move(ids)});
  };
  if (completion_points.size() != period_count) {
    fail(fmt::format("Completion date trend has {} points but expected {} (one per period).",
                     completion_points.size(), period_count),
         {});
  }
  // The subtraction is unsigned, so zero periods must be handled apart or the expected number
  // would wrap to a huge value.
  const std::size_t expected_movements = period_count == 0 ? 0 : period_count - 1;
  if (status_movements.size() != expected_movements) {
    fail(fmt::format("Status movements has {} entries but expected {} (one per consecutive "
                     "period pair).",
                     status_movements.size(), expected_movements),
         {});
  }
  if (completion_points.size() >= 2) {
    for (std::size_t i = 1; i < completion_points.size(); ++i) {
      // Equal dates are accepted, since two periods may share one. The first step backwards ends
      // the search, so a disordered list yields one warning here.
      if (completion_points[i].data_date < completion_points[i - 1].data_date) {
        fail(fmt::format("Completion date trend points are not in ascending date order at index "
                         "{}.",
                         i),
             {completion_points[i - 1].period_id, completion_points[i].period_id});
        break;
      }
    }
    const auto& first = completion_points.front();
    const auto& last = completion_points.back();
    const auto drift =
        whole_days_between(last.forecast_completion_date, first.forecast_completion_date);
    std::int64_t sum = 0;
    for (const auto& point : completion_points)
      sum += point.movement_from_previous_days.value_or(0);
    // The movements between neighbours must add up to the distance from first to last. Forecasts
    // on the 10th, 15th and 12th of a month move by +5 and -3, which sums to 2, and the drift is
    // also 2. A point without a movement counts as 0 in the sum.
    if (drift != sum) {
      fail(fmt::format("Drift-sum identity violated: overall drift is {} days but sum of "
                       "movement_from_previous_days is {} days.",
                       drift, sum),
           {first.period_id, last.period_id});
    }
  }
  auto matrix = status_matrix_checks(sorted, status_movements);
  warnings.insert(warnings.end(), std::make_move_iterator(matrix.begin()),
                  std::make_move_iterator(matrix.end()));
  return warnings;
}

std::expected<TrendingResult, TrendingError> run_trending(const TrendingInput& input) {
  // Must come before the steps: they need at least one period, and the reserve of sorted.size() -
  // 1 below would wrap on an empty list.
  if (input.periods.empty()) return std::unexpected(TrendingError::no_periods());
  const auto sorted = sort_trend_periods(input.periods);
  const double threshold = input.near_critical_threshold_hours;

  TrendingResult result;
  result.warnings = collect_input_warnings(sorted);
  result.date_range = build_date_range(sorted);
  result.completion_date_trend = build_completion_date_trend(sorted);
  result.float_trend = build_float_trend(sorted);
  result.near_critical_trend = build_near_critical_trend(sorted);
  result.status_movements.reserve(sorted.size() - 1);
  for (std::size_t i = 1; i < sorted.size(); ++i) {
    result.status_movements.push_back(build_status_movements(sorted[i - 1], sorted[i], threshold));
  }
  result.risk_trends = build_risk_trends(sorted);
  result.action_carry_forward = build_action_carry_forward(sorted, input.open_actions);
  result.action_trend = build_action_trend(sorted, input.open_actions);
  if (input.comparison_period_ids) {
    auto comparison = build_period_comparison(sorted, *input.comparison_period_ids, threshold);
    // An unknown id gives up the whole run, including the trends already built, instead of
    // returning a result without its comparison.
    if (!comparison) return std::unexpected(std::move(comparison.error()));
    result.comparison = std::move(*comparison);
  }
  // The expected count comes from the input rather than the sorted copy. The findings are
  // appended, so the input warnings keep their place at the front.
  auto checks = run_trending_self_checks(
      input.periods.size(), sorted, result.completion_date_trend.points, result.status_movements);
  result.warnings.insert(result.warnings.end(), std::make_move_iterator(checks.begin()),
                         std::make_move_iterator(checks.end()));
  result.period_count = static_cast<std::uint32_t>(input.periods.size());
  return result;
}

}  // namespace quorvelin::engines
