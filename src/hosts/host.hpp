#pragma once
// What both hosts share: start-up's failure report and the events they send the page.

#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace quorvelin::hosts {

// The set-up hook, called once before any command is handled; an error text stops start-up.
using SetupHook = std::function<std::expected<void, std::string>()>;

// Reports a set-up failure the way start-up must ("Failed to setup app: error encountered
// during setup hook: " and the hook's text, on standard error) and gives the exit status 101.
int report_setup_failure(const std::string& hook_error);

// The event's JSON text as the page receives it.
std::string event_json(std::string_view name, std::string_view payload_json);

}  // namespace quorvelin::hosts
