/*
 * Turns action requests into database closures and wraps their results in replies. Each command
 * moves or copies what its closure needs, runs it, and passes any error on unchanged. A request id
 * is generated only once the database work has succeeded. Creation builds both of its rows before
 * the closure starts, so the reply can be answered from memory.
 */
#include "commands/actions.hpp"

#include <utility>

#include "core/time.hpp"
#include "core/uuid.hpp"
#include "services/database_work.hpp"

namespace quorvelin::commands {

using services::run_database_work;
namespace {

constexpr std::string_view open_status = "Open";

// Rows are moved one by one in the order they arrive, so each group keeps the order of the query.
// The comparison is exact: "closed" in lower case would land in the active group.
ListActionsResponse group_by_status(std::vector<db::ActionRow> rows) {
  ListActionsResponse reply;
  for (auto& row : rows) {
    if (row.current_status == "Carried") {
      reply.carried.push_back(std::move(row));
    } else if (row.current_status == "Closed") {
      reply.closed.push_back(std::move(row));
    } else {
      reply.active.push_back(std::move(row));
    }
  }
  return reply;
}

}  // namespace

std::expected<ListActionsResponse, core::AppError> list_actions(ListActionsRequest request) {
  auto rows = run_database_work([project_id = std::move(request.project_id)](db::Connection& conn) {
    return db::actions::list_for_project(conn, project_id);
  });
  if (!rows) return std::unexpected(std::move(rows.error()));
  auto reply = group_by_status(std::move(*rows));
  // Grouping leaves the id empty, so it has to be filled in here.
  reply.request_id = core::new_request_id();
  return reply;
}

std::expected<CreateActionResponse, core::AppError> create_action(CreateActionRequest request) {
  const std::string now = core::utc_timestamp_now();
  // The first initializer moves only the details part of the request, which leaves created_by and
  // period_id intact for the later ones. The period is copied here because the history row below
  // takes it by move.
  db::ActionRow action{{std::move(request)},
                       core::new_uuid_v4(),
                       std::string(open_status),
                       std::move(request.created_by),
                       request.period_id,
                       std::nullopt,
                       std::nullopt};
  // The history row refers to the action by the id generated just above. It has no previous
  // status, since this is the action's first one.
  db::ActionStatusHistoryRow history{.id = core::new_uuid_v4(),
                                     .action_id = action.id,
                                     .previous_status = std::nullopt,
                                     .new_status = std::string(open_status),
                                     .changed_at = now,
                                     .period_id = std::move(request.period_id),
                                     .change_reason = "Action created"};
  // The action is captured by copy because the reply still needs it after the closure has run,
  // while the history row is not used again and is moved.
  auto stored = services::run_project_work(
      action.project_id, [action, history = std::move(history)](db::Connection& conn) {
        return db::actions::insert(conn, action, history);
      });
  if (!stored) return std::unexpected(std::move(stored.error()));
  return CreateActionResponse{core::new_request_id(), std::move(action)};
}

std::expected<UpdateActionStatusResponse, core::AppError> update_action_status(
    UpdateActionStatusRequest request) {
  // The action id and new status are copied since the reply returns them; the period and reason
  // are needed only by the closure.
  auto changed =
      run_database_work([action_id = request.action_id, new_status = request.new_status,
                         period_id = std::move(request.period_id),
                         change_reason = std::move(request.change_reason)](db::Connection& conn) {
        return db::actions::update_status(conn, action_id, new_status, period_id, change_reason);
      });
  if (!changed) return std::unexpected(std::move(changed.error()));
  return UpdateActionStatusResponse{core::new_request_id(), std::move(request.action_id),
                                    std::move(request.new_status)};
}

}  // namespace quorvelin::commands
