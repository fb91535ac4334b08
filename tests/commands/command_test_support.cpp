/*
 * Runs commands against one lazily opened temporary database and gives tests short ways to build
 * requests, read answers and add rows. The call helpers all end in invoke_payload, which makes
 * sure the database is open before it dispatches and waits. Helpers that touch the database
 * directly take their connection through connection(), which opens it the same way. Failed setup
 * steps throw.
 */
#include "commands/command_test_support.hpp"

#include <cstdlib>
#include <regex>
#include <stdexcept>

#include <gtest/gtest.h>

#include "core/json_writer.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"
#include "db/connection.hpp"
#include "db/period_import.hpp"
#include "main/dispatcher.hpp"
#include "support/temp_database.hpp"

namespace quorvelin::testing {
namespace {

// Turns a failed result into an exception, which ends the calling test even from helpers that
// return a value, where ASSERT macros cannot be used.
template <typename T>
T value_or_throw(std::expected<T, core::AppError> result, std::string_view what) {
  if (!result) {
    throw std::runtime_error(std::string(what) + ": " + result.error().detail().value_or(""));
  }
  return std::move(*result);
}

void ok_or_throw(std::expected<void, core::AppError> result, std::string_view what) {
  if (!result) {
    throw std::runtime_error(std::string(what) + ": " + result.error().detail().value_or(""));
  }
}

db::ConnectionGuard connection() {
  // Must come first: the connection slot is filled by this call.
  shared_database();
  return value_or_throw(db::get_connection(), "get_connection");
}

}  // namespace

const std::filesystem::path& shared_database() {
  // A static initialiser runs once, even with several threads calling. The folder is static too,
  // so the captureless exit handler can reach it, and it is built before the handler is
  // registered, so it still exists when the handler runs.
  static const std::filesystem::path path = [] {
    static const std::filesystem::path folder = make_temp_folder();
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(folder, ignored);
    });
    auto file = folder / "quorvelin.db";
    ok_or_throw(db::initialise(file), "initialise");
    return file;
  }();
  return path;
}

Answer invoke_payload(std::string_view command, std::string payload) {
  shared_database();
  auto [invocation, answer] =
      make_invocation(std::string(command), json_payload(std::move(payload)));
  if (!main::invoke_handler(invocation)) return {false, "<not dispatched>"};
  return wait_for(answer);
}

Answer call(std::string_view command, std::string_view request_json) {
  // The request is spliced in as raw text, so malformed values and duplicate keys reach the
  // command unchanged: {"a":1} is sent as {"request":{"a":1}}.
  return invoke_payload(command, R"({"request":)" + std::string(request_json) + "}");
}

Answer call_json(std::string_view command, const nlohmann::ordered_json& request) {
  return call(command, core::write_json(request));
}

Answer call(std::string_view command) { return invoke_payload(command, "{}"); }

nlohmann::json reply(const Answer& answer) {
  if (!answer.resolved) throw std::runtime_error("not resolved: " + answer.json);
  return nlohmann::json::parse(answer.json);
}

nlohmann::ordered_json read_back(const Answer& answer) {
  return nlohmann::ordered_json::parse(answer.json, nullptr, false);
}

std::string with_fixed_request_id(const Answer& answer) {
  // Requires a version 4 UUID. An id of another form is left in place, so a comparison with the
  // fixed text then fails.
  static const std::regex request_id(
      R"re("request_id":"req_[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")re");
  return std::regex_replace(answer.json, request_id, R"("request_id":"req_t")",
                            std::regex_constants::format_first_only);
}

std::string error_of(const Answer& answer) {
  if (answer.resolved) return "<resolved: " + answer.json + ">";
  const auto payload = nlohmann::json::parse(answer.json);
  // A rejection may be a bare JSON string, which has no code to read.
  if (!payload.is_object()) return "<rejected with text: " + answer.json + ">";
  std::string text = payload.at("code").get<std::string>();
  // Both keys must be present, as at() throws on a missing one; only a null detail is left out.
  if (!payload.at("detail").is_null()) text += ": " + payload.at("detail").get<std::string>();
  return text;
}

void expect_error(const Answer& answer, std::string_view code,
                  std::optional<std::string_view> detail) {
  // A resolved answer yields a marker here, so it fails the comparison too.
  EXPECT_EQ(error_of(answer),
            detail ? std::string(code) + ": " + std::string(*detail) : std::string(code))
      << answer.json;
}

std::string add_project() {
  const std::string now = core::utc_timestamp_now();
  db::ProjectRow project{core::new_uuid_v4(), "P6-" + core::new_uuid_v4(), "Test project", now,
                         now};
  auto conn = connection();
  ok_or_throw(db::projects::insert(*conn, project), "insert project");
  return project.id;
}

std::string add_period(const std::string& project_id) {
  db::PeriodImport import;
  import.period = {core::new_uuid_v4(),
                   project_id,
                   "2026-03-01T08:00:00",
                   core::utc_timestamp_now(),
                   1,
                   "{}",
                   "hash"};
  auto conn = connection();
  ok_or_throw(db::write_period_import(*conn, import), "write period");
  return import.period.id;
}

std::int64_t query_integer(const std::string& sql) {
  auto conn = connection();
  auto statement = value_or_throw(db::Statement::prepare(*conn, "test query", sql), "prepare");
  // The step answers whether there is a row, so an empty result is told apart from a failed query.
  // Later rows and columns are not looked at.
  if (!value_or_throw(statement.step(), "step")) throw std::runtime_error("no row: " + sql);
  auto value = statement.int64(0);
  if (!value) throw std::runtime_error("not an integer: " + sql);
  return *value;
}

}  // namespace quorvelin::testing
