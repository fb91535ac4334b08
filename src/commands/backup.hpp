#pragma once
// The chart catalogue, the slide layouts and a project's deck of backup slides.
//
// The catalogue and layout commands are pure and answer on their own task. Every slide command
// runs its database work as one blocking step that holds the connection for its whole run, so
// a count and its insert, or a read, its ownership test and its write, are never split by
// other database work. A slide is reached only through its project: a slide id of no slide or
// of another project's slide answers PROJECT_NOT_FOUND. Field checks and a full deck answer
// ENGINE_INVALID_PARAMETERS without saying which rule failed.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/charts.hpp"
#include "core/app_error.hpp"
#include "core/reply.hpp"
#include "core/request_reader.hpp"
#include "db/backup_slides.hpp"

namespace quorvelin::commands {

inline constexpr std::size_t MAX_NARRATIVE_BYTES = 300;

// One slide as every slide command answers it: the stored row with its appendix number
// "A-<sort_order>", which follows from its place in the deck and is never stored. The chart
// configuration is the text as it was sent, answered as a JSON string.
struct BackupSlide {
  std::string id;
  std::string project_id;
  std::int64_t sort_order = 0;
  std::string appendix_number;
  std::string layout_type;
  std::optional<std::string> title;
  std::string chart_type;
  std::string chart_config;
  std::optional<std::string> narrative;
  bool is_locked = false;
  std::optional<std::string> locked_snapshot;
  std::string created_at;
  std::string updated_at;

  static BackupSlide from_row(const db::BackupSlideRow& row);
  static constexpr auto fields() {
    using R = BackupSlide;
    return std::tuple{core::field("id", &R::id),
                      core::field("project_id", &R::project_id),
                      core::field("sort_order", &R::sort_order),
                      core::field("appendix_number", &R::appendix_number),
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
};

// The reply of a command that answers one slide.
struct BackupSlideReply {
  std::string request_id;
  BackupSlide slide;
  static constexpr auto fields() {
    using R = BackupSlideReply;
    return std::tuple{core::field("request_id", &R::request_id), core::field("slide", &R::slide)};
  }
};

// The reply of a command that answers nothing but its request id.
struct RequestIdReply {
  std::string request_id;
  static constexpr auto fields() {
    return std::tuple{core::field("request_id", &RequestIdReply::request_id)};
  }
};

using CreateBackupSlideResponse = BackupSlideReply;
using UpdateBackupSlideResponse = BackupSlideReply;
using DeleteBackupSlideResponse = RequestIdReply;
using ReorderBackupSlidesResponse = RequestIdReply;
using UnlockBackupSlideResponse = RequestIdReply;

// The new slide as the repository stores it, read from the request's fields.
struct CreateBackupSlideRequest : db::NewBackupSlide {
  static constexpr std::string_view record_name = "CreateBackupSlideRequest";
  static constexpr auto fields() {
    using R = db::NewBackupSlide;
    return std::tuple{
        core::field("project_id", &R::project_id), core::field("layout_type", &R::layout_type),
        core::field("chart_type", &R::chart_type), core::field("chart_config", &R::chart_config),
        core::field("title", &R::title),           core::field("narrative", &R::narrative)};
  }
};

struct UpdateBackupSlideRequest {
  std::string project_id;
  std::string slide_id;
  std::optional<std::string> layout_type;
  std::optional<std::string> chart_type;
  std::optional<std::string> chart_config;
  std::optional<std::string> title;
  std::optional<std::string> narrative;

  static constexpr std::string_view record_name = "UpdateBackupSlideRequest";
  static constexpr auto fields() {
    using R = UpdateBackupSlideRequest;
    return std::tuple{
        core::field("project_id", &R::project_id),     core::field("slide_id", &R::slide_id),
        core::field("layout_type", &R::layout_type),   core::field("chart_type", &R::chart_type),
        core::field("chart_config", &R::chart_config), core::field("title", &R::title),
        core::field("narrative", &R::narrative)};
  }
};

struct ListBackupSlidesRequest {
  std::string project_id;

  static constexpr std::string_view record_name = "ListBackupSlidesRequest";
  static constexpr auto fields() {
    return std::tuple{core::field("project_id", &ListBackupSlidesRequest::project_id)};
  }
};

struct ListBackupSlidesResponse {
  std::string request_id;
  std::vector<BackupSlide> slides;
  static constexpr auto fields() {
    using R = ListBackupSlidesResponse;
    return std::tuple{core::field("request_id", &R::request_id), core::field("slides", &R::slides)};
  }
};

struct DeleteBackupSlideRequest {
  std::string project_id;
  std::string slide_id;

  static constexpr std::string_view record_name = "DeleteBackupSlideRequest";
  static constexpr auto fields() {
    return std::tuple{core::field("project_id", &DeleteBackupSlideRequest::project_id),
                      core::field("slide_id", &DeleteBackupSlideRequest::slide_id)};
  }
};

struct ReorderBackupSlidesRequest {
  std::string project_id;
  std::vector<std::string> slide_ids;

  static constexpr std::string_view record_name = "ReorderBackupSlidesRequest";
  static constexpr auto fields() {
    return std::tuple{core::field("project_id", &ReorderBackupSlidesRequest::project_id),
                      core::field("slide_ids", &ReorderBackupSlidesRequest::slide_ids)};
  }
};

struct LockBackupSlideRequest {
  std::string project_id;
  std::string slide_id;
  std::string snapshot_data;  // stored as sent, never parsed

  static constexpr std::string_view record_name = "LockBackupSlideRequest";
  static constexpr auto fields() {
    return std::tuple{core::field("project_id", &LockBackupSlideRequest::project_id),
                      core::field("slide_id", &LockBackupSlideRequest::slide_id),
                      core::field("snapshot_data", &LockBackupSlideRequest::snapshot_data)};
  }
};

struct LockBackupSlideResponse {
  std::string request_id;
  std::string locked_at;  // the updated_at the lock wrote
  static constexpr auto fields() {
    using R = LockBackupSlideResponse;
    return std::tuple{core::field("request_id", &R::request_id),
                      core::field("locked_at", &R::locked_at)};
  }
};

struct UnlockBackupSlideRequest {
  std::string project_id;
  std::string slide_id;

  static constexpr std::string_view record_name = "UnlockBackupSlideRequest";
  static constexpr auto fields() {
    return std::tuple{core::field("project_id", &UnlockBackupSlideRequest::project_id),
                      core::field("slide_id", &UnlockBackupSlideRequest::slide_id)};
  }
};

std::expected<ListChartCatalogueResponse, core::AppError> list_chart_catalogue(
    ListChartCatalogueRequest request);
std::expected<ListLayoutTemplatesResponse, core::AppError> list_layout_templates();

std::expected<ListBackupSlidesResponse, core::AppError> list_backup_slides(
    ListBackupSlidesRequest request);
std::expected<CreateBackupSlideResponse, core::AppError> create_backup_slide(
    CreateBackupSlideRequest request);
std::expected<UpdateBackupSlideResponse, core::AppError> update_backup_slide(
    UpdateBackupSlideRequest request);
std::expected<DeleteBackupSlideResponse, core::AppError> delete_backup_slide(
    DeleteBackupSlideRequest request);
std::expected<ReorderBackupSlidesResponse, core::AppError> reorder_backup_slides(
    ReorderBackupSlidesRequest request);
std::expected<LockBackupSlideResponse, core::AppError> lock_backup_slide(
    LockBackupSlideRequest request);
std::expected<UnlockBackupSlideResponse, core::AppError> unlock_backup_slide(
    UnlockBackupSlideRequest request);

}  // namespace quorvelin::commands
