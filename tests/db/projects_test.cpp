/*
 * Checks how projects and periods are stored, listed, numbered and deleted, with nearly every test
 * filling a temporary database of its own. Deletion is followed through three stages that run in
 * this order: delete_by_id removes the project and the rows that go with it at once,
 * sweep_deleted_rows clears the bulky remaining tables slice by slice, and reclaim_free_pages
 * shrinks the file. A time budget of zero makes the later stages stop as early as they can, which
 * lets a test look at the state between two steps. After each stage the tests count rows or pages
 * and ask SQLite whether any foreign key is left dangling.
 */
#include "db/projects.hpp"

#include <array>
#include <chrono>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "db/connection.hpp"
#include "db/period_import.hpp"
#include "db/periods.hpp"
#include "db/preferences.hpp"
#include "sample_rows.hpp"
#include "support/error_of.hpp"
#include "support/temp_database.hpp"
#include "test_support.hpp"

namespace quorvelin::db {
namespace {

using test::count;
using test::detail_of;

// The two lookups treat an unknown key differently: get_by_p6_id succeeds with an empty optional,
// while get_by_id fails with PROJECT_NOT_FOUND. Callers rely on that difference to tell "not
// imported yet" from an error.
TEST(projects, lookups_by_id_and_p6_id) {
  testing::TempDatabase db;
  ASSERT_TRUE(projects::insert(db.conn(), sample::project("p")));
  EXPECT_EQ(projects::get_by_id(db.conn(), "p").value(), sample::project("p"));
  EXPECT_EQ(projects::get_by_p6_id(db.conn(), "P-p").value(), sample::project("p"));
  EXPECT_EQ(projects::get_by_p6_id(db.conn(), "nobody").value(), std::nullopt);
  auto missing = projects::get_by_id(db.conn(), "nobody");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), core::AppError(core::ErrorCode::PROJECT_NOT_FOUND));
}

TEST(projects, duplicate_id_and_read_only_file_are_reported_with_context) {
  testing::TempDatabase db;
  ASSERT_TRUE(projects::insert(db.conn(), sample::project("p")));
  EXPECT_EQ(detail_of(projects::insert(db.conn(), sample::project("p"))),
            "Insert project failed: UNIQUE constraint failed: projects.id");
  // The second connection opens the same file through a URI with mode=ro, so SQLite itself refuses
  // the write. Project q is new to the table, which rules out the uniqueness error of the case
  // above.
  auto read_only = Connection::open("file:" + db.path().string() + "?mode=ro");
  ASSERT_TRUE(read_only);
  EXPECT_EQ(detail_of(projects::insert(*read_only, sample::project("q"))),
            "Insert project failed: attempt to write a readonly database");
}

TEST(projects, unreadable_row_names_the_key) {
  testing::TempDatabase db;
  test::run(db.conn(), "INSERT INTO projects VALUES ('p', 'P', 'name', 't', 't')");
  // A BLOB in a text column is a read failure of the whole lookup.
  test::run(db.conn(), "UPDATE projects SET project_name = X'41' WHERE id = 'p'");
  // The index counts from 0, so 2 is the third column of the row inserted above. The message
  // carries the key that was looked up, which a bare column error would not show.
  EXPECT_EQ(detail_of(projects::get_by_id(db.conn(), "p")),
            "Select project p: Invalid column type BLOB at index: 2, name: project_name "
            "(expected TEXT)");
  // rfind with start position 0 can only match at the very beginning, so a result of 0 means the
  // text starts with this prefix. The rest of the message is left unchecked.
  EXPECT_EQ(detail_of(projects::list_all(db.conn())).rfind("Read list_all: ", 0), 0u);
}

