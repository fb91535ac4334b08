#include "commands/command_support.hpp"

#include <filesystem>
#include <stdexcept>

#include "core/time.hpp"
#include "core/uuid.hpp"
#include "db/connection.hpp"
#include "db/projects.hpp"
#include "main/dispatcher.hpp"
#include "support/invocation_support.hpp"
#include "support/temp_database.hpp"

namespace quorvelin::testing {
namespace {

// The suite's database folder, removed when the suite ends.
struct SuiteDatabase {
  std::filesystem::path folder = make_temp_folder();
  SuiteDatabase() {
    if (!db::initialise(folder / "quorvelin.db")) throw std::runtime_error("database set-up failed");
  }
  ~SuiteDatabase() {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
};

void ensure_database() { static SuiteDatabase database; }

}  // namespace

CommandAnswer send_command(const std::string& command, const std::string& request_json) {
  ensure_database();
  auto [invocation, future] =
      make_invocation(command, json_payload(R"({"request":)" + request_json + "}"));
  if (!main::invoke_handler(invocation)) return {false, "<not dispatched>", nullptr};
  Answer answer = wait_for(future);
  auto json = nlohmann::ordered_json::parse(answer.json, nullptr, /*allow_exceptions=*/false);
  return {answer.resolved, std::move(answer.json), std::move(json)};
}

std::string make_project() {
  ensure_database();
  const std::string id = core::new_uuid_v4();
  auto connection = db::get_connection();
  if (!connection) throw std::runtime_error("no connection");
  const std::string now = core::utc_timestamp_now();
  auto inserted = db::projects::insert(**connection, {id, "P6-" + id, "Project " + id, now, now});
  if (!inserted) throw std::runtime_error("project insert failed");
  return id;
}

std::string error_code(const CommandAnswer& answer) {
  if (answer.ok) return "<resolved>";
  if (!answer.json.is_object()) return "<not an error payload: " + answer.text + ">";
  return answer.json.value("code", "<no code>");
}

}  // namespace quorvelin::testing
