#include "services/period_cache.hpp"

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
  return shared_period_cache().find_or_make<Rows>(
      id, [&]() -> std::expected<MadeValue<Rows>, core::AppError> {
        auto rows = run_database_work(std::move(load));
        if (!rows) return std::unexpected(std::move(rows.error()));
        std::string project_id = project_of(*rows);
        return MadeValue<Rows>{std::move(*rows), std::move(project_id)};
      });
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
  return shared_period_cache().find<PeriodRows>(period_id);
}

void keep_period_rows(PeriodRows rows, std::uint64_t drops_before_write) {
  const std::string period_id = rows.schedule.period.id;
  const std::string project_id = rows.schedule.period.project_id;
  shared_period_cache().keep<PeriodRows>(period_id, project_id,
                                         std::make_shared<const PeriodRows>(std::move(rows)),
                                         drops_before_write);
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
  return shared_period_cache().drop_project(project_id);
}

}  // namespace quorvelin::services
