#include "services/period_cache.hpp"

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <list>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

#include "services/database_work.hpp"

namespace quorvelin::services {
namespace {

constexpr std::size_t default_period_bound_bytes = std::size_t{1} << 30;
constexpr std::size_t default_run_bound_bytes = std::size_t{256} << 20;

// The setting as a whole number of bytes; `fallback` when it is unset or not such a number.
std::size_t bound_bytes_setting(const char* name, std::size_t fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  const char* end = text + std::strlen(text);
  std::size_t value = 0;
  const auto [stop, failure] = std::from_chars(text, end, value);
  if (failure != std::errc() || stop != end) return fallback;
  return value;
}

// The heap bytes a text owns; a short one lives inside the string itself.
std::size_t text_bytes(const std::string& text) {
  return text.capacity() > std::string().capacity() ? text.capacity() + 1 : 0;
}
std::size_t text_bytes(const std::optional<std::string>& text) {
  return text ? text_bytes(*text) : 0;
}

template <typename... Texts>
std::size_t texts_bytes(const Texts&... texts) {
  return (text_bytes(texts) + ...);
}

std::size_t row_bytes(const db::ActivityRow& r) {
  return texts_bytes(r.id, r.period_id, r.p6_task_id, r.task_code, r.task_name, r.task_type,
                     r.status_code, r.calendar_id, r.wbs_node_id, r.early_start_date,
                     r.early_end_date, r.late_start_date, r.late_end_date, r.actual_start_date,
                     r.actual_end_date, r.constraint_type, r.constraint_date);
}
std::size_t row_bytes(const db::RelationshipRow& r) {
  return texts_bytes(r.id, r.period_id, r.predecessor_activity_id, r.successor_activity_id,
                     r.relationship_type);
}
std::size_t row_bytes(const db::CalendarRow& r) {
  return texts_bytes(r.id, r.period_id, r.p6_calendar_id, r.calendar_name, r.working_days_pattern);
}
std::size_t row_bytes(const db::CalendarExceptionRow& r) {
  return texts_bytes(r.id, r.calendar_id, r.exception_date);
}
std::size_t row_bytes(const db::WbsNodeRow& r) {
  return texts_bytes(r.id, r.period_id, r.p6_wbs_id, r.wbs_code, r.wbs_name, r.parent_id);
}
std::size_t row_bytes(const db::BaselineActivityRow& r) {
  return texts_bytes(r.id, r.baseline_id, r.p6_task_id, r.task_code, r.task_name,
                     r.target_start_date, r.target_end_date, r.task_type, r.calendar_id_ref);
}
std::size_t row_bytes(const db::BaselineRow& r) {
  return texts_bytes(r.id, r.project_id, r.baseline_name, r.p6_baseline_project_id,
                     r.source_period_id, r.locked_at);
}
std::size_t row_bytes(const db::PeriodRow& r) {
  return texts_bytes(r.id, r.project_id, r.data_date, r.upload_timestamp, r.validation_summary,
                     r.raw_xer_hash);
}

std::size_t row_bytes(const engines::CpmActivity& a) {
  return texts_bytes(a.id, a.p6_task_id, a.task_code, a.task_name, a.calendar_id);
}
std::size_t row_bytes(const engines::CpmRelationship& r) {
  return texts_bytes(r.id, r.predecessor_id, r.successor_id);
}

// A calendar's texts, and its exceptions as tree nodes of about four words beside the entry.
std::size_t calendar_bytes(const engines::WorkCalendar& calendar) {
  using Exception = decltype(calendar.exceptions)::value_type;
  constexpr std::size_t node_bytes = sizeof(Exception) + 4 * sizeof(void*);
  return sizeof(engines::CalendarMap::value_type) + 4 * sizeof(void*) +
         texts_bytes(calendar.id, calendar.name) + calendar.exceptions.size() * node_bytes;
}

template <typename Row>
std::size_t rows_bytes(const std::vector<Row>& rows) {
  std::size_t bytes = rows.capacity() * sizeof(Row);
  for (const auto& row : rows) bytes += row_bytes(row);
  return bytes;
}

// The rows under `key`, from the cache, or loaded by `load` under one hold of the database
// lock and kept.
template <typename Rows, typename Load, typename ProjectOf, typename BytesOf>
std::expected<std::shared_ptr<const Rows>, core::AppError> load_cached(const std::string& key,
                                                                       Load load,
                                                                       ProjectOf project_of,
                                                                       BytesOf bytes_of) {
  auto make = [&]() -> std::expected<MadeValue<Rows>, core::AppError> {
    auto rows = run_database_work(std::move(load));
    if (!rows) return std::unexpected(std::move(rows.error()));
    std::string project_id = project_of(*rows);
    return MadeValue<Rows>{std::move(*rows), std::move(project_id)};
  };
  return find_or_make<Rows>(shared_period_cache(), key, make, bytes_of);
}

}  // namespace

// Both caches are never destroyed, like the pools whose closures use them: a closure still
// running as the process ends must not find its cache gone.
namespace {
// The key of a period's rows.
std::string period_key(const std::string& period_id) { return "period:" + period_id; }
}  // namespace

PeriodCache& shared_period_cache() {
  static PeriodCache* cache = new PeriodCache(
      bound_bytes_setting("QUORVELIN_PERIOD_CACHE_BYTES", default_period_bound_bytes));
  return *cache;
}

PeriodCache& stored_run_cache() {
  static PeriodCache* cache =
      new PeriodCache(bound_bytes_setting("QUORVELIN_RUN_CACHE_BYTES", default_run_bound_bytes));
  return *cache;
}

std::shared_ptr<const void> PeriodCache::find(const std::string& key) {
  std::lock_guard lock(mutex_);
  const auto found = by_key_.find(key);
  if (found == by_key_.end()) return nullptr;
  recent_.splice(recent_.begin(), recent_, found->second);
  return found->second->rows;
}

std::uint64_t PeriodCache::drops() {
  std::lock_guard lock(mutex_);
  return drops_;
}

void PeriodCache::keep(const std::string& key, const std::string& project_id,
                       std::shared_ptr<const void> rows, std::size_t bytes,
                       std::uint64_t drops_before_load) {
  std::lock_guard lock(mutex_);
  if (drops_ != drops_before_load || bytes > bound_bytes_ || by_key_.contains(key)) return;
  recent_.push_front({key, project_id, std::move(rows), bytes});
  by_key_.emplace(key, recent_.begin());
  held_bytes_ += bytes;
  while (held_bytes_ > bound_bytes_) forget(std::prev(recent_.end()));
}

void PeriodCache::drop_project(const std::string& project_id) {
  std::lock_guard lock(mutex_);
  ++drops_;
  for (auto entry = recent_.begin(); entry != recent_.end();) {
    const auto next = std::next(entry);
    if (entry->project_id == project_id) forget(entry);
    entry = next;
  }
}

std::size_t PeriodCache::held_bytes() {
  std::lock_guard lock(mutex_);
  return held_bytes_;
}

void PeriodCache::forget(Position entry) {
  held_bytes_ -= entry->bytes;
  by_key_.erase(entry->key);
  recent_.erase(entry);
}

std::size_t period_rows_bytes(const PeriodRows& rows) {
  const db::ScheduleInputs& schedule = rows.schedule;
  return sizeof(PeriodRows) + row_bytes(schedule.period) + rows_bytes(schedule.activities) +
         rows_bytes(schedule.relationships) + rows_bytes(schedule.calendars) +
         rows_bytes(schedule.calendar_exceptions) + rows_bytes(rows.wbs_nodes);
}

std::size_t baseline_rows_bytes(const BaselineRows& rows) {
  return sizeof(BaselineRows) + row_bytes(rows.baseline) + rows_bytes(rows.baseline_activities);
}

std::size_t cpm_input_bytes(const engines::CpmInput& input) {
  std::size_t bytes = sizeof(engines::CpmInput) + rows_bytes(input.activities) +
                      rows_bytes(input.relationships) + text_bytes(input.default_calendar_id);
  for (const auto& [id, calendar] : input.calendars)
    bytes += text_bytes(id) + calendar_bytes(calendar);
  return bytes;
}

std::size_t engine_run_bytes(const db::EngineRunRow& run) {
  return sizeof(db::EngineRunRow) + texts_bytes(run.id, run.project_id, run.period_id,
                                                run.cost_period_id, run.engine_name, run.parameters,
                                                run.result, run.executed_at, run.calendar_context);
}

std::expected<SharedPeriodRows, core::AppError> load_period_rows(const std::string& period_id) {
  return load_cached<PeriodRows>(
      period_key(period_id),
      [period_id](db::Connection& conn) -> std::expected<PeriodRows, core::AppError> {
        auto schedule = db::load_schedule_inputs(conn, period_id);
        if (!schedule) return std::unexpected(std::move(schedule.error()));
        auto wbs_nodes = db::wbs_nodes::list_for_period(conn, period_id);
        if (!wbs_nodes) return std::unexpected(std::move(wbs_nodes.error()));
        return PeriodRows{std::move(*schedule), std::move(*wbs_nodes)};
      },
      [](const PeriodRows& rows) -> const std::string& { return rows.schedule.period.project_id; },
      period_rows_bytes);
}

SharedPeriodRows find_cached_period_rows(const std::string& period_id) {
  // Only PeriodRows are ever kept under a period's key.
  return std::static_pointer_cast<const PeriodRows>(
      shared_period_cache().find(period_key(period_id)));
}

void keep_period_rows(PeriodRows rows, std::uint64_t drops_before_write) {
  auto shared = std::make_shared<const PeriodRows>(std::move(rows));
  const auto& period = shared->schedule.period;
  shared_period_cache().keep(period_key(period.id), period.project_id, shared,
                             period_rows_bytes(*shared), drops_before_write);
}

std::expected<std::shared_ptr<const BaselineRows>, core::AppError> load_baseline_rows(
    const std::string& baseline_id) {
  return load_cached<BaselineRows>(
      "baseline:" + baseline_id,
      [baseline_id](db::Connection& conn) -> std::expected<BaselineRows, core::AppError> {
        auto baseline = db::baselines::get_by_id(conn, baseline_id);
        if (!baseline) return std::unexpected(std::move(baseline.error()));
        auto activities = db::baseline_activities::list_for_baseline(conn, baseline_id);
        if (!activities) return std::unexpected(std::move(activities.error()));
        return BaselineRows{std::move(*baseline), std::move(*activities)};
      },
      [](const BaselineRows& rows) -> const std::string& { return rows.baseline.project_id; },
      baseline_rows_bytes);
}

std::expected<std::optional<SharedRun>, core::AppError> find_stored_run(db::Connection& conn,
                                                                        const std::string& run_id) {
  PeriodCache& cache = stored_run_cache();
  const std::string key = "run:" + run_id;
  if (auto cached = cache.find(key))
    return std::static_pointer_cast<const db::EngineRunRow>(cached);
  const std::uint64_t drops_before_read = cache.drops();
  auto row = db::engine_runs::get_by_id(conn, run_id);
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::nullopt;
  auto shared = std::make_shared<const db::EngineRunRow>(std::move(**row));
  cache.keep(key, shared->project_id, shared, engine_run_bytes(*shared), drops_before_read);
  return shared;
}

void keep_stored_run(const SharedRun& run, std::uint64_t drops_before_insert) {
  stored_run_cache().keep("run:" + run->id, run->project_id, run, engine_run_bytes(*run),
                          drops_before_insert);
}

void drop_cached_periods(const std::string& project_id) {
  shared_period_cache().drop_project(project_id);
  stored_run_cache().drop_project(project_id);
}

}  // namespace quorvelin::services
