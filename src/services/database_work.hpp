#pragma once
// Database work of a command or an engine run: one closure on the blocking pool that takes the
// shared connection first and holds its lock until the closure returns, so everything the
// closure reads, checks and writes sees no other command in between. This is the one way the
// commands and services reach the database; the repositories only take a held connection.
// Beside it, the clean-up that follows a deletion, which both a deletion and the start-up queue.

#include <expected>
#include <string>
#include <type_traits>
#include <utility>

#include "core/app_error.hpp"
#include "db/connection.hpp"
#include "db/projects.hpp"
#include "runtime/runtime.hpp"
#include "services/lru_cache.hpp"

namespace quorvelin::services {

// Runs `work(connection)` on the blocking pool under one hold of the connection lock, of the
// kind `hold` (a bulk hold lets brief ones waiting go first). Gives work's own result,
// get_connection's DATABASE_ERROR, or run_blocking's "Blocking task failed: ". `work` must own
// what it uses. Once the lock is released, a checkpoint that the work asked for (an import, or
// a write that left the log past its threshold) is queued.
template <typename Work>
auto run_database_work(Work work, db::Hold hold = db::Hold::brief)
    -> std::invoke_result_t<Work&, db::Connection&> {
  using Result = std::invoke_result_t<Work&, db::Connection&>;
  return runtime::run_blocking([work = std::move(work), hold]() mutable -> Result {
    Result result = [&]() -> Result {
      auto conn = db::get_connection(hold);
      if (!conn) return std::unexpected(std::move(conn.error()));
      return work(**conn);
    }();
    if (db::take_due_checkpoint()) runtime::post_blocking(db::checkpoint_shared_log);
    return result;
  });
}

// run_database_work for work that reads or writes much (an engine result, a period's rows, an
// import): quick commands waiting for the lock go first.
template <typename Work>
auto run_bulk_database_work(Work work) -> std::invoke_result_t<Work&, db::Connection&> {
  return run_database_work(std::move(work), db::Hold::bulk);
}

// run_database_work for work that writes rows under a project: when no project has the id
// (it was deleted, from another page say), PROJECT_NOT_FOUND answers in the same hold of the
// lock before `work` runs, instead of the database's refusal of a row without its project.
template <typename Work>
auto run_project_work(std::string project_id, Work work)
    -> std::invoke_result_t<Work&, db::Connection&> {
  using Result = std::invoke_result_t<Work&, db::Connection&>;
  return run_database_work([project_id = std::move(project_id),
                            work = std::move(work)](db::Connection& conn) mutable -> Result {
    if (auto project = db::projects::get_by_id(conn, project_id); !project) {
      return std::unexpected(std::move(project.error()));
    }
    return work(conn);
  });
}

// Removes the rows a deletion left unreachable and gives their space back, then hands the
// memory the sweep used back to the system. Blocks for as long as the sweep runs: post it.
inline void reclaim_deleted_space() {
  db::reclaim_shared_space();
  runtime::return_free_memory();
}

// What follows a deletion's answer: the values of the project that the caches dropped are freed
// one at a time, holding no lock (a large period's rows take tens of milliseconds), and then
// reclaim_deleted_space runs. Blocks: post it.
inline void reclaim_deleted_project(DroppedValues dropped) {
  while (!dropped.empty()) dropped.pop_back();
  reclaim_deleted_space();
}

}  // namespace quorvelin::services
