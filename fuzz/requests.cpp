// The dispatcher's reading of a command's argument, for every command that takes one. An input
// is a command name, a newline, then the payload text the page would send ({"request": ...});
// a name ending in '!' sends the payload as raw bytes instead, as an octet-stream body would.
// The command bodies never run: only the argument is read, as the dispatcher reads it before a
// body would start.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "commands/actions.hpp"
#include "commands/auth.hpp"
#include "commands/backup.hpp"
#include "commands/chat.hpp"
#include "commands/engine.hpp"
#include "commands/export.hpp"
#include "commands/file.hpp"
#include "commands/lock.hpp"
#include "commands/storage.hpp"
#include "main/dispatcher.hpp"

namespace {

using namespace quorvelin;

using ArgumentReader = void (*)(std::string_view command, const shell::Payload& payload);

template <auto Body>
void read_argument_of(std::string_view command, const shell::Payload& payload) {
  using Request = typename main::dispatch_detail::body_traits<decltype(Body)>::request;
  auto request = main::read_argument<Request>(command, payload);
  // The rejection text goes to the page as a JSON string, written as the resolver writes it.
  if (!request) {
    std::string rejection;
    core::append_json_string(rejection, request.error());
  }
}

struct Command {
  std::string_view name;
  ArgumentReader read;
};

// The dispatcher's table, less the commands that take no argument.
constexpr Command commands_with_argument[] = {
    {"validate_xer", read_argument_of<&commands::validate_xer>},
    {"import_project", read_argument_of<&commands::import_project>},
    {"check_project_exists", read_argument_of<&commands::check_project_exists>},
    {"validate_cost_file", read_argument_of<&commands::validate_cost_file>},
    {"import_cost_data", read_argument_of<&commands::import_cost_data>},
    {"load_project", read_argument_of<&commands::load_project>},
    {"delete_project", read_argument_of<&commands::delete_project>},
    {"save_preference", read_argument_of<&commands::save_preference>},
    {"get_preferences", read_argument_of<&commands::get_preferences>},
    {"run_engine", read_argument_of<&commands::run_engine>},
    {"list_chart_catalogue", read_argument_of<&commands::list_chart_catalogue>},
    {"list_backup_slides", read_argument_of<&commands::list_backup_slides>},
    {"create_backup_slide", read_argument_of<&commands::create_backup_slide>},
    {"update_backup_slide", read_argument_of<&commands::update_backup_slide>},
    {"delete_backup_slide", read_argument_of<&commands::delete_backup_slide>},
    {"reorder_backup_slides", read_argument_of<&commands::reorder_backup_slides>},
    {"lock_backup_slide", read_argument_of<&commands::lock_backup_slide>},
    {"unlock_backup_slide", read_argument_of<&commands::unlock_backup_slide>},
    {"export_pptx", read_argument_of<&commands::export_pptx>},
    {"list_actions", read_argument_of<&commands::list_actions>},
    {"create_action", read_argument_of<&commands::create_action>},
    {"update_action_status", read_argument_of<&commands::update_action_status>},
    {"lock_panel", read_argument_of<&commands::lock_panel>},
    {"unlock_panel", read_argument_of<&commands::unlock_panel>},
    {"get_lock_snapshot", read_argument_of<&commands::get_lock_snapshot>},
    {"get_lock_states", read_argument_of<&commands::get_lock_states>},
    {"classify_message", read_argument_of<&commands::classify_message>},
    {"save_chat_message", read_argument_of<&commands::save_chat_message>},
    {"get_chat_history", read_argument_of<&commands::get_chat_history>},
    {"store_api_key", read_argument_of<&commands::store_api_key>},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t newline = input.find('\n');
  if (newline == std::string_view::npos) return -1;
  std::string_view name = input.substr(0, newline);
  shell::Payload payload{shell::Payload::Kind::Json, std::string(input.substr(newline + 1))};
  if (name.ends_with('!')) {
    name.remove_suffix(1);
    payload.kind = shell::Payload::Kind::Bytes;
  }
  for (const auto& command : commands_with_argument) {
    if (command.name == name) {
      command.read(name, payload);
      return 0;
    }
  }
  return -1;
}
