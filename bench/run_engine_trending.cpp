// Times run_engine "trending" over a project of 20 stored periods of 10,000 activities each,
// every period with a stored critical-path run (the size a long project reaches), from the
// loads through the engine to the stored row. The periods are written and their critical
// paths run and stored first; those set-up figures are printed too.
//   scripts/bench run-engine-trending [PERIODS] [ACTIVITIES]
// Prints one JSON line per measurement.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "core/uuid.hpp"
#include "db/connection.hpp"
#include "db/period_import.hpp"
#include "db/projects.hpp"
#include "services/engine_orchestration.hpp"

namespace {

using namespace quorvelin;

// Splits the running number of an activity into chain and position: activity 250 is position 50 of
// chain 2.
constexpr std::size_t chain_length = 100;

// One update of the schedule: chains of 100 activities, the first chain the longest, so the
// critical path is one chain and the others carry float; every period a few more activities
// are complete. Activities keep their P6 ids from period to period.
db::PeriodImport generate_period(const std::string& project_id, int sequence,
                                 std::size_t activity_count) {
  db::PeriodImport in;
  const std::string period_id = core::new_uuid_v4();
  // The date moves on by seven days four times a month, then starts the next month: sequence 1
  // gives 2026-01-01, 5 gives 2026-02-01 and 20 gives 2026-05-22. Sequence 48 is the last one
  // within the twelve months.
  in.period = {period_id,
               project_id,
               fmt::format("2026-{:02}-{:02}T00:00:00", 1 + (sequence - 1) / 4,
                           1 + 7 * ((sequence - 1) % 4)),
               "2026-03-02T09:00:00+00:00",
               sequence,
               "{}",
               fmt::format("hash-{}", sequence)};
  in.calendars.push_back({core::new_uuid_v4(), period_id, "1", "Standard", true, 8.0, "0111110"});
  // Builds a tree with up to ten children per node: 1 to 10 hang under node 0, 11 to 20 under node
  // 1, and 91 to 99 under node 9. A parent's index is always lower than its child's, so its id
  // already exists when it is read.
  for (std::size_t w = 0; w < 100; ++w) {
    std::optional<std::string> parent;
    if (w > 0) parent = in.wbs_nodes[(w - 1) / 10].id;
    in.wbs_nodes.push_back({core::new_uuid_v4(), period_id, std::to_string(w),
                            fmt::format("W{}", w), fmt::format("WBS node {}", w), parent,
                            static_cast<std::int64_t>(w == 0 ? 1 : 2),
                            static_cast<std::int64_t>(w)});
  }
  // Used modulo chain_length below, so the completed part of each chain runs through 20, 40, 60,
  // 80 and 0 activities as the sequence grows.
  const std::size_t complete = static_cast<std::size_t>(sequence) * 20;
  for (std::size_t a = 0; a < activity_count; ++a) {
    const std::size_t chain = a / chain_length;
    const std::size_t position = a % chain_length;
    db::ActivityRow row;
    row.id = core::new_uuid_v4();
    row.period_id = period_id;
    row.p6_task_id = std::to_string(a);
    row.task_code = fmt::format("A{}", a);
    row.task_name = fmt::format("Activity {}", a);
    row.task_type = "TT_Task";
    row.calendar_id = in.calendars[0].id;
    // Chains beyond the hundredth share nodes with earlier ones: chain 100 falls on node 0 again.
    row.wbs_node_id = in.wbs_nodes[chain % 100].id;
    // Chain 0 takes 100 times 40 hours, 4000 in all. The others have 25 to 32 hours per activity,
    // at most 3200 for a chain, so none can overtake it.
    row.original_duration_hours = chain == 0 ? 40.0 : 32.0 - static_cast<double>(chain % 8);
    // With sequence 3, positions 0 to 59 of each chain are complete, 60 is active and 61 to 99
    // haven't started. Progress thus follows the links, and no activity is complete before its
    // predecessor.
    if (position < complete % chain_length) {
      row.status_code = "TK_Complete";
      row.actual_start_date = "2025-12-01T00:00:00";
      row.actual_end_date = "2025-12-05T00:00:00";
      row.remaining_duration_hours = 0.0;
      row.physical_percent_complete = 100.0;
    } else {
      row.status_code = position == complete % chain_length ? "TK_Active" : "TK_NotStart";
      row.remaining_duration_hours = row.original_duration_hours;
      row.physical_percent_complete = 0.0;
    }
    // Grows by 8 hours per chain from -16: chains 0, 1, 2 and 3 get -16, -8, 0 and 8.
    row.total_float_hours = static_cast<double>(chain * 8) - 16.0;
    row.early_end_date = in.period.data_date;
    // The counts come from the position alone and match the links made below for full chains: none
    // before the first activity, none after the last, one otherwise.
    row.predecessor_count = position == 0 ? 0 : 1;
    row.successor_count = position + 1 == chain_length ? 0 : 1;
    in.activities.push_back(std::move(row));
    // Runs after the push, because it reads the new activity's id from the vector. A position
    // above 0 means that a - 1 lies in the same chain, so chains are never linked to each other:
    // 10,000 activities give 9,900 relationships.
    if (position > 0) {
      in.relationships.push_back({core::new_uuid_v4(), period_id, in.activities[a - 1].id,
                                  in.activities[a].id, "PR_FS", 0.0});
    }
  }
  return in;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

// The stages build on each other: periods are written first, then each gets its critical path, and
// only then is the trend timed.
int main(int argc, char** argv) {
  const int periods = argc > 1 ? std::atoi(argv[1]) : 20;
  const std::size_t activities = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 10000;
  const auto folder = std::filesystem::temp_directory_path() /
                      fmt::format("quorvelin-bench-trending-{}", core::new_uuid_v4());
  // The error_code overload keeps a failed removal from throwing, so an early exit still returns
  // its own code.
  const auto cleanup = [&folder] {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  };
  if (!db::initialise(folder / "quorvelin.db")) {
    std::fprintf(stderr, "cannot open a database in %s\n", folder.string().c_str());
    cleanup();
    return 1;
  }
  const db::ProjectRow project{core::new_uuid_v4(), "P1", "Benchmark", "2026-03-02T09:00:00+00:00",
                               "2026-03-02T09:00:00+00:00"};

  // This figure covers generating the periods as well as writing them.
  auto start = std::chrono::steady_clock::now();
  std::vector<std::string> period_ids;
  for (int sequence = 1; sequence <= periods; ++sequence) {
    const auto import = generate_period(project.id, sequence, activities);
    auto conn = db::get_connection();
    // The project row goes along with the first period only; later periods refer to it by id.
    auto written = db::write_period_import(**conn, import,
                                           sequence == 1 ? std::optional(project) : std::nullopt);
    if (!written) {
      std::fprintf(stderr, "%s\n", written.error().detail().value_or("").c_str());
      cleanup();
      return 1;
    }
    // Kept in sequence order, so that the last entry is the latest period.
    period_ids.push_back(import.period.id);
  }
  fmt::print(
      "{{\"name\":\"write_periods\",\"periods\":{},\"activities_per_period\":{},"
      "\"seconds\":{:.3f}}}\n",
      periods, activities, seconds_since(start));

  // The clock is reused for each stage, so it must be reset before the stage's first call.
  start = std::chrono::steady_clock::now();
  std::size_t stored_bytes = 0;
  for (const auto& period_id : period_ids) {
    auto run = services::execute_engine("critical_path", project.id, period_id, std::nullopt);
    if (!run) {
      std::fprintf(stderr, "critical path: %s\n", run.error().detail().value_or("").c_str());
      cleanup();
      return 1;
    }
    stored_bytes += run->result.size();
  }
  fmt::print(
      "{{\"name\":\"store_critical_paths\",\"periods\":{},\"result_bytes\":{},"
      "\"seconds\":{:.3f}}}\n",
      periods, stored_bytes, seconds_since(start));

  start = std::chrono::steady_clock::now();
  // Runs once, on the latest period. The list must not be empty here, so the benchmark needs at
  // least one period.
  auto trend = services::execute_engine("trending", project.id, period_ids.back(), std::nullopt);
  const double trend_s = seconds_since(start);
  if (!trend) {
    std::fprintf(stderr, "trending: %s\n", trend.error().detail().value_or("").c_str());
    cleanup();
    return 1;
  }
  // The target is printed beside the measured time for the reader; the exit code doesn't depend on
  // it.
  fmt::print(
      "{{\"name\":\"run_engine_trending\",\"periods\":{},\"activities_per_period\":{},"
      "\"result_bytes\":{},\"seconds\":{:.3f},\"target_seconds\":2.0}}\n",
      periods, activities, trend->result.size(), trend_s);
  cleanup();
  return 0;
}
