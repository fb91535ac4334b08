#pragma once
// Helpers of the run_engine tests: the process-wide database they run against, and one
// run_engine invocation through the command dispatcher.
//
// The database slot of the process is filled once and never emptied, so every test of the
// executable shares one temporary database; tests keep apart by seeding their own project
// under a fresh id.

#include <optional>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "db/connection.hpp"
#include "db/sqlite.hpp"
#include "support/invocation_support.hpp"

namespace quorvelin::testing {

// The shared database, opened and migrated on first use, locked until the guard is dropped
// (drop it before running an engine).
db::ConnectionGuard shared_database();

// Runs one statement with its arguments bound to ?1, ?2, ... (rows the application itself
// never writes, such as cost data, are seeded this way).
template <typename... Args>
void execute_sql(db::Connection& conn, std::string_view sql, const Args&... args) {
  auto statement = db::Statement::prepare(conn, "seed", sql);
  if (!statement) throw std::runtime_error("seed: " + statement.error().detail().value_or(""));
  auto done = statement->bind_all(args...);
  if (done) done = statement->execute();
  if (!done) throw std::runtime_error("seed: " + done.error().detail().value_or(""));
}

// A fresh id that starts with `prefix`.
std::string unique_id(const std::string& prefix);

// Invokes "run_engine" with {engine_name, project_id, period_id, parameters} as the request
// and waits for its answer.
Answer invoke_run_engine(const std::string& engine_name, const std::string& project_id,
                         const std::string& period_id,
                         const std::optional<std::string>& parameters = std::nullopt);

// The answer's JSON: the reply when resolved, the error payload when rejected.
nlohmann::json answer_json(const Answer& answer);

// The number of stored runs of a project.
std::int64_t stored_run_count(const std::string& project_id);

}  // namespace quorvelin::testing