// Project old starts with the earlier timestamp and would be listed second. Only the later update
// to March moves it ahead of new, so the order follows last access and not insertion.
TEST(projects, list_counts_periods_and_puts_the_latest_opened_first) {
  testing::TempDatabase db;
  ASSERT_TRUE(projects::insert(db.conn(), sample::project("old", "2026-01-01T00:00:00+00:00")));
  ASSERT_TRUE(projects::insert(db.conn(), sample::project("new", "2026-02-01T00:00:00+00:00")));
  for (std::int64_t sequence : {1, 2, 3}) {
    auto import = sample::small_import("per" + std::to_string(sequence), "old");
    import.period.period_sequence = sequence;
    import.period.data_date = "2026-0" + std::to_string(sequence) + "-15";
    import.baseline.reset();
    ASSERT_TRUE(write_period_import(db.conn(), import));
  }
  ASSERT_TRUE(projects::update_last_accessed(db.conn(), "old", "2026-03-01T00:00:00+00:00"));
  // Three imports with data dates of 15 January, February and March give old a count of 3 and the
  // date 2026-03-15. A project without periods must still be listed, with a count of 0 and no
  // date.
  const std::vector<ProjectListEntry> expected = {
      {"old", "Project old", "2026-03-01T00:00:00+00:00", 3, "2026-03-15"},
      {"new", "Project new", "2026-02-01T00:00:00+00:00", 0, std::nullopt}};
  EXPECT_EQ(projects::list_all(db.conn()).value(), expected);
  // The call answers the number of rows it changed, so an unknown id is a success with 0 and not
  // an error.
  EXPECT_EQ(projects::update_last_accessed(db.conn(), "nobody", "t").value(), 0);
}

TEST(periods, numbering_listing_and_lookup) {
  testing::TempDatabase db;
  ASSERT_TRUE(projects::insert(db.conn(), sample::project("p")));
  EXPECT_EQ(periods::next_sequence(db.conn(), "p").value(), 1);
  // Numbering starts at 1 whenever no period is found, and an unknown project is not told apart
  // from an empty one.
  EXPECT_EQ(periods::next_sequence(db.conn(), "nobody").value(), 1);
  EXPECT_EQ(periods::get_latest(db.conn(), "p").value(), std::nullopt);
  // The periods are written out of order on purpose: per1 goes in second yet must be listed first,
  // which shows that the listing sorts by sequence and not by insertion.
  for (std::int64_t sequence : {2, 1, 3}) {
    auto import = sample::small_import("per" + std::to_string(sequence));
    import.period.period_sequence = sequence;
    import.baseline.reset();
    ASSERT_TRUE(write_period_import(db.conn(), import));
  }
  EXPECT_EQ(periods::next_sequence(db.conn(), "p").value(), 4);
  auto listed = periods::list_for_project(db.conn(), "p").value();
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].id, "per1");
  EXPECT_EQ(listed[2].id, "per3");
  EXPECT_EQ(periods::get_latest(db.conn(), "p").value()->id, "per3");
  EXPECT_EQ(periods::get_by_id(db.conn(), "per2").value().period_sequence, 2);
  auto missing = periods::get_by_id(db.conn(), "nobody");
  EXPECT_EQ(testing::error_of(missing), core::AppError(core::ErrorCode::ENGINE_PERIOD_NOT_FOUND));
  // SQLite keeps text that is no number as text even in an integer column, so the stored sequence
  // can no longer be read as a number. The call has to report that rather than hand out a number
  // that may already be taken.
  test::run(db.conn(), "UPDATE periods SET period_sequence = 'x' WHERE id = 'per3'");
  EXPECT_EQ(detail_of(periods::next_sequence(db.conn(), "p")).rfind("Query next_sequence: ", 0),
            0u);
}

// The tables that a sweep has to leave without rows of a deleted project. The size must match the
// number of entries: with fewer names the array would end in null pointers, which rows_of would
// then append to a string.
constexpr std::array<const char*, 12> swept_tables = {"calendars",
                                                      "calendar_exceptions",
                                                      "wbs_nodes",
                                                      "activities",
                                                      "relationships",
                                                      "activity_code_types",
                                                      "activity_code_values",
                                                      "activity_code_assignments",
                                                      "resources",
                                                      "resource_assignments",
                                                      "baseline_activities",
                                                      "engine_runs"};

// A table name cannot be bound as an SQL parameter, so it is joined into the statement text. Pass
// only literal names from this test.
std::int64_t rows_of(Connection& conn, const char* table) {
  return count(conn, std::string("SELECT COUNT(*) FROM ") + table);
}

