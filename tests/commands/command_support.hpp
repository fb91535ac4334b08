#pragma once
// Commands sent through the dispatcher as the page sends them, against a database of the
// suite's own: the process-wide connection is opened once, before the first test, in a
// temporary folder, and each test works in projects of its own.

#include <string>

#include <nlohmann/json.hpp>

namespace quorvelin::testing {

struct CommandAnswer {
  bool ok = false;
  std::string text;             // the answer's JSON text
  nlohmann::ordered_json json;  // the same, parsed
};

// Sends {"request": <request_json>} to `command` and waits for the answer.
CommandAnswer send_command(const std::string& command, const std::string& request_json);

// A new project row in the suite's database; its id.
std::string make_project();

// The error code of a rejected AppError answer, or a marker.
std::string error_code(const CommandAnswer& answer);

}  // namespace quorvelin::testing
