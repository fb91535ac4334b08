// run_engine "critical_path" on a stored synthetic period: the whole command (load, CPM, JSON,
// stored row, reply) and its parts apart. Prints one JSON line per measurement (medians of the
// runs, the fastest beside them).
//   scripts/bench run-engine [ACTIVITIES] [RUNS]
//
// The period is bench::generate_period's layered random network (support/stored_period.hpp).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "commands/engine.hpp"
#include "core/reply.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"
#include "db/connection.hpp"
#include "db/engine_runs.hpp"
#include "db/period_import.hpp"
#include "engines/critical_path.hpp"
#include "services/critical_path_run.hpp"
#include "shell/runtime.hpp"
#include "support/stored_period.hpp"

namespace {

using namespace quorvelin;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Figures {
  std::vector<double> runs;
  void add(double ms) { runs.push_back(ms); }
  double median() {
    std::sort(runs.begin(), runs.end());
    return runs[runs.size() / 2];
  }
  double fastest() { return *std::min_element(runs.begin(), runs.end()); }
};

void print(const char* name, Figures& figures, std::size_t activities, std::size_t relationships) {
  fmt::print(
      "{{\"benchmark\":\"run_engine\",\"name\":\"{}\",\"activities\":{},\"relationships\":{},"
      "\"ms\":{:.1f},\"min_ms\":{:.1f}}}\n",
      name, activities, relationships, figures.median(), figures.fastest());
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t activity_count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  const auto folder = std::filesystem::temp_directory_path() /
                      fmt::format("quorvelin-bench-run-engine-{}", core::new_uuid_v4());
  if (auto opened = db::initialise(folder / "quorvelin.db"); !opened) {
    std::fprintf(stderr, "%s\n", opened.error().detail().value_or("").c_str());
    return 1;
  }
  const db::ProjectRow project{core::new_uuid_v4(), "P1", "Benchmark", "2026-03-02T09:00:00+00:00",
                               "2026-03-02T09:00:00+00:00"};
  const db::PeriodImport import = bench::generate_period(project.id, activity_count);
  {
    auto conn = db::get_connection();
    if (auto written = db::write_period_import(**conn, import, project); !written) {
      std::fprintf(stderr, "%s\n", written.error().detail().value_or("").c_str());
      return 1;
    }
  }
  const std::string& period_id = import.period.id;
  const std::size_t relationship_count = import.relationships.size();

  Figures whole, load, build, cpm, json, insert;
  std::size_t result_bytes = 0;
  for (int run = 0; run < runs; ++run) {
    auto start = Clock::now();
    auto reply = commands::run_engine({"critical_path", project.id, period_id, std::nullopt});
    if (!reply) {
      std::fprintf(stderr, "%s\n", reply.error().detail().value_or("").c_str());
      return 1;
    }
    const std::string text = core::write_reply(*reply);
    whole.add(ms_since(start));
    result_bytes = reply->result.size();

    start = Clock::now();
    auto rows = shell::run_blocking([&] { return db::load_schedule_inputs(period_id); });
    load.add(ms_since(start));
    start = Clock::now();
    auto input = services::build_cpm_input(*rows);
    build.add(ms_since(start));
    start = Clock::now();
    auto result = engines::run_critical_path(*input);
    cpm.add(ms_since(start));
    start = Clock::now();
    auto serialised = result->serialize();
    json.add(ms_since(start));
    start = Clock::now();
    db::EngineRunRow row{core::new_uuid_v4(),
                         project.id,
                         period_id,
                         std::nullopt,
                         "critical_path",
                         "{}",
                         std::move(*serialised),
                         core::utc_timestamp_now(),
                         0,
                         std::nullopt};
    auto stored = shell::run_blocking([&] {
      auto conn = db::get_connection();
      if (!conn) return std::expected<void, core::AppError>(std::unexpected(conn.error()));
      return db::engine_runs::insert(**conn, row);
    });
    insert.add(ms_since(start));
    if (!stored) return 1;
  }
  print("run_engine critical_path (whole command, reply written)", whole, activity_count,
        relationship_count);
  print("load_schedule_inputs", load, activity_count, relationship_count);
  print("build_cpm_input", build, activity_count, relationship_count);
  print("run_critical_path", cpm, activity_count, relationship_count);
  print("result JSON text", json, activity_count, relationship_count);
  print("engine_runs insert", insert, activity_count, relationship_count);
  fmt::print("{{\"benchmark\":\"run_engine\",\"name\":\"result size\",\"bytes\":{}}}\n",
             result_bytes);
  std::filesystem::remove_all(folder);
  return 0;
}
