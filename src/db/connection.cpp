#include "db/connection.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "core/log.hpp"
#include "db/migrations.hpp"
#include "db/projects.hpp"

namespace quorvelin::db {
namespace {

constexpr std::string_view log_target = "quorvelin::db::connection";
// How long one slice of the work after a deletion holds the connection: a command that comes
// meanwhile waits for no more than about this.
constexpr std::chrono::milliseconds slice_budget{20};
constexpr std::chrono::milliseconds pause_between_slices{2};
// How far the sweep lets the log grow before it copies it into the file. Each copy ends in a
// sync, and syncing after every slice keeps the disk so busy that the slices' own writes
// stall; but a log file grown past journal_size_limit (64 MB) is cut back inside the commit
// that next starts it over, and that cut took a fifth of a second under the lock.
constexpr std::int64_t sweep_log_bytes = 32 * 1024 * 1024;
// How often, and how far apart, the checkpoint beside the shared connection tries to empty the
// log while commands are reading.
constexpr int empty_log_attempts = 20;
constexpr std::chrono::milliseconds pause_between_attempts{50};
constexpr std::string_view poison_text = "poisoned lock: another task failed inside";
// Past this much log a commit on the shared connection asks for the checkpoint beside it.
constexpr std::int64_t checkpoint_log_bytes = 4 * 1024 * 1024;

// page_size and auto_vacuum come first: they only take effect on a file that has no table yet
// (a database made earlier keeps its own). The largest page suits what is stored here: engine
// results of tens of MB, which SQLite writes and reads as chains of overflow pages, a log frame
// and a page read each; at 4 KiB a 70 MB result took a third of a second to insert, and walking
// to the columns stored after it read the whole chain. A log grown by a large write is cut
// back to journal_size_limit (64 MB) when it is next reset. No connection checkpoints by itself
// (SQLite would copy the log into the file inside the commit of whichever command passed its
// threshold, a large log taking seconds): the shared connection's log is copied beside it, on a
// connection of its own, after every import and whenever it passes checkpoint_log_bytes.
constexpr std::string_view connection_pragmas =
    "PRAGMA page_size=65536;"
    "PRAGMA auto_vacuum=INCREMENTAL;"
    "PRAGMA journal_mode=WAL;"
    "PRAGMA wal_autocheckpoint=0;"
    "PRAGMA journal_size_limit=67108864;"
    "PRAGMA foreign_keys=ON;"
    "PRAGMA synchronous=NORMAL;"
    "PRAGMA cache_size=-20000;"
    "PRAGMA busy_timeout=5000;"
    "PRAGMA temp_store=MEMORY;"
    "PRAGMA mmap_size=268435456;";

// DB_CONNECTION: filled once, under its own mutex, and emptied when the process stops.
std::mutex slot_mutex;
std::unique_ptr<SharedConnection> DB_CONNECTION;
// Its file, for the short-lived connections that checkpoint it without taking its lock.
std::filesystem::path shared_path;
std::atomic<bool> background_stopped{false};
// The log pages past which a commit asks for a checkpoint, and past which the sweep copies the
// log, at the shared file's page size.
std::atomic<int> checkpoint_log_pages{0};
std::atomic<int> sweep_log_pages{0};
std::atomic<bool> checkpoint_due{false};
// The checkpoints asked for and not yet answered by a pass of checkpoint_shared_log.
std::atomic<int> checkpoints_asked{0};

// The frames of the shared connection's log after its last commit; -1 before its first.
std::atomic<std::int64_t> log_frames{-1};

// The sweeps running with a connection of their own beside the shared one: they copy the log
// themselves, at their own pace, so commits do not ask for a checkpoint meanwhile (one per
// slice, each with its syncs and the hold that empties the log, would stall the slices).
std::atomic<int> sweeps_copying_log{0};

void ask_for_checkpoint_past_threshold(int log_pages) {
  log_frames.store(log_pages, std::memory_order_relaxed);
  if (log_pages >= checkpoint_log_pages.load(std::memory_order_relaxed) &&
      sweeps_copying_log.load(std::memory_order_relaxed) == 0) {
    request_checkpoint();
  }
}
constexpr Connection::CommitHook commit_hook = &ask_for_checkpoint_past_threshold;

// Counts a sweep in sweeps_copying_log while it lives.
class SweepCopyingLog {
 public:
  SweepCopyingLog() { sweeps_copying_log.fetch_add(1, std::memory_order_relaxed); }
  ~SweepCopyingLog() { sweeps_copying_log.fetch_sub(1, std::memory_order_relaxed); }
  SweepCopyingLog(const SweepCopyingLog&) = delete;
  SweepCopyingLog& operator=(const SweepCopyingLog&) = delete;
};

SharedConnection* filled_slot() {
  std::lock_guard hold(slot_mutex);
  return DB_CONNECTION.get();
}

// The path of the shared connection's file, empty before initialise and after the close.
std::filesystem::path shared_file() {
  std::lock_guard hold(slot_mutex);
  return DB_CONNECTION ? shared_path : std::filesystem::path{};
}

core::AppError step_failure(std::string_view context, const SqlError& error) {
  return database_failure(context, {}, error);
}

std::expected<std::size_t, core::AppError> page_size_of(Connection& conn) {
  auto statement =
      Statement::prepare(conn, Wording::single("PRAGMA setup failed: "), "PRAGMA page_size");
  if (!statement) return std::unexpected(std::move(statement.error()));
  return read_count(*statement);
}

std::expected<void, core::AppError> check_integrity(Connection& conn) {
  auto statement = Statement::prepare(conn, Wording::single("Integrity check failed: "),
                                      "PRAGMA integrity_check");
  if (!statement) return std::unexpected(std::move(statement.error()));
  auto answer = read_first<std::string>(*statement, [](const Statement& s) { return s.text(0); });
  if (!answer) return std::unexpected(std::move(answer.error()));
  const std::string first_row = answer->value_or("");
  if (first_row != "ok") {
    return std::unexpected(core::database_error("Database integrity check failed: " + first_row));
  }
  return {};
}

// Neither copying the log nor emptying it needs a lock of ours: SQLite lets a second
// connection to the file do both while the shared one reads and writes. The passive pass copies
// what no reader still needs without making anyone wait. The pass that empties the log waits
// for nobody either: it answers busy (a row, not a failure) while a command writes or still
// reads pages of the log, and is tried again a little later, a few times, leaving the log
// otherwise for the next checkpoint or the close. It is safe beside a command because every
// transaction of the shared connection takes the write lock as it begins (Transaction): a log
// emptied between a transaction's read and its first write would fail that write as "database
// is locked" instead of waiting. Emptying the log cuts its file, which on a disk that discards
// freed blocks takes about a second per 2 GB: outside the lock, no command waits for it.
// One try at copying the rest of the log and emptying it.
std::expected<void, core::AppError> empty_log(Connection& conn) {
  auto statement = Statement::prepare(conn, Wording::single("Checkpoint failed: "),
                                      "PRAGMA wal_checkpoint(TRUNCATE)");
  if (!statement) return std::unexpected(std::move(statement.error()));
  auto busy = read_first<bool>(*statement, [](const Statement& s) { return s.flag(0); });
  if (!busy) return std::unexpected(std::move(busy.error()));
  if (busy->value_or(false)) {
    return std::unexpected(core::database_error("Checkpoint failed: the log is still in use"));
  }
  return {};
}

// A connection that only copies and empties the log, waiting for no SQLite lock, and opened
// without the file's PRAGMA set: setting auto_vacuum writes the file's header.
std::expected<Connection, core::AppError> open_beside(const std::filesystem::path& path) {
  auto side = Connection::open(path);
  if (!side) return std::unexpected(step_failure("Checkpoint failed: ", side.error()));
  if (auto no_wait = execute(*side, "Checkpoint failed: ", "PRAGMA busy_timeout=0"); !no_wait) {
    return std::unexpected(std::move(no_wait.error()));
  }
  return std::move(*side);
}

// Copies as much of the log into the file as it can without waiting for anyone; true when all
// of it is in the file.
std::expected<bool, core::AppError> copy_log_beside(Connection& side) {
  auto statement = Statement::prepare(side, Wording::single("Checkpoint failed: "),
                                      "PRAGMA wal_checkpoint(PASSIVE)");
  if (!statement) return std::unexpected(std::move(statement.error()));
  // The row: busy, the log's frames, the frames now in the file.
  auto copied = read_first<bool>(*statement, [](const Statement& s) -> SqlResult<bool> {
    auto frames = s.int64(1);
    if (!frames) return std::unexpected(std::move(frames.error()));
    auto in_file = s.int64(2);
    if (!in_file) return std::unexpected(std::move(in_file.error()));
    return *frames == *in_file;
  });
  if (!copied) return std::unexpected(std::move(copied.error()));
  return copied->value_or(false);
}

// The copy is made first, waiting for no one, until it has caught up with the log, so that the
// pass that empties it, which keeps commands from writing while it runs, has (almost) nothing
// left to copy.
std::expected<void, core::AppError> empty_log_beside(Connection& side) {
  std::expected<void, core::AppError> emptied =
      std::unexpected(core::database_error("Checkpoint failed: the log kept growing"));
  for (int attempt = 0; attempt < empty_log_attempts; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(pause_between_attempts);
    if (background_stopped.load(std::memory_order_acquire)) break;
    auto caught_up = copy_log_beside(side);
    if (!caught_up) return std::unexpected(std::move(caught_up.error()));
    if (!*caught_up) continue;
    emptied = empty_log(side);
    if (emptied) break;
  }
  return emptied;
}

std::expected<void, core::AppError> checkpoint_beside(const std::filesystem::path& path) {
  auto side = open_beside(path);
  if (!side) return std::unexpected(std::move(side.error()));
  return empty_log_beside(*side);
}

// checkpoint_shared_log through `side`, a connection already open beside the shared one, when
// there is one: opening another costs the pragmas and a schema read.
void checkpoint_shared_log_through(Connection* side) {
  const auto path = shared_file();
  if (path.empty()) return;
  auto done = side ? empty_log_beside(*side) : checkpoint_beside(path);
  if (!done) core::log::debug(log_target, "{}", done.error().detail().value_or(""));
}

}  // namespace

// ---- SharedConnection ----

std::expected<ConnectionGuard, core::AppError> SharedConnection::lock(Hold hold) {
  std::unique_lock state(state_);
  const bool brief = hold == Hold::brief;
  if (brief) ++brief_waiting_;
  released_.wait(state, [&] { return poisoned_ || (!held_ && (brief || brief_waiting_ == 0)); });
  if (brief) --brief_waiting_;
  if (poisoned_) {
    return std::unexpected(
        core::database_error(std::string("Mutex poisoned: ") + std::string(poison_text)));
  }
  held_ = true;
  return Guard(*this);
}

void SharedConnection::release(bool poison) {
  {
    std::lock_guard state(state_);
    held_ = false;
    poisoned_ = poisoned_ || poison;
  }
  // Every waiter looks again: the brief ones go first, and a bulk one may go once none waits.
  released_.notify_all();
}

SharedConnection::Guard::Guard(SharedConnection& owner)
    : owner_(&owner), exceptions_at_start_(std::uncaught_exceptions()) {}

SharedConnection::Guard::Guard(Guard&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)),
      exceptions_at_start_(other.exceptions_at_start_) {}

