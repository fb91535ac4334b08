/*
 * Lets tests store periods, send commands and read back stored runs, all against one database file
 * shared by the process. Each helper that touches the database calls open_process_database first,
 * so a test may use them in any order. Requests go in as JSON text through invoke, which
 * run_engine builds on, and the answer is waited for and parsed; rows are written and read
 * directly through db. A database failure throws, while a command that fails comes back as a Reply
 * with resolved false.
 */
#include "services/stored_period_support.hpp"

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <stdexcept>

#include "core/uuid.hpp"
#include "db/connection.hpp"
#include "db/projects.hpp"
#include "main/dispatcher.hpp"
#include "services/engine_loaders.hpp"
#include "services/run_store.hpp"
#include "support/invocation_support.hpp"
#include "support/temp_database.hpp"

namespace quorvelin::services::test_support {
namespace {

const std::filesystem::path& database_folder() {
  static const std::filesystem::path folder = [] {
    auto made = testing::make_temp_folder();
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(database_folder(), ignored);
    });
    return made;
  }();
  return folder;
}

}  // namespace

void open_process_database() {
  static std::once_flag opened;
  // If initialise fails, the throw leaves the flag unset, so the next caller tries again instead
  // of going on without a database.
  std::call_once(opened, [] {
    if (auto done = db::initialise(database_folder() / "quorvelin.db"); !done) {
      throw std::runtime_error("process database: " + done.error().detail().value_or(""));
    }
  });
}

std::string fresh_id(std::string_view prefix) {
  return std::string(prefix) + "-" + core::new_uuid_v4();
}

void store_new_project_period(const db::PeriodImport& rows) {
  open_process_database();
  const std::string& id = rows.period.project_id;
  const db::ProjectRow project{id, "P-" + id, "Project " + id, "2026-01-01T00:00:00+00:00",
                               "2026-01-01T00:00:00+00:00"};
  auto conn = db::get_connection();
  if (!conn) throw std::runtime_error("no connection");
  if (auto done = db::write_period_import(**conn, rows, project); !done) {
    throw std::runtime_error("store period: " + done.error().detail().value_or(""));
  }
}

Reply invoke(std::string_view command, const Json& request) {
  open_process_database();
  auto [invocation, answer] = testing::make_invocation(
      std::string(command), testing::json_payload(Json{{"request", request}}.dump()));
  // Returns before the wait, as a command that nobody handles gives no answer to wait for.
  if (!main::invoke_handler(invocation)) return {false, false, "<not dispatched>"};
  const auto reply = testing::wait_for(answer);
  // Parsing does not throw here: text that is not JSON gives a discarded value, which
  // is_discarded() tells apart.
  return {true, reply.resolved, Json::parse(reply.json, nullptr, false)};
}

Reply run_engine(std::string_view engine_name, const std::string& project_id,
                 const std::string& period_id, const std::optional<std::string>& parameters) {
  Json request = {{"engine_name", engine_name},
                  {"project_id", project_id},
                  {"period_id", period_id},
                  {"parameters", nullptr}};
  // Sent as one JSON string, not as a nested object: the text {"a":1} arrives as "{\"a\":1}".
  if (parameters) request["parameters"] = *parameters;
  return invoke("run_engine", request);
}

std::optional<db::EngineRunRow> latest_run(const std::string& project_id,
                                           const std::string& period_id,
                                           const std::string& engine_name) {
  open_process_database();
  auto conn = db::get_connection();
  if (!conn) throw std::runtime_error("no connection");
  auto run = db::engine_runs::get_latest(**conn, project_id, period_id, engine_name);
  // Only a failed query throws; a period without a run of this engine gives an empty optional.
  if (!run) throw std::runtime_error("get_latest: " + run.error().detail().value_or(""));
  return *run;
}

std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& item : object.items()) keys.push_back(item.key());
  return keys;
}

std::optional<engines::PeriodSnapshot> snapshot_of_runs(
    const db::PeriodRow& period, const std::vector<db::ActivityRow>& activities,
    const std::optional<db::EngineRunRow>& critical_path_run,
    const std::optional<db::EngineRunRow>& baseline_comparison_run) {
  // Both optionals outlive the call below, which takes pointers into them; a missing run is passed
  // as a null pointer.
  std::optional<CriticalPathRunFigures> critical_path;
  if (critical_path_run) critical_path = read_critical_path_figures(*critical_path_run);
  std::optional<BaselineRunFigures> baseline;
  if (baseline_comparison_run) baseline = read_baseline_figures(*baseline_comparison_run);
  return period_snapshot(period, activities, critical_path ? &*critical_path : nullptr,
                         baseline ? &*baseline : nullptr);
}

}  // namespace quorvelin::services::test_support
