#pragma once
// Panel locks: a lock stores a snapshot of what one of the five question panels showed. Per
// project and panel at most one snapshot is active; a new lock replaces the active one in one
// transaction, and an unlock deactivates it. Inactive snapshots stay as history and are never
// read again.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/app_error.hpp"
#include "core/reply.hpp"
#include "core/request_reader.hpp"
#include "db/lock_snapshots.hpp"

namespace quorvelin::commands {

inline constexpr std::int32_t PANEL_COUNT = 5;

struct LockPanelRequest {
  std::string project_id;
  std::string period_id;
  std::int32_t panel_number = 0;
  std::string snapshot_data;
  bool scenario_visible = false;

  static constexpr std::string_view record_name = "LockPanelRequest";
  static constexpr auto fields() {
    using R = LockPanelRequest;
    return std::tuple{core::field("project_id", &R::project_id),
                      core::field("period_id", &R::period_id),
                      core::field("panel_number", &R::panel_number),
                      core::field("snapshot_data", &R::snapshot_data),
                      core::field("scenario_visible", &R::scenario_visible)};
  }
};

struct LockPanelResponse {
  std::string request_id;
  std::string lock_snapshot_id;
  std::int32_t panel_number = 0;
  std::string locked_at;  // exactly the stored text

  static constexpr auto fields() {
    using R = LockPanelResponse;
    return std::tuple{core::field("request_id", &R::request_id),
                      core::field("lock_snapshot_id", &R::lock_snapshot_id),
                      core::field("panel_number", &R::panel_number),
                      core::field("locked_at", &R::locked_at)};
  }
};

struct UnlockPanelRequest {
  std::string project_id;
  std::int32_t panel_number = 0;

  static constexpr std::string_view record_name = "UnlockPanelRequest";
  static constexpr auto fields() {
    return std::tuple{core::field("project_id", &UnlockPanelRequest::project_id),
                      core::field("panel_number", &UnlockPanelRequest::panel_number)};
  }
};

struct UnlockPanelResponse {
  std::string request_id;
  std::int32_t panel_number = 0;

  static constexpr auto fields() {
    using R = UnlockPanelResponse;
    return std::tuple{core::field("request_id", &R::request_id),
                      core::field("panel_number", &R::panel_number)};
  }
};

struct GetLockSnapshotRequest {
  std::string project_id;
  std::int32_t panel_number = 0;

  static constexpr std::string_view record_name = "GetLockSnapshotRequest";
  static constexpr auto fields() {
    return std::tuple{core::field("project_id", &GetLockSnapshotRequest::project_id),
                      core::field("panel_number", &GetLockSnapshotRequest::panel_number)};
  }
};

struct GetLockSnapshotResponse {
  std::string request_id;
  std::optional<db::LockSnapshotRow> snapshot;  // null when the panel is not locked

  static constexpr auto fields() {
    using R = GetLockSnapshotResponse;
    return std::tuple{core::field("request_id", &R::request_id),
                      core::field("snapshot", &R::snapshot)};
  }
};

struct GetLockStatesRequest {
  std::string project_id;

  static constexpr std::string_view record_name = "GetLockStatesRequest";
  static constexpr auto fields() {
    return std::tuple{core::field("project_id", &GetLockStatesRequest::project_id)};
  }
};

struct PanelLockState {
  std::int32_t panel_number = 0;
  bool is_locked = false;
  std::optional<std::string> locked_at;
  std::optional<std::string> period_id;

  static constexpr auto fields() {
    using R = PanelLockState;
    return std::tuple{
        core::field("panel_number", &R::panel_number), core::field("is_locked", &R::is_locked),
        core::field("locked_at", &R::locked_at), core::field("period_id", &R::period_id)};
  }
  friend bool operator==(const PanelLockState&, const PanelLockState&) = default;
};

struct GetLockStatesResponse {
  std::string request_id;
  std::vector<PanelLockState> panels;  // always panels 1 to 5, in order

  static constexpr auto fields() {
    using R = GetLockStatesResponse;
    return std::tuple{core::field("request_id", &R::request_id), core::field("panels", &R::panels)};
  }
};

// The state of `panel_number` from the active snapshots keyed by panel.
PanelLockState panel_lock_state(const std::map<std::int32_t, db::LockSnapshotRow>& active,
                                std::int32_t panel_number);

// INVALID_PANEL_NUMBER outside 1..5 (before any database work); replaces the panel's active
// snapshot. DATABASE_ERROR "Insert lock_snapshot failed: " for an unknown project or period,
// and the earlier snapshot stays active.
std::expected<LockPanelResponse, core::AppError> lock_panel(LockPanelRequest request);

// INVALID_PANEL_NUMBER; PANEL_NOT_LOCKED without an active snapshot. The check and the
// deactivation share one hold of the connection, so a lock made in between is never ended.
std::expected<UnlockPanelResponse, core::AppError> unlock_panel(UnlockPanelRequest request);

// INVALID_PANEL_NUMBER; a panel without an active snapshot answers null.
std::expected<GetLockSnapshotResponse, core::AppError> get_lock_snapshot(
    GetLockSnapshotRequest request);

// Five states from one query; an unknown project is five unlocked panels.
std::expected<GetLockStatesResponse, core::AppError> get_lock_states(GetLockStatesRequest request);

}  // namespace quorvelin::commands
