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
// The cache holds an estimate of its rows' bytes (services/record_bytes.hpp)
// within QUORVELIN_PERIOD_CACHE_BYTES (default 1 GiB; 0 keeps nothing), read once on first use.
// The least recently used periods go first; a period larger than the whole bound is loaded and
// handed out but not kept.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "core/app_error.hpp"
#include "core/record_fields.hpp"
#include "db/baselines.hpp"
#include "db/schedule.hpp"
#include "db/wbs_codes.hpp"
#include "engines/cpm.hpp"
#include "services/lru_cache.hpp"

namespace quorvelin::services {

struct PeriodRows {
  // The period row, its activities, relationships, calendars and their exceptions.
  db::ScheduleInputs schedule;
  std::vector<db::WbsNodeRow> wbs_nodes;  // by sort_order

  static constexpr auto fields() {
    return std::tuple{core::field("schedule", &PeriodRows::schedule),
                      core::field("wbs_nodes", &PeriodRows::wbs_nodes)};
  }
};

using SharedPeriodRows = std::shared_ptr<const PeriodRows>;

struct BaselineRows {
  db::BaselineRow baseline;
  std::vector<db::BaselineActivityRow> baseline_activities;

  static constexpr auto fields() {
    return std::tuple{core::field("baseline", &BaselineRows::baseline),
                      core::field("baseline_activities", &BaselineRows::baseline_activities)};
  }
};

// A period's rows, a baseline's, and what an engine builds from one period's rows alone (the
// CPM input), each under its period's or baseline's id. The process has one (the loaders
// below); tests make their own.
using PeriodCache = LruCache<PeriodRows, BaselineRows, engines::CpmInput>;

// The process's one cache, which the loaders here share.
PeriodCache& shared_period_cache();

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

// keep_period_rows for the rows `make` gives, once its caller has answered: queued on the
// blocking pool, or made at once by the first look for the period that comes before the queued
// job runs (load_period_rows, find_cached_period_rows), which then finds them kept instead of
// reading them back. `make` runs once; a look that comes while it runs waits for it.
void keep_period_rows_later(const std::string& period_id,
                            std::move_only_function<PeriodRows()> make,
                            std::uint64_t drops_before_write);

// The baseline by id alone, of whatever project, and its activities, from the cache or read
// like load_period_rows: BASELINE_NOT_FOUND, else the repositories' DATABASE_ERROR texts.
// A baseline, too, is written once by its import and goes only with its project.
std::expected<std::shared_ptr<const BaselineRows>, core::AppError> load_baseline_rows(
    const std::string& baseline_id);

// What an engine builds from one period's rows alone (its input), kept beside the rows under
// the period's id so that later runs skip building it too. It needs no invalidation for the
// rows' own reason: they never change, so neither does anything built from them, and it goes
// with its project as they do. `build` takes the PeriodRows and answers
// std::expected<Built, core::AppError>.
template <typename Built, typename Build>
std::expected<std::shared_ptr<const Built>, core::AppError> load_built_from_period(
    const std::string& period_id, Build build) {
  return shared_period_cache().find_or_make<Built>(
      period_id, [&]() -> std::expected<MadeValue<Built>, core::AppError> {
        auto rows = load_period_rows(period_id);
        if (!rows) return std::unexpected(std::move(rows.error()));
        auto built = build(**rows);
        if (!built) return std::unexpected(std::move(built.error()));
        return MadeValue<Built>{std::move(*built), (*rows)->schedule.period.project_id};
      });
}

// Forgets the cached periods and baselines of the project (and what was built from them) and
// hands them over to be freed. Runs already holding their rows keep them.
DroppedValues drop_cached_periods(const std::string& project_id);

}  // namespace quorvelin::services
