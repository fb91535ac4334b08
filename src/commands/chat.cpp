/*
 * Carries the chat requests to the classifier and the message table and wraps what comes back in
 * replies with a fresh request id. Saving and reading run as database work, whose errors are
 * passed on unchanged; classifying returns directly.
 */
#include "commands/chat.hpp"

#include <utility>

#include "core/time.hpp"
#include "core/uuid.hpp"
#include "services/database_work.hpp"

namespace quorvelin::commands {

using services::run_database_work;

std::expected<ClassifyMessageResponse, core::AppError> classify_message(
    ClassifyMessageRequest request) {
  auto result = classify(request);
  return ClassifyMessageResponse{std::move(result), core::new_request_id()};
}

std::expected<SaveChatMessageResponse, core::AppError> save_chat_message(
    SaveChatMessageRequest request) {
  db::ChatMessageRow row{.id = core::new_uuid_v4(),
                         .project_id = std::move(request.project_id),
                         .panel_number = request.panel_number,
                         .message_sequence = 0,  // given under the lock by insert_next
                         .role = std::move(request.role),
                         .content = std::move(request.content),
                         .classification = std::move(request.classification),
                         .function_calls = std::move(request.function_calls),
                         .created_at = core::utc_timestamp_now()};
  // Copied before the row is moved into the work below, since the reply needs the id and the
  // moved-from row can no longer supply it.
  std::string message_id = row.id;
  auto sequence = run_database_work([row = std::move(row)](db::Connection& conn) {
    return db::chat_messages::insert_next(conn, row);
  });
  if (!sequence) return std::unexpected(std::move(sequence.error()));
  // The id was made here, but the number is known only once insert_next has returned it.
  return SaveChatMessageResponse{core::new_request_id(), std::move(message_id), *sequence};
}

std::expected<GetChatHistoryResponse, core::AppError> get_chat_history(
    GetChatHistoryRequest request) {
  // The closure owns the project id and panel number, so the work does not refer back to the
  // request.
  auto messages = run_database_work([project_id = std::move(request.project_id),
                                     panel_number = request.panel_number](db::Connection& conn) {
    return db::chat_messages::list_for_panel(conn, project_id, panel_number);
  });
  if (!messages) return std::unexpected(std::move(messages.error()));
  return GetChatHistoryResponse{core::new_request_id(), std::move(*messages)};
}

}  // namespace quorvelin::commands
