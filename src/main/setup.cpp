#include "main/setup.hpp"

#include <cstdlib>

#include "core/log.hpp"

namespace quorvelin::main {

std::expected<std::filesystem::path, std::string> app_data_folder(std::string_view identifier) {
  namespace fs = std::filesystem;
  if (const char* data_home = std::getenv("XDG_DATA_HOME");
      data_home && fs::path(data_home).is_absolute()) {
    return fs::path(data_home) / identifier;
  }
  if (const char* home = std::getenv("HOME"); home && fs::path(home).is_absolute()) {
    return fs::path(home) / ".local" / "share" / identifier;
  }
  return std::unexpected(std::string("neither XDG_DATA_HOME nor HOME names an absolute folder"));
}

std::expected<void, std::string> setup(std::string_view identifier) {
  auto folder = app_data_folder(identifier);
  if (!folder) return std::unexpected("Could not resolve app data directory: " + folder.error());
  const auto database = *folder / "quorvelin.db";
  core::log::info("quorvelin", "Quorvelin started. Database at {}", database.string());
  return {};
}

}  // namespace quorvelin::main
