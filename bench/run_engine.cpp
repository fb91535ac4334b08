// run_engine "critical_path", "baseline_comparison" and "risk_inference" on a stored synthetic
// period: each whole command (load, engine, JSON, stored row, reply) and its parts apart. Each
// run sends a parameter text of its own that the engine does not read, so it computes again on
// the period loaded once and kept in memory; the first critical-path run loads the period, and
// the same request sent again is answered by its stored run. The host's resident memory is
// printed after each critical-path run. Then
// run_engine "trending" over a second project of TREND_PERIODS stored periods of
// TREND_ACTIVITIES each, every period with its critical path run and stored through run_engine
// first. Prints one JSON line per measurement (medians of the runs, the fastest beside them).
//   scripts/bench run-engine [ACTIVITIES] [RUNS] [TREND_PERIODS] [TREND_ACTIVITIES]
//
// The period is bench::generate_period's (support/stored_period.hpp).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "commands/engine.hpp"
#include "core/reply.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"
#include "db/connection.hpp"
#include "db/engine_runs.hpp"
#include "db/period_import.hpp"
#include "engines/baseline_comparison.hpp"
#include "engines/critical_path.hpp"
#include "engines/risk_inference.hpp"
#include "engines/risk_inference_json.hpp"
#include "runtime/runtime.hpp"
#include "services/baseline_comparison_run.hpp"
#include "services/critical_path_run.hpp"
#include "services/database_work.hpp"
#include "services/engine_loaders.hpp"
#include "services/period_cache.hpp"
#include "services/risk_inference_run.hpp"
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

// A project of `period_count` weekly updates of one network, each stored with its critical
// path run through run_engine, as the trend finds them; gives the project id and its latest
// period id, or none.
std::optional<std::pair<std::string, std::string>> store_trend_project(int period_count,
                                                                       std::size_t activity_count) {
  const db::ProjectRow project{core::new_uuid_v4(), "P2", "Trend benchmark",
                               "2026-03-02T09:00:00+00:00", "2026-03-02T09:00:00+00:00"};
  std::string latest_period_id;
  for (int sequence = 1; sequence <= period_count; ++sequence) {
    const auto period_id = bench::store_weekly_period(project, sequence, activity_count);
    if (!period_id) return std::nullopt;
    auto path = commands::run_engine({"critical_path", project.id, *period_id, std::nullopt});
    if (!path) {
      std::fprintf(stderr, "%s\n", path.error().detail().value_or("").c_str());
      return std::nullopt;
    }
    latest_period_id = *period_id;
  }
  return std::pair(project.id, latest_period_id);
}

// A large result is committed into the write-ahead log only, and the command queues its copy
// into the database file behind the reply. Waiting for that copy here keeps it out of the next
// measurement, and shows what the command no longer waits for.
double wait_for_checkpoint() {
  const auto start = Clock::now();
  (void)runtime::run_blocking([]() -> std::expected<void, core::AppError> {
    auto conn = db::get_connection();
    if (!conn) return std::unexpected(conn.error());
    return db::checkpoint_log(**conn);
  });
  return ms_since(start);
}

// The figures of one engine's run: the whole command and its parts.
struct RunFigures {
  Figures whole, checkpoint, load, build, engine, json_text;
  std::size_t result_bytes = 0;
};

// One whole run_engine command as the page sends it, its reply written.
bool time_command(RunFigures& figures, const std::string& engine_name,
                  const std::string& project_id, const std::string& period_id,
                  std::optional<std::string> parameters) {
  const auto start = Clock::now();
  auto reply = commands::run_engine({engine_name, project_id, period_id, std::move(parameters)});
  if (!reply) {
    fmt::print(stderr, "{}: {}\n", engine_name, reply.error().fmt());
    return false;
  }
  const std::string text = core::write_reply(*reply);
  figures.whole.add(ms_since(start));
  figures.checkpoint.add(wait_for_checkpoint());
  figures.result_bytes = reply->result->size();
  return true;
}

