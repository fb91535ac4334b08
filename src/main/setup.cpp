/*
 * Ties the per-user database to the process's life: setup finds its folder, opens it and registers
 * its stop, and shut_down ends the work before closing it.
 */
#include "main/setup.hpp"

#include <cstdlib>

#include "db/connection.hpp"
#include "runtime/runtime.hpp"
#include "services/database_work.hpp"

namespace quorvelin::main {

// Relative or empty values are skipped: XDG_DATA_HOME=data with HOME=/home/u and identifier app
// gives /home/u/.local/share/app.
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
  auto ready = db::setup([identifier] { return app_data_folder(identifier); });
  if (!ready) return ready;
  // Reached only once the database is open, so a failed start registers and queues nothing.
  runtime::at_runtime_stop(db::stop_background_work);
  // A deletion that the last run did not finish is finished behind the first commands.
  runtime::post_blocking(services::reclaim_deleted_space);
  return ready;
}

void shut_down() {
  // Goes first, since pool work may still be using the shared connection.
  runtime::stop_runtime();
  db::close_shared_connection();
}

}  // namespace quorvelin::main
