#include "db/projects.hpp"

#include <array>

namespace quorvelin::db {
namespace {

constexpr std::string_view kSelect =
    "SELECT id, p6_project_id, project_name, created_at, last_accessed_at "
    "FROM projects WHERE ";

constexpr std::string_view kListAll =
    "SELECT p.id, p.project_name, p.last_accessed_at,\n"
    "       COALESCE(pc.cnt, 0) AS period_count,\n"
    "       latest.data_date\n"
    "FROM projects p\n"
    "LEFT JOIN (\n"
    "    SELECT project_id, COUNT(*) AS cnt FROM periods GROUP BY project_id\n"
    ") pc ON pc.project_id = p.id\n"
    "LEFT JOIN (\n"
    "    SELECT project_id, data_date\n"
    "    FROM periods\n"
    "    WHERE (project_id, period_sequence) IN (\n"
    "        SELECT project_id, MAX(period_sequence) FROM periods GROUP BY project_id\n"
    "    )\n"
    ") latest ON latest.project_id = p.id\n"
    "ORDER BY p.last_accessed_at DESC";

// The many rows of the project's periods and baselines, removed child tables first before the
// project row itself goes. Left to the cascade, SQLite would delete each activity and then look
// up, one activity at a time, the relationships, code assignments and resource assignments that
// point at it, and delete those in that scattered order: twice the work of deleting each table's
// rows in the order of its own period index. The cascade that follows finds these tables empty,
// and foreign keys stay enforced throughout, so whatever the list leaves out the cascade still
// removes.
constexpr std::array<std::string_view, 5> kDeleteLargeTablesFirst = {
    "DELETE FROM relationships WHERE period_id IN "
    "(SELECT id FROM periods WHERE project_id = ?1)",
    "DELETE FROM resource_assignments WHERE period_id IN "
    "(SELECT id FROM periods WHERE project_id = ?1)",
    "DELETE FROM activity_code_assignments WHERE activity_id IN (SELECT id FROM activities "
    "WHERE period_id IN (SELECT id FROM periods WHERE project_id = ?1))",
    "DELETE FROM activities WHERE period_id IN (SELECT id FROM periods WHERE project_id = ?1)",
    "DELETE FROM baseline_activities WHERE baseline_id IN "
    "(SELECT id FROM baselines WHERE project_id = ?1)"};

SqlResult<ProjectListEntry> list_entry(const Statement& statement) {
  RowReader r(statement);
  ProjectListEntry entry{r.text(), r.text(), r.text(), r.int64(), r.optional_text()};
  return r.done(std::move(entry));
}

}  // namespace

SqlResult<ProjectRow> ProjectRow::from_row(const Statement& statement) {
  RowReader r(statement);
  ProjectRow row{r.text(), r.text(), r.text(), r.text(), r.text()};
  return r.done(std::move(row));
}

namespace projects {

std::expected<std::optional<ProjectRow>, core::AppError> get_by_p6_id(Connection& conn,
                                                                      const std::string& p6_id) {
  return query_first<ProjectRow>(conn, "get_by_p6_id", std::string(kSelect) + "p6_project_id = ?1",
                                 p6_id);
}

std::expected<ProjectRow, core::AppError> get_by_id(Connection& conn, const std::string& id) {
  return query_by_id<ProjectRow>(conn, "Select project {}: ", std::string(kSelect) + "id = ?1", id,
                                 core::ErrorCode::PROJECT_NOT_FOUND);
}

std::expected<std::vector<ProjectListEntry>, core::AppError> list_all(Connection& conn) {
  auto statement = Statement::prepare(conn, "list_all", kListAll);
  if (!statement) return std::unexpected(std::move(statement.error()));
  return read_all<ProjectListEntry>(*statement, list_entry);
}

std::expected<void, core::AppError> insert(Connection& conn, const ProjectRow& row) {
  auto statement = Statement::prepare(
      conn, Wording::single("Insert project failed: "),
      "INSERT INTO projects (id, p6_project_id, project_name, created_at, last_accessed_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5)");
  if (!statement) return std::unexpected(std::move(statement.error()));
  auto bound = statement->bind_all(row.id, row.p6_project_id, row.project_name, row.created_at,
                                   row.last_accessed_at);
  if (!bound) return bound;
  return statement->execute();
}

std::expected<std::int64_t, core::AppError> update_last_accessed(Connection& conn,
                                                                 const std::string& id,
                                                                 const std::string& timestamp) {
  auto statement = Statement::prepare(conn, Wording::single("Update last_accessed: "),
                                      "UPDATE projects SET last_accessed_at = ?1 WHERE id = ?2");
  if (!statement) return std::unexpected(std::move(statement.error()));
  if (auto bound = statement->bind_all(timestamp, id); !bound) {
    return std::unexpected(bound.error());
  }
  if (auto done = statement->execute(); !done) return std::unexpected(done.error());
  return conn.changes();
}

std::expected<void, core::AppError> delete_by_id(Connection& conn, const std::string& id) {
  const WideCache cache(conn);
  auto pause = AutoCheckpointPause::begin(conn, "Delete transaction start failed: ");
  if (!pause) return std::unexpected(std::move(pause.error()));
  auto transaction = Transaction::begin(conn, "Delete transaction start failed: ");
  if (!transaction) return std::unexpected(std::move(transaction.error()));
  for (const std::string_view sql : kDeleteLargeTablesFirst) {
    if (auto done = execute_bound(conn, "Delete project: ", sql, id); !done) return done;
  }
  auto statement = Statement::prepare(conn, Wording::single("Delete project: "),
                                      "DELETE FROM projects WHERE id = ?1");
  if (!statement) return std::unexpected(std::move(statement.error()));
  if (auto bound = statement->bind(1, id); !bound) return bound;
  if (auto done = statement->execute(); !done) return done;
  if (conn.changes() == 0)
    return std::unexpected(core::AppError(core::ErrorCode::PROJECT_NOT_FOUND));
  return transaction->commit("Delete transaction commit failed: ");
}

}  // namespace projects
}  // namespace quorvelin::db