// The parts of one run: load, input, engine, JSON text. The rows stay held until the text is
// written, as an input may view them.
template <typename Load, typename Build, typename Run, typename Serialise>
bool time_parts(RunFigures& figures, Load load, Build build, Run run, Serialise serialise) {
  auto start = Clock::now();
  auto rows = load();
  figures.load.add(ms_since(start));
  if (!rows) return false;
  start = Clock::now();
  auto input = build(*rows);
  figures.build.add(ms_since(start));
  if (!input) return false;
  start = Clock::now();
  const auto result = run(*input);
  figures.engine.add(ms_since(start));
  start = Clock::now();
  const std::string text = serialise(result);
  figures.json_text.add(ms_since(start));
  return !text.empty();
}

// A parameter text of its own for each run, which the engines read past.
std::string unread_parameters(int run) { return fmt::format(R"({{"bench_run": {}}})", run); }

// The resident memory of this process, as the host would report it.
double resident_megabytes() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1e6;
}

using ComparisonRows =
    std::pair<services::SharedPeriodRows, std::shared_ptr<const services::BaselineRows>>;

// The period (kept in memory after its first load) and the baseline, as the run reads them.
auto load_comparison_rows(const std::string& period_id, const std::string& baseline_id) {
  return [&period_id, &baseline_id]() -> std::expected<ComparisonRows, core::AppError> {
    auto period = services::load_period_rows(period_id);
    if (!period) return std::unexpected(period.error());
    auto baseline = services::load_baseline_rows(baseline_id);
    if (!baseline) return std::unexpected(baseline.error());
    return ComparisonRows{std::move(*period), std::move(*baseline)};
  };
}

std::expected<engines::BaselineComparisonInput, core::AppError> build_comparison_input(
    const ComparisonRows& rows) {
  return services::build_baseline_comparison_input(*rows.first, *rows.second);
}

