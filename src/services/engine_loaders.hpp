#pragma once
// The input loaders of the engines that read more than the period's own rows. The earned-value
// loader reads everything its engine needs under one hold of the database lock, so the rows see
// one state of the database; it takes a held connection (services/database_work.hpp runs it
// on the blocking pool). The trend's loader takes the connection itself, per period, in short
// slices, since it reads every period of the project. The first failing query ends a load and
// nothing partial is returned. Nothing is written.
//
// (A period's own rows and baselines come through services/period_cache.hpp; the chunking
// run reads its codes with db::load_activity_codes; the trending run's periods and open
// actions come from db::load_action_trend_inputs.)

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "db/baselines.hpp"
#include "db/cost_periods.hpp"
#include "db/engine_runs.hpp"
#include "db/periods.hpp"
#include "db/schedule.hpp"
#include "db/sqlite.hpp"
#include "db/wbs_codes.hpp"
#include "engines/trending.hpp"
#include "services/run_figures.hpp"

namespace quorvelin::services {

struct CostPeriodWithItems {
  db::CostPeriodRow cost_period;
  std::vector<db::CostItemRow> cost_items;
};

struct EarnedValueRows {
  db::CostPeriodRow cost_period;
  std::vector<db::CostItemRow> cost_items;
  // The WBS of the project's latest period; empty when the project has no period.
  std::vector<db::WbsNodeRow> wbs_nodes;
  // The project's other cost periods, oldest upload first.
  std::vector<CostPeriodWithItems> other_cost_periods;
};

// The cost period by id alone (ENGINE_COST_PERIOD_NOT_FOUND before anything else is read)
// with its items, the WBS of the project's latest period, and every other cost period of the
// project with its items.
std::expected<EarnedValueRows, core::AppError> load_earned_value_inputs(
    db::Connection& conn, const std::string& cost_period_id, const std::string& project_id);

// The snapshot of one period from its activity rows and the figures of its latest stored
// critical-path and baseline-comparison runs (null for a period without such a run); none when
// the period's data date cannot be read. Nothing inside a stored result is an error:
// unreadable JSON, missing keys, other types and unreadable dates give the fallbacks (no run:
// the data date as forecast; unreadable run: 2000-01-01).
std::optional<engines::PeriodSnapshot> period_snapshot(
    const db::PeriodRow& period, const std::vector<db::ActivityRow>& activities,
    const CriticalPathRunFigures* critical_path, const BaselineRunFigures* baseline);

// One snapshot per period whose data date reads, in the order given, each from the period's
// activities and the figures of its latest runs (services/run_store.hpp). The connection is
// taken per period for short look-ups only. A failing query ends the whole load.
std::expected<std::vector<engines::PeriodSnapshot>, core::AppError> load_trending_inputs(
    const std::string& project_id, const std::vector<db::PeriodRow>& periods);

}  // namespace quorvelin::services
