/*
 * Turns a command name into a running task and sees that its answer gets out. dispatch scans the
 * constant table and moves a matched invocation into a worker task, where the entry's bind reads
 * the argument and gives back a bound body. That body then goes through run_body, either straight
 * away on the worker or later on the blocking pool. request_value and invalid_args serve the
 * argument reading that bind does through the header's templates. The resolver travels inside the
 * bound body, so destroying the body also ends the chance to answer.
 */
#include "main/dispatcher.hpp"

#include <fmt/format.h>

#include "commands/actions.hpp"
#include "commands/auth.hpp"
#include "commands/backup.hpp"
#include "commands/chat.hpp"
#include "commands/engine.hpp"
#include "commands/export.hpp"
#include "commands/file.hpp"
#include "commands/lock.hpp"
#include "commands/storage.hpp"
#include "core/log.hpp"
#include "runtime/runtime.hpp"

namespace quorvelin::main {
namespace {

constexpr std::string_view log_target = "quorvelin::main::dispatcher";

// One line per command, grouped by the part of the system that answers it.
constexpr CommandEntry command_entries[] = {
    // Import, project, preference, cost-file and file-choice commands.
    {"validate_xer", command_task<&commands::validate_xer>},
    {"import_project", command_task<&commands::import_project>, returns_memory},
    {"check_project_exists", command_task<&commands::check_project_exists>},
    {"validate_cost_file", command_task<&commands::validate_cost_file>},
    {"import_cost_data", command_task<&commands::import_cost_data>},
    {"open_xer_dialog", command_task<&commands::open_xer_dialog>},
    {"open_cost_dialog", command_task<&commands::open_cost_dialog>},
    {"open_export_dialog", command_task<&commands::open_export_dialog>},
    {"list_projects", command_task<&commands::list_projects>},
    {"load_project", command_task<&commands::load_project>},
    {"delete_project", command_task<&commands::delete_project>, returns_memory},
    {"save_preference", command_task<&commands::save_preference>},
    {"get_preferences", command_task<&commands::get_preferences>},

    // Engine runs.
    {"run_engine", command_task<&commands::run_engine>},

    // Charts, backup slides and export.
    {"list_chart_catalogue", worker_task<&commands::list_chart_catalogue>},
    {"list_layout_templates", worker_task<&commands::list_layout_templates>},
    {"list_backup_slides", command_task<&commands::list_backup_slides>},
    {"create_backup_slide", command_task<&commands::create_backup_slide>},
    {"update_backup_slide", command_task<&commands::update_backup_slide>},
    {"delete_backup_slide", command_task<&commands::delete_backup_slide>},
    {"reorder_backup_slides", command_task<&commands::reorder_backup_slides>},
    {"lock_backup_slide", command_task<&commands::lock_backup_slide>},
    {"unlock_backup_slide", command_task<&commands::unlock_backup_slide>},
    {"export_pptx", command_task<&commands::export_pptx>, returns_memory},

    // Actions, panel locks, chat and the service key.
    {"list_actions", command_task<&commands::list_actions>},
    {"create_action", command_task<&commands::create_action>},
    {"update_action_status", command_task<&commands::update_action_status>},
    {"lock_panel", command_task<&commands::lock_panel>},
    {"unlock_panel", command_task<&commands::unlock_panel>},
    {"get_lock_snapshot", command_task<&commands::get_lock_snapshot>},
    {"get_lock_states", command_task<&commands::get_lock_states>},
    {"classify_message", worker_task<&commands::classify_message>},
    {"save_chat_message", command_task<&commands::save_chat_message>},
    {"get_chat_history", command_task<&commands::get_chat_history>},
    {"store_api_key", worker_task<&commands::store_api_key>},
    {"has_api_key", worker_task<&commands::has_api_key>},
    {"delete_api_key", worker_task<&commands::delete_api_key>},
};

}  // namespace

namespace dispatch_detail {

// Wraps a cause in the shared rejection text: command `load_project` with cause `x` gives "invalid
// args `request` for command `load_project`: x".
std::string invalid_args(std::string_view command, std::string_view cause) {
  return fmt::format("invalid args `request` for command `{}`: {}", command, cause);
}

// Takes the raw `request` value out of the payload; read_argument then turns it into the command's
// record. A bytes payload is refused before any parsing.
std::expected<core::JsonValue, std::string> request_value(std::string_view command,
                                                          const shell::Payload& payload) {
  if (payload.kind == shell::Payload::Kind::Bytes) {
    return std::unexpected(invalid_args(
        command, fmt::format("command {} expected a value for key request but the IPC call "
                             "used a bytes payload",
                             command)));
  }
  // Shared by two failures: text that does not parse and a parsed value without the key give the
  // same message, so the parser's own error is not passed on.
  auto missing = [&] {
    return std::unexpected(
        invalid_args(command, fmt::format("command {} missing required key request", command)));
  };
  auto parsed = core::parse_json_value(payload.data);
  if (!parsed) return missing();
  core::JsonValue* request = core::find_member(*parsed, "request");
  if (!request) return missing();
  // The pointer leads into the local parsed value, so the member is moved out before that value is
  // destroyed on return.
  return std::move(*request);
}

}  // namespace dispatch_detail

namespace {

// Runs `step` of a command's task, logging an abnormal stop; false after one. The page learns
// of the stop from the resolver, which answers when it is dropped unanswered.
template <typename Step>
bool logged(const std::string& command, Step&& step) {
  try {
    step();
    return true;
  } catch (const std::exception& failure) {
    core::log::error(log_target, "command {} stopped: {}", command, failure.what());
    return false;
  }
}

// Takes the body by reference so that it can empty the caller's object. The order matters: run,
// destroy, then queue the memory return, so the captured request and resolver are already gone
// when that job is posted.
void run_body(const CommandEntry& entry, const std::string& command, BoundBody& body) {
  logged(command, body);
  body = nullptr;  // a body that stopped abnormally answers here
  if (entry.returns_memory) runtime::post_blocking(runtime::return_free_memory);
}

}  // namespace

// Names are compared in table order and the first match wins. The invocation is moved from only
// after a match, so a false result leaves it intact for the caller. True means that a task was
// started, not that the command succeeded.
bool dispatch(std::span<const CommandEntry> table, shell::Invocation& invocation) {
  for (const auto& entry : table) {
    if (entry.name != invocation.command) continue;
    // The task holds its own copy of the entry and owns the invocation, because dispatch returns
    // without waiting for it. The lambda is mutable since the invocation is moved on again inside.
    runtime::spawn_task([entry, invocation = std::move(invocation)]() mutable {
      // Copied first, because bind consumes the invocation while the log lines still need the
      // name.
      std::string command = invocation.command;
      BoundBody body;
      // Stops in two cases: bind threw, which has been logged, or it gave an empty body after
      // rejecting the argument. An empty body must not be called.
      if (!logged(command, [&] { body = entry.task.bind(std::move(invocation)); }) || !body) {
        return;
      }
      // Here the body runs to its end inside this task, so references to the locals are enough;
      // the blocking job below outlives them and has to own both.
      if (entry.task.on_worker) return run_body(entry, command, body);
      // A body the stopping runtime drops unrun answers, through its resolver, that it ended
      // without an answer.
      runtime::post_blocking(
          [entry, command = std::move(command), body = std::move(body)]() mutable {
            run_body(entry, command, body);
          });
    });
    return true;
  }
  return false;
}

// The span views a constant array with static storage, so it stays valid for the whole run.
std::span<const CommandEntry> command_table() { return command_entries; }

bool invoke_handler(shell::Invocation& invocation) { return dispatch(command_table(), invocation); }

}  // namespace quorvelin::main
