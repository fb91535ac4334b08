#include "main/dispatcher.hpp"

#include <fmt/format.h>

#include "core/log.hpp"
#include "shell/runtime.hpp"

namespace quorvelin::main {
namespace {

constexpr std::string_view log_target = "quorvelin::main::dispatcher";

// One line per command, grouped by the part of the system that answers it.
constexpr CommandEntry command_table[] = {
    // Import, project, preference, cost-file and file-choice commands.

    // Engine runs.

    // Charts, backup slides and export.

    // Actions, panel locks, chat and the service key.

    // Keeps the table well-formed while no command has landed; dispatch skips it.
    {"", nullptr},
};

}  // namespace

namespace dispatch_detail {

std::string invalid_args(std::string_view command, std::string_view cause) {
  return fmt::format("invalid args `request` for command `{}`: {}", command, cause);
}

std::expected<core::JsonValue, std::string> request_value(std::string_view command,
                                                          const shell::Payload& payload) {
  if (payload.kind == shell::Payload::Kind::Bytes) {
    return std::unexpected(invalid_args(
        command, fmt::format("command {} expected a value for key request but the IPC call "
                             "used a bytes payload",
                             command)));
  }
  auto missing = [&] {
    return std::unexpected(
        invalid_args(command, fmt::format("command {} missing required key request", command)));
  };
  auto parsed = core::parse_json_value(payload.data);
  if (!parsed) return missing();
  core::JsonValue* request = core::find_member(*parsed, "request");
  if (!request) return missing();
  return std::move(*request);
}

}  // namespace dispatch_detail

bool dispatch(std::span<const CommandEntry> table, shell::Invocation& invocation) {
  for (const auto& entry : table) {
    if (entry.task == nullptr || entry.name != invocation.command) continue;
    shell::spawn_task([task = entry.task, invocation = std::move(invocation)]() mutable {
      const std::string command = invocation.command;
      try {
        task(std::move(invocation));
      } catch (const std::exception& failure) {
        // The resolver, dropped unanswered on the way out, has already told the page.
        core::log::error(log_target, "command {} stopped: {}", command, failure.what());
      }
    });
    return true;
  }
  return false;
}

bool invoke_handler(shell::Invocation& invocation) { return dispatch(command_table, invocation); }

}  // namespace quorvelin::main
