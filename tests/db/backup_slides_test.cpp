/*
 * Exercises a project's deck of backup slides against a temporary database. The slides are
 * numbered from 1 without gaps: a new one goes to the end, a delete moves the later ones up, and a
 * change that fails part-way leaves the old numbers. Changes name the project as well as the
 * slide, while get_by_id needs the id alone, which lets the tests read back any row.
 */
#include "db/backup_slides.hpp"

#include <gtest/gtest.h>

#include "db/projects.hpp"
#include "sample_rows.hpp"
#include "support/error_of.hpp"
#include "support/temp_database.hpp"
#include "test_support.hpp"

namespace quorvelin::db {
namespace {

using test::detail_of;

// Project "p" owns the deck under test. "q" supplies slides that exist but belong elsewhere.
class backup_deck : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(projects::insert(db.conn(), sample::project("p")));
    ASSERT_TRUE(projects::insert(db.conn(), sample::project("q")));
  }
  // Uses EXPECT because GoogleTest's fatal assertions need a void function. After a failure the
  // caller goes on with an empty id.
  std::string create(const std::string& project = "p") {
    auto row = backup_slides::create_slide(db.conn(),
                                           {project, "full", "bar", "{\"x\":1}", "Title", "Story"});
    EXPECT_TRUE(row) << detail_of(row);
    return row ? row->id : "";
  }
  // Pairs each id with its sort_order, so one comparison checks both the order of the listing and
  // the stored numbers.
  std::vector<std::pair<std::string, std::int64_t>> deck() {
    std::vector<std::pair<std::string, std::int64_t>> order;
    const auto rows = backup_slides::list_by_project(db.conn(), "p").value();
    for (const auto& row : rows) {
      order.emplace_back(row.id, row.sort_order);
    }
    return order;
  }
  testing::TempDatabase db;
};

TEST_F(backup_deck, create_appends_up_to_ten_slides) {
  std::vector<std::string> ids;
  for (int i = 0; i < 10; ++i) ids.push_back(create());
  const auto first = backup_slides::get_by_id(db.conn(), ids[0]).value().value();
  EXPECT_EQ(first.sort_order, 1);
  EXPECT_FALSE(first.is_locked);
  EXPECT_EQ(first.locked_snapshot, std::nullopt);
  EXPECT_EQ(first.created_at, first.updated_at);
  EXPECT_EQ(backup_slides::get_by_id(db.conn(), ids[9]).value()->sort_order, 10);
  auto refused = backup_slides::create_slide(db.conn(), {"p", "full", "bar", "{}", {}, {}});
  EXPECT_EQ(testing::error_of(refused), core::AppError(core::ErrorCode::ENGINE_INVALID_PARAMETERS));
  // Removing the fourth of ten renumbers the rest to 1 to 9, so there is room again and the next
  // slide gets 10.
  ASSERT_TRUE(backup_slides::delete_slide(db.conn(), "p", ids[3]));
  EXPECT_EQ(backup_slides::get_by_id(db.conn(), create()).value()->sort_order, 10);
  EXPECT_EQ(
      detail_of(backup_slides::create_slide(db.conn(), {"nobody", "full", "bar", "{}", {}, {}})),
      "Insert backup_slide failed: FOREIGN KEY constraint failed");
}

TEST_F(backup_deck, delete_closes_the_gap_and_writes_only_moved_slides) {
  const std::string a = create(), b = create(), c = create(), d = create();
  // Marks every row, so that a changed updated_at afterwards shows which slides the delete wrote.
  test::run(db.conn(), "UPDATE backup_slides SET updated_at = 'before'");
  ASSERT_TRUE(backup_slides::delete_slide(db.conn(), "p", b));
  EXPECT_EQ(deck(), (std::vector<std::pair<std::string, std::int64_t>>{{a, 1}, {c, 2}, {d, 3}}));
  EXPECT_EQ(backup_slides::get_by_id(db.conn(), a).value()->updated_at, "before");
  // c moves from 3 to 2 and d from 4 to 3. Both must carry the same time, which a clock read for
  // each row would not ensure.
  EXPECT_EQ(backup_slides::get_by_id(db.conn(), c).value()->updated_at,
            backup_slides::get_by_id(db.conn(), d).value()->updated_at);
  EXPECT_NE(backup_slides::get_by_id(db.conn(), c).value()->updated_at, "before");
}

