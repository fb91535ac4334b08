// Times the baseline comparison and the risk inference, each on a synthetic period of N
// activities (default 100,000): the engine itself, the building of its result JSON value and
// the writing of that value as text. One JSON line per measurement.
//
// Usage: scripts/bench risk-engines [ACTIVITIES]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "engines/baseline_comparison.hpp"
#include "engines/risk_inference.hpp"
#include "engines/risk_inference_json.hpp"

namespace {

using namespace quorvelin;
using Clock = std::chrono::steady_clock;

double elapsed_ms(Clock::time_point since) {
  return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

// Day 0 is 2024-01-01, so day_after_start(100, 8) is 2024-04-10 at 08:00.
core::DateTime day_after_start(std::size_t days, int hour) {
  return {core::make_datetime(2024, 1, 1).day + std::chrono::days(days), std::chrono::hours(hour)};
}

// Of every 50 activities the first two are milestones, one of each type: 100 gives TT_Mile, 101
// gives TT_FinMile, 102 to 149 give TT_Task.
const char* task_type_of(std::size_t i) {
  if (i % 50 == 0) return "TT_Mile";
  if (i % 50 == 1) return "TT_FinMile";
  return "TT_Task";
}

// Codes 0..n-1 in the period; the baseline skips every 20th and adds as many of its own. The
// input's texts are views of `texts`, as a loaded period's are of its rows.
engines::BaselineComparisonInput comparison_input(std::size_t n, std::deque<std::string>& texts) {
  // Appending to a deque leaves references to its elements valid, so earlier views survive later
  // calls. In a vector, a reallocation would move the strings and leave views of short ones
  // dangling.
  const auto kept = [&texts](std::string text) -> std::string_view {
    return texts.emplace_back(std::move(text));
  };
  engines::BaselineComparisonInput input;
  input.baseline_id = "bl";
  input.baseline_name = "Synthetic baseline";
  input.data_date = day_after_start(100, 8);
  input.baseline_locked_at = day_after_start(0, 8);
  input.current_activities.reserve(n);
  input.baseline_activities.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    engines::ComparisonCurrentActivity a;
    a.id = kept(fmt::format("c{}", i));
    a.p6_task_id = kept(fmt::format("{}", 100000 + i));
    a.task_code = kept(fmt::format("A{}", i));
    a.task_name = kept(fmt::format("Activity {}", i));
    a.task_type = task_type_of(i);
    a.status_code = i % 3 == 0 ? "TK_Complete" : (i % 3 == 1 ? "TK_Active" : "TK_NotStart");
    a.early_start_date = day_after_start(i % 400, 8);
    a.early_end_date = day_after_start(i % 400 + i % 17, 17);
    a.actual_start_date = day_after_start(i % 400, 8);
    // Only the rows given TK_Complete above get an actual end, three days after their start; the
    // others leave it unset.
    if (i % 3 == 0) a.actual_end_date = day_after_start(i % 400 + 3, 17);
    a.remaining_duration_hours = static_cast<double>(i % 200);
    a.original_duration_hours = static_cast<double>(i % 240);
    a.total_float_hours = static_cast<double>(i % 97) - 20.0;
    input.current_activities.push_back(std::move(a));

    engines::ComparisonBaselineActivity b;
    // With n = 100, row 20 gets code A120, which no current activity has, while A20 is missing
    // from the baseline. Adding n keeps the replacement codes clear of 0..n-1 and of each other.
    const std::size_t code = i % 20 == 0 ? n + i : i;
    b.id = kept(fmt::format("b{}", i));
    // Starting at 900000 keeps these ids apart from the current ones, which start at 100000, for
    // up to 800,000 activities. The rows of the two sides then have their task code in common, not
    // their id.
    b.p6_task_id = kept(fmt::format("{}", 900000 + i));
    b.task_code = kept(fmt::format("A{}", code));
    b.task_name = kept(i % 7 == 0 ? fmt::format("Renamed {}", i) : fmt::format("Activity {}", i));
    b.task_type = task_type_of(i);
    b.target_duration_hours = static_cast<double>(i % 240);
    // The periods 390 and 400 make the starts agree for the first 390 rows and drift apart after
    // that: row 400 starts on day 0 in the current schedule and on day 10 here. The finishes
    // differ sooner, from row 13 on, because the lengths repeat after 13 and 17 days.
    b.target_start_date = day_after_start(i % 390, 8);
    b.target_end_date = day_after_start(i % 390 + i % 13, 17);
    input.baseline_activities.push_back(std::move(b));
  }
  return input;
}

// Every rule group available, so that each activity walks all eighteen rules.
engines::RiskInferenceInput risk_input(std::size_t n) {
  engines::RiskInferenceInput input;
  input.data_date = day_after_start(100, 8);
  input.cpm = engines::CpmRiskContext{};
  input.baseline = engines::BaselineRiskContext{12};
  input.trend = engines::TrendRiskContext{3, "Worsening", "Stable"};
  const std::size_t node_count = 1000;
  for (std::size_t w = 0; w < node_count; ++w) {
    engines::RiskWbsNodeInput node;
    node.wbs_node_id = fmt::format("w{}", w);
    node.wbs_code = fmt::format("1.{}", w);
    node.wbs_name = fmt::format("Node {}", w);
    node.wbs_level = w < 10 ? 1 : (w < 100 ? 2 : 3);
    // Each parent has a lower index than its child and sits one level above it, so the nodes form
    // a tree three levels deep: w42 hangs under w2, and w250 under w80 (10 + 250 % 90).
    if (w >= 10) node.parent_id = fmt::format("w{}", w < 100 ? w % 10 : 10 + w % 90);
    input.wbs_nodes.push_back(std::move(node));
  }
  input.activities.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    engines::RiskActivityInput a;
    a.activity_id = fmt::format("a{}", i);
    a.p6_task_id = fmt::format("{}", 100000 + i);
    a.task_code = fmt::format("A{}", i);
    a.task_name = fmt::format("Activity {}", i);
    a.task_type = task_type_of(i);
    a.status_code = i % 5 == 0 ? "TK_Complete" : "TK_NotStart";
    a.wbs_node_id = fmt::format("w{}", i % node_count);
    a.total_float_hours = static_cast<double>(i % 500) - 100.0;
    a.remaining_duration_hours = static_cast<double>(i % 400);
    a.original_duration_hours = static_cast<double>(i % 450);
    if (i % 40 == 0) a.constraint_type = "CS_MSO";
    a.early_start = day_after_start(i % 200, 8);
    a.predecessor_count = static_cast<std::uint32_t>(i % 13);
    // Both counts come from formulas, not from the relationships built below. Every 97th activity
    // gets 12 successors on top, which lifts it above the usual 0 to 10: activity 97 has 9 + 12 =
    // 21.
    a.successor_count = static_cast<std::uint32_t>(i % 11 + (i % 97 == 0 ? 12 : 0));
    a.is_critical = i % 9 == 0;
    a.is_near_critical = i % 9 == 1;
    a.is_out_of_sequence = i % 101 == 0;
    // The cast comes before the subtraction because i is unsigned: i = 0 has to give -5, not a
    // huge wrapped value. The finish variance runs from -5 to 24 days.
    a.finish_variance_days = static_cast<std::int64_t>(i % 30) - 5;
    a.start_variance_days = static_cast<std::int64_t>(i % 25) - 5;
    a.duration_growth_hours = static_cast<double>(i % 60);
    a.baseline_finish = day_after_start(i % 150, 17);
    a.previous_total_float_hours = static_cast<double>(i % 120);
    a.float_movement_hours = static_cast<double>(i % 40) - 30.0;
    a.finish_movement_days = static_cast<std::int64_t>(i % 9);
    input.activities.push_back(std::move(a));
  }
  // A chain through all activities, plus a second link from i / 2 to each even i. Every link runs
  // from a lower to a higher index, so the network has no cycle. With n = 100 that makes 99 + 49
  // links; for i = 2 both join a1 to a2.
  for (std::size_t i = 1; i < n; ++i) {
    // The negative lag is tested first, so i = 150, a multiple of both 50 and 30, gets -8 and not
    // 16.
    const double lag = i % 50 == 0 ? -8.0 : (i % 30 == 0 ? 16.0 : 0.0);
    input.relationships.push_back({fmt::format("a{}", i - 1), fmt::format("a{}", i), lag});
    if (i % 2 == 0)
      input.relationships.push_back({fmt::format("a{}", i / 2), fmt::format("a{}", i), 0.0});
  }
  return input;
}

