#include "services/engine_orchestration.hpp"

#include <chrono>
#include <utility>

#include "core/time.hpp"
#include "core/uuid.hpp"
#include "db/baselines.hpp"
#include "db/connection.hpp"
#include "services/database_work.hpp"
#include "services/engine_loaders.hpp"
#include "services/engine_parameters.hpp"
#include "services/period_cache.hpp"
#include "shell/runtime.hpp"

namespace quorvelin::services {
namespace {

// What a run reads besides its request, which decides whether a stored run of the same request
// can answer it. A period's schedule, WBS and codes, and a baseline with its activities, are
// written once by the import that made them and never changed, and their ids are never used
// again; a stored run of the same request was therefore computed from the very rows a new run
// would read, as long as they are still there (a period goes only with its runs, a baseline
// of another project may go on its own).
enum class RunInputs {
  // The period's own rows only.
  period,
  // The period and the baseline that the parameters name.
  period_and_baseline,
  // Rows that change or grow after the run and that a look-up cannot see: the project's other
  // periods, other engines' stored runs, open actions, cost rows, the clock. The engine runs
  // every time; only a result identical to the stored run's of the same request is not
  // stored again.
  changing,
};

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
    {"trending", trending_step, RunInputs::changing},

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

using StoredRun = std::expected<SharedRun, core::AppError>;
using MaybeStoredRun = std::expected<std::optional<SharedRun>, core::AppError>;

// The run stored last for exactly this request, or none.
MaybeStoredRun latest_run_of_request(db::Connection& conn, const EngineRun& run,
                                     const std::string& engine_name) {
  auto id = db::engine_runs::get_latest_id_for_request(conn, run.project_id, run.period_id,
                                                       engine_name, run.parameters);
  if (!id) return std::unexpected(std::move(id.error()));
  if (!*id) return std::nullopt;
  return find_stored_run(conn, **id);
}

// The stored run that answers this request without running the engine, or none.
MaybeStoredRun find_reusable_run(RunInputs inputs, std::string_view engine_name,
                                 const EngineRun& run) {
  if (inputs == RunInputs::changing) return std::nullopt;
  std::optional<std::string> baseline_id;
  if (inputs == RunInputs::period_and_baseline) {
    auto named = parse_baseline_id_param(run.parameters);
    // Unreadable parameters are the engine step's to refuse.
    if (!named) return std::nullopt;
    baseline_id = std::move(*named);
  }
  return run_database_work(
      [run, engine_name = std::string(engine_name),
       baseline_id = std::move(baseline_id)](db::Connection& conn) -> MaybeStoredRun {
        if (baseline_id) {
          auto baseline = db::baselines::get_by_id(conn, *baseline_id);
          if (!baseline && baseline.error().code() == core::ErrorCode::BASELINE_NOT_FOUND) {
            return std::nullopt;
          }
          if (!baseline) return std::unexpected(std::move(baseline.error()));
        }
        return latest_run_of_request(conn, run, engine_name);
      });
}

// Inserts the run, unless its inputs may have changed unseen and the latest stored run of the
// same request holds the very same result: that run answers instead. The stored row is kept in
// memory and shared with the reply, so the result text is never copied.
StoredRun store_run(db::EngineRunRow row, RunInputs inputs) {
  return run_database_work([row = std::move(row), inputs](db::Connection& conn) mutable
                           -> StoredRun {
    if (inputs == RunInputs::changing) {
      const EngineRun request{row.project_id, *row.period_id, row.parameters};
      auto stored = latest_run_of_request(conn, request, row.engine_name);
      if (!stored) return std::unexpected(std::move(stored.error()));
      if (*stored && (**stored)->result == row.result) return std::move(**stored);
    }
    const std::uint64_t drops_before_insert = stored_run_cache().drops();
    if (auto done = db::engine_runs::insert(conn, row); !done) {
      return std::unexpected(std::move(done.error()));
    }
    if (db::engine_runs::defers_checkpoint(row)) shell::post_blocking(db::checkpoint_shared_log);
    auto shared = std::make_shared<const db::EngineRunRow>(std::move(row));
    keep_stored_run(shared, drops_before_insert);
    return shared;
  });
}

// The run that answers, once the trend's figures of it (if the trend reads it) are on their way.
SharedRun answered(SharedRun run) {
  if (trend_reads(run->engine_name)) shell::post_blocking([run] { keep_trend_figures(run); });
  return run;
}

}  // namespace

std::optional<EngineStep> select_engine(std::string_view engine_name) {
  const EngineEntry* entry = find_engine(engine_name);
  if (!entry) return std::nullopt;
  return entry->step;
}

std::expected<SharedRun, core::AppError> execute_engine(
    std::string engine_name, std::string project_id, std::string period_id,
    std::optional<std::string> parameters) {
  EngineRun run{std::move(project_id), std::move(period_id),
                parameters ? std::move(*parameters) : std::string("{}")};
  const auto start = std::chrono::steady_clock::now();
  const EngineEntry* engine = find_engine(engine_name);
  if (!engine) return std::unexpected(core::AppError(core::ErrorCode::ANALYSIS_TYPE_UNSUPPORTED));

  auto reusable = find_reusable_run(engine->inputs, engine_name, run);
  if (!reusable) return std::unexpected(std::move(reusable.error()));
  if (*reusable) return answered(std::move(**reusable));

  auto result = engine->step(run);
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

  const bool large = row.result.size() >= large_result_bytes;
  auto stored = store_run(std::move(row), engine->inputs);
  if (large) shell::post_blocking(shell::return_free_memory);
  if (!stored) return stored;
  return answered(std::move(*stored));
}

}  // namespace quorvelin::services