TEST_F(backup_deck, failed_renumbering_leaves_the_deck_as_it_was) {
  const std::string a = create(), b = create(), c = create();
  // The trigger refuses a new sort_order for c alone. Deleting a has to move both b and c, so the
  // failure comes in the middle of the work, and the deck must still list a, with b at 2.
  test::run(db.conn(),
            "CREATE TRIGGER refuse BEFORE UPDATE OF sort_order ON backup_slides WHEN "
            "NEW.id = '" +
                c + "' BEGIN SELECT RAISE(ABORT, 'refused'); END");
  EXPECT_EQ(detail_of(backup_slides::delete_slide(db.conn(), "p", a)),
            "Update sort_order: refused");
  EXPECT_EQ(deck(), (std::vector<std::pair<std::string, std::int64_t>>{{a, 1}, {b, 2}, {c, 3}}));
}

TEST_F(backup_deck, reorder_is_all_or_nothing) {
  const std::string a = create(), b = create(), c = create();
  const std::string foreign = create("q");
  ASSERT_TRUE(backup_slides::reorder_slides(db.conn(), "p", {c, a, b}));
  EXPECT_EQ(deck(), (std::vector<std::pair<std::string, std::int64_t>>{{c, 1}, {a, 2}, {b, 3}}));
  // a is a valid slide of "p", but the other id belongs to "q". One bad id refuses the whole list,
  // and the order set above stands.
  EXPECT_EQ(testing::error_of(backup_slides::reorder_slides(db.conn(), "p", {a, foreign})),
            core::AppError(core::ErrorCode::PROJECT_NOT_FOUND));
  EXPECT_EQ(deck(), (std::vector<std::pair<std::string, std::int64_t>>{{c, 1}, {a, 2}, {b, 3}}));
}

// A slide of another project gives the same error as an id that does not exist.
TEST_F(backup_deck, slides_are_reached_only_through_their_project) {
  const std::string foreign = create("q");
  const auto not_found = core::AppError(core::ErrorCode::PROJECT_NOT_FOUND);
  for (const std::string& id : {foreign, std::string("nobody")}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(testing::error_of(backup_slides::update_slide(db.conn(), "p", id, {})), not_found);
    EXPECT_EQ(testing::error_of(backup_slides::delete_slide(db.conn(), "p", id)), not_found);
    EXPECT_EQ(testing::error_of(backup_slides::lock_slide(db.conn(), "p", id, "snap")), not_found);
    EXPECT_EQ(testing::error_of(backup_slides::unlock_slide(db.conn(), "p", id)), not_found);
  }
  EXPECT_TRUE(backup_slides::get_by_id(db.conn(), foreign).value().has_value());
}

TEST_F(backup_deck, update_keeps_unnamed_fields_and_lock_state) {
  const std::string id = create();
  ASSERT_TRUE(backup_slides::lock_slide(db.conn(), "p", id, "snap-1"));
  // Locking a locked slide is allowed and replaces its snapshot, so "snap-2" is what the edit
  // below must preserve.
  auto locked_at = backup_slides::lock_slide(db.conn(), "p", id, "snap-2");
  ASSERT_TRUE(locked_at);
  BackupSlideEdit edit;
  edit.chart_type = "line";
  const auto updated = backup_slides::update_slide(db.conn(), "p", id, edit).value();
  EXPECT_EQ(backup_slides::get_by_id(db.conn(), id).value().value(), updated);
  EXPECT_EQ(updated.chart_type, "line");
  EXPECT_EQ(updated.layout_type, "full");
  EXPECT_EQ(updated.chart_config, "{\"x\":1}");
  // Title and narrative left out of an edit are cleared, unlike layout_type and chart_config,
  // which keep their stored values.
  EXPECT_EQ(updated.title, std::nullopt);
  EXPECT_EQ(updated.narrative, std::nullopt);
  EXPECT_TRUE(updated.is_locked);
  EXPECT_EQ(updated.locked_snapshot, "snap-2");

  ASSERT_TRUE(backup_slides::unlock_slide(db.conn(), "p", id));
  const auto unlocked = backup_slides::get_by_id(db.conn(), id).value().value();
  EXPECT_FALSE(unlocked.is_locked);
  EXPECT_EQ(unlocked.locked_snapshot, std::nullopt);
  // A second unlock is an error, although a second lock is not.
  EXPECT_EQ(testing::error_of(backup_slides::unlock_slide(db.conn(), "p", id)),
            core::AppError(core::ErrorCode::PANEL_NOT_LOCKED));
}

}  // namespace
}  // namespace quorvelin::db
