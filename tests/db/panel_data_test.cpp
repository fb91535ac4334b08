// Lock snapshots, chat messages and preferences.

#include <gtest/gtest.h>

#include "db/chat_messages.hpp"
#include "db/lock_snapshots.hpp"
#include "db/period_import.hpp"
#include "db/preferences.hpp"
#include "db/projects.hpp"
#include "sample_rows.hpp"
#include "support/error_of.hpp"
#include "support/temp_database.hpp"
#include "test_support.hpp"

namespace quorvelin::db {
namespace {

using test::count;
using test::detail_of;

class panel_data : public ::testing::Test {
 protected:
  // Snapshots refer to project p and period per, and chat messages to p, so both rows must exist
  // before a test inserts anything.
  void SetUp() override {
    auto import = sample::small_import();
    import.baseline.reset();
    ASSERT_TRUE(write_period_import(db.conn(), import, sample::project("p")));
  }
  testing::TempDatabase db;
};

// Calling this again with the same id and panel gives the row that a read is expected to return.
LockSnapshotRow snapshot(const std::string& id, std::int32_t panel) {
  return LockSnapshotRow{id, "p", panel, "per", "{\"shown\":true}", true, "t", true};
}

TEST_F(panel_data, locking_again_replaces_the_active_snapshot) {
  ASSERT_TRUE(lock_snapshots::insert(db.conn(), snapshot("first", 4)));
  ASSERT_TRUE(lock_snapshots::insert(db.conn(), snapshot("second", 4)));
  // first and second compete for panel 4, while other sits on panel 2 and must not be affected by
  // them.
  ASSERT_TRUE(lock_snapshots::insert(db.conn(), snapshot("other", 2)));
  EXPECT_EQ(lock_snapshots::get_active(db.conn(), "p", 4).value(), snapshot("second", 4));
  auto all = lock_snapshots::get_all_active(db.conn(), "p").value();
  ASSERT_EQ(all.size(), 2u);
  // Panel 2 was stored last but is listed first, so the order is not that of storing.
  EXPECT_EQ(all[0].panel_number, 2);
  // The replaced snapshot stays in the table as an inactive row; it is not deleted.
  EXPECT_EQ(count(db.conn(), "SELECT COUNT(*) FROM lock_snapshots WHERE is_active = 0"), 1);

  ASSERT_TRUE(lock_snapshots::deactivate(db.conn(), "p", 4));
  ASSERT_TRUE(lock_snapshots::deactivate(db.conn(), "p", 4)) << "nothing active is no error";
  EXPECT_EQ(lock_snapshots::get_active(db.conn(), "p", 4).value(), std::nullopt);
  // Deactivating works on one panel: panel 2 keeps its snapshot.
  EXPECT_TRUE(lock_snapshots::get_active(db.conn(), "p", 2).value().has_value());
}

TEST_F(panel_data, failed_lock_keeps_the_earlier_snapshot) {
  ASSERT_TRUE(lock_snapshots::insert(db.conn(), snapshot("first", 1)));
  auto bad = snapshot("second", 1);
  // A successful second lock would make first inactive. When the unknown period refuses the new
  // row, that change must not remain, or panel 1 would be left with no active snapshot.
  bad.period_id = "ghost";
  EXPECT_EQ(detail_of(lock_snapshots::insert(db.conn(), bad)),
            "Insert lock_snapshot failed: FOREIGN KEY constraint failed");
  EXPECT_EQ(lock_snapshots::get_active(db.conn(), "p", 1).value()->id, "first");
  // 4294967296 is 2^32, too large for a 32-bit panel number. Cutting it to 32 bits would give
  // panel 0, so the read has to fail instead.
  test::run(db.conn(), "UPDATE lock_snapshots SET panel_number = 4294967296");
  EXPECT_EQ(
      detail_of(lock_snapshots::get_all_active(db.conn(), "p")).rfind("Read get_all_active: ", 0),
      0u);
}

// The sequence 0 is a placeholder: insert_next puts its own number in the stored row, as the 2 in
// m2 below shows.
ChatMessageRow message(const std::string& id, std::int32_t panel) {
  return ChatMessageRow{id, "p", panel, 0, "user", "hello", std::nullopt, std::nullopt, "t"};
}

TEST_F(panel_data, chat_numbers_follow_the_highest_stored_number_per_panel) {
  EXPECT_EQ(chat_messages::insert_next(db.conn(), message("m1", 1)).value(), 1);
  EXPECT_EQ(chat_messages::insert_next(db.conn(), message("m2", 1)).value(), 2);
  // Numbering starts at 1 on each panel, so the two messages on panel 1 do not count for panel 3.
  EXPECT_EQ(chat_messages::insert_next(db.conn(), message("n1", 3)).value(), 1);
  auto five = message("m5", 1);
  // Plain insert keeps the caller's number, which leaves a gap after 2. The next number is then 5
  // + 1 = 6, where counting the three rows would give 4.
  five.message_sequence = 5;
  ASSERT_TRUE(chat_messages::insert(db.conn(), five));
  EXPECT_EQ(chat_messages::next_sequence(db.conn(), "p", 1).value(), 6);
  auto listed = chat_messages::list_for_panel(db.conn(), "p", 1).value();
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[1],
            (ChatMessageRow{"m2", "p", 1, 2, "user", "hello", std::nullopt, std::nullopt, "t"}));
  EXPECT_TRUE(chat_messages::list_for_panel(db.conn(), "p", 9).value().empty());
}

TEST_F(panel_data, chat_save_for_unknown_project_fails_without_detail_and_keeps_the_number) {
  auto stray = message("x", 1);
  stray.project_id = "nobody";
  auto saved = chat_messages::insert_next(db.conn(), stray);
  EXPECT_EQ(testing::error_of(saved), core::AppError(core::ErrorCode::CHAT_SAVE_FAILED));
  // The refused message used up no number, so the first one stored still gets 1.
  EXPECT_EQ(chat_messages::insert_next(db.conn(), message("m1", 1)).value(), 1);
  // The sequence here is 0 and the stored one is 1, so it is the repeated id m1 that clashes.
  EXPECT_EQ(testing::error_of(chat_messages::insert(db.conn(), message("m1", 1))),
            core::AppError(core::ErrorCode::CHAT_SAVE_FAILED));
}

TEST_F(panel_data, global_and_project_preferences_keep_one_row_per_scope_and_key) {
  ASSERT_TRUE(preferences::upsert(db.conn(), {"g1", std::nullopt, "theme", "light", "t1"}));
  // SQLite treats nulls as distinct in a unique constraint, so an ordinary one on project and key
  // would let g1 and g2 stand side by side.
  ASSERT_TRUE(preferences::upsert(db.conn(), {"g2", std::nullopt, "theme", "dark", "t2"}));
  ASSERT_TRUE(preferences::upsert(db.conn(), {"p1", "p", "theme", "blue", "t1"}));
  ASSERT_TRUE(preferences::upsert(db.conn(), {"p2", "p", "theme", "", "t3"}));
  ASSERT_TRUE(preferences::upsert(db.conn(), {"q1", "q", "theme", "red", "t1"}));
  ASSERT_TRUE(preferences::upsert(db.conn(), {"g3", std::nullopt, "alpha", "1", "t1"}));
  // Six saves leave four rows: g2 replaced g1 and p2 replaced p1, while q1 and g3 had nothing to
  // replace.
  EXPECT_EQ(count(db.conn(), "SELECT COUNT(*) FROM preferences"), 4);

  // The id g2 shows that the whole row is replaced, not just its value. alpha comes before theme
  // although it was stored last.
  const std::vector<PreferenceRow> global = {{"g3", std::nullopt, "alpha", "1", "t1"},
                                             {"g2", std::nullopt, "theme", "dark", "t2"}};
  EXPECT_EQ(preferences::list_for_project(db.conn(), std::nullopt).value(), global);
  // A project's list holds the global rows and its own, here g3, g2 and p2, but not q1 of project
  // q.
  auto for_p = preferences::list_for_project(db.conn(), std::string("p")).value();
  ASSERT_EQ(for_p.size(), 3u);
  EXPECT_EQ(for_p[0].id, "g3");
  EXPECT_EQ(for_p[1].preference_key, "theme");
  EXPECT_EQ(for_p[2].preference_key, "theme");
  // Both theme rows have the same key, and the test leaves their order open, so the empty value
  // may be in either.
  const bool has_empty_value =
      for_p[1].preference_value.empty() || for_p[2].preference_value.empty();
  EXPECT_TRUE(has_empty_value) << "an empty value is stored as empty text";
}

TEST_F(panel_data, failed_global_save_keeps_the_earlier_row) {
  ASSERT_TRUE(preferences::upsert(db.conn(), {"g1", std::nullopt, "theme", "light", "t1"}));
  // An insert refused after the delete of the earlier row: both must roll back.
  test::run(db.conn(),
            "CREATE TRIGGER refuse BEFORE INSERT ON preferences WHEN "
            "NEW.preference_value = 'dark' BEGIN SELECT RAISE(ABORT, 'refused'); END");
  auto failed = preferences::upsert(db.conn(), {"g2", std::nullopt, "theme", "dark", "t2"});
  // The text given to RAISE becomes the end of the error detail.
  EXPECT_EQ(detail_of(failed), "Upsert preference failed: refused");
  // at(0) throws on an empty list, so a lost row fails the test just as a changed value does.
  EXPECT_EQ(preferences::list_for_project(db.conn(), std::nullopt).value().at(0).preference_value,
            "light");
}

}  // namespace
}  // namespace quorvelin::db
