#include "db/sqlite.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace quorvelin::db {

// SQLite takes a negative cache_size as KiB and a positive one as pages, so the sign keeps the
// size independent of the page size.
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
    // The mode has to be set before the VACUUM: on a file that already has tables, SQLite applies
    // the change only when VACUUM rebuilds it. The budget does not limit this branch.
    if (auto set = execute(conn, "Reclaim failed: ", "PRAGMA auto_vacuum=INCREMENTAL"); !set) {
      return std::unexpected(std::move(set.error()));
    }
    if (auto vacuumed = execute(conn, "VACUUM failed: ", "VACUUM"); !vacuumed) {
      return std::unexpected(std::move(vacuumed.error()));
    }
  } else {
    auto page_bytes = pragma_value(conn, "PRAGMA page_size");
    if (!page_bytes) return std::unexpected(std::move(page_bytes.error()));
    // With 4096-byte pages this is 8388608 / 4096 = 2048 pages.
    const std::int64_t step_pages = std::max<std::int64_t>(1, reclaim_step_bytes / *page_bytes);
    auto statement = Statement::prepare(conn, Wording::single("Reclaim failed: "),
                                        fmt::format("PRAGMA incremental_vacuum({})", step_pages));
    if (!statement) return std::unexpected(std::move(statement.error()));
    // Each step frees one page; the statement is done when the pages are. Reset part-way, it
    // commits the pages it has given back.
    for (;;) {
      auto row = statement->step();
      if (!row) return std::unexpected(std::move(row.error()));
      // The clock is checked after the step, so even a budget of zero frees a page when there is
      // one.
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