// Sweeps in the smallest slices until nothing is left; answers the number of slices.
int sweep_all(Connection& conn) {
  int slices = 0;
  for (;;) {
    ++slices;
    // The value is true while rows remain and false once nothing is left. With a budget of 0 ms a
    // call still has to make some progress, or the loop would never reach the end.
    auto left = projects::sweep_deleted_rows(conn, std::chrono::milliseconds(0));
    EXPECT_TRUE(left) << detail_of(left);
    // The failure check comes first because EXPECT_TRUE does not stop the function, and reading
    // the value of a failed result would be invalid. The last call, the one that finds nothing
    // left, is counted too. A sweep that makes no progress ends after 101 calls instead of hanging
    // the test.
    if (!left || !*left || slices > 100) return slices;
  }
}

TEST(projects, delete_cascades_to_everything_but_preferences) {
  testing::TempDatabase db;
  ASSERT_TRUE(write_period_import(db.conn(), sample::small_import(), sample::project("p")));
  ASSERT_TRUE(preferences::upsert(db.conn(), {"pref", "p", "theme", "dark", "t"}));
  // The rows go in parent first, since foreign keys are enforced while they are inserted: run e
  // before its answer and scenario, action act before its history, cost period cp before its item.
  test::run(db.conn(),
            "INSERT INTO engine_runs VALUES ('e', 'p', 'per', NULL, 'critical_path', '{}', '{}', "
            "'t', 1, NULL);"
            "INSERT INTO engine_run_answers VALUES ('e', 't');"
            "INSERT INTO scenarios VALUES ('sc', 'e', 'per', 'what if', '[]', 't', 1);"
            "INSERT INTO chat_messages VALUES ('m', 'p', 1, 1, 'user', 'hi', NULL, NULL, 't');"
            "INSERT INTO lock_snapshots VALUES ('l', 'p', 1, 'per', '{}', 0, 't', 1);"
            "INSERT INTO backup_slides VALUES ('s', 'p', 1, 'full', NULL, 'bar', '{}', NULL, 0, "
            "NULL, 't', 't');"
            "INSERT INTO actions (id, project_id, action_text, priority, current_status, "
            "created_by, created_period_id) VALUES ('act', 'p', 'do', 1, 'Open', 'me', 'per');"
            "INSERT INTO action_status_history VALUES ('h', 'act', NULL, 'Open', 't', 'per', NULL);"
            "INSERT INTO cost_periods VALUES ('cp', 'p', 't', NULL, '{}');"
            "INSERT INTO cost_items VALUES ('ci', 'cp', 'W', 1, 1, '[]', 1, 1, 1, NULL, NULL);");
  ASSERT_TRUE(projects::delete_by_id(db.conn(), "p"));
  // This setting belongs to the connection, so a delete that left it off would let every later
  // write on the same connection store dangling references unnoticed.
  EXPECT_EQ(count(db.conn(), "PRAGMA foreign_keys"), 1) << "enforced again";
  for (const char* table : {"projects", "periods", "baselines", "engine_run_answers", "scenarios",
                            "chat_messages", "lock_snapshots", "backup_slides", "actions",
                            "action_status_history", "cost_periods", "cost_items"}) {
    SCOPED_TRACE(table);
    EXPECT_EQ(rows_of(db.conn(), table), 0) << "gone with the answer";
  }
  // These rows outlive their project and period for a while. Anything that reads them between the
  // delete and the end of the sweep must expect orphans.
  for (const char* table : {"activities", "engine_runs"}) {
    SCOPED_TRACE(table);
    EXPECT_GT(rows_of(db.conn(), table), 0) << "left for the sweep";
  }

  // A result of 1 would mean that the first call did all the work and the budget was ignored.
  EXPECT_GT(sweep_all(db.conn()), 1) << "in slices";
  for (const char* table : swept_tables) {
    SCOPED_TRACE(table);
    EXPECT_EQ(rows_of(db.conn(), table), 0);
  }
  // The check answers one row per violation across all tables, so 0 also covers tables that are
  // not named in this test.
  EXPECT_EQ(count(db.conn(), "SELECT COUNT(*) FROM pragma_foreign_key_check"), 0);
  // The preference was stored for project p and survives it, and the check above shows that the
  // surviving row breaks no foreign key.
  EXPECT_EQ(rows_of(db.conn(), "preferences"), 1);
  EXPECT_EQ(testing::error_of(projects::delete_by_id(db.conn(), "p")),
            core::AppError(core::ErrorCode::PROJECT_NOT_FOUND));
}

