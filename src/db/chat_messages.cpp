/*
 * Stores chat messages and reads them back in the order of their numbers. insert_next ties the
 * steps together: next_sequence works out the number from the rows already stored, and insert
 * writes the row carrying it. No counter is kept in memory, so the table alone decides the next
 * number.
 */
#include "db/chat_messages.hpp"

#include "db/row_fields.hpp"

namespace quorvelin::db {

SqlResult<ChatMessageRow> ChatMessageRow::from_row(const Statement& statement) {
  return read_fields<ChatMessageRow>(statement);
}

namespace chat_messages {

std::expected<std::int32_t, core::AppError> next_sequence(Connection& conn,
                                                          const std::string& project_id,
                                                          std::int32_t panel_number) {
  // MAX over no rows is NULL, which COALESCE turns into 0, so a panel's first message gets 1. With
  // 1, 2 and 5 stored the answer is 6: gaps are not filled.
  auto statement = Statement::prepare(
      conn, Wording::single("Get next chat sequence: "),
      "SELECT COALESCE(MAX(message_sequence), 0) + 1 FROM chat_messages WHERE project_id = ?1 "
      "AND panel_number = ?2");
  if (!statement) return std::unexpected(std::move(statement.error()));
  if (auto bound = statement->bind_all(project_id, panel_number); !bound) {
    return std::unexpected(bound.error());
  }
  auto next = read_first<std::int32_t>(*statement, [](const Statement& s) { return s.int32(0); });
  if (!next) return std::unexpected(std::move(next.error()));
  // An aggregate without GROUP BY yields one row even for an empty panel; this check keeps the
  // double dereference below from touching an empty optional.
  if (!*next) {
    return std::unexpected(database_failure("Get next chat sequence: ", {}, {"no row"}));
  }
  return **next;
}

std::expected<void, core::AppError> insert(Connection& conn, const ChatMessageRow& row) {
  const core::AppError save_failed(core::ErrorCode::CHAT_SAVE_FAILED);
  auto statement = Statement::prepare(
      conn, Wording::single(""),
      "INSERT INTO chat_messages (id, project_id, panel_number, message_sequence, role, content, "
      "classification, function_calls, created_at)\n"
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
  if (!statement) return std::unexpected(save_failed);
  // Values bind by position, so this order must follow the column list, from ?1 for id to ?9 for
  // created_at.
  auto bound =
      statement->bind_all(row.id, row.project_id, row.panel_number, row.message_sequence, row.role,
                          row.content, row.classification, row.function_calls, row.created_at);
  // A failed bind short-circuits, so the statement never runs with missing values.
  if (!bound || !statement->execute()) return std::unexpected(save_failed);
  return {};
}

std::expected<std::int32_t, core::AppError> insert_next(Connection& conn, ChatMessageRow row) {
  auto next = next_sequence(conn, row.project_id, row.panel_number);
  if (!next) return std::unexpected(std::move(next.error()));
  // Replaces any number the caller had set, in this function's own copy of the row.
  row.message_sequence = *next;
  if (auto saved = insert(conn, row); !saved) return std::unexpected(std::move(saved.error()));
  return *next;
}

std::expected<std::vector<ChatMessageRow>, core::AppError> list_for_panel(
    Connection& conn, const std::string& project_id, std::int32_t panel_number) {
  return query_all<ChatMessageRow>(
      conn, "list_for_panel",
      select_sql<ChatMessageRow,
                 "FROM chat_messages WHERE project_id = ?1 AND panel_number = ?2 "
                 "ORDER BY message_sequence">,
      project_id, panel_number);
}

}  // namespace chat_messages
}  // namespace quorvelin::db
