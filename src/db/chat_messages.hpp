#pragma once
// Chat messages, numbered per project and panel by message_sequence (one more than the highest
// number stored). Values are stored and matched exactly as they come.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/app_error.hpp"
#include "core/record_fields.hpp"
#include "db/sqlite.hpp"

namespace quorvelin::db {

struct ChatMessageRow {
  std::string id;
  std::string project_id;
  std::int32_t panel_number = 0;
  std::int32_t message_sequence = 0;
  std::string role;
  std::string content;
  std::optional<std::string> classification;
  std::optional<std::string> function_calls;
  std::string created_at;

  static constexpr auto fields() {
    using R = ChatMessageRow;
    return std::tuple{core::field("id", &R::id),
                      core::field("project_id", &R::project_id),
                      core::field("panel_number", &R::panel_number),
                      core::field("message_sequence", &R::message_sequence),
                      core::field("role", &R::role),
                      core::field("content", &R::content),
                      core::field("classification", &R::classification),
                      core::field("function_calls", &R::function_calls),
                      core::field("created_at", &R::created_at)};
  }

  static SqlResult<ChatMessageRow> from_row(const Statement& statement);
  friend bool operator==(const ChatMessageRow&, const ChatMessageRow&) = default;
};

namespace chat_messages {
// "Get next chat sequence: " for every failure.
std::expected<std::int32_t, core::AppError> next_sequence(Connection& conn,
                                                          const std::string& project_id,
                                                          std::int32_t panel_number);
// Autocommit insert; any failure is CHAT_SAVE_FAILED without a detail.
std::expected<void, core::AppError> insert(Connection& conn, const ChatMessageRow& row);
// Numbers `row` with next_sequence and inserts it, both under the caller's one hold of the
// lock, so two saves of one panel can never share a number. Answers the number given.
std::expected<std::int32_t, core::AppError> insert_next(Connection& conn, ChatMessageRow row);
// By message_sequence. "Prepare/Query/Read list_for_panel: ".
std::expected<std::vector<ChatMessageRow>, core::AppError> list_for_panel(
    Connection& conn, const std::string& project_id, std::int32_t panel_number);
}  // namespace chat_messages

}  // namespace quorvelin::db
