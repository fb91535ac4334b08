/*
 * Stores and lists settings whose scope is a project or, with a NULL project_id, global. A write
 * replaces the earlier row of its scope and key inside one transaction; global rows take an extra
 * delete first. A list returns both scopes side by side and leaves the choice between them to the
 * caller.
 */
#include "db/preferences.hpp"

#include "db/row_fields.hpp"

namespace quorvelin::db {
namespace {

constexpr std::string_view upsert_context = "Upsert preference failed: ";

// SQLite's UNIQUE treats NULLs as distinct, so OR REPLACE alone never replaces a global row.
std::expected<void, core::AppError> delete_global(Connection& conn, const std::string& key) {
  return execute_bound(conn, upsert_context,
                       "DELETE FROM preferences WHERE project_id IS NULL AND preference_key = ?1",
                       key);
}

}  // namespace

SqlResult<PreferenceRow> PreferenceRow::from_row(const Statement& statement) {
  return read_fields<PreferenceRow>(statement);
}

namespace preferences {

std::expected<void, core::AppError> upsert(Connection& conn, const PreferenceRow& row) {
  auto transaction = Transaction::begin(conn, upsert_context);
  if (!transaction) return std::unexpected(std::move(transaction.error()));
  if (!row.project_id) {
    // Returning before the commit drops the transaction, which undoes the delete.
    if (auto done = delete_global(conn, row.preference_key); !done) return done;
  }
  // REPLACE removes the conflicting row and inserts a new one, so the setting takes on row.id
  // instead of keeping its earlier id.
  auto saved = execute_bound(
      conn, upsert_context,
      "INSERT OR REPLACE INTO preferences (id, project_id, preference_key, preference_value, "
      "updated_at)\n"
      "VALUES (?1, ?2, ?3, ?4, ?5)",
      row.id, row.project_id, row.preference_key, row.preference_value, row.updated_at);
  if (!saved) return saved;
  return transaction->commit(upsert_context);
}

std::expected<std::vector<PreferenceRow>, core::AppError> list_for_project(
    Connection& conn, const std::optional<std::string>& project_id) {
  // A key set in both scopes comes back twice, in no fixed order between the two; project_id tells
  // them apart.
  const std::string_view sql =
      project_id ? select_sql<PreferenceRow,
                              "FROM preferences WHERE project_id = ?1 OR project_id IS NULL "
                              "ORDER BY preference_key">
                 : select_sql<PreferenceRow,
                              "FROM preferences WHERE project_id IS NULL ORDER BY preference_key">;
  auto statement = Statement::prepare(conn, "list_for_project", sql);
  if (!statement) return std::unexpected(std::move(statement.error()));
  // The global query has no ?1, and SQLite refuses to bind a parameter that a statement lacks.
  if (project_id) {
    if (auto bound = statement->bind(1, *project_id); !bound) return std::unexpected(bound.error());
  }
  return read_all<PreferenceRow>(*statement, PreferenceRow::from_row);
}

}  // namespace preferences
}  // namespace quorvelin::db
