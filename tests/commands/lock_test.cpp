/*
 * Drives the commands that lock and unlock a panel and those that read the locks back. Each test
 * makes its own project and period, so the counts of stored rows are not disturbed by other tests.
 * Small helpers build the requests and unwrap the replies, while direct counts in lock_snapshots
 * show what the replies do not: ended snapshots stay as inactive rows. Where a whole reply is
 * compared as text, its request id is first replaced by a fixed one, and other generated values
 * are spliced into the expected text.
 */
#include "commands/lock.hpp"

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/command_test_support.hpp"

namespace quorvelin::commands {
namespace {

using nlohmann::json;
using testing::call;
using testing::error_of;
using testing::query_integer;
using testing::reply;

struct Project {
  // Members are initialised in the order they are declared, and the period needs the project's id,
  // so `id` must stay first.
  std::string id = testing::add_project();
  std::string period = testing::add_period(id);
};

testing::Answer lock(const std::string& project_id, const std::string& period_id, int panel,
                     const std::string& snapshot_data = "{\"shown\":1}", bool scenario = false) {
  json request = {{"project_id", project_id},
                  {"period_id", period_id},
                  {"panel_number", panel},
                  {"snapshot_data", snapshot_data},
                  {"scenario_visible", scenario}};
  return call("lock_panel", request.dump());
}

std::string panel_request(const std::string& project_id, int panel) {
  return json{{"project_id", project_id}, {"panel_number", panel}}.dump();
}

// The value is null when the panel has no active lock; a reply without the key at all makes `at`
// throw and fails the test.
json snapshot(const std::string& project_id, int panel) {
  return reply(call("get_lock_snapshot", panel_request(project_id, panel))).at("snapshot");
}

// The array runs from panel 1, so panel n is found at index n - 1.
json states(const std::string& project_id) {
  return reply(call("get_lock_states", json{{"project_id", project_id}}.dump())).at("panels");
}

// The default condition "1" is true for each row, so active and ended snapshots are counted
// together. The texts go into the SQL as they are, so pass only literals and generated ids.
std::int64_t snapshot_rows(const std::string& project_id, const std::string& condition = "1") {
  return query_integer("SELECT COUNT(*) FROM lock_snapshots WHERE project_id = '" + project_id +
                       "' AND " + condition);
}

TEST(lock_panel, panel_numbers_outside_one_to_five_are_refused) {
  const Project project;
  // The smallest int is written as a subtraction because 2147483648 does not fit an int, and
  // negating it would give a wider type.
  for (const int panel : {0, 6, -1, 2147483647, -2147483647 - 1}) {
    SCOPED_TRACE(panel);
    const auto request = panel_request(project.id, panel);
    for (const auto& answer : {lock(project.id, project.period, panel),
                               call("unlock_panel", request), call("get_lock_snapshot", request)}) {
      EXPECT_EQ(error_of(answer), "INVALID_PANEL_NUMBER");
      EXPECT_EQ(json::parse(answer.json).at("message"),
                "Invalid panel number. Must be 1 through 5.");
    }
  }
  EXPECT_EQ(snapshot_rows(project.id), 0);
  // One more than the largest int is refused earlier, while the arguments are decoded. The answer
  // is then a plain text and not an error object with a code.
  EXPECT_EQ(
      error_of(call("lock_panel", R"({"project_id":"p","period_id":"q","panel_number":)"
                                  R"(2147483648,"snapshot_data":"","scenario_visible":true})")),
      "<rejected with text: \"invalid args `request` for command `lock_panel`: invalid "
      "value: integer `2147483648`, expected i32\">");
}

// The second lock differs in period, data and scenario flag, so a reply that still showed any
// value of the first would be noticed. Empty snapshot data is accepted and comes back as an empty
// string.
TEST(lock_panel, locking_again_replaces_the_active_snapshot) {
  const Project project;
  const auto second_period = testing::add_period(project.id);
  const auto first = reply(lock(project.id, project.period, 3, "first"));
  const auto answer = lock(project.id, second_period, 3, "", true);
  const auto second = reply(answer);
  const std::string id = second.at("lock_snapshot_id");
  const std::string locked_at = second.at("locked_at");
  EXPECT_NE(id, first.at("lock_snapshot_id").get<std::string>());
  EXPECT_EQ(testing::with_fixed_request_id(answer),
            R"({"request_id":"req_t","lock_snapshot_id":")" + id +
                R"(","panel_number":3,"locked_at":")" + locked_at + R"("})");

