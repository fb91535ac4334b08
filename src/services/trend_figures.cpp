/*
 * Finds a period's latest critical-path and baseline-comparison runs and turns each into the
 * figures a trend needs, through one process-wide cache keyed by run id. The work has two phases:
 * latest_trend_runs does its lookups on the connection and returns either kept figures or the run
 * itself, and figures_of then reads what was not kept. answered fills the same cache from the
 * other side, as a run is handed back, so that a later lookup can skip loading that run.
 */
#include "services/trend_figures.hpp"

#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "runtime/runtime.hpp"
#include "services/database_work.hpp"

namespace quorvelin::services {
namespace {

// A run's figures take about 100 bytes: room for tens of thousands of runs, more than trends read.
constexpr std::size_t trend_figures_bound_bytes = std::size_t{8} << 20;

constexpr std::string_view critical_path_engine = "critical_path";
constexpr std::string_view baseline_comparison_engine = "baseline_comparison";

// The figures of this kind of a stored run: kept, else read from its result and kept.
template <typename Figures, typename Read>
std::shared_ptr<const Figures> figures_of(const SharedRun& run, Read read) {
  // An error from find_or_make becomes null here, which callers can't tell apart from an engine
  // without a stored run.
  return trend_figures_cache()
      .find_or_make<Figures>(run->id,
                             [&]() -> std::expected<MadeValue<Figures>, core::AppError> {
                               return MadeValue<Figures>{read(*run), run->project_id};
                             })
      .value_or(nullptr);
}

template <typename Figures>
std::expected<LatestRunFigures<Figures>, core::AppError> latest_figures(
    db::Connection& conn, const std::string& project_id, const std::string& period_id,
    std::string_view engine_name) {
  auto id = db::engine_runs::get_latest_id(conn, project_id, period_id, std::string(engine_name));
  if (!id) return std::unexpected(std::move(id.error()));
  LatestRunFigures<Figures> latest;
  if (!*id) return latest;
  // The cache is asked before the run is loaded: a hit leaves latest.run null, and kept_or_read
  // then has no need of it.
  latest.kept = trend_figures_cache().find<Figures>(**id);
  if (latest.kept) return latest;
  auto run = find_stored_run(conn, **id);
  if (!run) return std::unexpected(std::move(run.error()));
  // The run can be absent although its id was just found; both members are then null, as for a
  // period without a run.
  latest.run = run->value_or(nullptr);
  return latest;
}

template <typename Figures, typename Read>
std::shared_ptr<const Figures> kept_or_read(const LatestRunFigures<Figures>& latest, Read read) {
  // With both members null this returns the null in kept, so a missing run comes out as null
  // figures, not as an error.
  if (latest.kept || !latest.run) return latest.kept;
  return figures_of<Figures>(latest.run, read);
}

// Keeps the figures the step gave for the run it just computed.
template <typename Figures>
void keep_in_hand(const SharedRun& run, Figures figures, std::uint64_t drops_before) {
  trend_figures_cache().keep<Figures>(
      run->id, run->project_id, std::make_shared<const Figures>(std::move(figures)), drops_before);
}

}  // namespace

// Never destroyed, like the stored runs' cache.
FiguresCache& trend_figures_cache() {
  // A static local is initialised once, even when several threads make the first call together.
  static FiguresCache* cache = new FiguresCache(trend_figures_bound_bytes);
  return *cache;
}

// The run must not be null. Its engine name counts only when in_hand holds neither kind of
// figures, and a run of another engine passes through with nothing read or kept.
SharedRun answered(SharedRun run, TrendFigures in_hand) {
  if (auto* path = std::get_if<CriticalPathRunFigures>(&in_hand)) {
    keep_in_hand(run, std::move(*path), trend_figures_cache().drops());
  } else if (auto* baseline = std::get_if<BaselineRunFigures>(&in_hand)) {
    keep_in_hand(run, std::move(*baseline), trend_figures_cache().drops());
  } else if (run->engine_name == critical_path_engine) {
    // The job holds its own SharedRun, so the run outlives this call, which returns without
    // waiting for the figures.
    runtime::post_blocking(
        [run] { (void)figures_of<CriticalPathRunFigures>(run, read_critical_path_figures); });
  } else if (run->engine_name == baseline_comparison_engine) {
    runtime::post_blocking(
        [run] { (void)figures_of<BaselineRunFigures>(run, read_baseline_figures); });
  }
  return run;
}

std::expected<LatestTrendRuns, core::AppError> latest_trend_runs(const std::string& project_id,
                                                                 const std::string& period_id) {
  return run_database_work([project_id, period_id](db::Connection& conn)
                               -> std::expected<LatestTrendRuns, core::AppError> {
    auto path =
        latest_figures<CriticalPathRunFigures>(conn, project_id, period_id, critical_path_engine);
    // One failed lookup fails the pair: an error here returns before the baseline is looked up.
    if (!path) return std::unexpected(std::move(path.error()));
    auto baseline =
        latest_figures<BaselineRunFigures>(conn, project_id, period_id, baseline_comparison_engine);
    if (!baseline) return std::unexpected(std::move(baseline.error()));
    return LatestTrendRuns{std::move(*path), std::move(*baseline)};
  });
}

PeriodRunFigures figures_of(const LatestTrendRuns& runs) {
  return {kept_or_read(runs.critical_path, read_critical_path_figures),
          kept_or_read(runs.baseline, read_baseline_figures)};
}

}  // namespace quorvelin::services
