// Writes a generated 100,000-activity period with write_period_import into a fresh database
// file, then loads its schedule inputs back. Prints one JSON line per measurement.
//   scripts/bench db [ACTIVITIES]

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
#include "support/period_generator.hpp"

namespace {

using namespace quorvelin;

std::size_t row_count(const db::PeriodImport& in) {
  return 1 + in.calendars.size() + in.calendar_exceptions.size() + in.wbs_nodes.size() +
         in.activities.size() + in.relationships.size() + in.activity_code_types.size() +
         in.activity_code_values.size() + in.activity_code_assignments.size() +
         in.resources.size() + in.resource_assignments.size() + (in.baseline ? 1 : 0) +
         in.baseline_activities.size() + 1;  // the new project row
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t activities = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100000;
  const auto folder = std::filesystem::temp_directory_path() /
                      fmt::format("quorvelin-bench-db-{}", core::new_uuid_v4());
  const auto path = folder / "quorvelin.db";
  if (!db::initialise(path)) {
    std::fprintf(stderr, "cannot open %s\n", path.string().c_str());
    return 1;
  }
  const db::ProjectRow project{core::new_uuid_v4(), "P1", "Benchmark", "2026-03-02T09:00:00+00:00",
                               "2026-03-02T09:00:00+00:00"};
  const db::PeriodImport import = bench::generate_period_import(project.id, activities);
  const std::size_t rows = row_count(import);

  auto conn = db::get_connection();
  const auto write_start = std::chrono::steady_clock::now();
  auto written = db::write_period_import(**conn, import, project);
  const double write_s = seconds_since(write_start);
  if (!written) {
    std::fprintf(stderr, "%s\n", written.error().detail().value_or("").c_str());
    return 1;
  }
  fmt::print(
      "{{\"name\":\"write_period_import\",\"activities\":{},\"rows\":{},\"seconds\":{:.3f},"
      "\"rows_per_second\":{:.0f}}}\n",
      activities, rows, write_s, rows / write_s);

  const auto load_start = std::chrono::steady_clock::now();
  auto loaded = db::load_schedule_inputs(**conn, import.period.id);
  const double load_s = seconds_since(load_start);
  if (!loaded) return 1;
  fmt::print(
      "{{\"name\":\"load_schedule_inputs\",\"activities\":{},\"relationships\":{},"
      "\"seconds\":{:.3f}}}\n",
      loaded->activities.size(), loaded->relationships.size(), load_s);
  std::filesystem::remove_all(folder);
  return 0;
}