void print_run(const std::string& engine_name, RunFigures& figures, std::size_t activities,
               std::size_t relationships) {
  const std::pair<std::string, Figures*> lines[] = {
      {"run_engine " + engine_name + " (whole command, reply written)", &figures.whole},
      {engine_name + " deferred checkpoint after the reply", &figures.checkpoint},
      {engine_name + " load", &figures.load},
      {engine_name + " input", &figures.build},
      {engine_name + " engine", &figures.engine},
      {engine_name + " result JSON text", &figures.json_text}};
  for (const auto& [name, line] : lines) print(name.c_str(), *line, activities, relationships);
  fmt::print("{{\"benchmark\":\"run_engine\",\"name\":\"{} result size\",\"bytes\":{}}}\n",
             engine_name, figures.result_bytes);
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t activity_count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  const int trend_periods = argc > 3 ? std::atoi(argv[3]) : 20;
  const std::size_t trend_activities = argc > 4 ? std::strtoul(argv[4], nullptr, 10) : 10000;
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

  Figures first, whole, checkpoint, load, build, cpm, json, insert, insert_checkpoint, repeat;
  std::vector<double> resident_mb;
  std::size_t result_bytes = 0;
  for (int run = 0; run < runs; ++run) {
    auto start = Clock::now();
    auto reply =
        commands::run_engine({"critical_path", project.id, period_id, unread_parameters(run)});
    if (!reply) {
      std::fprintf(stderr, "%s\n", reply.error().detail().value_or("").c_str());
      return 1;
    }
    const std::string text = core::write_reply(*reply);
    (run == 0 ? first : whole).add(ms_since(start));
    checkpoint.add(wait_for_checkpoint());
    result_bytes = reply->result->size();
    resident_mb.push_back(resident_megabytes());

    start = Clock::now();
    auto rows = services::run_database_work(
        [&](db::Connection& conn) { return db::load_schedule_inputs(conn, period_id); });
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
    auto stored = runtime::run_blocking([&] {
      auto conn = db::get_connection();
      if (!conn) return std::expected<void, core::AppError>(std::unexpected(conn.error()));
      return db::engine_runs::insert(**conn, row);
    });
    insert.add(ms_since(start));
    if (!stored) return 1;
    insert_checkpoint.add(wait_for_checkpoint());
  }
  for (int again = 0; again < runs; ++again) {
    const auto start = Clock::now();
    auto reply =
        commands::run_engine({"critical_path", project.id, period_id, unread_parameters(0)});
    if (!reply) return 1;
    const std::string text = core::write_reply(*reply);
    repeat.add(ms_since(start));
  }
  print("run_engine critical_path first run (period loaded, whole command, reply written)", first,
        activity_count, relationship_count);
  if (runs > 1) {
    print("run_engine critical_path on the cached period (whole command, reply written)", whole,
          activity_count, relationship_count);
  }
  print("run_engine critical_path same request again (stored run answers)", repeat, activity_count,
        relationship_count);
  fmt::print(
      "{{\"benchmark\":\"run_engine\",\"name\":\"resident MB after each critical_path run\","
      "\"mb\":[{:.0f}]}}\n",
      fmt::join(resident_mb, ","));
  print("deferred checkpoint after the reply", checkpoint, activity_count, relationship_count);
  print("load_schedule_inputs", load, activity_count, relationship_count);
  print("build_cpm_input", build, activity_count, relationship_count);
  print("run_critical_path", cpm, activity_count, relationship_count);
  print("result JSON text", json, activity_count, relationship_count);
  print("engine_runs insert", insert, activity_count, relationship_count);
  print("engine_runs checkpoint after the insert", insert_checkpoint, activity_count,
        relationship_count);
  fmt::print("{{\"benchmark\":\"run_engine\",\"name\":\"result size\",\"bytes\":{}}}\n",
             result_bytes);

  const std::string baseline_id = import.baseline->id;
  RunFigures comparison, risk;
  for (int run = 0; run < runs; ++run) {
    const bool timed =
        time_command(
            comparison, "baseline_comparison", project.id, period_id,
            fmt::format(R"({{"baseline_id": "{}", "bench_run": {}}})", baseline_id, run)) &&
        time_parts(comparison, load_comparison_rows(period_id, baseline_id), build_comparison_input,
                   engines::run_baseline_comparison,
                   engines::serialize_baseline_comparison_result) &&
        time_command(risk, "risk_inference", project.id, period_id, unread_parameters(run)) &&
        time_parts(
            risk, [&] { return services::load_period_rows(period_id); },
            [](const services::SharedPeriodRows& rows) {
              return services::build_risk_inference_input(*rows);
            },
            engines::run_risk_inference, engines::serialize_risk_inference_result);
    if (!timed) return 1;
  }
  print_run("baseline_comparison", comparison, activity_count, relationship_count);
  print_run("risk_inference", risk, activity_count, relationship_count);

  const auto trend_project = store_trend_project(trend_periods, trend_activities);
  if (!trend_project) return 1;
  Figures trending;
  std::size_t trend_bytes = 0;
  for (int run = 0; run < runs; ++run) {
    const auto start = Clock::now();
    auto reply = commands::run_engine(
        {"trending", trend_project->first, trend_project->second, std::nullopt});
    if (!reply) {
      std::fprintf(stderr, "%s\n", reply.error().detail().value_or("").c_str());
      return 1;
    }
    const std::string text = core::write_reply(*reply);
    trending.add(ms_since(start));
    trend_bytes = reply->result->size();
  }
  fmt::print(
      "{{\"benchmark\":\"run_engine\",\"name\":\"run_engine trending (whole command, reply "
      "written)\",\"periods\":{},\"activities_per_period\":{},\"result_bytes\":{},"
      "\"ms\":{:.1f},\"min_ms\":{:.1f}}}\n",
      trend_periods, trend_activities, trend_bytes, trending.median(), trending.fastest());
  std::filesystem::remove_all(folder);
  return 0;
}
