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
#include <vector>

#include <nlohmann/json.hpp>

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
};

struct DcmaPanelSummary {
  std::uint32_t passing = 0;
  std::uint32_t failing = 0;
  std::uint32_t indeterminate = 0;
  std::vector<std::string> failing_checks;
};

// The twelve checks over the input's activities and relationships, with their counts. The
// default-constructed record is what a period without incomplete activities reports: every
// share 0, BEI and CPLI indeterminate, 10 passing.
DcmaIndicators evaluate_schedule_quality(const RiskInferenceInput& input);

// The three counts of the indicators and the names of the failing checks, in check order.
DcmaPanelSummary summarize_schedule_quality(const DcmaIndicators& indicators);

nlohmann::json serialize_dcma_indicators(const DcmaIndicators& indicators);
nlohmann::json serialize_dcma_panel_summary(const DcmaPanelSummary& summary);

}  // namespace quorvelin::engines
