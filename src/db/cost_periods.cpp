/*
 * Reads a project's cost periods and their items through fixed SELECTs; the row type that
 * select_sql is built for also reads each result row back, through from_row.
 */
#include "db/cost_periods.hpp"

#include "db/row_fields.hpp"

namespace quorvelin::db {

SqlResult<CostPeriodRow> CostPeriodRow::from_row(const Statement& statement) {
  return read_fields<CostPeriodRow>(statement);
}

SqlResult<CostItemRow> CostItemRow::from_row(const Statement& statement) {
  return read_fields<CostItemRow>(statement);
}

namespace cost_periods {

std::expected<CostPeriodRow, core::AppError> get_by_id(Connection& conn, const std::string& id) {
  return query_by_id<CostPeriodRow>(
      conn, "Select cost_period {}: ", select_sql<CostPeriodRow, "FROM cost_periods WHERE id = ?1">,
      id, core::ErrorCode::ENGINE_COST_PERIOD_NOT_FOUND);
}

}  // namespace cost_periods

// upload_timestamp is TEXT, so this sorts by characters: oldest first holds only while the stamps
// share one sortable format.
std::expected<std::vector<CostPeriodRow>, core::AppError> list_cost_periods(
    Connection& conn, const std::string& project_id) {
  return query_all<CostPeriodRow>(
      conn, "list_cost_periods",
      select_sql<CostPeriodRow,
                 "FROM cost_periods WHERE project_id = ?1 ORDER BY upload_timestamp">,
      project_id);
}

// The query sets no order, so a caller that needs one must sort the items itself.
std::expected<std::vector<CostItemRow>, core::AppError> list_cost_items(
    Connection& conn, const std::string& cost_period_id) {
  return query_all<CostItemRow>(
      conn, "list_cost_items", select_sql<CostItemRow, "FROM cost_items WHERE cost_period_id = ?1">,
      cost_period_id);
}

}  // namespace quorvelin::db
