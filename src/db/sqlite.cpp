#include "db/sqlite.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include <fmt/format.h>
#include <sqlite3.h>

namespace quorvelin::db {
namespace {

constexpr int kBusyTimeoutMs = 5000;

std::string with_label(std::string_view context, std::string_view label) {
  std::string text(context);
  if (auto at = text.find("{}"); at != std::string::npos) text.replace(at, 2, label);
  return text;
}

SqlError last_error(sqlite3* db) { return SqlError{db ? sqlite3_errmsg(db) : "out of memory"}; }

std::string_view type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "INTEGER";
    case SQLITE_FLOAT:
      return "REAL";
    case SQLITE_TEXT:
      return "TEXT";
    case SQLITE_BLOB:
      return "BLOB";
    default:
      return "NULL";
  }
}

bool valid_utf8(std::string_view text) {
  std::size_t i = 0;
  // Stored text is almost always ASCII: skip it eight bytes at a time.
  while (i + 8 <= text.size()) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    if (word & 0x8080808080808080ULL) break;
    i += 8;
  }
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t extra = 0;
    std::uint32_t point = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      extra = 1;
      point = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      extra = 2;
      point = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      extra = 3;
      point = lead & 0x07;
    } else {
      return false;
    }
    if (i + extra >= text.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      point = (point << 6) | (next & 0x3F);
    }
    static constexpr std::uint32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
    if (point < kMinimum[extra] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
      return false;
    }
    i += extra + 1;
  }
  return true;
}

}  // namespace

core::AppError database_failure(std::string_view context, std::string_view label,
                                const SqlError& error) {
  return core::database_error(with_label(context, label) + error.message);
}

// ---- Connection ----

SqlResult<Connection> Connection::open(const std::filesystem::path& path) {
  const std::string name = path.string();
  if (name.find('\0') != std::string::npos) {
    return std::unexpected(SqlError{"path contains a NUL character: " + name});
  }
  sqlite3* handle = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI |
                    SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
  const int rc = sqlite3_open_v2(name.c_str(), &handle, flags, nullptr);
  if (rc != SQLITE_OK) {
    SqlError error = last_error(handle);
    if ((rc & 0xFF) == SQLITE_CANTOPEN) error.message += ": " + name;
    sqlite3_close_v2(handle);
    return std::unexpected(std::move(error));
  }
  sqlite3_extended_result_codes(handle, 1);
  sqlite3_busy_timeout(handle, kBusyTimeoutMs);
  return Connection(handle);
}

Connection::Connection(Connection&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    if (handle_) sqlite3_close_v2(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

Connection::~Connection() {
  if (handle_) sqlite3_close_v2(handle_);
}

SqlResult<void> Connection::execute_batch(std::string_view sql) {
  const char* tail = sql.data();
  const char* end = sql.data() + sql.size();
  while (tail < end) {
    sqlite3_stmt* statement = nullptr;
    const char* next = nullptr;
    if (sqlite3_prepare_v2(handle_, tail, static_cast<int>(end - tail), &statement, &next) !=
        SQLITE_OK) {
      return std::unexpected(last_error(handle_));
    }
    tail = next;
    if (!statement) continue;  // only blanks or comments were left
    int rc;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) {
      SqlError error = last_error(handle_);
      sqlite3_finalize(statement);
      return std::unexpected(std::move(error));
    }
    sqlite3_finalize(statement);
  }
  return {};
}

std::int64_t Connection::changes() const { return sqlite3_changes64(handle_); }

bool Connection::autocommit() const { return sqlite3_get_autocommit(handle_) != 0; }

SqlResult<void> Connection::set_wal_autocheckpoint(int pages) {
  if (sqlite3_wal_autocheckpoint(handle_, pages) != SQLITE_OK) {
    return std::unexpected(last_error(handle_));
  }
  return {};
}

// ---- Wording ----

Wording Wording::stages(std::string_view op) {
  return Wording{fmt::format("Prepare {}: ", op), fmt::format("Query {}: ", op),
                 fmt::format("Read {}: ", op)};
}

Wording Wording::single(std::string_view context) {
  return Wording{std::string(context), std::string(context), std::string(context)};
}

// ---- Statement ----

std::expected<Statement, core::AppError> Statement::prepare(Connection& conn, Wording wording,
                                                            std::string_view sql,
                                                            std::string_view label) {
  sqlite3_stmt* handle = nullptr;
  if (sqlite3_prepare_v2(conn.handle(), sql.data(), static_cast<int>(sql.size()), &handle,
                         nullptr) != SQLITE_OK) {
    return std::unexpected(database_failure(wording.prepare, label, last_error(conn.handle())));
  }
  Statement statement(handle, conn.handle(), std::move(wording));
  statement.set_label(label);
  return statement;
}

std::expected<Statement, core::AppError> Statement::prepare(Connection& conn, std::string_view op,
                                                            std::string_view sql) {
  return prepare(conn, Wording::stages(op), sql);
}

Statement::Statement(Statement&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)),
      db_(other.db_),
      wording_(std::move(other.wording_)),
      label_(other.label_) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    if (handle_) sqlite3_finalize(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
    db_ = other.db_;
    wording_ = std::move(other.wording_);
    label_ = other.label_;
  }
  return *this;
}

