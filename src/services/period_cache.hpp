#pragma once
// The loaded rows of recently used periods and baselines, kept in memory and shared by every
// engine run that reads them, so a period is read from the database once rather than once per
// run.
//
// A cached entry needs no invalidation while its period exists: the import writes all of a
// period's rows in one transaction, no command updates or deletes any of them afterwards, and
// they go only with their whole project (delete_project), which calls drop_cached_periods. A
// period id is a fresh UUID v4, never given to other rows later. So the rows held here are the
// rows stored, for as long as they are stored.
//
// The cache holds an estimate of its rows' bytes (the records and the heap text they own)
// within QUORVELIN_PERIOD_CACHE_BYTES (default 1 GiB; 0 keeps nothing), read once on first use.
// The least recently used periods go first; a period larger than the whole bound is loaded and
// handed out but not kept.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/app_error.hpp"
#include "db/baselines.hpp"
#include "db/engine_runs.hpp"
#include "db/schedule.hpp"
#include "db/wbs_codes.hpp"
#include "engines/cpm.hpp"

namespace quorvelin::services {

struct PeriodRows {
  // The period row, its activities, relationships, calendars and their exceptions.
  db::ScheduleInputs schedule;
  std::vector<db::WbsNodeRow> wbs_nodes;  // by sort_order
};

using SharedPeriodRows = std::shared_ptr<const PeriodRows>;

// Least recently used first out, within a bound of counted bytes. Entries are rows of any
// kind under a key that names the kind and the id ("period:<id>", "baseline:<id>"), each with
// the project whose deletion removes them. Every member runs under the cache's own mutex,
// never under the database lock. The process has one (the loaders below); tests make their
// own.
class PeriodCache {
 public:
  explicit PeriodCache(std::size_t bound_bytes) : bound_bytes_(bound_bytes) {}

  // The rows under the key, now the most recently used; null when not cached.
  std::shared_ptr<const void> find(const std::string& key);
  // The count of drops so far: rows loaded before a later drop are not kept (see keep).
  std::uint64_t drops();
  // Keeps freshly loaded rows, unless a project was dropped while they loaded (they might
  // belong to it), they exceed the whole bound, or another run kept the key meanwhile.
  // Evicts the least recently used entries until the rest fit.
  void keep(const std::string& key, const std::string& project_id, std::shared_ptr<const void> rows,
            std::size_t bytes, std::uint64_t drops_before_load);
  // Forgets the entries of the project.
  void drop_project(const std::string& project_id);
  // The counted bytes of the entries kept.
  std::size_t held_bytes();

 private:
  struct Entry {
    std::string key;
    std::string project_id;
    std::shared_ptr<const void> rows;
    std::size_t bytes;
  };
  using Position = std::list<Entry>::iterator;

  void forget(Position entry);

