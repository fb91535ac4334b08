// Times the trending engine on 20 periods of 10,000 activities (the size a long project
// reaches), then the writing of its result. Arguments: [periods] [activities per period].
// Prints one JSON line per measurement.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engines/trending.hpp"

namespace {

using namespace quorvelin;

// Builds the same input on each call with equal arguments, since every value comes from the period
// index p and the activity number a. At least one period is needed, because the comparison pair
// reads the first and last.
engines::TrendingInput synthetic_input(int period_count, int activity_count) {
  engines::TrendingInput input;
  const char* statuses[] = {"TK_NotStart", "TK_Active", "TK_Complete"};
  for (int p = 0; p < period_count; ++p) {
    engines::PeriodSnapshot period;
    period.period_id = "period-" + std::to_string(p);
    period.period_sequence = static_cast<std::uint32_t>(p + 1);
    period.period_label = "Period " + std::to_string(p + 1);
    period.data_date = core::make_datetime(2024, 1, 1, 8);
    period.data_date.day += std::chrono::days{7 * p};
    period.forecast_completion_date = period.data_date;
    // The extra days cycle from 0 to 4 while data dates advance by 7, so the forecast moves 8 days
    // later per period, but only 3 when the cycle wraps, as from p = 4 to p = 5.
    period.forecast_completion_date.day += std::chrono::days{300 + p % 5};
    period.has_cpm = true;
    period.activities.reserve(static_cast<std::size_t>(activity_count));
    // A few activities drop out and new ones come in every period.
    for (int a = p * 10; a < activity_count + p * 10; ++a) {
      engines::TrendActivity activity;
      // Built from a alone, so an activity keeps its id across periods. With 10,000 activities,
      // period 1 covers a = 10 to 10,009: ten ids leave and ten arrive.
      activity.p6_task_id = std::to_string(100000 + a);
      activity.task_code = "A" + std::to_string(a);
      activity.task_name = "Activity " + std::to_string(a);
      activity.status_code = statuses[(a + p) % 3];
      // Spreads float over -40 to 359 hours, so some activities are negative. For a = 10 and p =
      // 1, 381 % 400 - 40 gives 341.
      activity.total_float_hours = static_cast<double>((a * 37 + p * 11) % 400) - 40.0;
      activity.early_end_date = period.data_date;
      activity.early_end_date->day += std::chrono::days{(a + p) % 90};
      period.activities.push_back(std::move(activity));
    }
    period.activity_count = static_cast<std::uint32_t>(activity_count);
    input.periods.push_back(std::move(period));
  }
  input.comparison_period_ids = {input.periods.front().period_id, input.periods.back().period_id};
  return input;
}

double elapsed_ms(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

}  // namespace

int main(int argc, char** argv) {
  const int periods = argc > 1 ? std::atoi(argv[1]) : 20;
  const int activities = argc > 2 ? std::atoi(argv[2]) : 10000;
  // Built before the clock starts, so generating the data is not counted in the run time.
  const auto input = synthetic_input(periods, activities);

  auto start = std::chrono::steady_clock::now();
  const auto result = engines::run_trending(input);
  const double run_ms = elapsed_ms(start);
  if (!result) {
    std::fprintf(stderr, "trending failed: %s\n",
                 engines::trending_error_debug_text(result.error()).c_str());
    return 1;
  }
  // Restarted so that the write time leaves out the engine run and the error check.
  start = std::chrono::steady_clock::now();
  const auto text = result->serialize();
  const double write_ms = elapsed_ms(start);

  std::printf(
      "{\"bench\":\"trending_run\",\"periods\":%d,\"activities_per_period\":%d,\"ms\":%.1f}\n",
      periods, activities, run_ms);
  std::printf("{\"bench\":\"trending_serialize\",\"periods\":%d,\"bytes\":%zu,\"ms\":%.1f}\n",
              periods, text.size(), write_ms);
  return 0;
}
