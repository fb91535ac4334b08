/*
 * Wraps the SQLite C API in owning types: Connection holds the database handle, Statement holds a
 * prepared statement and borrows that handle for error texts, and Transaction rolls back unless it
 * was committed. The usual path is open, prepare, bind, step, then reading columns of the current
 * row, with reset before binding again. SQLite's result codes become SqlError values, and the
 * Statement and Transaction functions word them as AppErrors through database_failure.
 */
#include "db/statement.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>
#include <sqlite3.h>

#include "core/utf8.hpp"

namespace quorvelin::db {
namespace {

// How long SQLite keeps retrying a lock held by another connection, five seconds, before a call
// fails as busy.
constexpr int busy_timeout_ms = 5000;

// Fills only the first "{}": "Load {}: " with label "p1" gives "Load p1: ". A context without "{}"
// comes back unchanged and the label is dropped.
std::string with_label(std::string_view context, std::string_view label) {
  std::string text(context);
  if (auto at = text.find("{}"); at != std::string::npos) text.replace(at, 2, label);
  return text;
}

// Copies the connection's latest message, so call it before any other call on that connection can
// replace the message. The handle is null when SQLite could not allocate one.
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

}  // namespace

core::AppError database_failure(std::string_view context, std::string_view label,
                                const SqlError& error) {
  return core::database_error(with_label(context, label) + error.message);
}

// ---- Connection ----

SqlResult<Connection> Connection::open(const std::filesystem::path& path) {
  const std::string name = path.string();
  // c_str() would end at the first NUL, and SQLite would open a file under the shortened name.
  if (name.find('\0') != std::string::npos) {
    return std::unexpected(SqlError{"path contains a NUL character: " + name});
  }
  sqlite3* handle = nullptr;
  // URI lets a name that starts with "file:" carry options. NOMUTEX leaves out SQLite's own lock
  // on the connection, so callers must not use it from two threads at once.
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI |
                    SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
  const int rc = sqlite3_open_v2(name.c_str(), &handle, flags, nullptr);
  if (rc != SQLITE_OK) {
    SqlError error = last_error(handle);
    // Extended codes keep the primary code in the low byte: SQLITE_CANTOPEN_ISDIR is 526, and 526
    // & 0xFF is 14, SQLITE_CANTOPEN.
    if ((rc & 0xFF) == SQLITE_CANTOPEN) error.message += ": " + name;
    // A failed open can still leave a handle that must be closed; closing a null one does nothing.
    sqlite3_close_v2(handle);
    return std::unexpected(std::move(error));
  }
  sqlite3_extended_result_codes(handle, 1);
  sqlite3_busy_timeout(handle, busy_timeout_ms);
  return Connection(handle);
}

Connection::Connection(Connection&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    // The handle held so far is closed first, or it would leak when overwritten.
    if (handle_) sqlite3_close_v2(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

// With close_v2, statements not yet finalized keep the underlying connection alive until the last
// of them is finalized.
Connection::~Connection() {
  if (handle_) sqlite3_close_v2(handle_);
}

// Prepares and runs one statement at a time, so a later one can use a table that an earlier one
// created. It stops at the first failure; what ran before stays in effect unless the caller has a
// transaction open. Empty text succeeds without doing anything.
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
    // Moves on to the text after the statement just compiled.
    tail = next;
    if (!statement) continue;  // only blanks or comments were left
    int rc;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) {
      // The message is copied before finalize, which is another call on the same connection.
      SqlError error = last_error(handle_);
      sqlite3_finalize(statement);
      return std::unexpected(std::move(error));
    }
    sqlite3_finalize(statement);
  }
  return {};
}

// Counts the rows of the latest INSERT, UPDATE or DELETE; other statements leave the number as it
// was.
std::int64_t Connection::changes() const { return sqlite3_changes64(handle_); }

bool Connection::autocommit() const { return sqlite3_get_autocommit(handle_) != 0; }

// Keeps the pointer, not a copy, so the hook must live as long as it is registered. SQLite has one
// such slot per connection and uses it for automatic checkpoints as well, so setting a hook here
// turns those off.
void Connection::watch_commits(const CommitHook* hook) {
  sqlite3_wal_hook(
      handle_,
      [](void* watcher, sqlite3*, const char*, int log_pages) {
        (*static_cast<const CommitHook*>(watcher))(log_pages);
        // Any other code would be passed on as an error of the statement that committed, although
        // the commit stands.
        return SQLITE_OK;
      },
      const_cast<CommitHook*>(hook));
}

// ---- Wording ----

Wording Wording::stages(std::string_view op) {
  // For op "get_default" the prefixes are "Prepare get_default: ", "Query get_default: " and "Read
  // get_default: ", for compiling, binding and stepping or reading in turn.
  return Wording{fmt::format("Prepare {}: ", op), fmt::format("Query {}: ", op),
                 fmt::format("Read {}: ", op)};
}

// Uses one text for all three stages, so the message does not tell which stage failed.
Wording Wording::single(std::string_view context) {
  return Wording{std::string(context), std::string(context), std::string(context)};
}

// ---- Statement ----