TEST(projects, the_sweep_leaves_other_projects_whole_and_finishes_after_a_restart) {
  testing::TempDatabase db;
  ASSERT_TRUE(
      write_period_import(db.conn(), sample::small_import("gone", "p"), sample::project("p")));
  ASSERT_TRUE(
      write_period_import(db.conn(), sample::small_import("kept", "q"), sample::project("q")));
  // Each project's runs: of its period, of its cost period, and of the project alone.
  for (const auto& [project, period] : {std::pair{"p", "gone"}, std::pair{"q", "kept"}}) {
    // Argument 0 is the project and 1 the period, and doubled braces come out as single ones. For
    // p this gives the runs run-gone, cost-p and trend-p. The last two have no period, so a sweep
    // that found runs by their period alone would leave them behind.
    test::run(db.conn(),
              fmt::format("INSERT INTO cost_periods VALUES ('cp-{0}', '{0}', 't', NULL, '{{}}');"
                          "INSERT INTO engine_runs VALUES ('run-{1}', '{0}', '{1}', NULL, "
                          "'critical_path', '{{}}', '{{}}', 't', 1, NULL);"
                          "INSERT INTO engine_runs VALUES ('cost-{0}', '{0}', NULL, 'cp-{0}', "
                          "'earned_value', '{{}}', '{{}}', 't', 1, NULL);"
                          "INSERT INTO engine_runs VALUES ('trend-{0}', '{0}', NULL, NULL, "
                          "'trending', '{{}}', '{{}}', 't', 1, NULL);",
                          project, period));
  }
  std::vector<std::int64_t> before;
  for (const char* table : swept_tables) before.push_back(rows_of(db.conn(), table));

  ASSERT_TRUE(projects::delete_by_id(db.conn(), "p"));
  // The answer must be true here: if the first slice had finished the work, the reopened
  // connection would have nothing to resume and the test would prove nothing.
  ASSERT_TRUE(projects::sweep_deleted_rows(db.conn(), std::chrono::milliseconds(0)).value());
  // A stop part-way: a new connection to the same file finds what is left.
  auto reopened = open_database(db.path());
  ASSERT_TRUE(reopened) << detail_of(reopened);
  sweep_all(*reopened);
  for (std::size_t index = 0; index < swept_tables.size(); ++index) {
    SCOPED_TRACE(swept_tables[index]);
    // Both projects were filled alike, so q owns half of each count. Of the runs inserted above,
    // six were there before and three must remain: 3 * 2 = 6. Doubling the new count avoids a
    // division that could round an odd number away.
    EXPECT_EQ(rows_of(*reopened, swept_tables[index]) * 2, before[index]) << "q's half stays";
  }
  EXPECT_EQ(count(*reopened, "SELECT COUNT(*) FROM pragma_foreign_key_check"), 0);
  // Once everything is gone, a further sweep is a success that answers false, so it can be called
  // again without harm.
  EXPECT_FALSE(projects::sweep_deleted_rows(*reopened, std::chrono::milliseconds(0)).value());
}

