/*
 * Sends commands through the dispatcher and turns each answer into text plus parsed JSON, over a
 * database that a test environment opens and removes. A test makes its project first, puts the
 * returned id in its requests, then reads the outcome from the answer or through its error code.
 */
#include "commands/command_support.hpp"

#include <filesystem>
#include <stdexcept>

#include <gtest/gtest.h>

#include "core/time.hpp"
#include "core/uuid.hpp"
#include "db/connection.hpp"
#include "db/projects.hpp"
#include "main/dispatcher.hpp"
#include "support/invocation_support.hpp"
#include "support/temp_database.hpp"

namespace quorvelin::testing {
namespace {

// The suite's database, opened before the first test (so no test's own conditions, such as
// a file size limit, apply to it) and removed with its folder when the suite ends.
class SuiteDatabase : public ::testing::Environment {
 public:
  void SetUp() override {
    folder_ = make_temp_folder();
    ASSERT_TRUE(db::initialise(folder_ / "quorvelin.db").has_value());
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

 private:
  std::filesystem::path folder_;
};

// Runs during static initialisation, so the environment is registered before the tests start.
// GoogleTest owns and deletes the object.
[[maybe_unused]] const auto* const suite_database =
    ::testing::AddGlobalTestEnvironment(new SuiteDatabase);

}  // namespace

CommandAnswer send_command(const std::string& command, const std::string& request_json) {
  auto [invocation, future] =
      make_invocation(command, json_payload(R"({"request":)" + request_json + "}"));
  if (!main::invoke_handler(invocation)) return {false, "<not dispatched>", nullptr};
  Answer answer = wait_for(future);
  // Text that is no JSON gives a discarded value instead of an exception. The parse comes before
  // the move of the text below.
  auto json = nlohmann::ordered_json::parse(answer.json, nullptr, /*allow_exceptions=*/false);
  return {answer.resolved, std::move(answer.json), std::move(json)};
}

std::string make_project() {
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
  // The object check above is needed because value() throws on other JSON types; here it only
  // covers a missing code.
  return answer.json.value("code", "<no code>");
}

}  // namespace quorvelin::testing