SharedConnection::Guard::~Guard() {
  if (owner_) owner_->release(std::uncaught_exceptions() > exceptions_at_start_);
}

// ---- start-up ----

std::expected<Connection, core::AppError> open_database(const std::filesystem::path& path) {
  if (path.has_parent_path()) {
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) {
      return std::unexpected(
          core::database_error("Failed to create db directory: " + error.message()));
    }
  }
  auto conn = Connection::open(path);
  if (!conn) return std::unexpected(step_failure("Failed to open database: ", conn.error()));
  if (auto tuned = conn->execute_batch(connection_pragmas); !tuned) {
    return std::unexpected(step_failure("PRAGMA setup failed: ", tuned.error()));
  }
  if (auto intact = check_integrity(*conn); !intact) return std::unexpected(intact.error());
  if (auto migrated = run_migrations(*conn); !migrated) {
    return std::unexpected(step_failure("Migration failed: ", migrated.error()));
  }
  return std::move(*conn);
}

std::expected<void, core::AppError> initialise(const std::filesystem::path& path) {
  auto conn = open_database(path);
  if (!conn) return std::unexpected(std::move(conn.error()));
  core::log::info(log_target, "Database initialised at {}", path.string());
  auto page_size = page_size_of(*conn);
  if (!page_size) return std::unexpected(std::move(page_size.error()));
  std::lock_guard hold(slot_mutex);
  if (DB_CONNECTION) return std::unexpected(core::database_error("Database already initialised"));
  const auto pages_of = [page_size = std::max<std::size_t>(1, *page_size)](std::int64_t bytes) {
    return static_cast<int>(bytes / static_cast<std::int64_t>(page_size));
  };
  checkpoint_log_pages.store(pages_of(checkpoint_log_bytes), std::memory_order_relaxed);
  sweep_log_pages.store(pages_of(sweep_log_bytes), std::memory_order_relaxed);
  log_frames.store(-1, std::memory_order_relaxed);
  conn->watch_commits(&commit_hook);
  DB_CONNECTION = std::make_unique<SharedConnection>(std::move(*conn));
  shared_path = path;
  return {};
}