std::expected<Statement, core::AppError> Statement::prepare(Connection& conn, Wording wording,
                                                            std::string_view sql,
                                                            std::string_view label) {
  sqlite3_stmt* handle = nullptr;
  // The length is passed because a string_view need not end in a NUL. Only the first statement in
  // `sql` is compiled; execute_batch is the one that runs several.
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

// Emptying the other handle leaves a single owner, so the statement is finalized once.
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

// Takes SQLite's latest message, so it belongs directly after the failing call.
core::AppError Statement::failure(const std::string& context) const {
  return database_failure(context, label_, last_error(db_));
}

// For errors found while decoding a column, where the connection has no message of its own to
// offer.
core::AppError Statement::read_failure(const SqlError& error) const {
  return database_failure(wording_.read, label_, error);
}

std::expected<void, core::AppError> Statement::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the text at once, so the caller's buffer may go away after
  // this call. Placeholders count from 1, whereas result columns count from 0.
  if (sqlite3_bind_text64(handle_, index, text.data(), text.size(), SQLITE_TRANSIENT,
                          SQLITE_UTF8) != SQLITE_OK) {
    return std::unexpected(failure(wording_.query));
  }
  return {};
}

std::expected<void, core::AppError> Statement::bind_borrowed(int index, std::string_view text) {
  // SQLITE_STATIC makes SQLite keep the pointer: the text must stay in place and unchanged until
  // the statement has run or the placeholder is bound anew.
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
  // The cast picks the int64 overload; a bare int would convert equally well to int64, double or
  // bool and be ambiguous. flag() reads the 1 or 0 back.
  return bind(index, static_cast<std::int64_t>(value ? 1 : 0));
}

std::expected<void, core::AppError> Statement::bind(int index, std::nullptr_t) {
  if (sqlite3_bind_null(handle_, index) != SQLITE_OK) {
    return std::unexpected(failure(wording_.query));
  }
  return {};
}

// True means a row is ready and its columns may be read; false means the statement has finished.
std::expected<bool, core::AppError> Statement::step() {
  const int rc = sqlite3_step(handle_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(failure(wording_.read));
}

std::expected<void, core::AppError> Statement::execute() {
  const int rc = sqlite3_step(handle_);
  if (rc != SQLITE_DONE) {
    // A row is not a failure to SQLite, so its message would not explain this case and a fixed
    // text is used.
    core::AppError error = rc == SQLITE_ROW ? database_failure(wording_.read, label_,
                                                               SqlError{"statement answered a row"})
                                            : failure(wording_.read);
    sqlite3_reset(handle_);
    return std::unexpected(std::move(error));
  }
  // Resetting lets the same statement be bound and run again; the values bound so far stay until
  // replaced.
  sqlite3_reset(handle_);
  return {};
}

// The result is ignored because it only repeats the error of the last step, which step() has
// already returned.
void Statement::reset() { sqlite3_reset(handle_); }

// A NULL in a column read as REAL gives, for example, "Invalid column type NULL at index: 5, name:
// lag_hours (expected REAL)".
SqlError Statement::column_type_error(int column, std::string_view expected) const {
  const char* name = sqlite3_column_name(handle_, column);
  return SqlError{fmt::format("Invalid column type {} at index: {}, name: {} (expected {})",
                              type_name(sqlite3_column_type(handle_, column)), column,
                              name ? name : "?", expected)};
}

SqlResult<std::string> Statement::text(int column) const {
  // Checked first because SQLite would otherwise convert: a number would silently become text, and
  // a NULL would give a null pointer.
  if (sqlite3_column_type(handle_, column) != SQLITE_TEXT) {
    return std::unexpected(column_type_error(column, "TEXT"));
  }
  // The text is fetched before its byte count, so that the count belongs to the UTF-8 form.
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(handle_, column));
  const std::string_view view(data,
                              static_cast<std::size_t>(sqlite3_column_bytes(handle_, column)));
  if (core::valid_utf8_prefix(view) != view.size()) {
    return std::unexpected(SqlError{fmt::format("Invalid UTF-8 text at index: {}", column)});
  }
  // Returns a copy, since SQLite's buffer lasts only until the next step, reset or finalize.
  return std::string(view);
}

// Only NULL becomes an empty optional; a wrong type or bad UTF-8 is still an error. The other
// optional readers follow the same rule.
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
  // 2147483647 passes, while 2147483648 is reported as out of range instead of wrapping to a
  // negative number.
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
  // INTEGER is accepted as well, since a whole number may be stored that way: 8 is read as 8.0.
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

// Any nonzero value is true, so 2 and -1 are too. NULL, text and integers beyond 32 bits are
// errors.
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
  // IMMEDIATE takes the write lock now, so any wait for another writer happens here and not at the
  // first write. SQLite refuses a BEGIN inside an open transaction.
  if (auto started = conn.execute_batch("BEGIN IMMEDIATE"); !started) {
    return std::unexpected(database_failure(start_context, {}, started.error()));
  }
  return Transaction(conn);
}

std::expected<void, core::AppError> Transaction::commit(std::string_view commit_context) {
  if (auto committed = conn_->execute_batch("COMMIT"); !committed) {
    return std::unexpected(database_failure(commit_context, {}, committed.error()));
  }
  // Ends the destructor's duty to roll back. After a failed COMMIT the pointer stays set, so the
  // destructor still cleans up. Do not call commit() again once it has succeeded.
  conn_ = nullptr;
  return {};
}

Transaction::Transaction(Transaction&& other) noexcept
    : conn_(std::exchange(other.conn_, nullptr)) {}

Transaction::~Transaction() {
  // SQLite may already have rolled back by itself, for instance on a full disk; autocommit is then
  // on again and a ROLLBACK would only fail. The Connection must outlive this object and stay
  // where it is, since its address is kept.
  if (conn_ && !conn_->autocommit()) (void)conn_->execute_batch("ROLLBACK");
}

}  // namespace quorvelin::db