  // Both rows are kept and one is active: locking again ends the old snapshot and inserts a new
  // one instead of overwriting it.
  EXPECT_EQ(snapshot_rows(project.id, "panel_number = 3"), 2);
  EXPECT_EQ(snapshot_rows(project.id, "panel_number = 3 AND is_active = 1"), 1);
  EXPECT_EQ(testing::with_fixed_request_id(call("get_lock_snapshot", panel_request(project.id, 3))),
            R"({"request_id":"req_t","snapshot":{"id":")" + id + R"(","project_id":")" +
                project.id + R"(","panel_number":3,"period_id":")" + second_period +
                R"(","snapshot_data":"","scenario_visible":true,"locked_at":")" + locked_at +
                R"(","is_active":true}})");
  const auto panel3 = states(project.id).at(2);
  EXPECT_EQ(panel3, (json{{"panel_number", 3},
                          {"is_locked", true},
                          {"locked_at", locked_at},
                          {"period_id", second_period}}));
}

// Locking a locked panel ends the old snapshot and inserts another. When the insert fails on the
// unknown period, the ending must be undone too, or the panel would be left unlocked. An unknown
// project gets its own code instead of the database's text.
TEST(lock_panel, refused_reference_keeps_the_earlier_lock) {
  const Project project;
  const std::string kept = reply(lock(project.id, project.period, 2)).at("lock_snapshot_id");
  EXPECT_EQ(error_of(lock(project.id, "no-such-period", 2)),
            "DATABASE_ERROR: Insert lock_snapshot failed: FOREIGN KEY constraint failed");
  EXPECT_EQ(error_of(lock("no-such-project", project.period, 2)), "PROJECT_NOT_FOUND");
  // The same id is still active and no second row was stored, so the refused locks left no trace.
  EXPECT_EQ(snapshot(project.id, 2).at("id"), kept);
  EXPECT_EQ(snapshot_rows(project.id), 1);
}

TEST(unlock_panel, ends_the_lock_and_refuses_an_unlocked_panel) {
  const Project project;
  EXPECT_EQ(error_of(call("unlock_panel", panel_request(project.id, 4))), "PANEL_NOT_LOCKED");
  EXPECT_TRUE(snapshot(project.id, 4).is_null());

  // Panel 5 is locked as well so that an unlock reaching past the requested panel would show.
  ASSERT_TRUE(lock(project.id, project.period, 4).resolved);
  ASSERT_TRUE(lock(project.id, project.period, 5).resolved);
  const auto answer = call("unlock_panel", panel_request(project.id, 4));
  EXPECT_EQ(testing::with_fixed_request_id(answer), R"({"request_id":"req_t","panel_number":4})");
  EXPECT_TRUE(snapshot(project.id, 4).is_null());
  EXPECT_EQ(states(project.id).at(3).at("is_locked"), false);
  EXPECT_EQ(states(project.id).at(4).at("is_locked"), true) << "other panels keep their lock";
  EXPECT_EQ(snapshot_rows(project.id, "panel_number = 4 AND is_active = 0"), 1)
      << "the ended snapshot stays as history";

  const auto again = call("unlock_panel", panel_request(project.id, 4));
  EXPECT_EQ(error_of(again), "PANEL_NOT_LOCKED");
  EXPECT_EQ(json::parse(again.json).at("message"), "The specified panel is not locked.");
}

// An unknown project is answered with five unlocked panels and not with an error.
TEST(get_lock_states, always_answers_panels_one_to_five) {
  const std::string unlocked =
      R"({"panel_number":1,"is_locked":false,"locked_at":null,"period_id":null},)"
      R"({"panel_number":2,"is_locked":false,"locked_at":null,"period_id":null},)"
      R"({"panel_number":3,"is_locked":false,"locked_at":null,"period_id":null},)"
      R"({"panel_number":4,"is_locked":false,"locked_at":null,"period_id":null},)"
      R"({"panel_number":5,"is_locked":false,"locked_at":null,"period_id":null})";
  EXPECT_EQ(testing::with_fixed_request_id(
                call("get_lock_states", R"({"project_id":"no-such-project"})")),
            R"({"request_id":"req_t","panels":[)" + unlocked + "]}");

  const Project project;
  // Panel 4 is locked before panel 2, so a reply in the order of locking would fail the check by
  // position below.
  const std::string at4 = reply(lock(project.id, project.period, 4)).at("locked_at");
  const std::string at2 = reply(lock(project.id, project.period, 2)).at("locked_at");
  const auto panels = states(project.id);
  ASSERT_EQ(panels.size(), 5u);
  for (int panel = 1; panel <= 5; ++panel) {
    SCOPED_TRACE(panel);
    const auto& state = panels.at(panel - 1);
    EXPECT_EQ(state.at("panel_number"), panel);
    const bool locked = panel == 2 || panel == 4;
    EXPECT_EQ(state.at("is_locked"), locked);
    EXPECT_EQ(state.at("locked_at"), locked ? json(panel == 2 ? at2 : at4) : json(nullptr));
    EXPECT_EQ(state.at("period_id"), locked ? json(project.period) : json(nullptr));
  }
}

}  // namespace
}  // namespace quorvelin::commands
