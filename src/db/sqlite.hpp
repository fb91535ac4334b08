#pragma once
// Our thin layer over SQLite's C interface. It is the only place that turns a SQLite failure
// into an AppError: every failure is DATABASE_ERROR whose detail is a context text naming the
// step and the operation ("Prepare list_all: ", "Select project <id>: ", ...) followed
// directly by SQLite's own message. Repositories say which texts apply; the layer joins them.
//
// A context text may hold one "{}", replaced by the statement's current label (a project id,
// a row's code); insert loops change the label per row at no cost, and the text is only built
// when a failure is reported.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/app_error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace quorvelin::db {

// A failure reported by SQLite or by a column read, before it is given its context.
struct SqlError {
  std::string message;
};

template <typename T>
using SqlResult = std::expected<T, SqlError>;

// Context text + SQLite message, as DATABASE_ERROR.
core::AppError database_failure(std::string_view context, std::string_view label,
                                const SqlError& error);

// One SQLite database handle. Move-only; closes the handle when dropped.
class Connection {
 public:
  // Opens (creating when missing) with read-write, create, URI, no SQLite mutex and extended
  // result codes; sets the 5,000 ms busy timeout. A failure to open names the path.
  static SqlResult<Connection> open(const std::filesystem::path& path);

  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Runs every statement of `sql` in turn (rows that a statement answers are skipped).
  SqlResult<void> execute_batch(std::string_view sql);
  // Rows changed by the last INSERT, UPDATE or DELETE.
  std::int64_t changes() const;
  // True when no transaction is open.
  bool autocommit() const;
  // Sets the log size, in pages, past which a commit checkpoints (0: never).
  SqlResult<void> set_wal_autocheckpoint(int pages);
  sqlite3* handle() const { return handle_; }

 private:
  explicit Connection(sqlite3* handle) : handle_(handle) {}
  sqlite3* handle_ = nullptr;
};

// How the failures of one statement are worded: one context per step.
struct Wording {
  std::string prepare;  // preparing the statement
  std::string query;    // binding a parameter
  std::string read;     // stepping or reading a column

  // "Prepare <op>: ", "Query <op>: ", "Read <op>: ".
  static Wording stages(std::string_view op);
  // The same context at every step.
  static Wording single(std::string_view context);
};

// A prepared statement. Move-only; finalised when dropped. Parameters are bound by 1-based
// position; every fallible call reports with the statement's wording.
class Statement {
 public:
  // `label` replaces "{}" in the contexts (it must outlive the statement).
  static std::expected<Statement, core::AppError> prepare(Connection& conn, Wording wording,
                                                          std::string_view sql,
                                                          std::string_view label = {});
  // The list and single-row shape: failures read "Prepare/Query/Read <op>: ".
  static std::expected<Statement, core::AppError> prepare(Connection& conn, std::string_view op,
                                                          std::string_view sql);

  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // The text that replaces "{}" in the wording's contexts.
  void set_label(std::string_view label) { label_ = label; }

  std::expected<void, core::AppError> bind(int index, std::string_view text);
  std::expected<void, core::AppError> bind(int index, const std::string& text) {
    return bind(index, std::string_view(text));
  }
  std::expected<void, core::AppError> bind(int index, const char* text) {
    return bind(index, std::string_view(text));
  }
  // Binds `text` without SQLite taking its own copy: the text must stay alive and unchanged
  // until the statement has been stepped and reset (or the parameter rebound).
  std::expected<void, core::AppError> bind_borrowed(int index, std::string_view text);
  std::expected<void, core::AppError> bind_borrowed(int index, const std::string& text) {
    return bind_borrowed(index, std::string_view(text));
  }
  std::expected<void, core::AppError> bind_borrowed(int index, std::string&& text) = delete;
  std::expected<void, core::AppError> bind_borrowed(int index,
                                                    const std::optional<std::string>& text) {
    if (!text) return bind(index, nullptr);
    return bind_borrowed(index, std::string_view(*text));
  }
  std::expected<void, core::AppError> bind(int index, std::int64_t value);
  std::expected<void, core::AppError> bind(int index, std::int32_t value) {
    return bind(index, static_cast<std::int64_t>(value));
  }
  std::expected<void, core::AppError> bind(int index, double value);
  // A flag: 1 or 0.
  std::expected<void, core::AppError> bind(int index, bool value);
  std::expected<void, core::AppError> bind(int index, std::nullptr_t);
  template <typename T>
  std::expected<void, core::AppError> bind(int index, const std::optional<T>& value) {
    if (!value) return bind(index, nullptr);
    return bind(index, *value);
  }