Statement::~Statement() {
  if (handle_) sqlite3_finalize(handle_);
}

core::AppError Statement::failure(const std::string& context) const {
  return database_failure(context, label_, last_error(db_));
}

core::AppError Statement::read_failure(const SqlError& error) const {
  return database_failure(wording_.read, label_, error);
}

std::expected<void, core::AppError> Statement::bind(int index, std::string_view text) {
  if (sqlite3_bind_text64(handle_, index, text.data(), text.size(), SQLITE_TRANSIENT,
                          SQLITE_UTF8) != SQLITE_OK) {
    return std::unexpected(failure(wording_.query));
  }
  return {};
}

std::expected<void, core::AppError> Statement::bind_borrowed(int index, std::string_view text) {
  if (sqlite3_bind_text64(handle_, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8) !=
      SQLITE_OK) {
    return std::unexpected(failure(wording_.query));
  }
  return {};
}

std::expected<void, core::AppError> Statement::bind(int index, std::int64_t value) {
  if (sqlite3_bind_int64(handle_, index, value) != SQLITE_OK) {
    return std::unexpected(failure(wording_.query));
  }
  return {};
}

std::expected<void, core::AppError> Statement::bind(int index, double value) {
  if (sqlite3_bind_double(handle_, index, value) != SQLITE_OK) {
    return std::unexpected(failure(wording_.query));
  }
  return {};
}

std::expected<void, core::AppError> Statement::bind(int index, bool value) {
  return bind(index, static_cast<std::int64_t>(value ? 1 : 0));
}

std::expected<void, core::AppError> Statement::bind(int index, std::nullptr_t) {
  if (sqlite3_bind_null(handle_, index) != SQLITE_OK) {
    return std::unexpected(failure(wording_.query));
  }
  return {};
}

std::expected<bool, core::AppError> Statement::step() {
  const int rc = sqlite3_step(handle_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(failure(wording_.read));
}

std::expected<void, core::AppError> Statement::execute() {
  const int rc = sqlite3_step(handle_);
  if (rc != SQLITE_DONE) {
    core::AppError error = rc == SQLITE_ROW ? database_failure(wording_.read, label_,
                                                               SqlError{"statement answered a row"})
                                            : failure(wording_.read);
    sqlite3_reset(handle_);
    return std::unexpected(std::move(error));
  }
  sqlite3_reset(handle_);
  return {};
}

void Statement::reset() { sqlite3_reset(handle_); }

SqlError Statement::column_type_error(int column, std::string_view expected) const {
  const char* name = sqlite3_column_name(handle_, column);
  return SqlError{fmt::format("Invalid column type {} at index: {}, name: {} (expected {})",
                              type_name(sqlite3_column_type(handle_, column)), column,
                              name ? name : "?", expected)};
}

SqlResult<std::string> Statement::text(int column) const {
  if (sqlite3_column_type(handle_, column) != SQLITE_TEXT) {
    return std::unexpected(column_type_error(column, "TEXT"));
  }
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(handle_, column));
  std::string value(data, static_cast<std::size_t>(sqlite3_column_bytes(handle_, column)));
  if (!valid_utf8(value)) {
    return std::unexpected(SqlError{fmt::format("Invalid UTF-8 text at index: {}", column)});
  }
  return value;
}

