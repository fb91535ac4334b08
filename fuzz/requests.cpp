// The dispatcher's reading of a command's argument, for every command of its table that takes
// one. An input is a command name, a newline, then the payload text the page would send
// ({"request": ...}); a name ending in '!' sends the payload as raw bytes instead, as an
// octet-stream body would. The command bodies never run: only the argument is read, as the
// dispatcher reads it before a body would start.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "main/dispatcher.hpp"

namespace {

using namespace quorvelin;

void read_argument(const main::CommandEntry& command, const shell::Payload& payload) {
  auto request = command.task.read_argument(command.name, payload);
  // The rejection text goes to the page as a JSON string, written as the resolver writes it.
  if (!request) {
    std::string rejection;
    core::append_json_string(rejection, request.error());
  }
}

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
  for (const auto& command : main::command_table()) {
    if (command.name == name && command.task.read_argument) {
      read_argument(command, payload);
      return 0;
    }
  }
  return -1;
}
