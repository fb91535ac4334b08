/*
 * Keeps the locked state of panels as snapshot rows, with the current one marked by is_active.
 * Replacing a snapshot switches the old row off and adds the new one in a single transaction,
 * while the reads filter on is_active = 1. The table has no unique constraint for this, so the
 * rule of one active row per panel rests on writers going through insert.
 */
#include "db/lock_snapshots.hpp"

#include "db/row_fields.hpp"

namespace quorvelin::db {

SqlResult<LockSnapshotRow> LockSnapshotRow::from_row(const Statement& statement) {
  return read_fields<LockSnapshotRow>(statement);
}

namespace lock_snapshots {

std::expected<std::optional<LockSnapshotRow>, core::AppError> get_active(
    Connection& conn, const std::string& project_id, std::int32_t panel_number) {
  return query_first<LockSnapshotRow>(
      conn, "get_active",
      select_sql<LockSnapshotRow,
                 "FROM lock_snapshots WHERE project_id = ?1 AND panel_number = ?2 "
                 "AND is_active = 1">,
      project_id, panel_number);
}

std::expected<std::vector<LockSnapshotRow>, core::AppError> get_all_active(
    Connection& conn, const std::string& project_id) {
  return query_all<LockSnapshotRow>(
      conn, "get_all_active",
      select_sql<LockSnapshotRow,
                 "FROM lock_snapshots WHERE project_id = ?1 AND is_active = 1 "
                 "ORDER BY panel_number">,
      project_id);
}

// Opens no transaction of its own, so insert can call it inside the one it has begun.
std::expected<void, core::AppError> deactivate(Connection& conn, const std::string& project_id,
                                               std::int32_t panel_number) {
  return execute_bound(conn, "Deactivate lock_snapshot: ",
                       "UPDATE lock_snapshots SET is_active = 0 WHERE project_id = ?1 AND "
                       "panel_number = ?2 AND is_active = 1",
                       project_id, panel_number);
}

std::expected<void, core::AppError> insert(Connection& conn, const LockSnapshotRow& row) {
  auto transaction = Transaction::begin(conn, "Lock transaction start failed: ");
  if (!transaction) return std::unexpected(std::move(transaction.error()));
  // Must come before the INSERT: run afterwards, the UPDATE would also match the new active row
  // and switch it off.
  if (auto done = deactivate(conn, row.project_id, row.panel_number); !done) return done;
  auto inserted = execute_bound(
      conn, "Insert lock_snapshot failed: ",
      "INSERT INTO lock_snapshots (id, project_id, panel_number, period_id, snapshot_data, "
      "scenario_visible, locked_at, is_active)\n"
      "         VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
      row.id, row.project_id, row.panel_number, row.period_id, row.snapshot_data,
      row.scenario_visible, row.locked_at, row.is_active);
  // Returning here skips the commit, so the old snapshot's deactivation is not made permanent
  // without its replacement.
  if (!inserted) return inserted;
  return transaction->commit("Lock transaction commit failed: ");
}

}  // namespace lock_snapshots
}  // namespace quorvelin::db
