#pragma once
// The projects table: one row per imported Primavera P6 project.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/app_error.hpp"
#include "core/record_fields.hpp"
#include "db/sqlite.hpp"

namespace quorvelin::db {

struct ProjectRow {
  std::string id;
  std::string p6_project_id;
  std::string project_name;
  std::string created_at;
  std::string last_accessed_at;

  static constexpr auto fields() {
    using R = ProjectRow;
    return std::tuple{core::field("id", &R::id), core::field("p6_project_id", &R::p6_project_id),
                      core::field("project_name", &R::project_name),
                      core::field("created_at", &R::created_at),
                      core::field("last_accessed_at", &R::last_accessed_at)};
  }

  static SqlResult<ProjectRow> from_row(const Statement& statement);
  friend bool operator==(const ProjectRow&, const ProjectRow&) = default;
};

struct ProjectListEntry {
  std::string id;
  std::string project_name;
  std::string last_accessed_at;
  std::int64_t period_count = 0;
  std::optional<std::string> latest_data_date;

  static constexpr auto fields() {
    using R = ProjectListEntry;
    return std::tuple{core::field("id", &R::id), core::field("project_name", &R::project_name),
                      core::field("last_accessed_at", &R::last_accessed_at),
                      core::field("period_count", &R::period_count),
                      core::field("latest_data_date", &R::latest_data_date)};
  }

  friend bool operator==(const ProjectListEntry&, const ProjectListEntry&) = default;
};

namespace projects {

// The first project with that P6 id, or none. "Prepare/Query/Read get_by_p6_id: ".
std::expected<std::optional<ProjectRow>, core::AppError> get_by_p6_id(Connection& conn,
                                                                      const std::string& p6_id);
// PROJECT_NOT_FOUND without a row; other failures "Select project <id>: ".
std::expected<ProjectRow, core::AppError> get_by_id(Connection& conn, const std::string& id);
// Every project with its period count and latest data date, most recently used first.
std::expected<std::vector<ProjectListEntry>, core::AppError> list_all(Connection& conn);
// One row in autocommit mode (or the caller's transaction). "Insert project failed: ".
std::expected<void, core::AppError> insert(Connection& conn, const ProjectRow& row);
// Stamps last_accessed_at; answers the number of rows changed. "Update last_accessed: ".
std::expected<std::int64_t, core::AppError> update_last_accessed(Connection& conn,
                                                                 const std::string& id,
                                                                 const std::string& timestamp);
// Deletes the project and everything stored under it (not its preferences) as far as any
// reader can tell, in one transaction: the project row and the rows reachable from it by id are
// removed, and the schedule rows of its periods and baselines are left, unreachable, for
// sweep_deleted_rows. PROJECT_NOT_FOUND when no project has the id; a row of another project
// that points at a removed row fails it with "Delete project: FOREIGN KEY constraint failed".
// Either failure changes nothing. Foreign keys are enforced again when it returns.
std::expected<void, core::AppError> delete_by_id(Connection& conn, const std::string& id);

// Removes rows that deletions left behind, for about `budget` (at least one statement of at
// most 250 rows), in one transaction; answers whether any may be left. Safe to run at any time,
// also after a crash part-way through the removal; the pages it frees stay in the file for
// reclaim_free_pages. "Remove deleted rows: ".
std::expected<bool, core::AppError> sweep_deleted_rows(Connection& conn,
                                                       std::chrono::milliseconds budget);

}  // namespace projects
}  // namespace quorvelin::db