// A period's WBS is a tree whose nodes point at each other: the sweep still removes it a few
// hundred rows at a time, so that no statement outlasts its slice, and the foreign key never
// refuses a part of it. The deepest tree is the hardest: a chain of nodes, each a child of the
// one before.
TEST(projects, the_sweep_removes_a_deep_wbs_in_bounded_steps) {
  testing::TempDatabase db;
  ASSERT_TRUE(write_period_import(db.conn(), sample::small_import(), sample::project("p")));
  // The CASE has no ELSE, so chain-1 gets a NULL parent, chain-2 points at chain-1, and so on up
  // to chain-700. Removing a parent before its child would break the foreign key at each link.
  test::run(db.conn(),
            "WITH RECURSIVE chain(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM chain WHERE n < 700)"
            " INSERT INTO wbs_nodes SELECT 'chain-' || n, 'per', n, 'C' || n, 'node',"
            " CASE WHEN n > 1 THEN 'chain-' || (n - 1) END, n, n FROM chain");
  ASSERT_TRUE(projects::delete_by_id(db.conn(), "p"));
  std::int64_t left = rows_of(db.conn(), "wbs_nodes");
  // The import brings WBS nodes of its own on top of the 700. The check also shows that
  // delete_by_id left the whole tree to the sweep.
  ASSERT_GT(left, 700);
  // At 250 rows a slice, 700 nodes need at least three slices. Slices spent on other tables remove
  // no nodes and are allowed for, and the limit of 100 ends the loop if the sweep gets stuck.
  for (int slice = 0; slice < 100 && left > 0; ++slice) {
    const auto more = projects::sweep_deleted_rows(db.conn(), std::chrono::milliseconds(0));
    ASSERT_TRUE(more) << detail_of(more);
    const std::int64_t now = rows_of(db.conn(), "wbs_nodes");
    EXPECT_LE(left - now, 250) << "one statement of at most 250 rows a slice";
    left = now;
  }
  EXPECT_EQ(left, 0);
  // The loop above stops as soon as the WBS is empty, while other tables may still hold orphans.
  // They have to go before the foreign key check can answer 0.
  sweep_all(db.conn());
  EXPECT_EQ(count(db.conn(), "SELECT COUNT(*) FROM pragma_foreign_key_check"), 0);
}

TEST(projects, a_delete_refused_by_another_projects_reference_leaves_everything) {
  // Each row belongs to project q and names a period of project p.
  const std::array<std::pair<const char*, const char*>, 3> references = {{
      {"an action created in the period",
       "INSERT INTO actions (id, project_id, action_text, priority, current_status, created_by, "
       "created_period_id) VALUES ('act', 'q', 'do', 1, 'Open', 'me', 'per');"},
      {"a status change recorded in the period",
       "INSERT INTO actions (id, project_id, action_text, priority, current_status, created_by) "
       "VALUES ('act', 'q', 'do', 1, 'Open', 'me');"
       "INSERT INTO action_status_history VALUES ('h', 'act', NULL, 'Open', 't', 'per', NULL);"},
      {"a baseline taken from the period",
       "INSERT INTO baselines (id, project_id, baseline_name, p6_baseline_project_id, "
       "source_period_id, locked_at) VALUES ('qb', 'q', 'B', 'P-q', 'per', 't');"},
  }};
  // Adds the row counts of seven tables into one number, taken before and after the refused
  // delete.
  const std::string every_row =
      "SELECT (SELECT COUNT(*) FROM projects) + (SELECT COUNT(*) FROM periods)"
      " + (SELECT COUNT(*) FROM baselines) + (SELECT COUNT(*) FROM activities)"
      " + (SELECT COUNT(*) FROM relationships) + (SELECT COUNT(*) FROM actions)"
      " + (SELECT COUNT(*) FROM action_status_history)";
  for (const auto& [reference, sql] : references) {
    SCOPED_TRACE(reference);
    // Each case gets a fresh database, so that the refusal can only come from the one reference
    // under test.
    testing::TempDatabase db;
    ASSERT_TRUE(write_period_import(db.conn(), sample::small_import(), sample::project("p")));
    ASSERT_TRUE(projects::insert(db.conn(), sample::project("q")));
    test::run(db.conn(), sql);
    const std::int64_t rows = count(db.conn(), every_row);

    // The whole delete has to be undone when the constraint fails, since p's own rows may already
    // have been removed by the time q's reference is noticed.
    EXPECT_EQ(detail_of(projects::delete_by_id(db.conn(), "p")),
              "Delete project: FOREIGN KEY constraint failed");
    EXPECT_EQ(count(db.conn(), every_row), rows);
    EXPECT_EQ(count(db.conn(), "PRAGMA foreign_keys"), 1) << "enforced again";
    EXPECT_TRUE(projects::get_by_id(db.conn(), "p"));
    // The period still exists, so its rows are no orphans and the sweep must find nothing to do.
    EXPECT_FALSE(projects::sweep_deleted_rows(db.conn(), std::chrono::milliseconds(0)).value());
  }
}

