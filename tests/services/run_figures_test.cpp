/*
 * Checks that figures taken from a result in memory equal those read back from the same result's
 * stored text, for critical path runs and for baseline comparisons. Each case fills in a result,
 * serializes it, wraps the text in a run row and compares the two sets of figures field by field.
 */
#include "services/run_figures.hpp"

#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace quorvelin::services {
namespace {

// JSON has no number for infinity, so the stored text cannot carry this value as it is; the
// figures from memory have to match whatever is read back.
constexpr double not_finite = std::numeric_limits<double>::infinity();

// Only the result text is set, so the figures read must come from it alone.
db::EngineRunRow stored(std::string result) {
  db::EngineRunRow row;
  row.result = std::move(result);
  return row;
}

void expect_same(const CriticalPathRunFigures& in_hand, const CriticalPathRunFigures& read) {
  // Both sides must have figures: two empty ones would agree but fail here, and the lines below
  // dereference them.
  ASSERT_TRUE(in_hand.figures && read.figures);
  EXPECT_EQ(in_hand.figures->project_finish_date, read.figures->project_finish_date);
  EXPECT_EQ(in_hand.figures->critical_path_duration_hours,
            read.figures->critical_path_duration_hours);
  EXPECT_EQ(in_hand.figures->near_critical_count, read.figures->near_critical_count);
  EXPECT_EQ(in_hand.figures->first_path_float_hours, read.figures->first_path_float_hours);
}

// The trend takes a run it just computed from memory and a run it reads back from its text:
// both must give the very same figures, or a trend would change with the cache.
TEST(RunFigures, ACriticalPathInHandGivesWhatItsStoredTextGives) {
  struct Case {
    const char* name;
    core::DateTime finish;
    double duration_hours;
    std::vector<double> path_floats;
    std::size_t near_critical;
  };
  const Case cases[] = {
      {"a path", core::make_datetime(2026, 5, 4, 17), 320.0, {0.0, 8.0}, 3},
      {"no path and nothing near", core::make_datetime(2026, 5, 4), 0.0, {}, 0},
      {"figures not finite", core::make_datetime(2026, 5, 4, 8), not_finite, {-not_finite}, 1},
      {"a finish to the nanosecond",
       core::make_datetime(2026, 5, 4, 8, 30, 15, 250),
       7.5,
       {-4.0},
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    engines::CriticalPathResult result;
    // The last case ends in 250 nanoseconds, which a text cut to microseconds would lose.
    result.cpm_output.project_finish_date = c.finish;
    result.total_critical_path_duration_hours = c.duration_hours;
    for (double float_hours : c.path_floats) {
      engines::CriticalPathActivity activity;
      // Ids count up from the current length of the path, so floats of 0.0 and 8.0 belong to a0
      // and a1.
      activity.activity_id = "a" + std::to_string(result.critical_path.size());
      activity.total_float_hours = float_hours;
      result.critical_path.push_back(activity);
    }
    // Only the number of entries is compared, so the same id may be repeated: 3 gives a list of
    // three.
    result.near_critical_activities.assign(c.near_critical, "n");
    const auto text = result.serialize();
    ASSERT_TRUE(text) << text.error();
    expect_same(critical_path_figures_of(result), read_critical_path_figures(stored(*text)));
  }
}

TEST(RunFigures, ABaselineComparisonInHandGivesWhatItsStoredTextGives) {
  struct Case {
    const char* name;
    core::DateTime completion;
    std::int64_t variance_days;
  };
  const Case cases[] = {
      {"on time", core::make_datetime(2026, 6, 1, 17), 0},
      {"early", core::make_datetime(2026, 6, 1), -12},
      {"a completion to the nanosecond", core::make_datetime(2026, 6, 1, 17, 0, 0, 500), 40},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    engines::BaselineComparisonResult result;
    result.summary.baseline_completion_date = c.completion;
    result.summary.completion_variance_days = c.variance_days;
    const auto in_hand = baseline_figures_of(result);
    const auto read =
        read_baseline_figures(stored(engines::serialize_baseline_comparison_result(result)));
    // Checked first, because two unreadable sets of figures could hold equal defaults and pass the
    // comparisons below.
    EXPECT_TRUE(in_hand.readable && read.readable);
    EXPECT_EQ(in_hand.baseline_completion_date, read.baseline_completion_date);
    EXPECT_EQ(in_hand.completion_variance_days, read.completion_variance_days);
  }
}

}  // namespace
}  // namespace quorvelin::services