  // Binds the arguments to ?1, ?2, ... in order; the first failure ends it.
  template <typename... Args>
  std::expected<void, core::AppError> bind_all(const Args&... args) {
    return bind_in_turn([this](int index, const auto& value) { return this->bind(index, value); },
                        args...);
  }

  // bind_all for values that stay alive and unchanged until the statement has been stepped
  // and reset: texts are bound as bind_borrowed binds them, without SQLite's own copy.
  template <typename... Args>
  std::expected<void, core::AppError> bind_all_borrowed(const Args&... args) {
    return bind_in_turn([this](int index, const auto& value) { return this->bind_kept(index, value); },
                        args...);
  }

  // Advances to the next row: true when there is one, false when the statement is done.
  std::expected<bool, core::AppError> step();
  // Steps a statement that answers no row, then resets it for the next use.
  std::expected<void, core::AppError> execute();
  // Makes the statement ready to run again; bindings stay until rebound.
  void reset();

  // Column reads of the current row, by 0-based position, under the reading rules: text needs
  // TEXT (valid UTF-8), an optional reads NULL as absent, an integer needs INTEGER, a float
  // takes REAL or INTEGER, a flag is an INTEGER in the 32-bit range (non-zero is true).
  SqlResult<std::string> text(int column) const;
  SqlResult<std::optional<std::string>> optional_text(int column) const;
  SqlResult<std::int64_t> int64(int column) const;
  SqlResult<std::int32_t> int32(int column) const;
  SqlResult<std::optional<std::int64_t>> optional_int64(int column) const;
  SqlResult<double> real(int column) const;
  SqlResult<std::optional<double>> optional_real(int column) const;
  SqlResult<bool> flag(int column) const;
  SqlResult<std::optional<bool>> optional_flag(int column) const;

  // The read failure of this statement: its read context + the error.
  core::AppError read_failure(const SqlError& error) const;

 private:
  template <typename Bind, typename... Args>
  static std::expected<void, core::AppError> bind_in_turn(Bind bind_one, const Args&... args) {
    std::expected<void, core::AppError> result;
    int index = 0;
    (void)((result = bind_one(++index, args), result.has_value()) && ...);
    return result;
  }

  template <typename T>
  std::expected<void, core::AppError> bind_kept(int index, const T& value) {
    if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::optional<std::string>>) {
      return bind_borrowed(index, value);
    } else {
      return bind(index, value);
    }
  }

  Statement(sqlite3_stmt* handle, sqlite3* db, Wording wording)
      : handle_(handle), db_(db), wording_(std::move(wording)) {}
  core::AppError failure(const std::string& context) const;
  SqlError column_type_error(int column, std::string_view expected) const;

  sqlite3_stmt* handle_ = nullptr;
  sqlite3* db_ = nullptr;
  Wording wording_;
  std::string_view label_;
};

// Reads the columns of the current row in order, 0, 1, 2, ...; after the first failing column
// the others read as empty values and done() answers that failure.
class RowReader {
 public:
  explicit RowReader(const Statement& statement) : statement_(statement) {}

  std::string text() { return take(statement_.text(next_++)); }
  std::optional<std::string> optional_text() { return take(statement_.optional_text(next_++)); }
  std::int64_t int64() { return take(statement_.int64(next_++)); }
  std::int32_t int32() { return take(statement_.int32(next_++)); }
  double real() { return take(statement_.real(next_++)); }
  std::optional<double> optional_real() { return take(statement_.optional_real(next_++)); }
  bool flag() { return take(statement_.flag(next_++)); }
  std::optional<bool> optional_flag() { return take(statement_.optional_flag(next_++)); }

  template <typename Row>
  SqlResult<Row> done(Row&& row) {
    if (error_) return std::unexpected(std::move(*error_));
    return SqlResult<Row>(std::in_place, std::move(row));
  }

 private:
  template <typename T>
  T take(SqlResult<T> value) {
    if (value) return std::move(*value);
    if (!error_) error_ = std::move(value.error());
    return T{};
  }

  const Statement& statement_;
  int next_ = 0;
  std::optional<SqlError> error_;
};

