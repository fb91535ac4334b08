#pragma once
// Where the per-user data lives: a folder named after the application identifier.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace quorvelin::main {

// $XDG_DATA_HOME/<identifier>, else $HOME/.local/share/<identifier>; an error text when
// neither variable gives an absolute folder.
std::expected<std::filesystem::path, std::string> app_data_folder(std::string_view identifier);

// The set-up hook: the database opened in app_data_folder(identifier), with the work left by
// an unfinished deletion queued behind it; "Could not resolve app data directory: ..." or
// "Failed to initialise database: ..." on failure.
std::expected<void, std::string> setup(std::string_view identifier);

// The process's stop, once the host has returned: the pools are stopped and joined (work that
// runs in slices stops at its next slice), then the database is closed, leaving no log.
void shut_down();

}  // namespace quorvelin::main
