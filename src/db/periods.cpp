/*
 * Reads the periods table for a project's period history; nothing here writes. PeriodRow's field
 * list supplies both the selected columns and the reading of each row, so the two cannot drift
 * apart. Order comes from period_sequence alone, not from the upload timestamp.
 */
#include "db/periods.hpp"

#include "db/row_fields.hpp"

namespace quorvelin::db {

SqlResult<PeriodRow> PeriodRow::from_row(const Statement& statement) {
  return read_fields<PeriodRow>(statement);
}

namespace periods {

// The number is read, not reserved: until a period with it is stored, another call gets the same
// one.
std::expected<std::int64_t, core::AppError> next_sequence(Connection& conn,
                                                          const std::string& project_id) {
  auto statement =
      Statement::prepare(conn, Wording::single("Query next_sequence: "),
                         "SELECT MAX(period_sequence) FROM periods WHERE project_id = ?1");
  if (!statement) return std::unexpected(std::move(statement.error()));
  if (auto bound = statement->bind(1, project_id); !bound) return std::unexpected(bound.error());
  auto highest = read_first<std::optional<std::int64_t>>(
      *statement, [](const Statement& s) { return s.optional_int64(0); });
  if (!highest) return std::unexpected(std::move(highest.error()));
  // MAX answers one row even for a project without periods, holding NULL, so two layers of
  // optional are flattened here. Sequences 1 and 3 give 4, not the count plus 1; NULL gives 1.
  const auto value = highest->value_or(std::nullopt);
  return value ? *value + 1 : 1;
}

std::expected<std::vector<PeriodRow>, core::AppError> list_for_project(
    Connection& conn, const std::string& project_id) {
  return query_all<PeriodRow>(
      conn, "list_for_project",
      select_sql<PeriodRow, "FROM periods WHERE project_id = ?1 ORDER BY period_sequence">,
      project_id);
}

std::expected<PeriodRow, core::AppError> get_by_id(Connection& conn, const std::string& id) {
  return query_by_id<PeriodRow>(
      conn, "Select period {}: ", select_sql<PeriodRow, "FROM periods WHERE id = ?1">, id,
      core::ErrorCode::ENGINE_PERIOD_NOT_FOUND);
}

std::expected<std::optional<PeriodRow>, core::AppError> get_latest(Connection& conn,
                                                                   const std::string& project_id) {
  // A project without periods is an empty result here, not an error as in get_by_id.
  return query_first<PeriodRow>(
      conn, "get_latest",
      select_sql<PeriodRow,
                 "FROM periods WHERE project_id = ?1 ORDER BY period_sequence DESC LIMIT 1">,
      project_id);
}

}  // namespace periods
}  // namespace quorvelin::db