std::expected<ConnectionGuard, core::AppError> get_connection(Hold hold) {
  SharedConnection* shared = filled_slot();
  if (!shared) {
    return std::unexpected(
        core::database_error("Database not initialised. Call initialise() first."));
  }
  return shared->lock(hold);
}

void checkpoint_shared_log() {
  // Asks that come while a pass runs are answered by one more pass of the same runner, so a
  // burst of large writes keeps one thread copying instead of many waiting on each other.
  if (checkpoints_asked.fetch_add(1, std::memory_order_acq_rel) != 0) return;
  int answered = 0;
  do {
    answered = checkpoints_asked.load(std::memory_order_acquire);
    checkpoint_shared_log_through(nullptr);
  } while (checkpoints_asked.fetch_sub(answered, std::memory_order_acq_rel) != answered);
}

void request_checkpoint() { checkpoint_due.store(true, std::memory_order_relaxed); }

bool take_due_checkpoint() { return checkpoint_due.exchange(false, std::memory_order_relaxed); }

void reclaim_shared_space() {
  std::optional<Connection> side;
  if (auto path = shared_file(); !path.empty()) {
    if (auto opened = open_beside(path); opened) side.emplace(std::move(*opened));
  }
  std::optional<SweepCopyingLog> copying;
  if (side) copying.emplace();
  bool rows_left = true;
  std::int64_t pages_left = 1;
  for (bool sweep_next = true;
       (rows_left || pages_left > 0) && !background_stopped.load(std::memory_order_acquire);
       sweep_next = !sweep_next) {
    {
      auto conn = get_connection(Hold::bulk);
      if (!conn) return;
      // A slice's commit leaves its pages in the log, copied below outside the lock.
      if (sweep_next && rows_left) {
        auto left = projects::sweep_deleted_rows(**conn, slice_budget);
        if (!left) {
          core::log::warn(log_target, "{}", left.error().detail().value_or(""));
          return;
        }
        rows_left = *left;
        // The rows it removed freed pages that the last count of free pages did not see: the
        // sweep ends only after a slice that gives pages back finds none left.
        pages_left = 1;
      } else {
        // Given back between the slices of the sweep, while the file has few free pages: each
        // page given back searches the list of free pages, so that list is kept short.
        auto pages = reclaim_free_pages(**conn, slice_budget);
        if (!pages) {
          core::log::warn(log_target, "{}", pages.error().detail().value_or(""));
          return;
        }
        pages_left = *pages;
      }
    }
    if (side && log_frames.load(std::memory_order_relaxed) >=
                    sweep_log_pages.load(std::memory_order_relaxed)) {
      if (auto copied = copy_log_beside(*side); !copied) {
        core::log::debug(log_target, "{}", copied.error().detail().value_or(""));
      }
    }
    // A thread that releases a mutex and takes it again at once nearly always wins it back
    // before a waiting thread wakes: without the pause, commands would wait for every slice.
    std::this_thread::sleep_for(pause_between_slices);
  }
  checkpoint_shared_log_through(side ? &*side : nullptr);
}

