/*
 * Exercises the storage of actions and their status history against a temporary database. The
 * fixture first writes a project and a period, because the rows inserted later refer to them by
 * foreign key. An action goes in together with its first history row, and a status change adds
 * another. The failure cases break one half of such a pair and check that the other half is gone
 * too.
 */
#include "db/actions.hpp"

#include <gtest/gtest.h>

#include "db/period_import.hpp"
#include "sample_rows.hpp"
#include "support/error_of.hpp"
#include "support/temp_database.hpp"
#include "test_support.hpp"

namespace quorvelin::db {
namespace {

using test::count;
using test::detail_of;

// The same arguments give equal rows, so a test can build a row again and compare it whole with
// the stored one.
ActionRow action(const std::string& id, std::int64_t priority, const std::string& status = "Open") {
  return ActionRow{{"p", "Do " + id, "2", std::nullopt, "Ann", "2026-04-01", priority},
                   id,
                   status,
                   "me",
                   "per",
                   std::nullopt,
                   std::nullopt};
}

// The previous status is empty, as nothing came before creation. The period must exist, or the
// foreign key refuses the row.
ActionStatusHistoryRow created(const std::string& action_id) {
  return {"h-" + action_id, action_id, std::nullopt, "Open", "t", "per", "Action created"};
}

class actions_repo : public ::testing::Test {
 protected:
  void SetUp() override {
    auto import = sample::small_import();
    import.baseline.reset();
    // A fatal failure here makes GoogleTest skip the test body, so no test runs without its
    // project and period.
    ASSERT_TRUE(write_period_import(db.conn(), import, sample::project("p")));
  }
  testing::TempDatabase db;
};

TEST_F(actions_repo, insert_list_and_open_list) {
  // "b" goes in before "a", so finding "a" first in the list shows that the list is sorted and not
  // in insertion order.
  ASSERT_TRUE(actions::insert(db.conn(), action("b", 2), created("b")));
  ASSERT_TRUE(actions::insert(db.conn(), action("a", 1), created("a")));
  ASSERT_TRUE(actions::insert(db.conn(), action("c", 3, "Closed"), created("c")));
  ASSERT_TRUE(actions::insert(db.conn(), action("d", 4, "closed"), created("d")));
  auto all = actions::list_for_project(db.conn(), "p").value();
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0], action("a", 1));
  EXPECT_EQ(all[3].id, "d");
  auto open = actions::list_open(db.conn(), "p").value();
  ASSERT_EQ(open.size(), 3u);
  EXPECT_EQ(open[2].id, "d") << "only exactly \"Closed\" is closed";
  EXPECT_TRUE(actions::list_for_project(db.conn(), "nobody").value().empty());
  EXPECT_EQ(count(db.conn(), "SELECT COUNT(*) FROM action_status_history"), 4);
  EXPECT_EQ(testing::error_of(actions::get_by_id(db.conn(), "nobody")),
            core::AppError(core::ErrorCode::ACTION_NOT_FOUND));
}

TEST_F(actions_repo, failed_insert_writes_neither_row) {
  auto bad = action("a", 1);
  bad.created_period_id = "ghost";
  EXPECT_EQ(detail_of(actions::insert(db.conn(), bad, created("a"))),
            "Insert action failed: FOREIGN KEY constraint failed");
  // Here the action itself is valid and only its history row fails, so the zero counts below show
  // that an action already written is undone. The prefix of the detail tells which of the two
  // inserts was refused.
  auto history = created("a");
  history.period_id = "ghost";
  EXPECT_EQ(detail_of(actions::insert(db.conn(), action("a", 1), history)),
            "Insert action_status_history failed: FOREIGN KEY constraint failed");
  EXPECT_EQ(count(db.conn(), "SELECT COUNT(*) FROM actions"), 0);
  EXPECT_EQ(count(db.conn(), "SELECT COUNT(*) FROM action_status_history"), 0);
}

// Insert accepts any starting status, even "New", while update_status checks the pair. Staying at
// "Open", leaving "Closed" and the lower-case "closed" are refused.
TEST_F(actions_repo, status_transitions) {
  struct Case {
    const char* from;
    const char* to;
    bool allowed;
  };
  const Case cases[] = {{"Open", "Closed", true},  {"Open", "Carried", true},
                        {"Carried", "Open", true}, {"Carried", "Closed", true},
                        {"Open", "Open", false},   {"Closed", "Open", false},
                        {"Open", "closed", false}, {"New", "Open", false}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
    // A fresh action for each case, "a1" to "a8", keeps one case's history out of the next one's
    // count.
    const std::string id = "a" + std::to_string(++n);
    ASSERT_TRUE(actions::insert(db.conn(), action(id, n, c.from), created(id)));
    auto changed = actions::update_status(db.conn(), id, c.to, "per", "because");
    const auto stored = actions::get_by_id(db.conn(), id).value();
    if (c.allowed) {
      EXPECT_TRUE(changed);
      EXPECT_EQ(stored.current_status, c.to);
      EXPECT_EQ(stored.closed_at.has_value(), std::string(c.to) == "Closed");
      // The creation row has a NULL previous_status, which no = comparison matches, so the count
      // of 1 is the row of this change alone.
      EXPECT_EQ(count(db.conn(), "SELECT COUNT(*) FROM action_status_history WHERE action_id = '" +
                                     id + "' AND previous_status = '" + c.from + "'"),
                1);
    } else {
      EXPECT_EQ(testing::error_of(changed),
                core::AppError(core::ErrorCode::INVALID_STATUS_TRANSITION));
      EXPECT_EQ(stored.current_status, c.from);
    }
  }
  EXPECT_EQ(testing::error_of(
                actions::update_status(db.conn(), "nobody", "Closed", std::nullopt, std::nullopt)),
            core::AppError(core::ErrorCode::ACTION_NOT_FOUND));
}

TEST_F(actions_repo, failed_history_keeps_the_old_status) {
  ASSERT_TRUE(actions::insert(db.conn(), action("a", 1), created("a")));
  // The period "ghost" breaks only the history row. The new status and closed_at belong to the
  // same change and must not stay behind.
  EXPECT_EQ(detail_of(actions::update_status(db.conn(), "a", "Closed", "ghost", std::nullopt)),
            "Insert action_status_history failed: FOREIGN KEY constraint failed");
  const auto stored = actions::get_by_id(db.conn(), "a").value();
  EXPECT_EQ(stored.current_status, "Open");
  EXPECT_EQ(stored.closed_at, std::nullopt);
}

TEST_F(actions_repo, trend_inputs_pair_periods_with_open_actions) {
  ASSERT_TRUE(actions::insert(db.conn(), action("a", 1), created("a")));
  ASSERT_TRUE(actions::insert(db.conn(), action("c", 2, "Closed"), created("c")));
  auto inputs = load_action_trend_inputs(db.conn(), "p").value();
  ASSERT_EQ(inputs.periods.size(), 1u);
  ASSERT_EQ(inputs.open_actions.size(), 1u);
  EXPECT_EQ(inputs.open_actions[0].id, "a");
}

}  // namespace
}  // namespace quorvelin::db
