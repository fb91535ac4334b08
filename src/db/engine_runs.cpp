#include "db/engine_runs.hpp"

#include "db/connection.hpp"

namespace quorvelin::db {
namespace {

constexpr std::string_view kCostPeriodSelect =
    "SELECT id, project_id, upload_timestamp, period_label, validation_summary\n"
    "         FROM cost_periods WHERE ";

}  // namespace

const std::string_view ENGINE_RUN_COLUMNS =
    "id, project_id, period_id, cost_period_id, engine_name, parameters, result, executed_at, "
    "duration_ms, calendar_context";

SqlResult<EngineRunRow> EngineRunRow::from_row(const Statement& statement) {
  RowReader r(statement);
  EngineRunRow row{r.text(), r.text(), r.optional_text(), r.optional_text(), r.text(),
                   r.text(), r.text(), r.text(),          r.int64(),         r.optional_text()};
  return r.done(std::move(row));
}

SqlResult<CostPeriodRow> CostPeriodRow::from_row(const Statement& statement) {
  RowReader r(statement);
  CostPeriodRow row{r.text(), r.text(), r.text(), r.optional_text(), r.text()};
  return r.done(std::move(row));
}

SqlResult<CostItemRow> CostItemRow::from_row(const Statement& statement) {
  RowReader r(statement);
  CostItemRow row{r.text(), r.text(), r.text(), r.flag(),          r.real(),         r.text(),
                  r.real(), r.real(), r.real(), r.optional_real(), r.optional_text()};
  return r.done(std::move(row));
}

namespace engine_runs {

std::expected<void, core::AppError> insert(Connection& conn, const EngineRunRow& row) {
  auto statement =
      Statement::prepare(conn, Wording::single("Insert engine_run failed: "),
                         "INSERT INTO engine_runs (" + std::string(ENGINE_RUN_COLUMNS) +
                             ")\n         VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
  if (!statement) return std::unexpected(std::move(statement.error()));
  auto bound = statement->bind_all(row.id, row.project_id, row.period_id, row.cost_period_id,
                                   row.engine_name, row.parameters, row.result, row.executed_at,
                                   row.duration_ms, row.calendar_context);
  if (!bound) return bound;
  return statement->execute();
}

std::expected<std::optional<EngineRunRow>, core::AppError> get_latest(
    Connection& conn, const std::string& project_id, const std::string& period_id,
    const std::string& engine_name) {
  auto statement = Statement::prepare(
      conn, "get_latest",
      "SELECT " + std::string(ENGINE_RUN_COLUMNS) +
          " FROM engine_runs\n"
          "         WHERE project_id = ?1 AND period_id = ?2 AND engine_name = ?3\n"
          "         ORDER BY executed_at DESC LIMIT 1");
  if (!statement) return std::unexpected(std::move(statement.error()));
  if (auto bound = statement->bind_all(project_id, period_id, engine_name); !bound) {
    return std::unexpected(bound.error());
  }
  return read_first<EngineRunRow>(*statement, EngineRunRow::from_row);
}

}  // namespace engine_runs

std::expected<void, core::AppError> store_engine_run(EngineRunRow row) {
  auto conn = get_connection();
  if (!conn) return std::unexpected(std::move(conn.error()));
  return engine_runs::insert(**conn, row);
}

namespace cost_periods {

std::expected<CostPeriodRow, core::AppError> get_by_id(Connection& conn, const std::string& id) {
  auto statement = Statement::prepare(conn, Wording::single("Select cost_period {}: "),
                                      std::string(kCostPeriodSelect) + "id = ?1", id);
  if (!statement) return std::unexpected(std::move(statement.error()));
  if (auto bound = statement->bind(1, id); !bound) return std::unexpected(bound.error());
  return read_required<CostPeriodRow>(*statement, CostPeriodRow::from_row,
                                      core::ErrorCode::ENGINE_COST_PERIOD_NOT_FOUND);
}

}  // namespace cost_periods

std::expected<std::vector<CostPeriodRow>, core::AppError> list_cost_periods(
    Connection& conn, const std::string& project_id) {
  auto statement = Statement::prepare(
      conn, "list_cost_periods",
      std::string(kCostPeriodSelect) + "project_id = ?1 ORDER BY upload_timestamp");
  if (!statement) return std::unexpected(std::move(statement.error()));
  if (auto bound = statement->bind(1, project_id); !bound) return std::unexpected(bound.error());
  return read_all<CostPeriodRow>(*statement, CostPeriodRow::from_row);
}

std::expected<std::vector<CostItemRow>, core::AppError> list_cost_items(
    Connection& conn, const std::string& cost_period_id) {
  auto statement =
      Statement::prepare(conn, "list_cost_items",
                         "SELECT id, cost_period_id, wbs_code, wbs_mapped, budget_at_completion,\n"
                         "                    planned_value_by_period, actual_cost, earned_value, "
                         "forecast_final_cost, contingency, variance_category\n"
                         "             FROM cost_items WHERE cost_period_id = ?1");
  if (!statement) return std::unexpected(std::move(statement.error()));
  if (auto bound = statement->bind(1, cost_period_id); !bound) {
    return std::unexpected(bound.error());
  }
  return read_all<CostItemRow>(*statement, CostItemRow::from_row);
}

}  // namespace quorvelin::db
