#pragma once
// Panel lock snapshots. Per project and panel at most one row is active: a new lock
// deactivates the old one in the same transaction. Inactive rows are kept and never read.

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

struct LockSnapshotRow {
  std::string id;
  std::string project_id;
  std::int32_t panel_number = 0;
  std::string period_id;
  std::string snapshot_data;  // stored and returned unchanged
  bool scenario_visible = false;
  std::string locked_at;
  bool is_active = true;

  static constexpr auto fields() {
    using R = LockSnapshotRow;
    return std::tuple{core::field("id", &R::id),
                      core::field("project_id", &R::project_id),
                      core::field("panel_number", &R::panel_number),
                      core::field("period_id", &R::period_id),
                      core::field("snapshot_data", &R::snapshot_data),
                      core::field("scenario_visible", &R::scenario_visible),
                      core::field("locked_at", &R::locked_at),
                      core::field("is_active", &R::is_active)};
  }

  static SqlResult<LockSnapshotRow> from_row(const Statement& statement);
  friend bool operator==(const LockSnapshotRow&, const LockSnapshotRow&) = default;
};

namespace lock_snapshots {
// The panel's active snapshot, or none. "Prepare/Query/Read get_active: ".
std::expected<std::optional<LockSnapshotRow>, core::AppError> get_active(
    Connection& conn, const std::string& project_id, std::int32_t panel_number);
// By panel number. "Prepare/Query/Read get_all_active: ".
std::expected<std::vector<LockSnapshotRow>, core::AppError> get_all_active(
    Connection& conn, const std::string& project_id);
// No active snapshot is no error. "Deactivate lock_snapshot: ".
std::expected<void, core::AppError> deactivate(Connection& conn, const std::string& project_id,
                                               std::int32_t panel_number);
// Replaces the panel's active snapshot with `row` in one transaction.
std::expected<void, core::AppError> insert(Connection& conn, const LockSnapshotRow& row);
}  // namespace lock_snapshots

}  // namespace quorvelin::db
