#pragma once
// Stored engine runs: whether a stored run answers a request, storing a new one, the runs kept
// in memory and which run of a request is its latest.
//
// Looking at a project costs no disk: a request whose engine reads only rows that never change
// after their import (the period, a baseline named by id), and for which a run of exactly the
// same project, period, engine and parameter text is stored, is answered with that stored run
// (its id, result, duration and time) without running anything. The engines whose results
// depend on rows that change (trending, earned value) run every time; a result identical to
// the latest stored run of the same request (byte for byte, but for the time of the
// computation where the result holds one) is answered with that run instead of stored again.
// Either way the run that answered counts from then on as the latest run of its request for
// every reader of "latest" (see record_answer in the source).
//
// Stored runs are kept in a cache of their own within QUORVELIN_RUN_CACHE_BYTES (default
// 256 MiB, room for the results one large period's panels read), so that a run asked for again
// is answered without reading its result (tens of MB) back from the database. A stored run
// needs no invalidation: run_engine writes its row once, nothing updates it, and it goes only
// with its project. The trend's figures of the runs are kept apart
// (services/trend_figures.hpp).

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "db/engine_runs.hpp"
#include "services/engine_step.hpp"
#include "services/lru_cache.hpp"

namespace quorvelin::services {

using SharedRun = std::shared_ptr<const db::EngineRunRow>;
using StoredRun = std::expected<SharedRun, core::AppError>;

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

// The stored run that answers this request without running the engine, or none. Recorded as
// the request's latest answer when it is one.
std::expected<std::optional<SharedRun>, core::AppError> find_reusable_run(
    RunInputs inputs, std::string_view engine_name, const EngineRun& run);

// Inserts the run, unless its inputs may have changed unseen and the latest stored run of the
// same request holds the same result, byte for byte but for the value of the top-level member
// `clock_member` (the time of the computation; none when empty): that run answers instead (and
// is recorded as the latest answer). The stored row is kept in memory and shared with the reply, so
// the result text is never copied. "Insert engine_run failed: ..." (an unknown project or period id
// included), except ENGINE_PERIOD_NOT_FOUND when an engine that read the period's rows finds
// the period gone (its rows were still in memory).
StoredRun store_run(db::EngineRunRow row, RunInputs inputs, std::string_view clock_member = {});

// The stored run with this id, from the cache or read on the held connection and kept; none
// when no row has the id. get_by_id's failures.
std::expected<std::optional<SharedRun>, core::AppError> find_stored_run(db::Connection& conn,
                                                                        const std::string& run_id);

// Forgets the cached runs of the project (and their figures) and hands them over to be freed.
DroppedValues drop_stored_runs(const std::string& project_id);

// The periods of the list, in its order, for which no run of the engine is stored under the
// project; one short hold of the connection.
std::expected<std::vector<std::string>, core::AppError> periods_without_run(
    const std::string& project_id, std::vector<std::string> period_ids,
    std::string_view engine_name);

// The cache of stored runs; the process has one.
using RunCache = LruCache<db::EngineRunRow>;
RunCache& stored_run_cache();

}  // namespace quorvelin::services
