/*
 * Reads baselines and their activities, using the row struct as the template argument both for the
 * SELECT text and for the reader that fills it. find_primary_baseline runs no SQL of its own: it
 * goes through list_for_project and chooses in memory, so a failed query reaches its caller with
 * that function's error.
 */
#include "db/baselines.hpp"

#include "db/row_fields.hpp"

namespace quorvelin::db {

SqlResult<BaselineRow> BaselineRow::from_row(const Statement& statement) {
  return read_fields<BaselineRow>(statement);
}

SqlResult<BaselineActivityRow> BaselineActivityRow::from_row(const Statement& statement) {
  return read_fields<BaselineActivityRow>(statement);
}

namespace baselines {

std::expected<std::vector<BaselineRow>, core::AppError> list_for_project(
    Connection& conn, const std::string& project_id) {
  return query_all<BaselineRow>(conn, "list_for_project",
                                select_sql<BaselineRow, "FROM baselines WHERE project_id = ?1">,
                                project_id);
}

std::expected<BaselineRow, core::AppError> get_by_id(Connection& conn, const std::string& id) {
  return query_by_id<BaselineRow>(
      conn, "Select baseline {}: ", select_sql<BaselineRow, "FROM baselines WHERE id = ?1">, id,
      core::ErrorCode::BASELINE_NOT_FOUND);
}

}  // namespace baselines

namespace baseline_activities {

std::expected<std::vector<BaselineActivityRow>, core::AppError> list_for_baseline(
    Connection& conn, const std::string& baseline_id) {
  // The COUNT and the SELECT carry the same WHERE condition; change both together, or the count no
  // longer matches the rows.
  return query_all_counted<BaselineActivityRow>(
      conn, "list_for_baseline", "SELECT COUNT(*) FROM baseline_activities WHERE baseline_id = ?1",
      select_sql<BaselineActivityRow, "FROM baseline_activities WHERE baseline_id = ?1">,
      baseline_id);
}

}  // namespace baseline_activities

std::expected<std::optional<std::string>, core::AppError> find_primary_baseline(
    Connection& conn, const std::string& project_id) {
  auto rows = baselines::list_for_project(conn, project_id);
  if (!rows) return std::unexpected(std::move(rows.error()));
  // With flags false, true, true the second row's id is returned and the third is never looked at.
  for (auto& row : *rows) {
    if (row.is_primary) return std::optional<std::string>(std::move(row.id));
  }
  // A project without baselines also ends here: a success holding no id, distinct from an error.
  return std::optional<std::string>{};
}

}  // namespace quorvelin::db
