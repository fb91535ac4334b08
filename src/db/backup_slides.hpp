#pragma once
// A project's deck of backup slides: at most 10, numbered 1..n by sort_order in deck order.
// A slide is reached only through its project: an id of no slide, or of another project's
// slide, is PROJECT_NOT_FOUND. Deleting with renumbering and reordering each run in one
// transaction, so a failure leaves the deck as it was.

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

struct BackupSlideRow {
  std::string id;
  std::string project_id;
  std::int64_t sort_order = 0;
  std::string layout_type;
  std::optional<std::string> title;
  std::string chart_type;
  std::string chart_config;  // JSON text
  std::optional<std::string> narrative;
  bool is_locked = false;
  std::optional<std::string> locked_snapshot;
  std::string created_at;
  std::string updated_at;

  static constexpr auto fields() {
    using R = BackupSlideRow;
    return std::tuple{core::field("id", &R::id),
                      core::field("project_id", &R::project_id),
                      core::field("sort_order", &R::sort_order),
                      core::field("layout_type", &R::layout_type),
                      core::field("title", &R::title),
                      core::field("chart_type", &R::chart_type),
                      core::field("chart_config", &R::chart_config),
                      core::field("narrative", &R::narrative),
                      core::field("is_locked", &R::is_locked),
                      core::field("locked_snapshot", &R::locked_snapshot),
                      core::field("created_at", &R::created_at),
                      core::field("updated_at", &R::updated_at)};
  }

  static SqlResult<BackupSlideRow> from_row(const Statement& statement);
  friend bool operator==(const BackupSlideRow&, const BackupSlideRow&) = default;
};

inline constexpr std::int64_t MAX_BACKUP_SLIDES = 10;

struct NewBackupSlide {
  std::string project_id;
  std::string layout_type;
  std::string chart_type;
  std::string chart_config;
  std::optional<std::string> title;
  std::optional<std::string> narrative;
};

// An edit: given values replace layout, chart type and configuration; title and narrative
// take the given value or become absent.
struct BackupSlideEdit {
  std::optional<std::string> layout_type;
  std::optional<std::string> title;
  std::optional<std::string> chart_type;
  std::optional<std::string> chart_config;
  std::optional<std::string> narrative;
};

namespace backup_slides {
// Repository operations; writes do not look at the rows changed.
std::expected<std::optional<BackupSlideRow>, core::AppError> get_by_id(Connection& conn,
                                                                       const std::string& slide_id);
std::expected<std::vector<BackupSlideRow>, core::AppError> list_by_project(
    Connection& conn, const std::string& project_id);
std::expected<std::int64_t, core::AppError> count_for_project(Connection& conn,
                                                              const std::string& project_id);
std::expected<void, core::AppError> insert(Connection& conn, const BackupSlideRow& row);
std::expected<void, core::AppError> update(Connection& conn, const BackupSlideRow& row);
std::expected<void, core::AppError> update_sort_order(Connection& conn, const std::string& slide_id,
                                                      std::int64_t sort_order,
                                                      const std::string& updated_at);
std::expected<void, core::AppError> lock(Connection& conn, const std::string& slide_id,
                                         const std::string& locked_snapshot,
                                         const std::string& updated_at);
std::expected<void, core::AppError> unlock(Connection& conn, const std::string& slide_id,
                                           const std::string& updated_at);
std::expected<void, core::AppError> delete_by_id(Connection& conn, const std::string& slide_id);

// The database work of the slide commands.
// Appends a slide; ENGINE_INVALID_PARAMETERS when the project already holds 10.
std::expected<BackupSlideRow, core::AppError> create_slide(Connection& conn,
                                                           const NewBackupSlide& slide);
std::expected<BackupSlideRow, core::AppError> update_slide(Connection& conn,
                                                           const std::string& project_id,
                                                           const std::string& slide_id,
                                                           const BackupSlideEdit& edit);
// Deletes and closes the gap in the numbering, in one transaction.
std::expected<void, core::AppError> delete_slide(Connection& conn, const std::string& project_id,
                                                 const std::string& slide_id);
// Answers the lock time. Locking a locked slide replaces its snapshot.
std::expected<std::string, core::AppError> lock_slide(Connection& conn,
                                                      const std::string& project_id,
                                                      const std::string& slide_id,
                                                      const std::string& snapshot_data);
// PANEL_NOT_LOCKED when the slide is not locked.
std::expected<void, core::AppError> unlock_slide(Connection& conn, const std::string& project_id,
                                                 const std::string& slide_id);
// Numbers the listed slides 1, 2, ... in list order, in one transaction.
std::expected<void, core::AppError> reorder_slides(Connection& conn, const std::string& project_id,
                                                   const std::vector<std::string>& slide_ids);
}  // namespace backup_slides

}  // namespace quorvelin::db
