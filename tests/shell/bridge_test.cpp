/*
 * Drives a Bridge directly, with no host around it: a test builds an invocation paired with a
 * future, moves it into invoke() and waits on the future. The key is checked before the handler
 * runs, and a handler that returns false leaves the bridge to reject the command as not found. The
 * Resolver's answering rules and the start-up script are tested on their own.
 */
#include "shell/bridge.hpp"

#include <gtest/gtest.h>

#include "asset_table_support.hpp"
#include "support/invocation_support.hpp"

namespace quorvelin::shell {
namespace {

using testing::json_payload;

TEST(bridge, refuses_a_wrong_key_before_the_handler) {
  int handled = 0;
  // The comma expression counts the call and still declines, so a handler reached with a wrong key
  // shows up in handled.
  const Bridge bridge("k3y", [&](Invocation&) { return ++handled, false; }, AssetTable{});
  // Near misses of "k3y": empty, cut short, a trailing space, upper case, and a wrong last
  // character at the right length.
  for (const char* key : {"", "k3", "k3y ", "K3Y", "k3z"}) {
    SCOPED_TRACE(key);
    auto [invocation, answer] = testing::make_invocation("list_projects", json_payload("{}"));
    bridge.invoke(key, std::move(invocation));
    auto result = testing::wait_for(answer);
    EXPECT_FALSE(result.resolved);
    EXPECT_EQ(result.json, R"("Invalid invoke key")");
  }
  EXPECT_EQ(handled, 0);
}

TEST(bridge, answers_not_found_when_the_handler_declines) {
  const Bridge bridge("k3y", [](Invocation&) { return false; }, AssetTable{});
  auto [invocation, answer] = testing::make_invocation("Validate_xer", json_payload("{}"));
  bridge.invoke("k3y", std::move(invocation));
  auto result = testing::wait_for(answer);
  EXPECT_FALSE(result.resolved);
  EXPECT_EQ(result.json, R"("Command Validate_xer not found")");
}

TEST(bridge, hands_a_keyed_invocation_to_the_handler) {
  const Bridge bridge("k3y", [](Invocation& invocation) {
    invocation.resolver.resolve(R"({"request_id":"req_1"})");
    return true;
  }, AssetTable{});
  auto [invocation, answer] = testing::make_invocation("list_projects", json_payload("{}"));
  bridge.invoke("k3y", std::move(invocation));
  auto result = testing::wait_for(answer);
  EXPECT_TRUE(result.resolved);
  EXPECT_EQ(result.json, R"({"request_id":"req_1"})");
}

TEST(bridge, resolver_answers_once_and_never_leaves_the_page_waiting) {
  // Each Resolver sits in its own block so that its destructor has run before the count. The first
  // keeps its resolve() and drops the later rejection; the second is never called and answers on
  // destruction, which makes two entries in all.
  std::vector<std::pair<bool, std::string>> answers;
  {
    Resolver resolver([&](bool ok, std::string json) { answers.emplace_back(ok, json); });
    resolver.resolve("{}");
    resolver.reject_text("late");
  }
  {
    Resolver dropped([&](bool ok, std::string json) { answers.emplace_back(ok, json); });
  }
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0], (std::pair<bool, std::string>{true, "{}"}));
  EXPECT_EQ(answers[1], (std::pair<bool, std::string>{false, R"("The command ended without an answer")"}));
}

TEST(bridge, keys_are_fresh_and_reach_the_start_up_script) {
  const std::string key = new_invoke_key();
  EXPECT_EQ(key.size(), 64u);
  EXPECT_NE(key, new_invoke_key());
  const Bridge bridge(key, [](Invocation&) { return false; }, AssetTable{});
  const std::string script = bridge.startup_script("browser");
  EXPECT_NE(script.find("__QUORVELIN__"), std::string::npos);
  EXPECT_NE(script.find("max_upload_bytes: 100000000"), std::string::npos);
  EXPECT_NE(script.find("key: \"" + key + "\""), std::string::npos);
  EXPECT_NE(script.find("host: \"browser\""), std::string::npos);
}

}  // namespace
}  // namespace quorvelin::shell
