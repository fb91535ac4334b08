#include "services/engine_orchestration.hpp"

#include <chrono>
#include <cstddef>
#include <iterator>
#include <string_view>
#include <utility>

#include "core/time.hpp"
#include "core/uuid.hpp"
#include "runtime/runtime.hpp"
#include "services/baseline_comparison_run.hpp"
#include "services/chunking_run.hpp"
#include "services/critical_path_run.hpp"
#include "services/earned_value_run.hpp"
#include "services/requests_in_flight.hpp"
#include "services/risk_inference_run.hpp"
#include "services/trend_figures.hpp"
#include "services/trending_run.hpp"
#include "services/what_if_run.hpp"

namespace quorvelin::services {
namespace {

// What each engine reads besides its request, as declared in engine_run_inputs.json (the page
// reads the same file).
struct EngineInputs {
  std::string_view name;
  RunInputs inputs;
};
#include "services/engine_run_inputs.inc"

consteval RunInputs declared_inputs(std::string_view engine_name) {
  for (const auto& entry : engine_run_inputs) {
    if (entry.name == engine_name) return entry.inputs;
  }
  // Reached only while compiling, where it fails the build: every engine declares its inputs.
  throw "an engine missing from engine_run_inputs.json";
}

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
  // The top-level member of the result that holds the time of the computation, in which a
  // stored run of the same request may differ and still answer; empty when there is none.
  std::string_view clock_member;
};

// One entry per engine name.
constexpr EngineEntry engine_table[] = {
    // What-if scenarios over a copy of the period's schedule.
    {"what_if", what_if_step, declared_inputs("what_if"), {}},

    // Trends across the project's periods, their stored runs and open actions.
    {"trending", trending_over_stored_paths, declared_inputs("trending"), {}},

    // Chart segments of the critical path.
    {"chunking", chunking_step, declared_inputs("chunking"), {}},

    // Earned value of one cost period, as of now.
    {"earned_value", earned_value_step, declared_inputs("earned_value"), "calculated_at"},

    // The CPM schedule and the critical path of the period.
    {"critical_path", critical_path_step, declared_inputs("critical_path"), {}},

    // Scored risks of the period.
    {"risk_inference", risk_inference_step, declared_inputs("risk_inference"), {}},

    // The period against one baseline.
    {"baseline_comparison", baseline_comparison_step, declared_inputs("baseline_comparison"), {}},
};
static_assert(std::size(engine_table) == std::size(engine_run_inputs),
              "every engine of engine_run_inputs.json has a step, and no other");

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
  if (*reusable) return answered(std::move(**reusable), {});

  auto output = engine.step(run);
  if (!output) return std::unexpected(std::move(output.error()));

  db::EngineRunRow row;
  row.duration_ms = whole_milliseconds(std::chrono::steady_clock::now() - start);
  row.executed_at = core::utc_timestamp_now();
  row.id = core::new_uuid_v4();
  row.project_id = run.project_id;
  row.period_id = run.period_id;
  row.engine_name = std::string(engine.name);
  row.parameters = run.parameters;
  row.result = std::move(output->result);

  const bool large = row.result.size() >= large_result_bytes;
  auto stored = store_run(std::move(row), engine.inputs, engine.clock_member);
  if (large) runtime::post_blocking(runtime::return_free_memory);
  if (!stored) return stored;
  return answered(std::move(*stored), std::move(output->figures));
}

}  // namespace

StoredRun execute_engine(std::string engine_name, std::string project_id, std::string period_id,
                         std::optional<std::string> parameters) {
  const EngineRun run{std::move(project_id), std::move(period_id),
                      parameters ? std::move(*parameters) : std::string("{}")};
  const auto start = std::chrono::steady_clock::now();
  const EngineEntry* engine = find_engine(engine_name);
  if (!engine) return std::unexpected(core::AppError(core::ErrorCode::ANALYSIS_TYPE_UNSUPPORTED));

  return share_identical_request(engine->name, run,
                                 [&] { return reuse_or_run(*engine, run, start); });
}

}  // namespace quorvelin::services
