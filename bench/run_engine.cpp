// run_engine "critical_path" on a stored synthetic period: the whole command (load, CPM, JSON,
// stored row, reply) and its parts apart. Prints one JSON line per measurement (medians of the
// runs, the fastest beside them).
//   scripts/bench run-engine [ACTIVITIES] [RUNS]
//
// The period is a layered random network written with write_period_import: about 1.5
// relationships per activity (FS x5, SS, FF, SF out of 8; 30% with lags of -8 to +24 hours),
// three calendars with holidays, 3% date constraints, the first layers complete or in progress.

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

namespace {

using namespace quorvelin;
using Clock = std::chrono::steady_clock;

constexpr std::size_t layer_width = 100;

db::PeriodImport generate(const std::string& project_id, std::size_t activity_count) {
  std::mt19937_64 random(42);
  auto chance = [&](double p) { return std::uniform_real_distribution<>(0, 1)(random) < p; };
  auto pick = [&](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
  };

  db::PeriodImport in;
  const std::string period_id = core::new_uuid_v4();
  in.period = {period_id, project_id, "2026-03-02T08:00:00", "2026-03-02T09:00:00+00:00", 1,
               "{}",      "hash"};
  const std::pair<const char*, double> calendars[] = {
      {"0111110", 8.0}, {"1111111", 10.0}, {"0111100", 9.0}};
  for (std::size_t c = 0; c < std::size(calendars); ++c) {
    in.calendars.push_back({core::new_uuid_v4(), period_id, std::to_string(c),
                            fmt::format("Calendar {}", c), c == 0, calendars[c].second,
                            calendars[c].first});
    for (int year = 2026; year < 2041; ++year) {
      for (int month = 1; month <= 12; ++month) {
        in.calendar_exceptions.push_back({core::new_uuid_v4(), in.calendars.back().id,
                                          fmt::format("{}-{:02}-{:02}", year, month, 3 + c), false,
                                          std::nullopt});
      }
    }
  }
  const char* constraint_codes[] = {"CS_MSO",  "CS_MEO",  "CS_MSOA",      "CS_MSOB",   "CS_MEOA",
                                    "CS_MEOB", "CS_ALAP", "CS_MANDSTART", "CS_MANDFIN"};
  for (std::size_t a = 0; a < activity_count; ++a) {
    db::ActivityRow row;
    row.id = core::new_uuid_v4();
    row.period_id = period_id;
    row.p6_task_id = std::to_string(10000 + a);
    row.task_code = fmt::format("A{:06}", a);
    row.task_name = fmt::format("Synthetic activity {} of the benchmark network", a);
    row.task_type = chance(0.02) ? "TT_FinMile" : "TT_Task";
    row.calendar_id = in.calendars[pick(in.calendars.size())].id;
    const double hours = row.task_type == "TT_Task" ? 8.0 * (1 + pick(10)) : 0.0;
    row.original_duration_hours = hours;
    row.remaining_duration_hours = hours;
    const std::size_t layer = a / layer_width;
    if (layer < 2) {
      row.status_code = "TK_Complete";
      row.actual_start_date = "2026-02-02T08:00:00";
      row.actual_end_date = "2026-02-06T16:00:00";
      row.remaining_duration_hours = 0.0;
    } else if (layer == 2) {
      row.status_code = "TK_Active";
      row.actual_start_date = "2026-02-23T08:00:00";
      row.remaining_duration_hours = hours / 2;
    } else {
      row.status_code = "TK_NotStart";
    }
    if (chance(0.03)) {
      row.constraint_type = constraint_codes[pick(std::size(constraint_codes))];
      row.constraint_date = fmt::format("2026-{:02}-{:02}T08:00:00", 3 + pick(9), 1 + pick(28));
    }
    in.activities.push_back(std::move(row));
  }
  const char* types[] = {"PR_FS", "PR_FS", "PR_FS", "PR_FS", "PR_FS", "PR_SS", "PR_FF", "PR_SF"};
  for (std::size_t a = layer_width; a < activity_count; ++a) {
    const std::size_t links = chance(0.5) ? 2 : 1;
    const std::size_t layer_start = (a / layer_width) * layer_width;
    for (std::size_t l = 0; l < links; ++l) {
      const std::size_t back = 1 + pick(std::min<std::size_t>(3, layer_start / layer_width));
      const std::size_t predecessor = layer_start - back * layer_width + pick(layer_width);
      const double lag = chance(0.3) ? static_cast<double>(pick(33)) - 8.0 : 0.0;
      in.relationships.push_back({core::new_uuid_v4(), period_id, in.activities[predecessor].id,
                                  in.activities[a].id, types[pick(std::size(types))], lag});
    }
  }
  return in;
}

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
  const db::PeriodImport import = generate(project.id, activity_count);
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
