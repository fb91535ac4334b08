/*
 * Serves period and baseline rows from one process-wide cache and lets the rows of a fresh import
 * wait, not yet built, until they are wanted. A look for a period's rows first settles its pending
 * ones, so it finds them in the cache instead of reading them back. Pending entries sit in a map
 * under its own mutex, and a once flag in each decides whether the queued job or a look builds the
 * rows. The drop count taken before the write travels with them, so a project dropped meanwhile
 * keeps them out of the cache.
 */
#include "services/period_cache.hpp"

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "services/database_work.hpp"

namespace quorvelin::services {
namespace {

constexpr std::size_t default_period_bound_bytes = std::size_t{1} << 30;

// The value of this kind under the id, from the cache, or loaded by `load` under one hold of
// the database lock and kept with the project `project_of` names.
template <typename Rows, typename Load, typename ProjectOf>
std::expected<std::shared_ptr<const Rows>, core::AppError> load_cached(const std::string& id,
                                                                       Load load,
                                                                       ProjectOf project_of) {
  // Two threads that miss the same id at once both load it: the first to finish is kept, and each
  // returns the rows it loaded itself.
  return shared_period_cache().find_or_make<Rows>(
      id, [&]() -> std::expected<MadeValue<Rows>, core::AppError> {
        auto rows = run_bulk_database_work(std::move(load));
        if (!rows) return std::unexpected(std::move(rows.error()));
        // Copied before the rows are moved, because project_of answers a reference into them.
        std::string project_id = project_of(*rows);
        return MadeValue<Rows>{std::move(*rows), std::move(project_id)};
      });
}

// Rows of a period that are to be kept, and whether they have been.
struct PendingRows {
  PendingRows(std::move_only_function<PeriodRows()> make, std::uint64_t drops_before_write)
      : make(std::move(make)), drops_before_write(drops_before_write) {}

  std::move_only_function<PeriodRows()> make;
  std::uint64_t drops_before_write;
  std::once_flag kept;
};

// The pending rows by period id. Never destroyed, like the cache: a queued job may still run
// as the process ends.
struct PendingKeeps {
  std::mutex mutex;
  std::unordered_map<std::string, std::shared_ptr<PendingRows>> by_period;
};

PendingKeeps& pending_keeps() {
  static PendingKeeps* pending = new PendingKeeps;
  return *pending;
}

void keep_pending(const std::string& period_id, const std::shared_ptr<PendingRows>& rows) {
  std::call_once(rows->kept, [&] {
    auto make = std::move(rows->make);
    // If the count was 4 before the write and a deletion has made it 5, nothing is kept, whichever
    // project was dropped, and the next load reads the database.
    keep_period_rows(make(), rows->drops_before_write);
  });
  // The entry leaves the map only after its rows are kept, so a look that comes while they are
  // made still finds it and waits on the flag.
  auto& pending = pending_keeps();
  std::lock_guard lock(pending.mutex);
  const auto found = pending.by_period.find(period_id);
  // The other caller may have erased the entry already, or a later call may have put a new one
  // under the same id, which must stay.
  if (found != pending.by_period.end() && found->second == rows) pending.by_period.erase(found);
}

// Keeps the period's pending rows now, if it has any.
void settle_pending_rows(const std::string& period_id) {
  std::shared_ptr<PendingRows> rows;
  {
    auto& pending = pending_keeps();
    std::lock_guard lock(pending.mutex);
    const auto found = pending.by_period.find(period_id);
    if (found == pending.by_period.end()) return;
    // Only the pointer is taken under the mutex: keep_pending locks the same mutex, and making the
    // rows here would hold up looks for other periods.
    rows = found->second;
  }
  keep_pending(period_id, rows);
}

}  // namespace

// The cache is never destroyed, like the pools whose closures use it: a closure still running
// as the process ends must not find its cache gone.
PeriodCache& shared_period_cache() {
  static PeriodCache* cache = new PeriodCache(
      cache_bound_setting("QUORVELIN_PERIOD_CACHE_BYTES", default_period_bound_bytes));
  return *cache;
}

std::expected<SharedPeriodRows, core::AppError> load_period_rows(const std::string& period_id) {
  settle_pending_rows(period_id);
  return load_cached<PeriodRows>(
      period_id,
      [period_id](db::Connection& conn) -> std::expected<PeriodRows, core::AppError> {
        auto schedule = db::load_schedule_inputs(conn, period_id);
        if (!schedule) return std::unexpected(std::move(schedule.error()));
        auto wbs_nodes = db::wbs_nodes::list_for_period(conn, period_id);
        if (!wbs_nodes) return std::unexpected(std::move(wbs_nodes.error()));
        return PeriodRows{std::move(*schedule), std::move(*wbs_nodes)};
      },
      [](const PeriodRows& rows) -> const std::string& { return rows.schedule.period.project_id; });
}

SharedPeriodRows find_cached_period_rows(const std::string& period_id) {
  // The answer can still be null after this, as when the rows exceed the whole bound.
  settle_pending_rows(period_id);
  return shared_period_cache().find<PeriodRows>(period_id);
}

void keep_period_rows(PeriodRows rows, std::uint64_t drops_before_write) {
  // Both ids are copied first, since the rows are moved away in the call that uses them.
  const std::string period_id = rows.schedule.period.id;
  const std::string project_id = rows.schedule.period.project_id;
  shared_period_cache().keep<PeriodRows>(period_id, project_id,
                                         std::make_shared<const PeriodRows>(std::move(rows)),
                                         drops_before_write);
}

void keep_period_rows_later(const std::string& period_id,
                            std::move_only_function<PeriodRows()> make,
                            std::uint64_t drops_before_write) {
  auto rows = std::make_shared<PendingRows>(std::move(make), drops_before_write);
  {
    auto& pending = pending_keeps();
    std::lock_guard lock(pending.mutex);
    // Entered before the job is posted, so a look finds the rows however late the job runs. If a
    // look makes them first, the job finds the flag set and makes nothing.
    pending.by_period[period_id] = rows;
  }
  runtime::post_blocking([period_id, rows = std::move(rows)] { keep_pending(period_id, rows); });
}

std::expected<std::shared_ptr<const BaselineRows>, core::AppError> load_baseline_rows(
    const std::string& baseline_id) {
  return load_cached<BaselineRows>(
      baseline_id,
      [baseline_id](db::Connection& conn) -> std::expected<BaselineRows, core::AppError> {
        auto baseline = db::baselines::get_by_id(conn, baseline_id);
        if (!baseline) return std::unexpected(std::move(baseline.error()));
        auto activities = db::baseline_activities::list_for_baseline(conn, baseline_id);
        if (!activities) return std::unexpected(std::move(activities.error()));
        return BaselineRows{std::move(*baseline), std::move(*activities)};
      },
      [](const BaselineRows& rows) -> const std::string& { return rows.baseline.project_id; });
}

DroppedValues drop_cached_periods(const std::string& project_id) {
  // Rows still pending are not handed over here; the raised drop count makes the cache refuse them
  // once they are made.
  return shared_period_cache().drop_project(project_id);
}

}  // namespace quorvelin::services
