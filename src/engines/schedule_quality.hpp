#pragma once
// Schedule-quality indicators: twelve checks of how well a period's schedule is built (logic
// density, leads, lags, hard constraints, high and negative float, missed activities, BEI,
// CPLI, open starts and finishes, long durations).
//
// Model. Shares are percentages of the period's activities (N, complete ones included) or of
// its incomplete activities (I); each denominator counts as 1 when it is 0. A check either
// passes or fails, except BEI and CPLI, which are indeterminate when there is nothing to
// measure them on. A value that is not a number fails its check.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/record_fields.hpp"

namespace quorvelin::engines {

struct RiskInferenceInput;

struct DcmaIndicators {
  double logic_density = 0.0;
  bool logic_density_pass = true;
  double lead_percentage = 0.0;
  bool lead_pass = true;
  double lag_percentage = 0.0;
  bool lag_pass = true;
  double hard_constraint_percentage = 0.0;
  bool hard_constraint_pass = true;
  double high_float_percentage = 0.0;
  bool high_float_pass = true;
  double negative_float_percentage = 0.0;
  bool negative_float_pass = true;
  double missed_activity_percentage = 0.0;
  bool missed_activity_pass = true;
  std::optional<double> bei;
  std::optional<bool> bei_pass;
  std::optional<double> cpli;
  std::optional<bool> cpli_pass;
  double open_start_percentage = 0.0;
  bool open_start_pass = true;
  double open_finish_percentage = 0.0;
  bool open_finish_pass = true;
  double long_duration_percentage = 0.0;
  bool long_duration_pass = true;
  std::uint32_t total_checks = 12;
  std::uint32_t passing_checks = 10;
  std::uint32_t failing_checks = 0;
  std::uint32_t indeterminate_checks = 2;

  static constexpr auto fields() {
    using R = DcmaIndicators;
    return std::tuple{core::field("logic_density", &R::logic_density),
                      core::field("logic_density_pass", &R::logic_density_pass),
                      core::field("lead_percentage", &R::lead_percentage),
                      core::field("lead_pass", &R::lead_pass),
                      core::field("lag_percentage", &R::lag_percentage),
                      core::field("lag_pass", &R::lag_pass),
                      core::field("hard_constraint_percentage", &R::hard_constraint_percentage),
                      core::field("hard_constraint_pass", &R::hard_constraint_pass),
                      core::field("high_float_percentage", &R::high_float_percentage),
                      core::field("high_float_pass", &R::high_float_pass),
                      core::field("negative_float_percentage", &R::negative_float_percentage),
                      core::field("negative_float_pass", &R::negative_float_pass),
                      core::field("missed_activity_percentage", &R::missed_activity_percentage),
                      core::field("missed_activity_pass", &R::missed_activity_pass),
                      core::field("bei", &R::bei),
                      core::field("bei_pass", &R::bei_pass),
                      core::field("cpli", &R::cpli),
                      core::field("cpli_pass", &R::cpli_pass),
                      core::field("open_start_percentage", &R::open_start_percentage),
                      core::field("open_start_pass", &R::open_start_pass),
                      core::field("open_finish_percentage", &R::open_finish_percentage),
                      core::field("open_finish_pass", &R::open_finish_pass),
                      core::field("long_duration_percentage", &R::long_duration_percentage),
                      core::field("long_duration_pass", &R::long_duration_pass),
                      core::field("total_checks", &R::total_checks),
                      core::field("passing_checks", &R::passing_checks),
                      core::field("failing_checks", &R::failing_checks),
                      core::field("indeterminate_checks", &R::indeterminate_checks)};
  }
};

struct DcmaPanelSummary {
  std::uint32_t passing = 0;
  std::uint32_t failing = 0;
  std::uint32_t indeterminate = 0;
  std::vector<std::string> failing_checks;

  static constexpr auto fields() {
    using R = DcmaPanelSummary;
    return std::tuple{core::field("passing", &R::passing), core::field("failing", &R::failing),
                      core::field("indeterminate", &R::indeterminate),
                      core::field("failing_checks", &R::failing_checks)};
  }
};

// The twelve checks over the input's activities and relationships, with their counts. The
// default-constructed record is what a period without incomplete activities reports: every
// share 0, BEI and CPLI indeterminate, 10 passing.
DcmaIndicators evaluate_schedule_quality(const RiskInferenceInput& input);

// The three counts of the indicators and the names of the failing checks, in check order.
DcmaPanelSummary summarize_schedule_quality(const DcmaIndicators& indicators);

}  // namespace quorvelin::engines
