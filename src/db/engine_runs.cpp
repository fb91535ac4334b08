#include "db/engine_runs.hpp"

#include "db/connection.hpp"

#include <utility>

namespace quorvelin::db {
namespace {

constexpr std::string_view kCostPeriodSelect =
    "SELECT id, project_id, upload_timestamp, period_label, validation_summary\n"
    "         FROM cost_periods WHERE ";

// Past this size a commit would leave more than the auto-checkpoint threshold (1,000 pages of
// 4 KiB) in the write-ahead log, and SQLite would copy the whole log into the database file
// before the commit returns: about 0.4 s for an 80 MB result.
constexpr std::size_t kDeferredCheckpointBytes = 4 * 1024 * 1024;

std::expected<void, core::AppError> insert_row(Connection& conn, const EngineRunRow& row) {
  auto statement =
      Statement::prepare(conn, Wording::single("Insert engine_run failed: "),
                         "INSERT INTO engine_runs (" + std::string(ENGINE_RUN_COLUMNS) +
                             ")\n         VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
  if (!statement) return std::unexpected(std::move(statement.error()));
  // The row outlives the statement, so its texts (the result runs to tens of MB) are bound
  // where they are rather than copied.
  auto& s = *statement;
  std::expected<void, core::AppError> bound;
  (void)((bound = s.bind_borrowed(1, row.id)) && (bound = s.bind_borrowed(2, row.project_id)) &&
         (bound = s.bind_borrowed(3, row.period_id)) &&
         (bound = s.bind_borrowed(4, row.cost_period_id)) &&
         (bound = s.bind_borrowed(5, row.engine_name)) &&
         (bound = s.bind_borrowed(6, row.parameters)) &&
         (bound = s.bind_borrowed(7, row.result)) &&
         (bound = s.bind_borrowed(8, row.executed_at)) && (bound = s.bind(9, row.duration_ms)) &&
         (bound = s.bind_borrowed(10, row.calendar_context)));
  if (!bound) return bound;
  return s.execute();
}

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
  if (!defers_checkpoint(row)) return insert_row(conn, row);
  auto pause = AutoCheckpointPause::begin(conn, "Insert engine_run failed: ");
  if (!pause) return std::unexpected(std::move(pause.error()));
  return insert_row(conn, row);
}

bool defers_checkpoint(const EngineRunRow& row) {
  return row.result.size() > kDeferredCheckpointBytes;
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
