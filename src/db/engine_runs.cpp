/*
 * Stores engine runs and finds the one that counts as latest. A run enters through insert; when a
 * stored run answers a request again, record_answer notes the time in engine_run_answers.
 * get_latest and get_latest_id share latest_run_id_query, which weighs both times, so the two
 * agree on what latest means; get_latest_id_for_request goes by stored order instead.
 */
#include "db/engine_runs.hpp"

#include <utility>

#include "db/row_fields.hpp"

namespace quorvelin::db {
namespace {

// Reads column 0, so it fits only queries whose first column is the id, as in both id look-ups
// below.
SqlResult<std::string> read_id(const Statement& statement) { return statement.text(0); }

// The id of the run computed or answered last for project ?1, period ?2 and engine ?3. An
// answer is written later than the run it answered, so its time stands for the run.
constexpr SqlText latest_run_id_query =
    "SELECT r.id FROM engine_runs r\n"
    "         LEFT JOIN engine_run_answers a ON a.engine_run_id = r.id\n"
    "         WHERE r.project_id = ?1 AND r.period_id = ?2 AND r.engine_name = ?3\n"
    "         ORDER BY COALESCE(a.answered_at, r.executed_at) DESC LIMIT 1";

}  // namespace

SqlResult<EngineRunRow> EngineRunRow::from_row(const Statement& statement) {
  return read_fields<EngineRunRow>(statement);
}

namespace engine_runs {

// The column list and the placeholders both come from EngineRunRow, so a field added there changes
// both; the table needs a migration for it as well.
std::expected<void, core::AppError> insert(Connection& conn, const EngineRunRow& row) {
  auto statement =
      Statement::prepare(conn, Wording::single("Insert engine_run failed: "),
                         "INSERT INTO engine_runs (" + std::string(engine_run_columns) +
                             ")\n         VALUES (" + placeholder_list<EngineRunRow>() + ")");
  if (!statement) return std::unexpected(std::move(statement.error()));
  // The row outlives the statement, so its texts (the result runs to tens of MB) are bound
  // where they are rather than copied.
  if (auto bound = bind_fields_borrowed(*statement, row); !bound) return bound;
  return statement->execute();
}

// Times compare as text, so they need one sortable format. A run executed at 10:00 and answered at
// 12:00 beats one executed at 11:00. With no candidate the subquery gives NULL, which equals no
// id, so no row comes back.
std::expected<std::optional<EngineRunRow>, core::AppError> get_latest(
    Connection& conn, const std::string& project_id, const std::string& period_id,
    const std::string& engine_name) {
  return query_first<EngineRunRow>(
      conn, "get_latest",
      select_sql<EngineRunRow, "FROM engine_runs WHERE id = (", latest_run_id_query, ")">,
      project_id, period_id, engine_name);
}

std::expected<std::optional<std::string>, core::AppError> get_latest_id(
    Connection& conn, const std::string& project_id, const std::string& period_id,
    const std::string& engine_name) {
  auto statement = prepare_bound(conn, "get_latest_id", latest_run_id_query.view(), project_id,
                                 period_id, engine_name);
  if (!statement) return std::unexpected(std::move(statement.error()));
  return read_first<std::string>(*statement, read_id);
}

// Parameters match as text: the same JSON with its keys in another order is a different request.
// Times in engine_run_answers play no part here.
std::expected<std::optional<std::string>, core::AppError> get_latest_id_for_request(
    Connection& conn, const std::string& project_id, const std::string& period_id,
    const std::string& engine_name, const std::string& parameters) {
  auto statement = prepare_bound(conn, "get_latest_id_for_request",
                                 "SELECT id FROM engine_runs\n"
                                 "         WHERE project_id = ?1 AND period_id = ?2 AND "
                                 "engine_name = ?3\n"
                                 "           AND parameters = ?4 ORDER BY rowid DESC LIMIT 1",
                                 project_id, period_id, engine_name, parameters);
  if (!statement) return std::unexpected(std::move(statement.error()));
  return read_first<std::string>(*statement, read_id);
}

// engine_run_id is the primary key, so a second answer overwrites the time of the first and the
// join in latest_run_id_query meets each run once.
std::expected<void, core::AppError> record_answer(Connection& conn, const std::string& run_id,
                                                  const std::string& answered_at) {
  return execute_bound(
      conn, "Insert engine_run answer failed: ",
      "INSERT INTO engine_run_answers (engine_run_id, answered_at) VALUES (?1, ?2)\n"
      "         ON CONFLICT (engine_run_id) DO UPDATE SET answered_at = excluded.answered_at",
      run_id, answered_at);
}

std::expected<std::optional<EngineRunRow>, core::AppError> get_by_id(Connection& conn,
                                                                     const std::string& id) {
  return query_first<EngineRunRow>(conn, "get_by_id",
                                   select_sql<EngineRunRow, "FROM engine_runs WHERE id = ?1">, id);
}

}  // namespace engine_runs

}  // namespace quorvelin::db
