/*
 * Locks and unlocks panels by storing snapshot rows and reports which panels are locked. Commands
 * that name a panel check its number before starting any database work. Locking inserts an active
 * row, unlocking deactivates it, and the queries read only active rows. The overview of all panels
 * starts from those rows and fills the gaps with unlocked entries.
 */
#include "commands/lock.hpp"

#include <utility>

#include "core/time.hpp"
#include "core/uuid.hpp"
#include "services/database_work.hpp"

namespace quorvelin::commands {

using services::run_database_work;
namespace {

// Panels count from 1, and PANEL_COUNT itself is still valid; 0 and PANEL_COUNT + 1 are refused.
std::expected<void, core::AppError> check_panel_number(std::int32_t panel_number) {
  if (panel_number < 1 || panel_number > PANEL_COUNT) {
    return std::unexpected(core::AppError(core::ErrorCode::INVALID_PANEL_NUMBER));
  }
  return {};
}

}  // namespace

// `active` must hold active rows only, keyed by panel number, since being present in the map is
// what makes a panel locked. A missing panel gets neither a time nor a period.
PanelLockState panel_lock_state(const std::map<std::int32_t, db::LockSnapshotRow>& active,
                                std::int32_t panel_number) {
  const auto found = active.find(panel_number);
  if (found == active.end()) return {panel_number, false, std::nullopt, std::nullopt};
  return {panel_number, true, found->second.locked_at, found->second.period_id};
}

std::expected<LockPanelResponse, core::AppError> lock_panel(LockPanelRequest request) {
  if (auto valid = check_panel_number(request.panel_number); !valid) {
    return std::unexpected(std::move(valid.error()));
  }
  // The id and lock time are made here rather than in the database work, so the reply can repeat
  // exactly what was handed over for storing.
  db::LockSnapshotRow row{.id = core::new_uuid_v4(),
                          .project_id = std::move(request.project_id),
                          .panel_number = request.panel_number,
                          .period_id = std::move(request.period_id),
                          .snapshot_data = std::move(request.snapshot_data),
                          .scenario_visible = request.scenario_visible,
                          .locked_at = core::utc_timestamp_now(),
                          .is_active = true};
  // The lambda takes a copy of the row because its id, panel number and time are used for the
  // reply afterwards, and its project id is an argument of this same call.
  auto stored = services::run_project_work(row.project_id, [row](db::Connection& conn) {
    return db::lock_snapshots::insert(conn, row);
  });
  if (!stored) return std::unexpected(std::move(stored.error()));
  return LockPanelResponse{core::new_request_id(), std::move(row.id), row.panel_number,
                           std::move(row.locked_at)};
}

std::expected<UnlockPanelResponse, core::AppError> unlock_panel(UnlockPanelRequest request) {
  if (auto valid = check_panel_number(request.panel_number); !valid) {
    return std::unexpected(std::move(valid.error()));
  }
  // The lookup and the deactivation run in one piece of work on the same connection.
  auto unlocked = run_database_work(
      [project_id = std::move(request.project_id), panel_number = request.panel_number](
          db::Connection& conn) -> std::expected<void, core::AppError> {
        auto active = db::lock_snapshots::get_active(conn, project_id, panel_number);
        if (!active) return std::unexpected(std::move(active.error()));
        // The outer layer tells whether the query worked, the inner one whether an active row
        // exists; unlocking a panel that is not locked is an error, not a silent success.
        if (!*active) return std::unexpected(core::AppError(core::ErrorCode::PANEL_NOT_LOCKED));
        return db::lock_snapshots::deactivate(conn, project_id, panel_number);
      });
  if (!unlocked) return std::unexpected(std::move(unlocked.error()));
  return UnlockPanelResponse{core::new_request_id(), request.panel_number};
}

std::expected<GetLockSnapshotResponse, core::AppError> get_lock_snapshot(
    GetLockSnapshotRequest request) {
  if (auto valid = check_panel_number(request.panel_number); !valid) {
    return std::unexpected(std::move(valid.error()));
  }
  // Unlike unlocking, finding no active row is no error here: the empty result is passed on as the
  // reply's snapshot.
  auto snapshot = run_database_work([project_id = std::move(request.project_id),
                                     panel_number = request.panel_number](db::Connection& conn) {
    return db::lock_snapshots::get_active(conn, project_id, panel_number);
  });
  if (!snapshot) return std::unexpected(std::move(snapshot.error()));
  return GetLockSnapshotResponse{core::new_request_id(), std::move(*snapshot)};
}

std::expected<GetLockStatesResponse, core::AppError> get_lock_states(GetLockStatesRequest request) {
  auto snapshots =
      run_database_work([project_id = std::move(request.project_id)](db::Connection& conn) {
        return db::lock_snapshots::get_all_active(conn, project_id);
      });
  if (!snapshots) return std::unexpected(std::move(snapshots.error()));
  std::map<std::int32_t, db::LockSnapshotRow> active;
  for (auto& snapshot : *snapshots) {
    // Should a panel ever hold two active rows, the last one read stands.
    const std::int32_t panel = snapshot.panel_number;
    // insert_or_assign replaces an earlier entry, where emplace would keep the first one.
    active.insert_or_assign(panel, std::move(snapshot));
  }
  GetLockStatesResponse reply{core::new_request_id(), {}};
  reply.panels.reserve(PANEL_COUNT);
  // The reply has one entry per panel in ascending order, even for a project without locks. Rows
  // numbered outside this range would not appear in it.
  for (std::int32_t panel = 1; panel <= PANEL_COUNT; ++panel) {
    reply.panels.push_back(panel_lock_state(active, panel));
  }
  return reply;
}

}  // namespace quorvelin::commands
