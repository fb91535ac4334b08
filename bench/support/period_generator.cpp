/*
 * Fills one PeriodImport in memory with values that follow from loop counters, so two calls with
 * the same count and project differ only in their UUIDs. Rows are built before the rows that point
 * at them: calendars, WBS nodes, code values and resources first, then activities with their
 * assignments and baseline copies, and the relationships last.
 */
#include "support/period_generator.hpp"

#include <fmt/format.h>

#include "core/uuid.hpp"

namespace quorvelin::bench {

db::PeriodImport generate_period_import(const std::string& project_id, std::size_t activity_count) {
  db::PeriodImport in;
  const std::string period_id = core::new_uuid_v4();
  in.period = {period_id, project_id, "2026-03-01T08:00:00", "2026-03-02T09:00:00+00:00", 1,
               "{}",      "hash"};
  for (int c = 0; c < 5; ++c) {
    in.calendars.push_back({core::new_uuid_v4(), period_id, std::to_string(c),
                            fmt::format("Calendar {}", c), c == 0, 8.0, "0111110"});
    // Days stop at 28 so that February dates stay valid. Month and day together repeat after 84
    // steps: e = 0 and e = 84 both give 2026-01-01.
    for (int e = 0; e < 100; ++e) {
      in.calendar_exceptions.push_back({core::new_uuid_v4(), in.calendars.back().id,
                                        fmt::format("2026-{:02}-{:02}", 1 + e % 12, 1 + e % 28),
                                        false, std::nullopt});
    }
  }
  for (std::size_t w = 0; w < 1000; ++w) {
    std::optional<std::string> parent;
    // A ten-way tree in index order: nodes 1 to 10 hang under node 0, node 11 under node 1. The
    // parent's index is below w, so its id is there to be read.
    if (w > 0) parent = in.wbs_nodes[(w - 1) / 10].id;
    in.wbs_nodes.push_back({core::new_uuid_v4(), period_id, std::to_string(w),
                            fmt::format("W{}", w), fmt::format("WBS node {}", w), parent,
                            static_cast<std::int64_t>(w == 0 ? 0 : 1),
                            static_cast<std::int64_t>(w)});
  }
  for (int t = 0; t < 3; ++t) {
    in.activity_code_types.push_back(
        {core::new_uuid_v4(), period_id, std::to_string(t), fmt::format("Type {}", t), t});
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
    // The row has been moved from, so its values are read back from the vector. The reference
    // holds until the next push_back to activities, in the next round.
    const auto& activity = in.activities.back();
    // 30 is three code types times ten values and must follow those loop bounds. Activity 37 gets
    // value 7 of type 0.
    in.activity_code_assignments.push_back(
        {core::new_uuid_v4(), activity.id, in.activity_code_values[a % 30].id});
    in.resource_assignments.push_back({core::new_uuid_v4(), period_id, activity.id,
                                       in.resources[a % 50].id, 40.0, 0.0, 40.0, 4000.0});
    in.baseline_activities.push_back({core::new_uuid_v4(), baseline_id, activity.p6_task_id,
                                      activity.task_code, activity.task_name, "2026-03-02T08:00:00",
                                      "2026-03-06T17:00:00", 40.0, "TT_Task",
                                      activity.calendar_id});
  }
  // Starts at 1, so a count of 0 or 1 gives no link.
  for (std::size_t a = 1; a < activity_count; ++a) {
    in.relationships.push_back({core::new_uuid_v4(), period_id, in.activities[a - 1].id,
                                in.activities[a].id, "PR_FS", 0.0});
    // Activity 12 follows 11 in the chain and also has a start-to-start link from 2, with a lag of
    // 8.
    if (a >= 10 && a % 2 == 0) {
      in.relationships.push_back({core::new_uuid_v4(), period_id, in.activities[a - 10].id,
                                  in.activities[a].id, "PR_SS", 8.0});
    }
  }
  return in;
}

}  // namespace quorvelin::bench
