#include "services/engine_orchestration.hpp"

#include <chrono>
#include <utility>

#include "core/time.hpp"
#include "core/uuid.hpp"
#include "db/connection.hpp"
#include "services/database_work.hpp"
#include "shell/runtime.hpp"

namespace quorvelin::services {
namespace {

struct EngineEntry {
  std::string_view name;
  EngineStep step;
};

// One entry per engine name.
constexpr EngineEntry engine_table[] = {
    // What-if scenarios over a copy of the period's schedule.
    {"what_if", what_if_step},

    // Trends across the project's periods.
    {"trending", trending_step},

    // Chart segments of the critical path.
    {"chunking", chunking_step},

    // Earned value of one cost period.
    {"earned_value", earned_value_step},

    // The CPM schedule and the critical path of the period.
    {"critical_path", critical_path_step},

    // Scored risks of the period.
    {"risk_inference", risk_inference_step},

    // The period against one baseline.
    {"baseline_comparison", baseline_comparison_step},
};

// Whole milliseconds, the fraction dropped.
std::int64_t whole_milliseconds(std::chrono::steady_clock::duration span) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(span).count();
}

// Inserts the run. The closure owns the row while it is inserted and hands it back, so the
// result text is never copied.
std::expected<db::EngineRunRow, core::AppError> store_run(db::EngineRunRow row) {
  using StoredRun = std::expected<db::EngineRunRow, core::AppError>;
  return run_database_work([row = std::move(row)](db::Connection& conn) mutable -> StoredRun {
    if (auto done = db::engine_runs::insert(conn, row); !done) {
      return std::unexpected(std::move(done.error()));
    }
    if (db::engine_runs::defers_checkpoint(row)) shell::post_blocking(db::checkpoint_shared_log);
    return std::move(row);
  });
}

}  // namespace

std::optional<EngineStep> select_engine(std::string_view engine_name) {
  for (const auto& entry : engine_table) {
    if (entry.name == engine_name) return entry.step;
  }
  return std::nullopt;
}

std::expected<db::EngineRunRow, core::AppError> execute_engine(
    std::string engine_name, std::string project_id, std::string period_id,
    std::optional<std::string> parameters) {
  EngineRun run{std::move(project_id), std::move(period_id),
                parameters ? std::move(*parameters) : std::string("{}")};
  const auto start = std::chrono::steady_clock::now();
  const auto step = select_engine(engine_name);
  if (!step) return std::unexpected(core::AppError(core::ErrorCode::ANALYSIS_TYPE_UNSUPPORTED));

  auto result = (*step)(run);
  if (!result) return std::unexpected(std::move(result.error()));

  db::EngineRunRow row;
  row.duration_ms = whole_milliseconds(std::chrono::steady_clock::now() - start);
  row.executed_at = core::utc_timestamp_now();
  row.id = core::new_uuid_v4();
  row.project_id = std::move(run.project_id);
  row.period_id = std::move(run.period_id);
  row.engine_name = std::move(engine_name);
  row.parameters = std::move(run.parameters);
  row.result = std::move(*result);

  return store_run(std::move(row));
}

}  // namespace quorvelin::services
