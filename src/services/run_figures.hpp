#pragma once
// The few figures the trend takes from a period's critical-path and baseline-comparison runs.
// A run computed in this process gives them from its result in hand; a run read back from the
// database gives them from its stored text. Both ways give the same figures for the same
// result: the text is the result written once, and these are what reading it back would find.

#include <cstdint>
#include <optional>
#include <tuple>

#include "core/record_fields.hpp"
#include "core/time.hpp"
#include "db/engine_runs.hpp"
#include "engines/baseline_comparison.hpp"
#include "engines/critical_path.hpp"
#include "services/stored_critical_path.hpp"

namespace quorvelin::services {

// What the trend takes from a critical-path run: no figures when its result does not read.
struct CriticalPathRunFigures {
  std::optional<StoredCriticalPathFigures> figures;

  static constexpr auto fields() {
    return std::tuple{core::field("figures", &CriticalPathRunFigures::figures)};
  }
};

// What the trend takes from a baseline-comparison run.
struct BaselineRunFigures {
  bool readable = false;
  std::optional<core::DateTime> baseline_completion_date;
  std::optional<std::int64_t> completion_variance_days;

  static constexpr auto fields() {
    using R = BaselineRunFigures;
    return std::tuple{core::field("readable", &R::readable),
                      core::field("baseline_completion_date", &R::baseline_completion_date),
                      core::field("completion_variance_days", &R::completion_variance_days)};
  }
};

// The figures of a stored result (read in one pass, or with only the members they come from
// built). Nothing in a result is an error: what does not read gives no figures.
CriticalPathRunFigures read_critical_path_figures(const db::EngineRunRow& run);
BaselineRunFigures read_baseline_figures(const db::EngineRunRow& run);

// The figures of a result in hand, as its stored text would give them (a number the text
// writes as null, being not finite, is none).
CriticalPathRunFigures critical_path_figures_of(const engines::CriticalPathResult& result);
BaselineRunFigures baseline_figures_of(const engines::BaselineComparisonResult& result);

}  // namespace quorvelin::services
