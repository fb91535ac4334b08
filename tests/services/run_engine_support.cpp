/*
 * Opens one temporary database for the process and sends run_engine requests through the command
 * dispatcher against it. Both shared_database and invoke_run_engine go through initialise_once, so
 * tests may call them in either order. The guard returned by shared_database holds the lock and
 * must be gone before an engine is run.
 */
#include "services/run_engine_support.hpp"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "core/uuid.hpp"
#include "db/sqlite.hpp"
#include "main/dispatcher.hpp"
#include "support/temp_database.hpp"

namespace quorvelin::testing {
namespace {

// The temporary folder of the shared database, removed when the process ends.
struct SharedFolder {
  std::filesystem::path path = make_temp_folder();
  ~SharedFolder() {
    // The overload with an error code reports a failed removal without throwing, since an
    // exception leaving a destructor would end the process.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

void initialise_once() {
  // A static local is set once even when threads arrive together. If the lambda throws, the next
  // call tries again with the same folder, which is already made.
  static const bool initialised = [] {
    static SharedFolder folder;
    auto done = db::initialise(folder.path / "quorvelin.db");
    // Another suite of this executable may have filled the slot first; its database serves.
    if (!done && !db::get_connection()) {
      throw std::runtime_error("shared database: " + done.error().detail().value_or(""));
    }
    return true;
  }();
  (void)initialised;
}

}  // namespace

db::ConnectionGuard shared_database() {
  initialise_once();
  auto conn = db::get_connection();
  if (!conn) throw std::runtime_error("shared database: " + conn.error().detail().value_or(""));
  return std::move(*conn);
}

std::string unique_id(const std::string& prefix) { return prefix + "-" + core::new_uuid_v4(); }

Answer invoke_run_engine(const std::string& engine_name, const std::string& project_id,
                         const std::string& period_id,
                         const std::optional<std::string>& parameters) {
  // Fills the slot without keeping a guard, because the engine needs the connection itself.
  initialise_once();
  nlohmann::json request = {{"engine_name", engine_name},
                            {"project_id", project_id},
                            {"period_id", period_id},
                            {"parameters", parameters ? nlohmann::json(*parameters) : nullptr}};
  auto [invocation, answer] = make_invocation(
      "run_engine", json_payload(nlohmann::json{{"request", request}}.dump()));
  if (!main::invoke_handler(invocation)) return {false, "<not dispatched>"};
  return wait_for(answer);
}

nlohmann::json answer_json(const Answer& answer) {
  // Parses without exceptions: text that is not JSON, such as "<not dispatched>", gives a
  // discarded value.
  return nlohmann::json::parse(answer.json, nullptr, false);
}

std::int64_t stored_run_count(const std::string& project_id) {
  auto conn = shared_database();
  auto statement = db::Statement::prepare(*conn, "count runs",
                                          "SELECT COUNT(*) FROM engine_runs WHERE project_id = ?1");
  if (!statement || !statement->bind(1, project_id)) throw std::runtime_error("count runs");
  auto count = db::read_first<std::int64_t>(*statement,
                                            [](const db::Statement& s) { return s.int64(0); });
  // The outer check catches a failed read, the inner one a missing row.
  if (!count || !*count) throw std::runtime_error("count runs");
  return **count;
}

}  // namespace quorvelin::testing
