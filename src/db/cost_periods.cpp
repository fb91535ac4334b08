#include "db/cost_periods.hpp"

#include <utility>

namespace quorvelin::db {
namespace {

constexpr std::string_view kCostPeriodSelect =
    "SELECT id, project_id, upload_timestamp, period_label, validation_summary\n"
    "         FROM cost_periods WHERE ";

}  // namespace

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

namespace cost_periods {

std::expected<CostPeriodRow, core::AppError> get_by_id(Connection& conn, const std::string& id) {
  return query_by_id<CostPeriodRow>(
      conn, "Select cost_period {}: ", std::string(kCostPeriodSelect) + "id = ?1", id,
      core::ErrorCode::ENGINE_COST_PERIOD_NOT_FOUND);
}

}  // namespace cost_periods

std::expected<std::vector<CostPeriodRow>, core::AppError> list_cost_periods(
    Connection& conn, const std::string& project_id) {
  return query_all<CostPeriodRow>(
      conn, "list_cost_periods",
      std::string(kCostPeriodSelect) + "project_id = ?1 ORDER BY upload_timestamp", project_id);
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
