#pragma once
// The one database connection of the process. Start-up opens quorvelin.db, tunes it, checks
// its integrity, migrates it and parks it in DB_CONNECTION, a slot filled once and emptied only
// when the process stops (close_shared_connection). Every database closure takes it with
// get_connection and holds its lock for the closure's whole run, so all database work of the
// process is serialised.
//
// The lock carries a poisoned flag, as a lock whose holder died while holding it: a guard
// dropped while an exception unwinds through it (the closure failed part-way through its
// statements) marks the lock poisoned for the rest of the process, and every later
// get_connection is refused rather than handing out a connection in an unknown state.
//
// Holds come in two kinds. Most are brief (a command's reads and small writes); bulk holds
// write or read a large amount (an engine result, a period's rows, an import, a slice of the
// sweep after a deletion) and take the lock only when no brief hold is waiting, so that a quick
// command waits for at most the one bulk hold already inside, not for every one queued.

#include <condition_variable>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/app_error.hpp"
#include "db/sqlite.hpp"

namespace quorvelin::db {

// What a hold of the connection is for: see above.
enum class Hold { brief, bulk };

// The lock around one connection, with its poisoned flag.
class SharedConnection {
 public:
  explicit SharedConnection(Connection connection) : connection_(std::move(connection)) {}

  class Guard;
  // Waits for the lock; a bulk hold also waits while a brief one is waiting. A poisoned lock
  // is refused with DATABASE_ERROR "Mutex poisoned: poisoned lock: another task failed inside".
  std::expected<Guard, core::AppError> lock(Hold hold = Hold::brief);

 private:
  friend class Guard;
  void release(bool poison);

  std::mutex state_;
  std::condition_variable released_;
  bool held_ = false;
  int brief_waiting_ = 0;
  bool poisoned_ = false;
  Connection connection_;
};

// Exclusive access to the connection until dropped.
class SharedConnection::Guard {
 public:
  Connection& operator*() const { return owner_->connection_; }
  Connection* operator->() const { return &owner_->connection_; }

  Guard(Guard&& other) noexcept;
  Guard& operator=(Guard&&) = delete;
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;
  ~Guard();

 private:
  friend class SharedConnection;
  explicit Guard(SharedConnection& owner);
  SharedConnection* owner_;
  int exceptions_at_start_;
};

using ConnectionGuard = SharedConnection::Guard;

// Opens and prepares a database file without touching the slot: the folder, the open, the
// PRAGMA set, the integrity check and the migrations, with the detail texts of initialise.
std::expected<Connection, core::AppError> open_database(const std::filesystem::path& path);

// open_database, then logs "Database initialised at <path>" and fills DB_CONNECTION. A slot
// already filled closes the new connection and fails with "Database already initialised".
std::expected<void, core::AppError> initialise(const std::filesystem::path& path);

// The connection of DB_CONNECTION, locked for a hold of that kind. Fails with DATABASE_ERROR
// "Database not initialised. Call initialise() first." before start-up, or "Mutex poisoned:
// ..." once a holder failed inside.
std::expected<ConnectionGuard, core::AppError> get_connection(Hold hold = Hold::brief);

// Copies the shared connection's log into the file and empties it. The shared connection never
// checkpoints by itself, so no command waits for the copy inside its own commit: this runs
// on the blocking pool instead, when take_due_checkpoint says so. It runs on a short-lived
// second connection to the same file, so it never holds the shared connection's lock: commands
// keep reading meanwhile, and writing but while the log is emptied. A failure only leaves the pages
// for the next checkpoint (the close copies whatever is left), so it is logged at debug and not
// reported.
void checkpoint_shared_log();

// Asks for checkpoint_shared_log: after every import, and by itself whenever a commit on the
// shared connection leaves more than 4 MB in the log.
void request_checkpoint();
// True once after each request_checkpoint: the caller, done with the connection, queues
// checkpoint_shared_log on the blocking pool.
bool take_due_checkpoint();

// Finishes what deletions left: removes the rows they left behind (projects::
// sweep_deleted_rows) and gives the freed pages back to the file system, in slices of about
// 20 ms, each under its own hold of the lock so that other database work runs in between; the
// log they write is copied into the file, and emptied at the end, on a connection of its own,
// outside the lock. Queued on the blocking pool after a deletion has
// answered, and at start-up for a deletion that a stop interrupted. A failure only leaves rows or
// pages for the next run, so it is logged at warn and not reported.
void reclaim_shared_space();

// Makes reclaim_shared_space stop at its next slice, now and in every later call: the process
// is stopping, and the next start's sweep does the rest.
void stop_background_work();

// Closes the shared connection at the process's end, once nothing can use it any more (the
// pools are joined): the log is copied into the file first, and SQLite removes it when the
// connection closes. Later get_connection calls fail as before start-up. A failure only leaves
// the log for the next open to replay, so it is logged at warn and not reported.
void close_shared_connection();

// Finds the per-user application data folder, or the host's failure text.
using AppDataDirResolver = std::function<std::expected<std::filesystem::path, std::string>()>;

// The set-up hook's database part: resolves the data folder, joins quorvelin.db, runs
// initialise and logs "Quorvelin started. Database at <path>". Failure texts: "Could not
// resolve app data directory: <error>" and "Failed to initialise database: <detail>".
std::expected<void, std::string> setup(const AppDataDirResolver& resolve_app_data_dir);

}  // namespace quorvelin::db
