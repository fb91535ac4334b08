#pragma once
// Our thin layer over SQLite's C interface: the connection, the statement, the row reader and
// the transaction (the query shapes built on them are in db/sqlite.hpp). It is the only place that
// turns a SQLite failure into an AppError: every failure is DATABASE_ERROR whose detail is a
// context text naming the step and the operation ("Prepare list_all: ", "Select project <id>: ",
// ...) followed directly by SQLite's own message. Repositories say which texts apply; the layer
// joins them.
//
// A context text may hold one "{}", replaced by the statement's current label (a project id,
// a row's code); insert loops change the label per row at no cost, and the text is only built
// when a failure is reported.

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
  // Calls `*hook` after each commit with the pages the write-ahead log then holds. It takes the
  // place of SQLite's automatic checkpoint, which no longer runs. `hook` outlives the connection.
  using CommitHook = void (*)(int log_pages);
  void watch_commits(const CommitHook* hook);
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
    return bind_in_turn(
        [this](int index, const auto& value) { return this->bind_kept(index, value); }, args...);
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

// An explicit transaction: "BEGIN IMMEDIATE" when made, "COMMIT" on commit(); dropped before a
// commit it sends "ROLLBACK" (its own failure ignored) unless SQLite already ended it. It takes
// the write lock as it begins, so the checkpoint beside the connection can empty the log
// between two transactions but never between a transaction's read and its first write.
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

}  // namespace quorvelin::db
