/*
 * Drives the API key commands through the test support's call() and checks that a key sent to
 * store_api_key is refused and turns up in none of the places searched: the answers, the captured
 * log and the database folder. Since storing is refused, has_api_key is expected to answer false
 * even after an attempt to store, and delete_api_key to succeed when repeated. The request id in
 * an answer is replaced by a fixed one before whole answers are compared as text.
 */
#include "commands/auth.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/command_test_support.hpp"
#include "core/log.hpp"

namespace quorvelin::commands {
namespace {

using nlohmann::json;
using testing::call;

constexpr std::string_view secret = "sk-live-7Hq2Zx9Vb4Nm1Kc8";

// Every record of every target, at every level, while the value lives.
class CapturedLog {
 public:
  CapturedLog() {
    core::log::set_filter("trace");
    core::log::set_capture(
        [this](core::log::Level, std::string_view target, std::string_view message) {
          std::lock_guard lock(mutex_);
          text_ += std::string(target) + " " + std::string(message) + "\n";
        });
  }
  ~CapturedLog() {
    // The callback holds this object's address, so it must be detached before mutex_ and text_ are
    // destroyed; the destructor body runs ahead of them.
    core::log::set_capture(nullptr);
    core::log::set_filter("error");
  }
  std::string text() const {
    std::lock_guard lock(mutex_);
    return text_;
  }

 private:
  // Mutable so that text() can lock it while const.
  mutable std::mutex mutex_;
  std::string text_;
};

// The bytes of the database file and of every file beside it (journal, WAL, shared memory).
std::string database_folder_bytes() {
  std::string bytes;
  for (const auto& entry :
       std::filesystem::directory_iterator(testing::shared_database().parent_path())) {
    // Binary mode and stream buffer iterators keep each byte, blanks included, so the search sees
    // the files as stored.
    std::ifstream file(entry.path(), std::ios::binary);
    bytes.append(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  return bytes;
}

TEST(store_api_key, refuses_and_keeps_the_key_nowhere) {
  testing::shared_database();
  const CapturedLog log;
  const std::string key(secret);
  // Answers are looked up by index below, so the order matters: object, one-element array, bare
  // string, two-element array, repeated field, wrong field name. The repeated field is joined by
  // hand because a json object holds a key once.
  const std::vector<std::string> requests = {
      json{{"api_key", key}}.dump(),
      json::array({key}).dump(),
      json(key).dump(),
      json::array({key, key}).dump(),
      R"({"api_key":")" + key + R"(","api_key":")" + key + R"("})",
      json{{"key", key}}.dump(),
  };
  std::vector<std::string> answers;
  for (const auto& request : requests) {
    SCOPED_TRACE(request);
    const auto answer = call("store_api_key", request);
    EXPECT_FALSE(answer.resolved);
    // A refusal must not quote the value it refuses, not even in a type error.
    EXPECT_EQ(answer.json.find(secret), std::string::npos) << answer.json;
    answers.push_back(answer.json);
  }
  const auto denied = json::parse(answers.at(0));
  EXPECT_EQ(denied.at("code"), "KEYCHAIN_ACCESS_DENIED");
  EXPECT_EQ(denied.at("message"), "Access to the OS keychain was denied.");
  EXPECT_TRUE(denied.at("detail").is_null());
  EXPECT_EQ(json::parse(answers.at(1)).at("code"), "KEYCHAIN_ACCESS_DENIED")
      << "the array form is read like the object";
  EXPECT_EQ(json::parse(answers.at(2)),
            "invalid args `request` for command `store_api_key`: invalid type: string, expected "
            "struct StoreApiKeyRequest");
  EXPECT_EQ(json::parse(answers.at(4)),
            "invalid args `request` for command `store_api_key`: duplicate field `api_key`");
  EXPECT_EQ(json::parse(answers.at(5)),
            "invalid args `request` for command `store_api_key`: missing field `api_key`");

  EXPECT_EQ(log.text().find(secret), std::string::npos) << log.text();
  EXPECT_EQ(database_folder_bytes().find(secret), std::string::npos);
}

TEST(has_api_key, reports_no_key_whatever_was_sent_before) {
  // The refused store is a precondition: has_key can only be expected false if nothing was kept.
  ASSERT_FALSE(call("store_api_key", json{{"api_key", std::string(secret)}}.dump()).resolved);
  EXPECT_EQ(testing::with_fixed_request_id(call("has_api_key")),
            R"({"request_id":"req_t","has_key":false})");
  EXPECT_EQ(testing::with_fixed_request_id(call("has_api_key", R"({"anything":1})")),
            R"({"request_id":"req_t","has_key":false})")
      << "the payload is not looked at";
}

TEST(delete_api_key, always_succeeds) {
  // The second round shows that a repeated delete gives the same answer.
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_EQ(testing::with_fixed_request_id(call("delete_api_key")), R"({"request_id":"req_t"})");
  }
  EXPECT_EQ(testing::with_fixed_request_id(call("has_api_key")),
            R"({"request_id":"req_t","has_key":false})");
}

}  // namespace
}  // namespace quorvelin::commands
