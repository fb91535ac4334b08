#pragma once
// The chat aside of each panel: classifying a message the user typed, storing messages
// numbered per project and panel (1, 2, 3, ... with no gaps), and reading a conversation
// back in that order. Nothing here checks the panel range, the role or the classification:
// they are stored and matched exactly as sent.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "commands/classifier.hpp"
#include "core/app_error.hpp"
#include "core/reply.hpp"
#include "core/request_reader.hpp"
#include "db/chat_messages.hpp"

namespace quorvelin::commands {

struct SaveChatMessageRequest {
  std::string project_id;
  std::int32_t panel_number = 0;
  std::string role;
  std::string content;
  std::optional<std::string> classification;
  std::optional<std::string> function_calls;

  static constexpr std::string_view record_name = "SaveChatMessageRequest";
  static constexpr auto fields() {
    using R = SaveChatMessageRequest;
    return std::tuple{core::field("project_id", &R::project_id),
                      core::field("panel_number", &R::panel_number),
                      core::field("role", &R::role),
                      core::field("content", &R::content),
                      core::field("classification", &R::classification),
                      core::field("function_calls", &R::function_calls)};
  }
};

struct SaveChatMessageResponse {
  std::string request_id;
  std::string message_id;
  std::int32_t message_sequence = 0;

  static constexpr auto fields() {
    using R = SaveChatMessageResponse;
    return std::tuple{core::field("request_id", &R::request_id),
                      core::field("message_id", &R::message_id),
                      core::field("message_sequence", &R::message_sequence)};
  }
};

struct GetChatHistoryRequest {
  std::string project_id;
  std::int32_t panel_number = 0;

  static constexpr std::string_view record_name = "GetChatHistoryRequest";
  static constexpr auto fields() {
    return std::tuple{core::field("project_id", &GetChatHistoryRequest::project_id),
                      core::field("panel_number", &GetChatHistoryRequest::panel_number)};
  }
};

struct GetChatHistoryResponse {
  std::string request_id;
  std::vector<db::ChatMessageRow> messages;  // by message_sequence

  static constexpr auto fields() {
    using R = GetChatHistoryResponse;
    return std::tuple{core::field("request_id", &R::request_id),
                      core::field("messages", &R::messages)};
  }
};

// Sorts the message by the classifier's rules; never fails and touches no database.
std::expected<ClassifyMessageResponse, core::AppError> classify_message(
    ClassifyMessageRequest request);

// Numbers and stores the message under one hold of the connection, so two saves of one panel
// never share a number. DATABASE_ERROR "Get next chat sequence: "; CHAT_SAVE_FAILED without a
// detail when the row is refused (an unknown project among others), and the number is not
// used up.
std::expected<SaveChatMessageResponse, core::AppError> save_chat_message(
    SaveChatMessageRequest request);

// The conversation of one project and panel; none is an empty list. DATABASE_ERROR
// "Prepare/Query/Read list_for_panel: ".
std::expected<GetChatHistoryResponse, core::AppError> get_chat_history(
    GetChatHistoryRequest request);

}  // namespace quorvelin::commands
