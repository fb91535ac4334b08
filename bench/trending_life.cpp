// run_engine "trending" over a project whose periods were imported and never opened: PERIODS
// stored periods of ACTIVITIES each (generate_period's, weekly data dates) and no stored run at
// all. Times the first trend (which runs and stores what it needs), the second (which finds
// it stored), and a third after the caches are dropped (which reads it back), and prints how
// many runs are stored after the first, and the longest a trivial database closure waited
// meanwhile. One JSON line per measurement.
//   scripts/bench trending-life [PERIODS] [ACTIVITIES]

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "commands/engine.hpp"
#include "core/reply.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"
#include "db/connection.hpp"
#include "db/period_import.hpp"
#include "services/database_work.hpp"
#include "services/period_cache.hpp"
#include "services/run_store.hpp"
#include "support/stored_period.hpp"

namespace {

using namespace quorvelin;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::int64_t stored_runs(const std::string& project_id) {
  auto count = services::run_database_work(
      [project_id](db::Connection& conn) -> std::expected<std::int64_t, core::AppError> {
        auto statement = db::Statement::prepare(
            conn, "count", "SELECT COUNT(*) FROM engine_runs WHERE project_id = ?1");
        if (!statement) return std::unexpected(statement.error());
        if (auto bound = statement->bind_all(project_id); !bound) {
          return std::unexpected(bound.error());
        }
        auto row = db::read_first<std::int64_t>(
            *statement, [](const db::Statement& s) { return s.int64(0); });
        if (!row) return std::unexpected(row.error());
        return row->value_or(0);
      });
  return count.value_or(-1);
}

// Takes the connection for a trivial closure every few milliseconds while `work` runs, as a
// small command would, and gives the longest wait.
template <typename Work>
double longest_small_wait(Work work) {
  std::atomic<bool> done = false;
  double longest = 0.0;
  std::thread prober([&] {
    while (!done) {
      const auto start = Clock::now();
      (void)services::run_database_work(
          [](db::Connection&) -> std::expected<void, core::AppError> { return {}; });
      longest = std::max(longest, ms_since(start));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  work();
  done = true;
  prober.join();
  return longest;
}

}  // namespace

int main(int argc, char** argv) {
  const int period_count = argc > 1 ? std::atoi(argv[1]) : 20;
  const std::size_t activity_count = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 10000;
  const auto folder = std::filesystem::temp_directory_path() /
                      fmt::format("quorvelin-bench-trending-life-{}", core::new_uuid_v4());
  if (auto opened = db::initialise(folder / "quorvelin.db"); !opened) {
    std::fprintf(stderr, "%s\n", opened.error().detail().value_or("").c_str());
    return 1;
  }
  const db::ProjectRow project{core::new_uuid_v4(), "P1", "Trend benchmark",
                               "2026-03-02T09:00:00+00:00", "2026-03-02T09:00:00+00:00"};
  std::string latest_period_id;
  for (int sequence = 1; sequence <= period_count; ++sequence) {
    const auto period_id = bench::store_weekly_period(project, sequence, activity_count);
    if (!period_id) return 1;
    latest_period_id = *period_id;
  }

  const auto trend = [&](const char* name) {
    bool answered = false;
    double ms = 0.0;
    const double longest_wait = longest_small_wait([&] {
      const auto start = Clock::now();
      auto reply = commands::run_engine({"trending", project.id, latest_period_id, std::nullopt});
      if (!reply) {
        std::fprintf(stderr, "%s\n", reply.error().detail().value_or("").c_str());
        return;
      }
      const std::string text = core::write_reply(*reply);
      ms = ms_since(start);
      answered = true;
    });
    if (!answered) return false;
    fmt::print(
        "{{\"benchmark\":\"trending_life\",\"name\":\"{}\",\"periods\":{},"
        "\"activities_per_period\":{},\"ms\":{:.1f},\"stored_runs\":{},"
        "\"longest_small_command_wait_ms\":{:.1f}}}\n",
        name, period_count, activity_count, ms, stored_runs(project.id), longest_wait);
    return true;
  };
  const bool timed = trend("trending, first call, no stored run") &&
                     trend("trending, second call") &&
                     (services::drop_cached_periods(project.id),
                      services::drop_stored_runs(project.id),
                      trend("trending, third call, caches dropped"));
  std::filesystem::remove_all(folder);
  return timed ? 0 : 1;
}