// What a run over a stored period passes: no other engine's result and none of its facts.
engines::RiskInferenceInput stored_period_shape(engines::RiskInferenceInput input) {
  // The input is taken by value, so the caller's full version stays as it was and only this copy
  // loses its facts.
  input.cpm.reset();
  input.baseline.reset();
  input.trend.reset();
  for (auto& a : input.activities) {
    // These flags are plain booleans with no unset state, so false stands for "not known"; the
    // optional facts below are emptied instead.
    a.is_critical = a.is_near_critical = a.is_out_of_sequence = false;
    a.finish_variance_days.reset();
    a.start_variance_days.reset();
    a.duration_growth_hours.reset();
    a.baseline_finish.reset();
    a.previous_total_float_hours.reset();
    a.float_movement_hours.reset();
    a.finish_movement_days.reset();
  }
  return input;
}

// Runs the engine once, without a warm-up, and times the serializer separately on the same result.
// The result and the text are destroyed after the line is printed, so freeing them counts in
// neither figure.
template <typename Run, typename Serialize>
void measure(const char* engine, std::size_t n, Run run, Serialize serialize) {
  const auto engine_start = Clock::now();
  const auto result = run();
  const double engine_ms = elapsed_ms(engine_start);
  const auto text_start = Clock::now();
  const std::string text = serialize(result);
  const double text_ms = elapsed_ms(text_start);
  std::printf(
      "{\"bench\":\"%s\",\"activities\":%zu,\"engine_ms\":%.1f,\"json_text_ms\":%.1f,"
      "\"total_ms\":%.1f,\"result_bytes\":%zu}\n",
      engine, n, engine_ms, text_ms, engine_ms + text_ms, text.size());
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t n = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100000;
  // Holds the characters that the comparison input's views point to, so it has to outlive that
  // input and must not be cleared before the measurement is done.
  std::deque<std::string> comparison_texts;
  const auto comparison = comparison_input(n, comparison_texts);
  measure(
      "baseline_comparison", n, [&] { return engines::run_baseline_comparison(comparison); },
      [](const auto& r) { return engines::serialize_baseline_comparison_result(r); });
  const auto risk = risk_input(n);
  measure(
      "risk_inference", n, [&] { return engines::run_risk_inference(risk); },
      [](const auto& r) { return engines::serialize_risk_inference_result(r); });
  // Same activities, nodes and relationships as the run before, so the difference between the two
  // lines comes from the facts that were taken out.
  const auto stored = stored_period_shape(risk);
  measure(
      "risk_inference_stored_period", n, [&] { return engines::run_risk_inference(stored); },
      [](const auto& r) { return engines::serialize_risk_inference_result(r); });
  return 0;
}