void stop_background_work() { background_stopped.store(true, std::memory_order_release); }

void close_shared_connection() {
  std::unique_ptr<SharedConnection> closing;
  {
    std::lock_guard hold(slot_mutex);
    closing = std::move(DB_CONNECTION);
  }
  if (!closing) return;
  // A holder still inside (there should be none) finishes first; a poisoned lock is closed all
  // the same, since an open transaction rolls back when the connection closes.
  if (auto conn = closing->lock(); conn) {
    if (auto done = checkpoint_log(**conn); !done) {
      core::log::warn(log_target, "{}", done.error().detail().value_or(""));
    }
  }
  closing.reset();
  core::log::info(log_target, "Database closed");
}

std::expected<void, std::string> setup(const AppDataDirResolver& resolve_app_data_dir) {
  auto folder = resolve_app_data_dir();
  if (!folder) return std::unexpected("Could not resolve app data directory: " + folder.error());
  const std::filesystem::path path = *folder / "quorvelin.db";
  if (auto ready = initialise(path); !ready) {
    return std::unexpected("Failed to initialise database: " +
                           ready.error().detail().value_or(std::string(ready.error().fmt())));
  }
  core::log::info("quorvelin", "Quorvelin started. Database at {}", path.string());
  return {};
}

}  // namespace quorvelin::db