// An explicit transaction: "BEGIN DEFERRED" when made, "COMMIT" on commit(); dropped before a
// commit it sends "ROLLBACK" (its own failure ignored) unless SQLite already ended it.
class Transaction {
 public:
  static std::expected<Transaction, core::AppError> begin(Connection& conn,
                                                          std::string_view start_context);
  std::expected<void, core::AppError> commit(std::string_view commit_context);

  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();

 private:
  explicit Transaction(Connection& conn) : conn_(&conn) {}
  Connection* conn_;
};

// Holds the connection's auto-checkpoint off while a large write commits, and puts the
// connection's own setting back when dropped. Without it the commit would go on to copy the
// whole write-ahead log into the database file while the caller waits. The committed pages
// stay in the log, which is as durable as the file; checkpoint_log copies them later (and
// failing that, the next commit's own checkpoint does).
class AutoCheckpointPause {
 public:
  // Failures read `context` + SQLite's text.
  static std::expected<AutoCheckpointPause, core::AppError> begin(Connection& conn,
                                                                  std::string_view context);
  AutoCheckpointPause(AutoCheckpointPause&& other) noexcept
      : conn_(std::exchange(other.conn_, nullptr)), pages_(other.pages_) {}
  AutoCheckpointPause& operator=(AutoCheckpointPause&&) = delete;
  AutoCheckpointPause(const AutoCheckpointPause&) = delete;
  AutoCheckpointPause& operator=(const AutoCheckpointPause&) = delete;
  ~AutoCheckpointPause();

 private:
  AutoCheckpointPause(Connection& conn, int pages) : conn_(&conn), pages_(pages) {}
  Connection* conn_;
  int pages_;
};

// Widens the connection's page cache from its usual 20 MB to 1 GB while it lives. A large write
// or delete touches pages of a dozen indexes all over the file; with the usual cache most of
// them would spill to the log and be read back again before the commit. Failing to resize
// only costs speed, so it is not reported.
class WideCache {
 public:
  explicit WideCache(Connection& conn);
  ~WideCache();
  WideCache(const WideCache&) = delete;
  WideCache& operator=(const WideCache&) = delete;

 private:
  Connection& conn_;
};

// Copies what the write-ahead log holds into the database file and empties the log file, so
// that the log of a large write takes no disk space once it is in the file (the process holds
// the only connection, so no reader makes it wait). "Checkpoint failed: ".
std::expected<void, core::AppError> checkpoint_log(Connection& conn);

// Gives free pages of the file back to the file system, at most 8 MiB of them and for about
// `budget` (at least one page), a step short enough not to keep other database work waiting,
// and answers how many free pages are left. A file made before incremental auto-vacuum was set
// is switched to it by one VACUUM, which gives back every free page at once. "Reclaim failed: ",
// "VACUUM failed: ".
std::expected<std::int64_t, core::AppError> reclaim_free_pages(Connection& conn,
                                                               std::chrono::milliseconds budget);

// Executes `sql` (statements without parameters); a failure reads `context` + SQLite's text.
std::expected<void, core::AppError> execute(Connection& conn, std::string_view context,
                                            std::string_view sql);

// Reads every row of a prepared, bound statement with `read_row` (Statement -> SqlResult<Row>).
// `expected_rows` only sizes the list up front, so a large read fills it without regrowing.
template <typename Row, typename ReadRow>
std::expected<std::vector<Row>, core::AppError> read_all(Statement& statement, ReadRow read_row,
                                                         std::size_t expected_rows = 0) {
  std::vector<Row> rows;
  rows.reserve(expected_rows);
  for (;;) {
    auto has_row = statement.step();
    if (!has_row) return std::unexpected(std::move(has_row.error()));
    if (!*has_row) return rows;
    auto row = read_row(statement);
    if (!row) return std::unexpected(statement.read_failure(row.error()));
    rows.push_back(std::move(*row));
  }
}

// Reads the first row, if any.
template <typename Row, typename ReadRow>
std::expected<std::optional<Row>, core::AppError> read_first(Statement& statement,
                                                             ReadRow read_row) {
  auto has_row = statement.step();
  if (!has_row) return std::unexpected(std::move(has_row.error()));
  if (!*has_row) return std::optional<Row>{};
  auto row = read_row(statement);
  if (!row) return std::unexpected(statement.read_failure(row.error()));
  return std::optional<Row>(std::move(*row));
}