SqlResult<std::optional<std::string>> Statement::optional_text(int column) const {
  if (sqlite3_column_type(handle_, column) == SQLITE_NULL) return std::optional<std::string>{};
  auto value = text(column);
  if (!value) return std::unexpected(std::move(value.error()));
  return std::optional<std::string>(std::move(*value));
}

SqlResult<std::int64_t> Statement::int64(int column) const {
  if (sqlite3_column_type(handle_, column) != SQLITE_INTEGER) {
    return std::unexpected(column_type_error(column, "INTEGER"));
  }
  return static_cast<std::int64_t>(sqlite3_column_int64(handle_, column));
}

SqlResult<std::int32_t> Statement::int32(int column) const {
  auto value = int64(column);
  if (!value) return std::unexpected(std::move(value.error()));
  if (*value < std::numeric_limits<std::int32_t>::min() ||
      *value > std::numeric_limits<std::int32_t>::max()) {
    return std::unexpected(
        SqlError{fmt::format("Integer {} out of range at index: {}", *value, column)});
  }
  return static_cast<std::int32_t>(*value);
}

SqlResult<std::optional<std::int64_t>> Statement::optional_int64(int column) const {
  if (sqlite3_column_type(handle_, column) == SQLITE_NULL) return std::optional<std::int64_t>{};
  auto value = int64(column);
  if (!value) return std::unexpected(std::move(value.error()));
  return std::optional<std::int64_t>(*value);
}

SqlResult<double> Statement::real(int column) const {
  const int type = sqlite3_column_type(handle_, column);
  if (type != SQLITE_FLOAT && type != SQLITE_INTEGER) {
    return std::unexpected(column_type_error(column, "REAL"));
  }
  return sqlite3_column_double(handle_, column);
}

SqlResult<std::optional<double>> Statement::optional_real(int column) const {
  if (sqlite3_column_type(handle_, column) == SQLITE_NULL) return std::optional<double>{};
  auto value = real(column);
  if (!value) return std::unexpected(std::move(value.error()));
  return std::optional<double>(*value);
}

SqlResult<bool> Statement::flag(int column) const {
  auto value = int32(column);
  if (!value) return std::unexpected(std::move(value.error()));
  return *value != 0;
}

SqlResult<std::optional<bool>> Statement::optional_flag(int column) const {
  if (sqlite3_column_type(handle_, column) == SQLITE_NULL) return std::optional<bool>{};
  auto value = flag(column);
  if (!value) return std::unexpected(std::move(value.error()));
  return std::optional<bool>(*value);
}

// ---- Transaction ----

std::expected<Transaction, core::AppError> Transaction::begin(Connection& conn,
                                                              std::string_view start_context) {
  auto started = execute(conn, start_context, "BEGIN DEFERRED");
  if (!started) return std::unexpected(std::move(started.error()));
  return Transaction(conn);
}

std::expected<void, core::AppError> Transaction::commit(std::string_view commit_context) {
  auto committed = execute(*conn_, commit_context, "COMMIT");
  if (!committed) return committed;
  conn_ = nullptr;
  return {};
}

Transaction::Transaction(Transaction&& other) noexcept
    : conn_(std::exchange(other.conn_, nullptr)) {}

Transaction::~Transaction() {
  if (conn_ && !conn_->autocommit()) (void)conn_->execute_batch("ROLLBACK");
}

// ---- AutoCheckpointPause ----

