// Writes a generated 100,000-activity period (bench::generate_period's; with
// QUORVELIN_BENCH_SHAPE=chain this file's own uniform one) with write_period_import into a
// fresh database file, then loads its schedule inputs back. Prints one JSON line per measurement.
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
#include "support/stored_period.hpp"

namespace {

using namespace quorvelin;

// Parents are built before the rows that carry their ids, so the order of the blocks matters. Most
// rows are filled by position: a field inserted in the middle of a row struct would shift the
// values here. Only activities, their assignments, their baseline copies and relationships grow
// with activity_count.
db::PeriodImport generate(const std::string& project_id, std::size_t activity_count) {
  db::PeriodImport in;
  const std::string period_id = core::new_uuid_v4();
  in.period = {period_id, project_id, "2026-03-01T08:00:00", "2026-03-02T09:00:00+00:00", 1,
               "{}",      "hash"};
  for (int c = 0; c < 5; ++c) {
    in.calendars.push_back({core::new_uuid_v4(), period_id, std::to_string(c),
                            fmt::format("Calendar {}", c), c == 0, 8.0, "0111110"});
    for (int e = 0; e < 100; ++e) {
      // Days stop at 28 so that the date exists in any month. Month and day repeat together after
      // 84 steps, so exception 84 has the date of exception 0, 1 January, and a calendar holds 84
      // different dates in its 100 rows.
      in.calendar_exceptions.push_back({core::new_uuid_v4(), in.calendars.back().id,
                                        fmt::format("2026-{:02}-{:02}", 1 + e % 12, 1 + e % 28),
                                        false, std::nullopt});
    }
  }
  for (std::size_t w = 0; w < 1000; ++w) {
    std::optional<std::string> parent;
    // Each parent takes up to ten children: nodes 1 to 10 hang under node 0, 11 to 20 under node
    // 1, and 999 under 99. The parent's index is always lower, so its id already exists.
    if (w > 0) parent = in.wbs_nodes[(w - 1) / 10].id;
    in.wbs_nodes.push_back({core::new_uuid_v4(), period_id, std::to_string(w),
                            fmt::format("W{}", w), fmt::format("WBS node {}", w), parent,
                            static_cast<std::int64_t>(w == 0 ? 0 : 1),
                            static_cast<std::int64_t>(w)});
  }
  for (int t = 0; t < 3; ++t) {
    in.activity_code_types.push_back(
        {core::new_uuid_v4(), period_id, std::to_string(t), fmt::format("Type {}", t), t});
    // Three types of ten values give the 30 entries that activities cycle through below; value v
    // of type t sits at index 10 * t + v.
    for (int v = 0; v < 10; ++v) {
      in.activity_code_values.push_back({core::new_uuid_v4(), in.activity_code_types.back().id,
                                         fmt::format("{}-{}", t, v), fmt::format("V{}", v),
                                         "description", v});
    }
  }
  for (int r = 0; r < 50; ++r) {
    in.resources.push_back({core::new_uuid_v4(), period_id, std::to_string(r),
                            fmt::format("Resource {}", r), "RT_Labor"});
  }
  // The id is kept in a local because the baseline activities further down point to it as well.
  const std::string baseline_id = core::new_uuid_v4();
  in.baseline = db::BaselineRow{baseline_id, project_id, "Baseline",           "BL1",
                                period_id,   true,       "2026-01-01T00:00:00"};
  for (std::size_t a = 0; a < activity_count; ++a) {
    db::ActivityRow row;
    row.id = core::new_uuid_v4();
    row.period_id = period_id;
    row.p6_task_id = std::to_string(a);
    row.task_code = fmt::format("A{}", a);
    row.task_name = fmt::format("Activity {}", a);
    row.task_type = "TT_Task";
    row.status_code = "TK_NotStart";
    // The remainders here and below must match the sizes of the lists built above: 5 calendars,
    // 1000 nodes, 30 code values and 50 resources. Activity 1017 gets calendar 2, node 17, code
    // value 27 and resource 17.
    row.calendar_id = in.calendars[a % 5].id;
    row.wbs_node_id = in.wbs_nodes[a % 1000].id;
    row.early_start_date = "2026-03-02T08:00:00";
    row.early_end_date = "2026-03-06T17:00:00";
    row.total_float_hours = 16.0;
    row.remaining_duration_hours = 40.0;
    row.original_duration_hours = 40.0;
    row.physical_percent_complete = 0.0;
    row.driving_path_flag = a % 2 == 0;
    in.activities.push_back(std::move(row));
    // The row has been moved from, so its fields are read back from the list. The reference holds
    // until the next push into activities, and the rows below go into other lists.
    const auto& activity = in.activities.back();
    in.activity_code_assignments.push_back(
        {core::new_uuid_v4(), activity.id, in.activity_code_values[a % 30].id});
    in.resource_assignments.push_back({core::new_uuid_v4(), period_id, activity.id,
                                       in.resources[a % 50].id, 40.0, 0.0, 40.0, 4000.0});
    // The baseline copy carries the activity's task id, code and name, not its row id.
    in.baseline_activities.push_back({core::new_uuid_v4(), baseline_id, activity.p6_task_id,
                                      activity.task_code, activity.task_name, "2026-03-02T08:00:00",
                                      "2026-03-06T17:00:00", 40.0, "TT_Task",
                                      activity.calendar_id});
  }
  // Each activity after the first follows the one before it, and even ones from 10 on also get a
  // PR_SS link from ten places back. Activity 12 thus has predecessors 11 and 2; 100000 activities
  // make 99999 + 49995 = 149994 relationships.
  for (std::size_t a = 1; a < activity_count; ++a) {
    in.relationships.push_back({core::new_uuid_v4(), period_id, in.activities[a - 1].id,
                                in.activities[a].id, "PR_FS", 0.0});
    if (a >= 10 && a % 2 == 0) {
      in.relationships.push_back({core::new_uuid_v4(), period_id, in.activities[a - 10].id,
                                  in.activities[a].id, "PR_SS", 8.0});
    }
  }
  return in;
}

// Sums the rows behind the rows_per_second figure, the leading 1 being the period itself. A list
// added to the import has to be added here too, or the rate comes out low. The chain shape with
// 100000 activities gives 551585.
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
  // A new id in the folder name gives each run an empty database of its own.
  const auto folder = std::filesystem::temp_directory_path() /
                      fmt::format("quorvelin-bench-db-{}", core::new_uuid_v4());
  const auto path = folder / "quorvelin.db";
  // The connection is later asked for without a path, so the database has to be set up here first.
  if (!db::initialise(path)) {
    std::fprintf(stderr, "cannot open %s\n", path.string().c_str());
    return 1;
  }
  const db::ProjectRow project{core::new_uuid_v4(), "P1", "Benchmark", "2026-03-02T09:00:00+00:00",
                               "2026-03-02T09:00:00+00:00"};
  // The import is generated and counted before the clock starts, so neither adds to the write
  // time. The project's id is needed for its rows, hence the project comes first.
  const db::PeriodImport import = bench::shape_from_environment() == bench::XerShape::chain
                                      ? generate(project.id, activities)
                                      : bench::generate_period(project.id, activities);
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

  // A large import leaves its pages in the write-ahead log; the import command queues this
  // copy into the database file behind its answer.
  const auto checkpoint_start = std::chrono::steady_clock::now();
  // Timed apart from the write, so that the two costs can be told apart.
  if (!db::checkpoint_log(**conn)) return 1;
  fmt::print("{{\"name\":\"checkpoint after the write\",\"seconds\":{:.3f}}}\n",
             seconds_since(checkpoint_start));

  const auto load_start = std::chrono::steady_clock::now();
  auto loaded = db::load_schedule_inputs(**conn, import.period.id);
  const double load_s = seconds_since(load_start);
  if (!loaded) return 1;
  // The counts come from what was loaded, not from the generated import, so they show how much was
  // really read back.
  fmt::print(
      "{{\"name\":\"load_schedule_inputs\",\"activities\":{},\"relationships\":{},"
      "\"seconds\":{:.3f}}}\n",
      loaded->activities.size(), loaded->relationships.size(), load_s);
  std::filesystem::remove_all(folder);
  return 0;
}
