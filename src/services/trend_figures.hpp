#pragma once
// The trend's figures of stored runs (services/run_figures.hpp), kept in a small cache of their
// own so that big results never push them out. A run never changes, so neither do its figures:
// they are taken once, from the result in hand when the run was computed here, else read once
// from its stored text, outside the connection lock.

#include <expected>
#include <memory>
#include <string>

#include "core/app_error.hpp"
#include "services/engine_step.hpp"
#include "services/lru_cache.hpp"
#include "services/run_figures.hpp"
#include "services/run_store.hpp"

namespace quorvelin::services {

// The cache of the trend's figures; the process has one.
using FiguresCache = LruCache<CriticalPathRunFigures, BaselineRunFigures>;
FiguresCache& trend_figures_cache();

// The run that answers, once the trend's figures of it (if the trend reads it) are kept or on
// their way: `in_hand` when the run was just computed and its step gave them, else read from
// its result on the blocking pool (the trend, which the page asks for right after these runs,
// then finds them read).
SharedRun answered(SharedRun run, TrendFigures in_hand);

// A period's latest run of an engine the trend reads: its figures when they are kept already,
// else the run to read them from; neither without a stored run.
template <typename Figures>
struct LatestRunFigures {
  std::shared_ptr<const Figures> kept;
  SharedRun run;
};

// A period's latest critical-path and baseline-comparison runs, looked up in one short hold of
// the connection (a run not in memory is read in it, its result not parsed).
struct LatestTrendRuns {
  LatestRunFigures<CriticalPathRunFigures> critical_path;
  LatestRunFigures<BaselineRunFigures> baseline;
};
std::expected<LatestTrendRuns, core::AppError> latest_trend_runs(const std::string& project_id,
                                                                 const std::string& period_id);

// The figures of those runs; null for an engine without a stored run. A run's figures not kept
// yet are read from its result here and kept.
struct PeriodRunFigures {
  std::shared_ptr<const CriticalPathRunFigures> critical_path;
  std::shared_ptr<const BaselineRunFigures> baseline;
};
PeriodRunFigures figures_of(const LatestTrendRuns& runs);

}  // namespace quorvelin::services
