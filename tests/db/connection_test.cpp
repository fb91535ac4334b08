/*
 * Exercises the SQLite layer: opening and migrating a file, the lock around a shared connection,
 * transactions, and the process-wide connection with its checkpoints and its reclaiming of space.
 * The schema tests bring a file into some state, call open_database on the same path, and look at
 * the tables, the error or the log messages. The connection_slot tests share one slot, so each
 * fills it through setup or initialise and closes it before it ends; otherwise the next one would
 * find it taken. They hold the guard from get_connection in an inner block, so that it is released
 * before the calls that work on the shared connection themselves.
 */
#include "db/connection.hpp"

#include <chrono>
#include <fstream>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/log.hpp"
#include "db/migrations.hpp"
#include "db/period_import.hpp"
#include "db/projects.hpp"
#include "sample_rows.hpp"
#include "support/temp_database.hpp"

namespace quorvelin::db {
namespace {

using testing::TempDatabase;

// Returns the first column of all rows. A failed read gives an empty list, which the caller's
// comparison then reports as well.
std::vector<std::string> strings(Connection& conn, const char* sql) {
  auto statement = Statement::prepare(conn, "test", sql);
  EXPECT_TRUE(statement.has_value());
  auto rows = read_all<std::string>(*statement, [](const Statement& s) { return s.text(0); });
  EXPECT_TRUE(rows.has_value());
  return rows.value_or(std::vector<std::string>{});
}

// The first value() throws if the read failed, the second if there was no row. GoogleTest reports
// either as a failure of the running test.
std::int64_t integer(Connection& conn, const char* sql) {
  auto statement = Statement::prepare(conn, "test", sql);
  auto row = read_first<std::int64_t>(*statement, [](const Statement& s) { return s.int64(0); });
  return row.value().value();
}

std::string pragma_text(Connection& conn, const char* sql) {
  auto statement = Statement::prepare(conn, "test", sql);
  auto row = read_first<std::string>(*statement, [](const Statement& s) { return s.text(0); });
  return row.value().value();
}

// Collects log messages as "target message" for as long as it lives. The callback keeps a pointer
// to this object, so the object must not be copied or moved, and the destructor takes the callback
// out before the list goes away. Tests declare it after their preparation, so that only the later
// messages are collected.
struct Captured {
  std::vector<std::string> messages;
  Captured() {
    core::log::set_filter("info");
    core::log::set_capture([this](core::log::Level, std::string_view target, std::string_view m) {
      messages.push_back(std::string(target) + " " + std::string(m));
    });
  }
  ~Captured() {
    core::log::set_capture(nullptr);
    // Sets "error" outright and does not restore the filter that was in force before.
    core::log::set_filter("error");
  }
};

TEST(database_schema, fresh_file_has_every_table_index_and_version) {
  TempDatabase db;
  // The list is exact and in the order of the query, so a migration that adds a table has to add
  // its name here at its sorted place.
  const std::vector<std::string> tables = {"action_status_history",
                                           "actions",
                                           "activities",
                                           "activity_code_assignments",
                                           "activity_code_types",
                                           "activity_code_values",
                                           "backup_slides",
                                           "baseline_activities",
                                           "baselines",
                                           "calendar_exceptions",
                                           "calendars",
                                           "chat_messages",
                                           "cost_items",
                                           "cost_periods",
                                           "engine_run_answers",
                                           "engine_runs",
                                           "lock_snapshots",
                                           "periods",
                                           "preferences",
                                           "projects",
                                           "relationships",
                                           "resource_assignments",
                                           "resources",
                                           "scenarios",
                                           "schema_version",
                                           "wbs_nodes"};
  EXPECT_EQ(strings(db.conn(), "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
            tables);
  // SQLite names the indexes it makes for keys sqlite_autoindex_..., so the pattern counts only
  // those that the scripts create by name.
  EXPECT_EQ(integer(db.conn(),
                    "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' "
                    "AND name LIKE 'idx_%'"),
            46);
  EXPECT_EQ(
      strings(db.conn(), "SELECT sql FROM sqlite_master WHERE name = 'idx_backup_slides_project'")
          .at(0),
      "CREATE INDEX idx_backup_slides_project ON backup_slides(project_id, sort_order)");
  // This count and the next belong together: five rows are among 1 to 5, and there are five rows
  // in all, so no other version is present.
  EXPECT_EQ(
      integer(db.conn(), "SELECT COUNT(*) FROM schema_version WHERE version IN (1, 2, 3, 4, 5)"),
      5);
  EXPECT_EQ(integer(db.conn(), "SELECT COUNT(*) FROM schema_version"), 5);
  // The column must accept NULL. The name notnull is quoted because NOTNULL is also an SQL
  // operator.
  EXPECT_EQ(integer(db.conn(),
                    "SELECT COUNT(*) FROM pragma_table_info('activities') WHERE name = "
                    "'wbs_node_id' AND \"notnull\" = 0"),
            1);
}

TEST(database_schema, connection_carries_the_pragma_set) {
  TempDatabase db;
  EXPECT_EQ(pragma_text(db.conn(), "PRAGMA journal_mode"), "wal");
  const std::pair<const char*, std::int64_t> pragmas[] = {
      {"PRAGMA foreign_keys", 1},    {"PRAGMA synchronous", 1},
      {"PRAGMA cache_size", -20000}, {"PRAGMA busy_timeout", 5000},
      {"PRAGMA temp_store", 2},      {"PRAGMA mmap_size", 268435456},
      {"PRAGMA auto_vacuum", 2},     {"PRAGMA journal_size_limit", 67108864},
      {"PRAGMA page_size", 65536}};
  for (const auto& [sql, expected] : pragmas) {
    SCOPED_TRACE(sql);
    EXPECT_EQ(integer(db.conn(), sql), expected);
  }
}

TEST(database_schema, reopening_runs_no_migration) {
  TempDatabase db;
  ASSERT_TRUE(execute(db.conn(), "", "INSERT INTO projects VALUES ('p', '1', 'P', 't', 't')"));
  // Starts after TempDatabase has opened the file, so the one message expected comes from the
  // second open alone.
  Captured log;
  auto again = open_database(db.path());
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(log.messages,
            std::vector<std::string>{"quorvelin::db::migrations Database at version 5"});
  EXPECT_EQ(integer(*again, "SELECT COUNT(*) FROM projects"), 1);
}

TEST(database_schema, file_at_version_one_gets_only_the_later_scripts) {
  const auto folder = testing::make_temp_folder();
  const auto path = folder / "quorvelin.db";
  {
    // Builds by hand a file that has only been through the first script: the version table,
    // MIGRATIONS[0], which is migration 1 as the array counts from zero, and its version row.
    // Connection::open runs no migrations itself. The block closes this connection before the real
    // open.
    auto conn = Connection::open(path);
    ASSERT_TRUE(conn.has_value());
    ASSERT_TRUE(conn->execute_batch(
        "CREATE TABLE schema_version (version INTEGER PRIMARY KEY, applied_at TEXT NOT NULL "
        "DEFAULT (datetime('now')));"));
    ASSERT_TRUE(conn->execute_batch(MIGRATIONS[0]));
    ASSERT_TRUE(conn->execute_batch("INSERT INTO schema_version (version) VALUES (1)"));
  }
  Captured log;
  auto conn = open_database(path);
  ASSERT_TRUE(conn.has_value());
  EXPECT_EQ(log.messages,
            (std::vector<std::string>{"quorvelin::db::migrations Applying migration 2",
                                      "quorvelin::db::migrations Applying migration 3",
                                      "quorvelin::db::migrations Applying migration 4",
                                      "quorvelin::db::migrations Applying migration 5",
                                      "quorvelin::db::migrations Database at version 5"}));
  EXPECT_EQ(integer(*conn, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'backup_slides'"), 1);
  // The indexes on period_id alone are gone; those that begin with it serve their queries.
  EXPECT_EQ(integer(*conn,
                    "SELECT COUNT(*) FROM sqlite_master WHERE name IN ('idx_activities_period', "
                    "'idx_rel_period')"),
            0);
  const std::pair<const char*, const char*> plans[] = {
      {"SELECT id FROM activities WHERE period_id = 'p'", "idx_activities_period_type"},
      {"SELECT id FROM relationships WHERE period_id = 'p'", "idx_rel_predecessor"},
      {"SELECT COUNT(*) FROM relationships WHERE period_id = 'p'", "idx_rel_predecessor"},
  };
  for (const auto& [query, index] : plans) {
    SCOPED_TRACE(query);
    const std::string sql = std::string("EXPLAIN QUERY PLAN ") + query;
    auto statement = Statement::prepare(*conn, "test", sql);
    ASSERT_TRUE(statement.has_value());
    // Column 3 of EXPLAIN QUERY PLAN is the readable detail, which names the index that SQLite
    // chose.
    auto detail = read_first<std::string>(*statement, [](const Statement& s) { return s.text(3); });
    ASSERT_TRUE(detail.has_value() && detail->has_value());
    EXPECT_NE(detail->value().find(index), std::string::npos) << detail->value();
  }
  std::filesystem::remove_all(folder);
}

TEST(database_schema, tables_without_version_rows_are_migrated_again_harmlessly) {
  TempDatabase db;
  // The tables stay and only the record of them goes, so all five scripts run over a schema that
  // already has their results. A script added later must also bear being run twice, or this test
  // fails.
  ASSERT_TRUE(execute(db.conn(), "", "DELETE FROM schema_version"));
  auto again = open_database(db.path());
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(integer(*again, "SELECT COUNT(*) FROM schema_version"), 5);
}

TEST(database_schema, file_from_a_newer_version_is_used_unchanged) {
  TempDatabase db;
  // Version 6 is above the newest script, 5. The open succeeds, applies nothing and reports the
  // version it found.
  ASSERT_TRUE(execute(db.conn(), "", "INSERT INTO schema_version (version) VALUES (6)"));
  Captured log;
  auto again = open_database(db.path());
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(log.messages,
            std::vector<std::string>{"quorvelin::db::migrations Database at version 6"});
}

TEST(database_schema, failing_script_rolls_back_its_version_row) {
  TempDatabase db;
  // A view named like the table of script 2 makes its CREATE TABLE fail.
  ASSERT_TRUE(execute(db.conn(), "",
                      "DROP TABLE backup_slides; DELETE FROM schema_version "
                      "WHERE version >= 2; CREATE VIEW backup_slides AS SELECT 1"));
  auto again = open_database(db.path());
  ASSERT_FALSE(again.has_value());
  // rfind with position 0 can match only at the very start, so this tests for a prefix. The rest
  // of the text is SQLite's own and is not compared.
  EXPECT_EQ(again.error().detail().value().rfind("Migration failed: ", 0), 0u);
  // Script 2 failed, so a maximum of 1 shows that its version row did not stay. Were it kept, the
  // next open would pass over the script.
  EXPECT_EQ(integer(db.conn(), "SELECT MAX(version) FROM schema_version"), 1);
}

TEST(database_start, file_that_is_not_a_database_is_refused) {
  const auto folder = testing::make_temp_folder();
  const auto path = folder / "quorvelin.db";
  std::ofstream(path) << std::string(4096, 'x');
  auto conn = open_database(path);
  ASSERT_FALSE(conn.has_value());
  EXPECT_EQ(conn.error().code(), core::ErrorCode::DATABASE_ERROR);
  EXPECT_EQ(conn.error().detail().value(), "PRAGMA setup failed: file is not a database");
  std::filesystem::remove_all(folder);
}

TEST(database_start, missing_folders_are_created) {
  const auto folder = testing::make_temp_folder();
  const auto path = folder / "a" / "b" / "quorvelin.db";
  ASSERT_TRUE(open_database(path).has_value());
  EXPECT_TRUE(std::filesystem::exists(path));
  std::filesystem::remove_all(folder);
}

TEST(database_start, folder_that_cannot_be_created_is_reported) {
  const auto folder = testing::make_temp_folder();
  // A plain file stands where a folder is needed, so nothing can be created beneath it.
  std::ofstream(folder / "plain") << "x";
  auto conn = open_database(folder / "plain" / "sub" / "quorvelin.db");
  ASSERT_FALSE(conn.has_value());
  EXPECT_EQ(conn.error().detail().value().rfind("Failed to create db directory: ", 0), 0u);
  std::filesystem::remove_all(folder);
}

TEST(database_start, damaged_file_fails_the_integrity_check) {
  TempDatabase db;
  // An index whose entries disagree with its table is damage that integrity_check reports.
  ASSERT_TRUE(execute(db.conn(), "", "INSERT INTO projects VALUES ('p', '1', 'P', 't', 't')"));
  // Rewrites only the stored definition of the index and leaves its entries alone. The row
  // inserted above is needed, since an empty index would have no entry to disagree with the table.
  ASSERT_TRUE(execute(db.conn(), "",
                      "PRAGMA writable_schema=ON; UPDATE sqlite_master SET sql = 'CREATE INDEX "
                      "idx_projects_p6id ON projects(project_name)' WHERE name = "
                      "'idx_projects_p6id'; PRAGMA writable_schema=OFF;"));
  // A new connection parses the schema afresh and so sees the changed definition, against which
  // the old entry is wrong.
  auto again = open_database(db.path());
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().detail().value().rfind("Database integrity check failed: ", 0), 0u)
      << again.error().detail().value();
}

TEST(shared_connection, holder_that_throws_poisons_the_lock) {
  TempDatabase db;
  auto conn = Connection::open(db.path());
  SharedConnection shared(std::move(*conn));
  // The guard is a temporary that is gone at the end of the statement, so the next line can lock
  // again without blocking.
  ASSERT_TRUE(shared.lock().has_value());
  ASSERT_TRUE(shared.lock().has_value()) << "a guard dropped normally releases the lock";
  try {
    // The guard is destroyed while the exception unwinds the stack, and this is what sets a
    // poisoned lock apart from one released normally. Later calls get an error instead of a guard.
    auto guard = shared.lock();
    throw std::runtime_error("closure failed");
  } catch (const std::runtime_error&) {
  }
  auto refused = shared.lock();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().detail().value(),
            "Mutex poisoned: poisoned lock: another task failed inside");
  EXPECT_FALSE(shared.lock().has_value()) << "poisoning lasts";
}

TEST(shared_connection, holders_run_one_after_another) {
  TempDatabase db;
  auto conn = Connection::open(db.path());
  SharedConnection shared(std::move(*conn));
  // Both counters are plain integers touched only while the guard is held. If two threads were
  // ever inside together, inside would reach 2 and most_inside would keep that value after it fell
  // again.
  int inside = 0;
  int most_inside = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        auto guard = shared.lock();
        most_inside = std::max(most_inside, ++inside);
        --inside;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(most_inside, 1);
}

// Who waits at a release: a bulk holder that came first, and a brief one that came later.
TEST(shared_connection, a_waiting_brief_hold_goes_before_a_waiting_bulk_one) {
  TempDatabase db;
  auto conn = Connection::open(db.path());
  SharedConnection shared(std::move(*conn));
  std::mutex order_mutex;
  std::vector<std::string> order;
  // The name is recorded while the guard is still held, so the list shows the order in which the
  // lock was granted. The lambda refers to locals of the test, so both threads must be joined
  // before those go away.
  auto take = [&](Hold hold, std::string name) {
    auto guard = shared.lock(hold);
    ASSERT_TRUE(guard.has_value());
    std::lock_guard hold_order(order_mutex);
    order.push_back(std::move(name));
  };
  // Holding the lock here makes both threads queue. It is released further down by moving the
  // guard into a block that ends at once.
  auto first = shared.lock();
  ASSERT_TRUE(first.has_value());
  std::thread bulk(take, Hold::bulk, "bulk");
  // Gives the bulk thread time to start waiting, so that it really is the first in the queue.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::thread brief(take, Hold::brief, "brief");
  // The brief thread must be waiting before the release; otherwise the bulk one is alone in the
  // queue and takes the lock first.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  { auto released = std::move(*first); }
  bulk.join();
  brief.join();
  EXPECT_EQ(order, (std::vector<std::string>{"brief", "bulk"}));

  // With no brief hold waiting, a bulk one takes the lock as soon as it is free.
  auto alone = shared.lock(Hold::bulk);
  EXPECT_TRUE(alone.has_value());
}

TEST(transaction, dropped_before_commit_leaves_nothing) {
  TempDatabase db;
  {
    // The block ends without a commit, so the destructor has to roll back. Autocommit being on
    // again afterwards shows that SQLite has left the transaction.
    auto transaction = Transaction::begin(db.conn(), "start: ");
    ASSERT_TRUE(transaction.has_value());
    ASSERT_TRUE(execute(db.conn(), "", "INSERT INTO projects VALUES ('p', '1', 'P', 't', 't')"));
  }
  EXPECT_TRUE(db.conn().autocommit());
  EXPECT_EQ(integer(db.conn(), "SELECT COUNT(*) FROM projects"), 0);
}

TEST(transaction, failed_begin_carries_its_context) {
  TempDatabase db;
  // Must stay alive until the second begin: it keeps the transaction open that SQLite refuses to
  // nest. The context is put in front of SQLite's message as it stands.
  auto outer = Transaction::begin(db.conn(), "");
  auto inner = Transaction::begin(db.conn(), "Transaction start failed: ");
  ASSERT_FALSE(inner.has_value());
  EXPECT_EQ(inner.error().detail().value(),
            "Transaction start failed: cannot start a transaction within a transaction");
}

// The process-wide slot can be filled once per process, so its whole life is one test.
TEST(connection_slot, lifecycle_of_the_process_wide_connection) {
  // Holds only while the slot is empty, so a test that runs earlier in the process must not leave
  // it filled.
  auto before = get_connection();
  ASSERT_FALSE(before.has_value());
  EXPECT_EQ(before.error().detail().value(), "Database not initialised. Call initialise() first.");

  const auto folder = testing::make_temp_folder();
  Captured log;
  // The folder comes from a callable that may fail. Such a failure leaves the slot empty, so the
  // next setup can still succeed.
  auto failed = setup(
      [] { return std::expected<std::filesystem::path, std::string>(std::unexpected("no home")); });
  EXPECT_EQ(failed.error(), "Could not resolve app data directory: no home");
  auto ready =
      setup([&] { return std::expected<std::filesystem::path, std::string>(folder / "data"); });
  ASSERT_TRUE(ready.has_value()) << ready.error();
  const std::string path = (folder / "data" / "quorvelin.db").string();
  // Migration messages come before these two, so they are found by counting from the end of the
  // list.
  EXPECT_EQ(log.messages.at(log.messages.size() - 2),
            "quorvelin::db::connection Database initialised at " + path);
  EXPECT_EQ(log.messages.back(), "quorvelin Quorvelin started. Database at " + path);
  {
    auto guard = get_connection();
    ASSERT_TRUE(guard.has_value());
    EXPECT_EQ(integer(**guard, "SELECT MAX(version) FROM schema_version"), 5);
  }
  // The slot is taken, so this call is refused.
  auto second =
      setup([&] { return std::expected<std::filesystem::path, std::string>(folder / "other"); });
  EXPECT_EQ(second.error(), "Failed to initialise database: Database already initialised");
  EXPECT_TRUE(get_connection().has_value()) << "the first connection stays in the slot";

  // The checkpoint empties the log.
  const std::filesystem::path log_file = path + "-wal";
  {
    // The insert puts pages into the log. The guard goes at the end of the block, because the
    // checkpoint below waits for the shared connection to be free.
    auto guard = get_connection();
    ASSERT_TRUE(guard.has_value());
    ASSERT_TRUE(execute(**guard, "", "INSERT INTO projects VALUES ('p', '1', 'P', 't', 't')"));
    ASSERT_GT(std::filesystem::file_size(log_file), 0u);
  }
  checkpoint_shared_log();
  EXPECT_EQ(std::filesystem::file_size(log_file), 0u);
  // Closing leaves no log behind, and the slot empty.
  close_shared_connection();
  // SQLite removes the log when the last connection to a file closes normally, so a log left here
  // would mean that a connection is still open.
  EXPECT_FALSE(std::filesystem::exists(log_file));
  // The slot is empty again and can be filled anew, which the connection_slot tests below depend
  // on.
  EXPECT_FALSE(get_connection().has_value());
  // A separate connection finds the row, so the data was in the file itself once the log had gone.
  auto reopened = Connection::open(path);
  ASSERT_TRUE(reopened.has_value());
  EXPECT_EQ(integer(*reopened, "SELECT COUNT(*) FROM projects"), 1);
  std::filesystem::remove_all(folder);
}

// The shared connection never copies its log into the file inside a commit: a write that
// leaves more than 4 MB in the log asks, once, for the checkpoint beside it instead.
TEST(connection_slot, a_large_write_asks_for_the_checkpoint_instead_of_making_it) {
  const auto folder = testing::make_temp_folder();
  const auto path = folder / "quorvelin.db";
  ASSERT_TRUE(initialise(path).has_value());
  const std::filesystem::path log_file = path.string() + "-wal";
  // Empties the log and then discards any request that the migrations raised, so that the answers
  // below depend on this test's writes alone.
  checkpoint_shared_log();  // the migrations' pages
  (void)take_due_checkpoint();
  {
    auto guard = get_connection();
    ASSERT_TRUE(guard.has_value());
    // Zero switches off SQLite's own checkpoint at commit. Otherwise a commit that crosses the
    // threshold would copy the log into the file itself.
    EXPECT_EQ(integer(**guard, "PRAGMA wal_autocheckpoint"), 0);
    ASSERT_TRUE(execute(**guard, "", "CREATE TABLE scratch (bytes BLOB)"));
    ASSERT_TRUE(execute(**guard, "", "INSERT INTO scratch VALUES (zeroblob(1024))"));
    EXPECT_FALSE(take_due_checkpoint()) << "a small write asks for nothing";
    // Taken just before the large write. With pages of 65536 bytes, 70 MiB fill 1,120 of them, and
    // all must go to the log while the file keeps its size.
    const auto file_bytes = std::filesystem::file_size(path);
    // Far past SQLite's own threshold of 1,000 pages, which would have copied it inline.
    ASSERT_TRUE(execute(**guard, "", "INSERT INTO scratch VALUES (zeroblob(70 * 1024 * 1024))"));
    EXPECT_EQ(std::filesystem::file_size(path), file_bytes) << "copied into the file inline";
  }
  // Taking the request also clears it, so the second call returns false until something asks
  // again.
  EXPECT_TRUE(take_due_checkpoint());
  EXPECT_FALSE(take_due_checkpoint()) << "asked once";
  checkpoint_shared_log();
  EXPECT_EQ(std::filesystem::file_size(log_file), 0u);
  EXPECT_GT(std::filesystem::file_size(path), 70u * 1024 * 1024);
  // Asks directly, with no write behind it, and the request is taken in the same way.
  request_checkpoint();
  EXPECT_TRUE(take_due_checkpoint());
  close_shared_connection();
  std::filesystem::remove_all(folder);
}

// Enough rows of a deleted period that removing them takes many slices of the sweep, with
// slices that give pages back in between: the last slice of rows frees pages after the last
// count of free pages, and the sweep still ends with none left.
TEST(connection_slot, the_sweep_gives_back_the_pages_its_last_rows_freed) {
  const auto folder = testing::make_temp_folder();
  const auto path = folder / "quorvelin.db";
  ASSERT_TRUE(initialise(path).has_value());
  {
    auto guard = get_connection();
    ASSERT_TRUE(guard.has_value());
    ASSERT_TRUE(write_period_import(**guard, sample::small_import(), sample::project("p")));
    // Adds 100,000 rows to the period "per" of project "p", numbered by the recursive query.
    // Deleting the project afterwards leaves them for the sweep to remove.
    ASSERT_TRUE(execute(**guard, "",
                        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n"
                        " WHERE i < 100000) INSERT INTO wbs_nodes SELECT 'node-' || i, 'per', i,"
                        " 'N' || i, 'node', NULL, i, i FROM n"));
    ASSERT_TRUE(projects::delete_by_id(**guard, "p"));
  }
  reclaim_shared_space();
  {
    auto guard = get_connection();
    ASSERT_TRUE(guard.has_value());
    EXPECT_EQ(integer(**guard, "SELECT COUNT(*) FROM wbs_nodes"), 0);
    // With incremental auto_vacuum, freed pages stay in the file as a free list until they are
    // given back explicitly. Zero means that the sweep did so after its last rows too.
    EXPECT_EQ(integer(**guard, "PRAGMA freelist_count"), 0);
  }
  close_shared_connection();
  std::filesystem::remove_all(folder);
}

// A checkpoint that comes while a command's transaction has read and is about to write waits
// for it instead of resetting the log under it (SQLite would then fail that write as "database
// is locked"), and copies the log once the command is done.
TEST(connection_slot, a_checkpoint_never_breaks_a_transaction_under_way) {
  const auto folder = testing::make_temp_folder();
  const auto path = folder / "quorvelin.db";
  ASSERT_TRUE(initialise(path).has_value());
  // Outside the block: the checkpoint's thread keeps them until it is joined, after the block
  // has let go of the connection it waits for.
  std::promise<void> ended;
  // Becomes ready once the checkpoint has returned, so the test can wait for that with a time
  // limit, which join does not offer.
  auto checkpoint_ended = ended.get_future();
  std::thread checkpoint;
  {
    auto guard = get_connection();
    ASSERT_TRUE(guard.has_value());
    ASSERT_TRUE(execute(**guard, "", "CREATE TABLE scratch (n INTEGER)"));
    // The log now holds pages, all of them already in the file: the command's read below reads
    // the file alone, which is what lets another connection reset the log meanwhile.
    auto beside = Connection::open(path);
    ASSERT_TRUE(beside.has_value());
    // A passive checkpoint copies what it can without waiting for others and does not cut the log
    // file down. It prepares the state described above from a connection of its own.
    ASSERT_TRUE(execute(*beside, "", "PRAGMA wal_checkpoint(PASSIVE)"));
    auto transaction = Transaction::begin(**guard, "");
    ASSERT_TRUE(transaction.has_value());
    // The read comes before the checkpoint's thread starts, so the transaction already has its
    // view of the database when the checkpoint arrives.
    EXPECT_EQ(integer(**guard, "SELECT COUNT(*) FROM scratch"), 0);
    // The guard is held here, so the checkpoint has to wait until the block ends.
    checkpoint = std::thread([&ended] {
      checkpoint_shared_log();
      ended.set_value();
    });
    // A checkpoint that does not wait for the command ends well within this.
    (void)checkpoint_ended.wait_for(std::chrono::milliseconds(500));
    auto written = execute(**guard, "", "INSERT INTO scratch VALUES (1)");
    // From the start of the thread to the join, the checks are EXPECT and not ASSERT. An early
    // return would destroy a thread that is not joined, and that ends the whole process.
    EXPECT_TRUE(written) << written.error().detail().value_or("");
    EXPECT_TRUE(transaction->commit(""));
  }
  // Must come after the block. Joining while the guard is held would wait for a thread that itself
  // waits for the guard.
  checkpoint.join();
  // An empty log shows that the waiting checkpoint did its work after the commit and was not
  // simply skipped.
  EXPECT_EQ(std::filesystem::file_size(path.string() + "-wal"), 0u);
  close_shared_connection();
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace quorvelin::db
