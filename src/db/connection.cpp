#include "db/connection.hpp"

#include <exception>
#include <optional>
#include <system_error>
#include <thread>

#include "core/log.hpp"
#include "db/migrations.hpp"
#include "db/projects.hpp"

namespace quorvelin::db {
namespace {

constexpr std::string_view kTarget = "quorvelin::db::connection";
// How long one slice of the work after a deletion holds the connection: a command that comes
// meanwhile waits for no more than about this.
constexpr std::chrono::milliseconds kSliceBudget{20};
constexpr std::chrono::milliseconds kPauseBetweenSlices{2};
// Slices between two copies of the log into the file: each copy ends in a sync, and syncing
// after every slice keeps the disk so busy that the slices' own writes stall.
constexpr int kSlicesPerCheckpoint = 8;
constexpr std::string_view kPoisonText = "poisoned lock: another task failed inside";

// page_size and auto_vacuum come first: they only take effect on a file that has no table yet
// (a database made earlier keeps its own). The largest page suits what is stored here: engine
// results of tens of MB, which SQLite writes and reads as chains of overflow pages, a log frame
// and a page read each; at 4 KiB a 70 MB result took a third of a second to insert, and walking
// to the columns stored after it read the whole chain. A log grown by a large write is cut
// back to journal_size_limit (64 MB) when it is next reset.
constexpr std::string_view kPragmas =
    "PRAGMA page_size=65536;"
    "PRAGMA auto_vacuum=INCREMENTAL;"
    "PRAGMA journal_mode=WAL;"
    "PRAGMA journal_size_limit=67108864;"
    "PRAGMA foreign_keys=ON;"
    "PRAGMA synchronous=NORMAL;"
    "PRAGMA cache_size=-20000;"
    "PRAGMA busy_timeout=5000;"
    "PRAGMA temp_store=MEMORY;"
    "PRAGMA mmap_size=268435456;";

// DB_CONNECTION: filled once, under its own mutex, and never emptied; DB_PATH is its file.
std::mutex slot_mutex;
std::unique_ptr<SharedConnection> DB_CONNECTION;
std::filesystem::path DB_PATH;

SharedConnection* filled_slot() {
  std::lock_guard hold(slot_mutex);
  return DB_CONNECTION.get();
}

core::AppError step_failure(std::string_view context, const SqlError& error) {
  return database_failure(context, {}, error);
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

}  // namespace

// ---- SharedConnection ----

std::expected<ConnectionGuard, core::AppError> SharedConnection::lock() {
  std::unique_lock hold(mutex_);
  if (poisoned_) {
    hold.unlock();
    return std::unexpected(
        core::database_error(std::string("Mutex poisoned: ") + std::string(kPoisonText)));
  }
  return Guard(*this, std::move(hold));
}

SharedConnection::Guard::Guard(SharedConnection& owner, std::unique_lock<std::mutex> lock)
    : owner_(&owner), lock_(std::move(lock)), exceptions_at_start_(std::uncaught_exceptions()) {}

SharedConnection::Guard::Guard(Guard&& other) noexcept
    : owner_(other.owner_),
      lock_(std::move(other.lock_)),
      exceptions_at_start_(other.exceptions_at_start_) {}

SharedConnection::Guard::~Guard() {
  if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_at_start_) {
    owner_->poisoned_ = true;
  }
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
  if (auto tuned = conn->execute_batch(kPragmas); !tuned) {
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
  core::log::info(kTarget, "Database initialised at {}", path.string());
  std::lock_guard hold(slot_mutex);
  if (DB_CONNECTION) return std::unexpected(core::database_error("Database already initialised"));
  DB_CONNECTION = std::make_unique<SharedConnection>(std::move(*conn));
  DB_PATH = path;
  return {};
}

std::expected<ConnectionGuard, core::AppError> get_connection() {
  SharedConnection* shared = filled_slot();
  if (!shared) {
    return std::unexpected(
        core::database_error("Database not initialised. Call initialise() first."));
  }
  return shared->lock();
}

void checkpoint_shared_log() {
  auto conn = get_connection();
  if (!conn) return;
  if (auto done = checkpoint_log(**conn); !done) {
    core::log::debug(kTarget, "{}", done.error().detail().value_or(""));
  }
}

namespace {

// A connection of its own to the shared connection's file, for checkpoints: SQLite copies the
// log into the file beside the other connection's readers and writers, so no command waits for
// it. None when it cannot be opened.
std::optional<Connection> open_checkpoint_connection() {
  std::filesystem::path path;
  {
    std::lock_guard hold(slot_mutex);
    path = DB_PATH;
  }
  if (path.empty()) return std::nullopt;
  auto conn = Connection::open(path);
  if (!conn) {
    core::log::debug(kTarget, "Checkpoint connection failed: {}", conn.error().message);
    return std::nullopt;
  }
  return std::move(*conn);
}

// Copies as much of the log into the file as it can without waiting for anyone.
void checkpoint_beside(Connection& side) {
  if (auto done = execute(side, "Checkpoint failed: ", "PRAGMA wal_checkpoint(PASSIVE)"); !done) {
    core::log::debug(kTarget, "{}", done.error().detail().value_or(""));
  }
}

}  // namespace

void reclaim_shared_space() {
  auto side = open_checkpoint_connection();
  int slices = 0;
  bool rows_left = true;
  std::int64_t pages_left = 1;
  for (bool sweep_next = true; rows_left || pages_left > 0; sweep_next = !sweep_next) {
    {
      auto conn = get_connection();
      if (!conn) return;
      // A slice's commit leaves its pages in the log (copied below, outside the lock): the
      // auto-checkpoint would copy a log grown to 1,000 pages inside it, far past the budget.
      std::optional<AutoCheckpointPause> paused;
      if (side) {
        auto pause = AutoCheckpointPause::begin(**conn, "Remove deleted rows: ");
        if (pause) paused.emplace(std::move(*pause));
      }
      if (sweep_next && rows_left) {
        auto left = projects::sweep_deleted_rows(**conn, kSliceBudget);
        if (!left) {
          core::log::warn(kTarget, "{}", left.error().detail().value_or(""));
          return;
        }
        rows_left = *left;
      } else {
        // Given back between the slices of the sweep, while the file has few free pages: each
        // page given back searches the list of free pages, so that list is kept short.
        auto pages = reclaim_free_pages(**conn, kSliceBudget);
        if (!pages) {
          core::log::warn(kTarget, "{}", pages.error().detail().value_or(""));
          return;
        }
        pages_left = *pages;
      }
    }
    if (side && ++slices % kSlicesPerCheckpoint == 0) checkpoint_beside(*side);
    // A thread that releases a mutex and takes it again at once nearly always wins it back
    // before a waiting thread wakes: without the pause, commands would wait for every slice.
    std::this_thread::sleep_for(kPauseBetweenSlices);
  }
  // With the log copied, emptying it under the lock takes next to no time.
  if (side) checkpoint_beside(*side);
  checkpoint_shared_log();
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