// A budget no step of these small files reaches.
constexpr std::chrono::milliseconds unhurried = std::chrono::minutes(1);

// Counts the pages that are still part of the file but hold no data.
std::int64_t free_pages(Connection& conn) { return count(conn, "PRAGMA freelist_count"); }

TEST(projects, a_deletion_leaves_free_pages_that_are_given_back_in_steps) {
  testing::TempDatabase db;
  EXPECT_EQ(count(db.conn(), "PRAGMA auto_vacuum"), 2) << "incremental";
  // The text of 12 MiB makes the deletion free more than one step of 8 MiB, so that the first
  // reclaim cannot finish the job.
  auto import = sample::small_import();
  import.period.validation_summary = std::string(12 << 20, 'x');
  ASSERT_TRUE(write_period_import(db.conn(), import, sample::project("p")));
  const std::int64_t pages = count(db.conn(), "PRAGMA page_count");
  // Converts the step from bytes to pages. With pages of 4096 bytes this is 8388608 / 4096 = 2048,
  // while the 12 MiB text alone fills more than 3072.
  const std::int64_t step_pages = (8 << 20) / count(db.conn(), "PRAGMA page_size");
  ASSERT_TRUE(projects::delete_by_id(db.conn(), "p"));
  EXPECT_EQ(count(db.conn(), "SELECT COUNT(*) FROM projects"), 0) << "committed at once";
  const std::int64_t freed = free_pages(db.conn());
  ASSERT_GT(freed, step_pages);
  // The answer is the number of free pages still left, not the number given back.
  const auto first = reclaim_free_pages(db.conn(), unhurried);
  ASSERT_TRUE(first) << detail_of(first);
  EXPECT_EQ(*first, freed - step_pages) << "8 MiB a step";
  const auto hurried = reclaim_free_pages(db.conn(), std::chrono::milliseconds(0));
  ASSERT_TRUE(hurried) << detail_of(hurried);
  EXPECT_EQ(*hurried, *first - 1) << "a step out of time gives back one page, and keeps it back";
  EXPECT_EQ(reclaim_free_pages(db.conn(), unhurried).value(), 0);
  // At most, not exactly: SQLite can drop bookkeeping pages at the end of the file together with
  // the free ones.
  EXPECT_LE(count(db.conn(), "PRAGMA page_count"), pages - freed) << "the file is shorter";
}

TEST(projects, a_file_without_incremental_vacuum_is_switched_by_one_vacuum) {
  const auto folder = testing::make_temp_folder();
  // Opened directly and not through open_database, so the file keeps SQLite's default of no
  // automatic vacuum, as the check for 0 below confirms.
  auto conn = Connection::open(folder / "old.db");
  ASSERT_TRUE(conn);
  // The printf call repeats x a million times. Deleting that row moves its pages to the free list,
  // and the file keeps its size.
  ASSERT_TRUE(conn->execute_batch(
      "CREATE TABLE t (x TEXT); INSERT INTO t VALUES (printf('%.*c', 1000000, 'x')); "
      "DELETE FROM t;"));
  ASSERT_GT(free_pages(*conn), 0);
  EXPECT_EQ(count(*conn, "PRAGMA auto_vacuum"), 0);

  // A statement still stepping over rows makes VACUUM refuse.
  ASSERT_TRUE(conn->execute_batch("INSERT INTO t VALUES ('y')"));
  // The statement stays on its first row after one step, which keeps the read open on this
  // connection.
  auto reading = Statement::prepare(*conn, "reading", "SELECT x FROM t");
  ASSERT_TRUE(reading->step().value());
  EXPECT_EQ(detail_of(reclaim_free_pages(*conn, unhurried)),
            "VACUUM failed: cannot VACUUM - SQL statements in progress");
  // Ends the open read. Without it the next reclaim would be refused in the same way.
  reading->reset();

  // On an existing file without automatic vacuum, SQLite applies the new mode only when VACUUM
  // rebuilds the file. The rebuild also drops the free pages, hence 0 left.
  EXPECT_EQ(reclaim_free_pages(*conn, unhurried).value(), 0);
  EXPECT_EQ(count(*conn, "PRAGMA auto_vacuum"), 2);
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace quorvelin::db
