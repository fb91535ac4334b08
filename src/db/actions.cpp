/*
 * Stores a project's actions and records each status they pass through. Creating an action or
 * changing its status opens a transaction, writes the action first and its history row second, and
 * commits only when both succeeded. A status change first loads the action, since the stored
 * status decides whether the move is allowed and also becomes the history's previous status. The
 * trend loader only reads, joining the project's periods with the actions that are not closed.
 */
#include "db/actions.hpp"

#include <algorithm>

#include "core/time.hpp"
#include "core/uuid.hpp"
#include "db/row_fields.hpp"

namespace quorvelin::db {
namespace {

// Changes the status inside the transaction that update_status has opened. It does not judge the
// transition, so the caller must have checked it.
std::expected<void, core::AppError> set_status(Connection& conn, const std::string& action_id,
                                               const std::string& new_status) {
  const bool closing = new_status == "Closed";
  // The id is ?3 when closing and ?2 otherwise, because closed_at takes a place in between. The
  // bind order below must change together with this text.
  auto statement = Statement::prepare(
      conn, Wording::single("Update action status: "),
      closing ? "UPDATE actions SET current_status = ?1, closed_at = ?2 WHERE id = ?3"
              : "UPDATE actions SET current_status = ?1 WHERE id = ?2");
  if (!statement) return std::unexpected(std::move(statement.error()));
  auto bound = closing ? statement->bind_all(new_status, core::utc_timestamp_now(), action_id)
                       : statement->bind_all(new_status, action_id);
  if (!bound) return bound;
  if (auto done = statement->execute(); !done) return done;
  // An UPDATE whose id matches nothing still runs without an error, so the number of changed rows
  // is what reveals a missing action.
  if (conn.changes() == 0)
    return std::unexpected(core::AppError(core::ErrorCode::ACTION_NOT_FOUND));
  return {};
}

}  // namespace

bool is_allowed_transition(std::string_view current_status, std::string_view new_status) {
  // Both halves of a pair must match. Open to Open is therefore refused, and so is every move out
  // of Closed, which starts no pair.
  return std::ranges::find(ACTION_STATUS_TRANSITIONS, std::pair{current_status, new_status}) !=
         ACTION_STATUS_TRANSITIONS.end();
}

SqlResult<ActionRow> ActionRow::from_row(const Statement& statement) {
  return read_fields<ActionRow>(statement);
}

namespace actions {

std::expected<std::vector<ActionRow>, core::AppError> list_for_project(
    Connection& conn, const std::string& project_id) {
  // Lowest priority number first. Rows with equal priority have no fixed order, as the query names
  // no second key.
  return query_all<ActionRow>(
      conn, "list_for_project",
      select_sql<ActionRow, "FROM actions WHERE project_id = ?1 ORDER BY priority">, project_id);
}

std::expected<std::vector<ActionRow>, core::AppError> list_open(Connection& conn,
                                                                const std::string& project_id) {
  return query_all<ActionRow>(
      conn, "list_open",
      select_sql<ActionRow,
                 "FROM actions WHERE project_id = ?1 AND current_status != 'Closed' "
                 "ORDER BY priority">,
      project_id);
}

std::expected<ActionRow, core::AppError> get_by_id(Connection& conn, const std::string& id) {
  // A missing row is an error here, not an empty result, so update_status can use the action after
  // a single check.
  return query_by_id<ActionRow>(
      conn, "Select action {}: ", select_sql<ActionRow, "FROM actions WHERE id = ?1">, id,
      core::ErrorCode::ACTION_NOT_FOUND);
}

std::expected<void, core::AppError> insert(Connection& conn, const ActionRow& a,
                                           const ActionStatusHistoryRow& history) {
  // Both rows are stored as given: the caller fills in the ids and times and sets the history's
  // action_id to the id of this action.
  auto transaction = Transaction::begin(conn, "Action transaction start failed: ");
  if (!transaction) return std::unexpected(std::move(transaction.error()));
  auto inserted = execute_bound(
      conn, "Insert action failed: ",
      "INSERT INTO actions (id, project_id, action_text, source_panel, source_data_reference,\n"
      "         owner, target_date, priority, current_status, created_by, created_period_id, "
      "closed_period_id, closed_at)\n"
      "         VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)",
      a.id, a.project_id, a.action_text, a.source_panel, a.source_data_reference, a.owner,
      a.target_date, a.priority, a.current_status, a.created_by, a.created_period_id,
      a.closed_period_id, a.closed_at);
  if (!inserted) return inserted;
  // A failure here returns before the commit, so the new action is not committed without its first
  // history entry.
  if (auto done = action_status_history::insert(conn, history); !done) return done;
  return transaction->commit("Action transaction commit failed: ");
}

std::expected<void, core::AppError> update_status(Connection& conn, const std::string& action_id,
                                                  const std::string& new_status,
                                                  const std::optional<std::string>& period_id,
                                                  const std::optional<std::string>& change_reason) {
  // Read before anything is written, because the update below overwrites the old status that both
  // the check and the history need.
  auto action = get_by_id(conn, action_id);
  if (!action) return std::unexpected(std::move(action.error()));
  if (!is_allowed_transition(action->current_status, new_status)) {
    return std::unexpected(core::AppError(core::ErrorCode::INVALID_STATUS_TRANSITION));
  }
  // changed_at is read from the clock here, while set_status takes its own reading for closed_at,
  // so the two can differ slightly on closing.
  const ActionStatusHistoryRow history{
      core::new_uuid_v4(),       action_id, action->current_status, new_status,
      core::utc_timestamp_now(), period_id, change_reason};
  // Opened only after the transition has passed, so a refused change starts no transaction.
  auto transaction = Transaction::begin(conn, "Status update transaction start failed: ");
  if (!transaction) return std::unexpected(std::move(transaction.error()));
  // Runs before the history insert, so an action that has disappeared since it was read ends in
  // ACTION_NOT_FOUND with no history row written for it.
  if (auto done = set_status(conn, action_id, new_status); !done) return done;
  if (auto done = action_status_history::insert(conn, history); !done) return done;
  return transaction->commit("Status update transaction commit failed: ");
}

}  // namespace actions

namespace action_status_history {

std::expected<void, core::AppError> insert(Connection& conn, const ActionStatusHistoryRow& h) {
  return execute_bound(conn, "Insert action_status_history failed: ",
                       "INSERT INTO action_status_history (id, action_id, previous_status, "
                       "new_status, changed_at, period_id, change_reason)\n"
                       "         VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                       h.id, h.action_id, h.previous_status, h.new_status, h.changed_at,
                       h.period_id, h.change_reason);
}

}  // namespace action_status_history

std::expected<ActionTrendInputs, core::AppError> load_action_trend_inputs(
    Connection& conn, const std::string& project_id) {
  // If either read fails, its error is returned and the result of the other is dropped, so the
  // caller gets both lists or none.
  auto period_rows = periods::list_for_project(conn, project_id);
  if (!period_rows) return std::unexpected(std::move(period_rows.error()));
  auto open = actions::list_open(conn, project_id);
  if (!open) return std::unexpected(std::move(open.error()));
  return ActionTrendInputs{std::move(*period_rows), std::move(*open)};
}

}  // namespace quorvelin::db
