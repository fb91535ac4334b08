#pragma once
// The shapes every repository builds its work from, over the statement layer of
// db/statement.hpp (which this header brings): reading all rows, the first row or a count,
// the one-statement query and execute forms, and the connection-wide steps (the wide cache, the
// checkpoint, the reclaim of free pages).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/app_error.hpp"
#include "db/statement.hpp"

namespace quorvelin::db {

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
