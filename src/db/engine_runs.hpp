#pragma once
// Engine runs (one row per run of run_engine, never trimmed) and the cost data that the
// earned-value engine reads (no operation writes cost periods or cost items).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "db/sqlite.hpp"

namespace quorvelin::db {

struct EngineRunRow {
  std::string id;
  std::string project_id;
  std::optional<std::string> period_id;
  std::optional<std::string> cost_period_id;
  std::string engine_name;
  std::string parameters;
  std::string result;
  std::string executed_at;
  std::int64_t duration_ms = 0;
  std::optional<std::string> calendar_context;

  static SqlResult<EngineRunRow> from_row(const Statement& statement);
  friend bool operator==(const EngineRunRow&, const EngineRunRow&) = default;
};

extern const std::string_view ENGINE_RUN_COLUMNS;

struct CostPeriodRow {
  std::string id;
  std::string project_id;
  std::string upload_timestamp;
  std::optional<std::string> period_label;
  std::string validation_summary;

  static SqlResult<CostPeriodRow> from_row(const Statement& statement);
  friend bool operator==(const CostPeriodRow&, const CostPeriodRow&) = default;
};

struct CostItemRow {
  std::string id;
  std::string cost_period_id;
  std::string wbs_code;
  bool wbs_mapped = false;
  double budget_at_completion = 0.0;
  std::string planned_value_by_period;  // stored JSON text, unparsed
  double actual_cost = 0.0;
  double earned_value = 0.0;
  double forecast_final_cost = 0.0;
  std::optional<double> contingency;
  std::optional<std::string> variance_category;

  static SqlResult<CostItemRow> from_row(const Statement& statement);
  friend bool operator==(const CostItemRow&, const CostItemRow&) = default;
};

namespace engine_runs {
// Autocommit insert. "Insert engine_run failed: ". A row whose result is large (see
// defers_checkpoint) commits into the write-ahead log only; the copy into the database file
// is left to checkpoint_log, so the caller does not wait for it.
std::expected<void, core::AppError> insert(Connection& conn, const EngineRunRow& row);
// True when insert leaves the row's pages in the log for a later checkpoint_log.
bool defers_checkpoint(const EngineRunRow& row);
// The run with the latest executed_at for exactly this project, period and engine, or none.
// "Prepare/Query/Read get_latest: ".
std::expected<std::optional<EngineRunRow>, core::AppError> get_latest(
    Connection& conn, const std::string& project_id, const std::string& period_id,
    const std::string& engine_name);
}  // namespace engine_runs

// The closure form of engine_runs::insert: takes the shared connection first.
std::expected<void, core::AppError> store_engine_run(EngineRunRow row);

namespace cost_periods {
// ENGINE_COST_PERIOD_NOT_FOUND without a row; other failures "Select cost_period <id>: ".
std::expected<CostPeriodRow, core::AppError> get_by_id(Connection& conn, const std::string& id);
}  // namespace cost_periods

// The project's cost periods, oldest upload first. "Prepare/Query/Read list_cost_periods: ".
std::expected<std::vector<CostPeriodRow>, core::AppError> list_cost_periods(
    Connection& conn, const std::string& project_id);
// "Prepare/Query/Read list_cost_items: ".
std::expected<std::vector<CostItemRow>, core::AppError> list_cost_items(
    Connection& conn, const std::string& cost_period_id);

}  // namespace quorvelin::db
