#pragma once
// The run_engine invocation of the engine run tests, and the stored rows they look at.

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "commands/command_test_support.hpp"
#include "core/uuid.hpp"
#include "db/connection.hpp"
#include "db/sqlite.hpp"

namespace quorvelin::testing {

// A fresh id that starts with `prefix`.
inline std::string unique_id(const std::string& prefix) {
  return prefix + "-" + core::new_uuid_v4();
}

inline Answer run_engine(const std::string& engine_name, const std::string& project_id,
                         const std::string& period_id,
                         const std::optional<std::string>& parameters = std::nullopt) {
  const nlohmann::json request = {
      {"engine_name", engine_name},
      {"project_id", project_id},
      {"period_id", period_id},
      {"parameters", parameters ? nlohmann::json(*parameters) : nlohmann::json()}};
  return call("run_engine", request.dump());
}

// The shared database, locked until dropped (drop it before running an engine).
inline db::ConnectionGuard locked_database() {
  shared_database();
  auto conn = db::get_connection();
  if (!conn) throw std::runtime_error("get_connection: " + conn.error().detail().value_or(""));
  return std::move(*conn);
}

// Runs one statement with its arguments bound to ?1, ?2, ...: the rows no command writes
// (cost periods and cost items) are seeded this way.
template <typename... Args>
void execute_sql(std::string_view sql, const Args&... args) {
  auto conn = locked_database();
  auto statement = db::Statement::prepare(*conn, "seed", sql);
  if (!statement) throw std::runtime_error("seed: " + statement.error().detail().value_or(""));
  auto done = statement->bind_all(args...);
  if (done) done = statement->execute();
  if (!done) throw std::runtime_error("seed: " + done.error().detail().value_or(""));
}

inline std::int64_t stored_run_count(const std::string& project_id) {
  return query_integer("SELECT COUNT(*) FROM engine_runs WHERE project_id = '" + project_id + "'");
}

}  // namespace quorvelin::testing
