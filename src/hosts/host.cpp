/*
 * Prints the set-up failure and gives its exit status, and wraps event payloads for the page.
 */
#include "hosts/host.hpp"

#include <cstdio>

#include "core/json_writer.hpp"

namespace quorvelin::hosts {
namespace {

int fatal(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
  return 101;
}

}  // namespace

int report_setup_failure(const std::string& hook_error) {
  return fatal("Failed to setup app: error encountered during setup hook: " + hook_error);
}

std::string event_json(std::string_view name, std::string_view payload_json) {
  std::string text = R"({"event":)";
  core::append_json_string(text, name);
  text += R"(,"payload":)";
  // The payload goes in unescaped, so it must already be valid JSON; only the name is quoted here.
  text += payload_json;
  text += '}';
  return text;
}

}  // namespace quorvelin::hosts
