#pragma once
// The action register of a project: listing by status group, creating an action (status
// "Open" with its first history row) and moving an action along the allowed status
// transitions. Each command does all its database work in one closure; the status rule
// itself lives with the repository (db/actions.hpp), which checks it under the same hold of
// the connection as the write.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/app_error.hpp"
#include "core/reply.hpp"
#include "core/request_reader.hpp"
#include "db/actions.hpp"

namespace quorvelin::commands {

struct ListActionsRequest {
  std::string project_id;

  static constexpr std::string_view record_name = "ListActionsRequest";
  static constexpr auto fields() {
    return std::tuple{core::field("project_id", &ListActionsRequest::project_id)};
  }
};

struct ListActionsResponse {
  std::string request_id;
  std::vector<db::ActionRow> active;  // "Open" and every text that is not a known status
  std::vector<db::ActionRow> carried;
  std::vector<db::ActionRow> closed;

  static constexpr auto fields() {
    using R = ListActionsResponse;
    return std::tuple{core::field("request_id", &R::request_id), core::field("active", &R::active),
                      core::field("carried", &R::carried), core::field("closed", &R::closed)};
  }
};

// The action's details as the repository stores them, with who creates it and when.
struct CreateActionRequest : db::ActionDetails {
  std::string created_by;
  std::optional<std::string> period_id;

  static constexpr std::string_view record_name = "CreateActionRequest";
  static constexpr auto fields() {
    using R = CreateActionRequest;
    return std::tuple_cat(ActionDetails::fields(),
                          std::tuple{core::field("created_by", &R::created_by),
                                     core::field("period_id", &R::period_id)});
  }
};

struct CreateActionResponse {
  std::string request_id;
  db::ActionRow action;  // the row as stored, not read back

  static constexpr auto fields() {
    using R = CreateActionResponse;
    return std::tuple{core::field("request_id", &R::request_id), core::field("action", &R::action)};
  }
};

struct UpdateActionStatusRequest {
  std::string action_id;
  std::string new_status;
  std::optional<std::string> period_id;
  std::optional<std::string> change_reason;

  static constexpr std::string_view record_name = "UpdateActionStatusRequest";
  static constexpr auto fields() {
    using R = UpdateActionStatusRequest;
    return std::tuple{
        core::field("action_id", &R::action_id), core::field("new_status", &R::new_status),
        core::field("period_id", &R::period_id), core::field("change_reason", &R::change_reason)};
  }
};

struct UpdateActionStatusResponse {
  std::string request_id;
  std::string action_id;
  std::string new_status;

  static constexpr auto fields() {
    using R = UpdateActionStatusResponse;
    return std::tuple{core::field("request_id", &R::request_id),
                      core::field("action_id", &R::action_id),
                      core::field("new_status", &R::new_status)};
  }
};

// The project's actions by ascending priority, split by status. An unknown project lists
// three empty groups. DATABASE_ERROR only.
std::expected<ListActionsResponse, core::AppError> list_actions(ListActionsRequest request);

// Stores a new "Open" action and its "Action created" history row, all or nothing. Fields are
// taken as sent. DATABASE_ERROR ("Insert action failed: " also for an unknown project or
// period).
std::expected<CreateActionResponse, core::AppError> create_action(CreateActionRequest request);

// ACTION_NOT_FOUND, then INVALID_STATUS_TRANSITION, then the write with its history row.
// Answers the request's own action id and status.
std::expected<UpdateActionStatusResponse, core::AppError> update_action_status(
    UpdateActionStatusRequest request);

}  // namespace quorvelin::commands