std::expected<AutoCheckpointPause, core::AppError> AutoCheckpointPause::begin(
    Connection& conn, std::string_view context) {
  auto statement = Statement::prepare(conn, Wording::single(context), "PRAGMA wal_autocheckpoint");
  if (!statement) return std::unexpected(std::move(statement.error()));
  auto pages = read_required<std::int32_t>(
      *statement, [](const Statement& s) { return s.int32(0); }, core::ErrorCode::DATABASE_ERROR);
  if (!pages) return std::unexpected(std::move(pages.error()));
  if (auto paused = conn.set_wal_autocheckpoint(0); !paused) {
    return std::unexpected(database_failure(context, {}, paused.error()));
  }
  return AutoCheckpointPause(conn, *pages);
}

AutoCheckpointPause::~AutoCheckpointPause() {
  if (conn_) (void)conn_->set_wal_autocheckpoint(pages_);
}

WideCache::WideCache(Connection& conn) : conn_(conn) {
  (void)execute(conn_, "Cache size: ", "PRAGMA cache_size=-1000000;");
}

WideCache::~WideCache() { (void)execute(conn_, "Cache size: ", "PRAGMA cache_size=-20000;"); }

std::expected<void, core::AppError> checkpoint_log(Connection& conn) {
  return execute(conn, "Checkpoint failed: ", "PRAGMA wal_checkpoint(TRUNCATE)");
}

namespace {

constexpr std::int64_t incremental_auto_vacuum = 2;
// Each reclaim step gives back at most this much of the file, whatever the page size.
constexpr std::int64_t reclaim_step_bytes = std::int64_t{8} << 20;

std::expected<std::int64_t, core::AppError> pragma_value(Connection& conn, std::string_view sql) {
  auto statement = Statement::prepare(conn, Wording::single("Reclaim failed: "), sql);
  if (!statement) return std::unexpected(std::move(statement.error()));
  return read_required<std::int64_t>(
      *statement, [](const Statement& s) { return s.int64(0); }, core::ErrorCode::DATABASE_ERROR);
}

}  // namespace

std::expected<std::int64_t, core::AppError> reclaim_free_pages(Connection& conn,
                                                               std::chrono::milliseconds budget) {
  const auto started = std::chrono::steady_clock::now();
  auto mode = pragma_value(conn, "PRAGMA auto_vacuum");
  if (!mode) return std::unexpected(std::move(mode.error()));
  if (*mode != incremental_auto_vacuum) {
    if (auto set = execute(conn, "Reclaim failed: ", "PRAGMA auto_vacuum=INCREMENTAL"); !set) {
      return std::unexpected(std::move(set.error()));
    }
    if (auto vacuumed = execute(conn, "VACUUM failed: ", "VACUUM"); !vacuumed) {
      return std::unexpected(std::move(vacuumed.error()));
    }
  } else {
    auto page_bytes = pragma_value(conn, "PRAGMA page_size");
    if (!page_bytes) return std::unexpected(std::move(page_bytes.error()));
    const std::int64_t step_pages = std::max<std::int64_t>(1, reclaim_step_bytes / *page_bytes);
    auto statement = Statement::prepare(conn, Wording::single("Reclaim failed: "),
                                        fmt::format("PRAGMA incremental_vacuum({})", step_pages));
    if (!statement) return std::unexpected(std::move(statement.error()));
    // Each step frees one page; the statement is done when the pages are. Reset part-way, it
    // commits the pages it has given back.
    for (;;) {
      auto row = statement->step();
      if (!row) return std::unexpected(std::move(row.error()));
      if (!*row || std::chrono::steady_clock::now() - started >= budget) break;
    }
    statement->reset();
  }
  return pragma_value(conn, "PRAGMA freelist_count");
}

std::expected<void, core::AppError> execute(Connection& conn, std::string_view context,
                                            std::string_view sql) {
  auto done = conn.execute_batch(sql);
  if (!done) return std::unexpected(database_failure(context, {}, done.error()));
  return {};
}

}  // namespace quorvelin::db