// Reads the first row; no row at all is `not_found` (a code without detail).
template <typename Row, typename ReadRow>
std::expected<Row, core::AppError> read_required(Statement& statement, ReadRow read_row,
                                                 core::ErrorCode not_found) {
  auto row = read_first<Row>(statement, read_row);
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::unexpected(core::AppError(not_found));
  return std::move(**row);
}

// Reads the one INTEGER row of a COUNT(*) statement.
inline std::expected<std::size_t, core::AppError> read_count(Statement& statement) {
  auto count = read_required<std::int64_t>(
      statement, [](const Statement& s) { return s.int64(0); }, core::ErrorCode::DATABASE_ERROR);
  if (!count) return std::unexpected(std::move(count.error()));
  return static_cast<std::size_t>(*count);
}

// The repository shapes, each one statement: prepare `sql`, bind `args` to ?1, ?2, ... in
// order, then step. The `op` forms word their failures "Prepare/Query/Read <op>: ".

// The statement, bound and ready to step.
template <typename... Args>
std::expected<Statement, core::AppError> prepare_bound(Connection& conn, std::string_view op,
                                                       std::string_view sql, const Args&... args) {
  auto statement = Statement::prepare(conn, op, sql);
  if (!statement) return statement;
  if (auto bound = statement->bind_all(args...); !bound) {
    return std::unexpected(std::move(bound.error()));
  }
  return statement;
}

// Every row, read with `Row::from_row`.
template <typename Row, typename... Args>
std::expected<std::vector<Row>, core::AppError> query_all(Connection& conn, std::string_view op,
                                                          std::string_view sql,
                                                          const Args&... args) {
  auto statement = prepare_bound(conn, op, sql, args...);
  if (!statement) return std::unexpected(std::move(statement.error()));
  return read_all<Row>(*statement, Row::from_row);
}

// The first row, if any, read with `Row::from_row`.
template <typename Row, typename... Args>
std::expected<std::optional<Row>, core::AppError> query_first(Connection& conn, std::string_view op,
                                                              std::string_view sql,
                                                              const Args&... args) {
  auto statement = prepare_bound(conn, op, sql, args...);
  if (!statement) return std::unexpected(std::move(statement.error()));
  return read_first<Row>(*statement, Row::from_row);
}

// Every row, read into a list allocated once: `count_sql` (a COUNT(*) over the same parameters)
// is read first. A period holds up to hundreds of thousands of rows of several hundred bytes
// each; without the count the list would be regrown (and its rows moved) a dozen times.
template <typename Row, typename... Args>
std::expected<std::vector<Row>, core::AppError> query_all_counted(Connection& conn,
                                                                  std::string_view op,
                                                                  std::string_view count_sql,
                                                                  std::string_view sql,
                                                                  const Args&... args) {
  auto counter = prepare_bound(conn, op, count_sql, args...);
  if (!counter) return std::unexpected(std::move(counter.error()));
  auto count = read_count(*counter);
  if (!count) return std::unexpected(std::move(count.error()));
  auto statement = prepare_bound(conn, op, sql, args...);
  if (!statement) return std::unexpected(std::move(statement.error()));
  return read_all<Row>(*statement, Row::from_row, *count);
}

// The row whose `id` is bound to ?1; every failure reads `context` (whose "{}" is the id), and
// no row is `not_found`.
template <typename Row>
std::expected<Row, core::AppError> query_by_id(Connection& conn, std::string_view context,
                                               std::string_view sql, const std::string& id,
                                               core::ErrorCode not_found) {
  auto statement = Statement::prepare(conn, Wording::single(context), sql, id);
  if (!statement) return std::unexpected(std::move(statement.error()));
  if (auto bound = statement->bind(1, id); !bound) return std::unexpected(bound.error());
  return read_required<Row>(*statement, Row::from_row, not_found);
}

// Runs a statement that answers no row; every failure reads `context`.
template <typename... Args>
std::expected<void, core::AppError> execute_bound(Connection& conn, std::string_view context,
                                                  std::string_view sql, const Args&... args) {
  auto statement = Statement::prepare(conn, Wording::single(context), sql);
  if (!statement) return std::unexpected(std::move(statement.error()));
  if (auto bound = statement->bind_all(args...); !bound) return bound;
  return statement->execute();
}

}  // namespace quorvelin::db
