/*
 * Joins the critical path to the period's rows and feeds the outcome to the chunking engine. The
 * path decides which activities take part and in what order, and supplies their floats and early
 * dates; the rows supply names, durations, progress, WBS and codes. The path must be computed
 * first, because its activity ids select the codes that are then loaded. The row bundle passed to
 * the builder only holds references, so its sources stay in locals until the segments are built.
 */
#include "services/chunking_run.hpp"

#include <cmath>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "core/time.hpp"
#include "services/critical_path_run.hpp"
#include "services/database_work.hpp"
#include "services/engine_inputs.hpp"
#include "services/engine_parameters.hpp"
#include "services/period_cache.hpp"

namespace quorvelin::services {
namespace {

// One eighth, so 20 hours become 2.5 days; it is applied to durations and floats alike, which
// keeps them in one unit.
constexpr double days_per_hour = 0.125;

// A float as the path's stored text gives it: one written as null (not finite) counts as 0.
double float_hours(double hours) { return std::isfinite(hours) ? hours : 0.0; }

std::vector<std::string> collect_activity_ids(
    const std::vector<engines::CriticalPathActivity>& critical_path) {
  std::vector<std::string> ids;
  ids.reserve(critical_path.size());
  for (const auto& entry : critical_path) ids.push_back(entry.activity_id);
  return ids;
}

engines::ChunkActivity chunk_activity(const engines::CriticalPathActivity& entry,
                                      const db::ActivityRow& row, const WbsPathIndex& wbs_index,
                                      const db::ActivityCodeMap& codes) {
  engines::ChunkActivity activity;
  activity.activity_id = row.id;
  activity.activity_name = row.task_name;
  // A row without a WBS node gets an empty id and path; one whose node is not in the index keeps
  // the id and has an empty path.
  activity.wbs_id = row.wbs_node_id.value_or("");
  if (row.wbs_node_id) {
    if (auto path = wbs_index.find(*row.wbs_node_id); path != wbs_index.end()) {
      activity.wbs_path = path->second;
    }
  }
  if (auto assigned = codes.find(row.id); assigned != codes.end()) {
    activity.activity_codes.insert(assigned->second.begin(), assigned->second.end());
  }
  activity.remaining_duration = row.remaining_duration_hours.value_or(0.0) * days_per_hour;
  activity.original_duration = row.original_duration_hours.value_or(0.0) * days_per_hour;
  activity.total_float = float_hours(entry.total_float_hours) * days_per_hour;
  // Read as a percentage and passed on as a fraction: 45 becomes 0.45, and an absent value counts
  // as 0.
  activity.percent_complete = row.physical_percent_complete.value_or(0.0) / 100.0;
  // Only the day is kept, so finishes at 08:00 and at 17:00 on the same date give the same value.
  activity.early_start = entry.early_start.day;
  activity.early_finish = entry.early_finish.day;
  // The path carries no late dates: they repeat the early ones.
  activity.late_start = activity.early_start;
  activity.late_finish = activity.early_finish;
  return activity;
}

}  // namespace

engines::ChunkingConfig read_chunking_config(std::string_view parameters) {
  auto config = engines::parse_chunking_config(parse_chunking_config_param(parameters));
  return config ? *config : engines::ChunkingConfig{};
}

std::vector<engines::ChunkActivity> build_chunk_activities(
    const std::vector<engines::CriticalPathActivity>& critical_path, const ChunkingRows& rows) {
  std::vector<engines::ChunkActivity> activities;
  std::unordered_map<std::string_view, const db::ActivityRow*> by_id;
  // The keys are views of the row ids and the values point at the rows, so rows.activities must
  // not change while the map is in use.
  for (const auto& row : rows.activities) by_id[row.id] = &row;
  const WbsPathIndex wbs_index = build_wbs_index(rows.wbs_nodes);
  activities.reserve(critical_path.size());
  for (const auto& entry : critical_path) {
    auto row = by_id.find(entry.activity_id);
    if (row == by_id.end()) continue;
    activities.push_back(chunk_activity(entry, *row->second, wbs_index, rows.activity_codes));
  }
  return activities;
}

std::expected<std::string, core::AppError> execute_chunking(const std::string& /*project_id*/,
                                                            const std::string& period_id,
                                                            const engines::ChunkingConfig& config) {
  auto path = critical_path_of_period(period_id);
  if (!path) return std::unexpected(std::move(path.error()));
  const auto& critical_path = path->critical_path;
  auto period = load_period_rows(period_id);
  if (!period) return std::unexpected(std::move(period.error()));
  // The closure gets its own copy of the period id and its own id list, so it depends on no local
  // of this function; only the codes of activities on the path are asked for.
  auto codes = run_database_work(
      [period_id, ids = collect_activity_ids(critical_path)](db::Connection& conn) {
        return db::load_activity_codes(conn, period_id, ids);
      });
  if (!codes) return std::unexpected(std::move(codes.error()));
  const ChunkingRows rows{(*period)->schedule.activities, (*period)->wbs_nodes, *codes};
  const auto result = engines::run_chunking(build_chunk_activities(critical_path, rows), config);
  return result.serialize();
}

EngineResult chunking_step(const EngineRun& run) {
  return execute_chunking(run.project_id, run.period_id, read_chunking_config(run.parameters));
}

}  // namespace quorvelin::services
