#include "services/engine_orchestration.hpp"

#include <chrono>
#include <string_view>
#include <utility>

#include "core/time.hpp"
#include "core/uuid.hpp"
#include "runtime/runtime.hpp"
#include "services/baseline_comparison_run.hpp"
#include "services/chunking_run.hpp"
#include "services/critical_path_run.hpp"
#include "services/earned_value_run.hpp"
#include "services/risk_inference_run.hpp"
#include "services/trending_run.hpp"
#include "services/what_if_run.hpp"

namespace quorvelin::services {
namespace {

// The trend over every period of the project, each on its own critical-path run, run here
// first where none is stored.
EngineResult trending_over_stored_paths(const EngineRun& run) {
  return trending_step(run, [](const std::string& project_id, const std::string& period_id) {
    return execute_engine("critical_path", project_id, period_id, std::nullopt);
  });
}

struct EngineEntry {
  std::string_view name;
  EngineStep step;
  RunInputs inputs;
};

// One entry per engine name.
constexpr EngineEntry engine_table[] = {
    // What-if scenarios over a copy of the period's schedule.
    {"what_if", what_if_step, RunInputs::period},

    // Trends across the project's periods, their stored runs and open actions.
    {"trending", trending_over_stored_paths, RunInputs::changing},

    // Chart segments of the critical path.
    {"chunking", chunking_step, RunInputs::period},

    // Earned value of one cost period, as of now.
    {"earned_value", earned_value_step, RunInputs::changing},

    // The CPM schedule and the critical path of the period.
    {"critical_path", critical_path_step, RunInputs::period},

    // Scored risks of the period.
    {"risk_inference", risk_inference_step, RunInputs::period},

    // The period against one baseline.
    {"baseline_comparison", baseline_comparison_step, RunInputs::period_and_baseline},
};

const EngineEntry* find_engine(std::string_view engine_name) {
  for (const auto& entry : engine_table) {
    if (entry.name == engine_name) return &entry;
  }
  return nullptr;
}

// A run whose result is this large has built and freed several times as much on the way (rows,
// engine input, passes, result text), and returns that memory to the system once stored.
constexpr std::size_t large_result_bytes = std::size_t{4} << 20;

// Whole milliseconds, the fraction dropped.
std::int64_t whole_milliseconds(std::chrono::steady_clock::duration span) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(span).count();
}

// The stored run that answers the request, else the engine's run, stored.
StoredRun reuse_or_run(const EngineEntry& engine, const EngineRun& run,
                       std::chrono::steady_clock::time_point start) {
  auto reusable = find_reusable_run(engine.inputs, engine.name, run);
  if (!reusable) return std::unexpected(std::move(reusable.error()));
  if (*reusable) return std::move(**reusable);

  auto result = engine.step(run);
  if (!result) return std::unexpected(std::move(result.error()));

  db::EngineRunRow row;
  row.duration_ms = whole_milliseconds(std::chrono::steady_clock::now() - start);
  row.executed_at = core::utc_timestamp_now();
  row.id = core::new_uuid_v4();
  row.project_id = run.project_id;
  row.period_id = run.period_id;
  row.engine_name = std::string(engine.name);
  row.parameters = run.parameters;
  row.result = std::move(*result);

  const bool large = row.result.size() >= large_result_bytes;
  auto stored = store_run(std::move(row), engine.inputs);
  if (large) runtime::post_blocking(runtime::return_free_memory);
  return stored;
}

}  // namespace

StoredRun execute_engine(std::string engine_name, std::string project_id, std::string period_id,
                         std::optional<std::string> parameters) {
  const EngineRun run{std::move(project_id), std::move(period_id),
                      parameters ? std::move(*parameters) : std::string("{}")};
  const auto start = std::chrono::steady_clock::now();
  const EngineEntry* engine = find_engine(engine_name);
  if (!engine) return std::unexpected(core::AppError(core::ErrorCode::ANALYSIS_TYPE_UNSUPPORTED));

  auto stored =
      share_identical_request(engine->name, run, [&] { return reuse_or_run(*engine, run, start); });
  if (!stored) return stored;
  return answered(std::move(*stored));
}

}  // namespace quorvelin::services