  const std::size_t bound_bytes_;
  std::mutex mutex_;
  std::list<Entry> recent_;  // most recently used first
  std::unordered_map<std::string, Position> by_key_;
  std::size_t held_bytes_ = 0;
  std::uint64_t drops_ = 0;
};

// The period's rows, from the cache or read under one hold of the database lock on the
// blocking pool. ENGINE_PERIOD_NOT_FOUND before any other table is read; otherwise the
// repositories' DATABASE_ERROR texts, or "Blocking task failed: ".
std::expected<SharedPeriodRows, core::AppError> load_period_rows(const std::string& period_id);

// The period's rows when they are cached, without loading them otherwise.
SharedPeriodRows find_cached_period_rows(const std::string& period_id);

// Keeps rows just written for a period (its import's own, so that a first open reads nothing
// back), unless its project was dropped since `drops_before_write` (shared_period_cache()
// .drops() read before the write began).
void keep_period_rows(PeriodRows rows, std::uint64_t drops_before_write);

struct BaselineRows {
  db::BaselineRow baseline;
  std::vector<db::BaselineActivityRow> baseline_activities;
};

// The baseline by id alone, of whatever project, and its activities, from the cache or read
// like load_period_rows: BASELINE_NOT_FOUND, else the repositories' DATABASE_ERROR texts.
// A baseline, too, is written once by its import and goes only with its project.
std::expected<std::shared_ptr<const BaselineRows>, core::AppError> load_baseline_rows(
    const std::string& baseline_id);

// The process's one cache, which the loaders here share.
PeriodCache& shared_period_cache();

// A value made for the cache and the project whose deletion removes it.
template <typename Value>
struct MadeValue {
  Value value;
  std::string project_id;
};

// The value kept in `cache` under `key`, else the one `make` answers
// (std::expected<MadeValue<Value>, core::AppError>), then kept under the key counting
// bytes_of(value) bytes. Only values of one type are ever kept under keys of one kind ("period:",
// "baseline:", ...).
template <typename Value, typename Make, typename BytesOf>
std::expected<std::shared_ptr<const Value>, core::AppError> find_or_make(PeriodCache& cache,
                                                                         const std::string& key,
                                                                         Make make,
                                                                         BytesOf bytes_of) {
  if (auto cached = cache.find(key)) return std::static_pointer_cast<const Value>(cached);
  const std::uint64_t drops_before_load = cache.drops();
  auto made = make();
  if (!made) return std::unexpected(std::move(made.error()));
  auto shared = std::make_shared<const Value>(std::move(made->value));
  cache.keep(key, made->project_id, shared, bytes_of(*shared), drops_before_load);
  return shared;
}

// What an engine builds from one period's rows alone (its input), kept beside the rows under
// "<kind>:<period id>" so that later runs skip building it too. It needs no invalidation for
// the rows' own reason: they never change, so neither does anything built from them, and it
// goes with its project as they do. `build` takes the PeriodRows and answers
// std::expected<Built, core::AppError>.
template <typename Built, typename Build, typename BytesOf>
std::expected<std::shared_ptr<const Built>, core::AppError> load_built_from_period(
    std::string_view kind, const std::string& period_id, Build build, BytesOf bytes_of) {
  auto make = [&]() -> std::expected<MadeValue<Built>, core::AppError> {
    auto rows = load_period_rows(period_id);
    if (!rows) return std::unexpected(std::move(rows.error()));
    auto built = build(**rows);
    if (!built) return std::unexpected(std::move(built.error()));
    return MadeValue<Built>{std::move(*built), (*rows)->schedule.period.project_id};
  };
  return find_or_make<Built>(shared_period_cache(), std::string(kind) + ":" + period_id, make,
                             bytes_of);
}

// Stored engine runs, kept in a cache of their own within QUORVELIN_RUN_CACHE_BYTES (default
// 256 MiB, room for the results one large period's panels read), so that a run asked for again
// is answered without reading its result (tens of MB) back from the database. A stored run
// needs no invalidation either: run_engine writes its row once, nothing updates it, and it goes
// only with its project.
using SharedRun = std::shared_ptr<const db::EngineRunRow>;
PeriodCache& stored_run_cache();

// The stored run with this id, from the cache or read on the held connection and kept; none
// when no row has the id. get_by_id's failures.
std::expected<std::optional<SharedRun>, core::AppError> find_stored_run(db::Connection& conn,
                                                                        const std::string& run_id);

// Keeps a run just stored, unless its project was dropped since `drops_before_insert`
// (stored_run_cache().drops() read before the insert).
void keep_stored_run(const SharedRun& run, std::uint64_t drops_before_insert);

// Forgets the cached periods, baselines and stored runs of the project. Runs already holding
// their rows keep them.
void drop_cached_periods(const std::string& project_id);

// The estimates of bytes that the cache counts for these rows.
std::size_t period_rows_bytes(const PeriodRows& rows);
std::size_t baseline_rows_bytes(const BaselineRows& rows);
std::size_t cpm_input_bytes(const engines::CpmInput& input);
std::size_t engine_run_bytes(const db::EngineRunRow& run);

}  // namespace quorvelin::services
