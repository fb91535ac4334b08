/*
 * Serves the chart catalogue, the layout templates and the backup slides of a project. Creating
 * and updating check the slide's fields first and then run one database closure; the other slide
 * commands go straight to the database. Two shared helpers turn a closure's result into a reply,
 * one carrying the slide and one carrying only a request id, so errors pass through in the same
 * way.
 */
#include "commands/backup.hpp"

#include <utility>

#include "services/database_work.hpp"

namespace quorvelin::commands {
namespace {

using services::run_database_work;

core::AppError invalid_parameters() {
  return core::AppError(core::ErrorCode::ENGINE_INVALID_PARAMETERS);
}

// The checks of the fields a request carries, in their order; absent fields are not checked.
std::expected<void, core::AppError> check_slide_fields(
    const std::optional<std::string>& layout_type, const std::optional<std::string>& chart_config,
    const std::optional<std::string>& narrative) {
  // The first failing check decides the error, so a request with both a bad layout and an overlong
  // narrative reports the layout.
  if (layout_type) {
    if (auto checked = check_layout_type(*layout_type); !checked) return checked;
  }
  if (chart_config) {
    if (auto checked = check_chart_config(*chart_config); !checked) return checked;
  }
  // The limit counts bytes, not characters, so a two-byte UTF-8 letter uses up two. A narrative of
  // exactly the maximum size passes.
  if (narrative && narrative->size() > MAX_NARRATIVE_BYTES) {
    return std::unexpected(invalid_parameters());
  }
  return {};
}

// Creating and updating share this, so both answer with the row that the repository returned
// rather than with the fields that were sent.
std::expected<BackupSlideReply, core::AppError> slide_reply(
    const std::expected<db::BackupSlideRow, core::AppError>& row) {
  if (!row) return std::unexpected(row.error());
  return BackupSlideReply{core::new_request_id(), BackupSlide::from_row(*row)};
}

// Deleting, reordering and unlocking have nothing to return but success, so their replies carry
// just a fresh id.
std::expected<RequestIdReply, core::AppError> request_id_reply(
    const std::expected<void, core::AppError>& done) {
  if (!done) return std::unexpected(done.error());
  return RequestIdReply{core::new_request_id()};
}

}  // namespace

// The appendix number is derived from the sort order on each conversion: a sort order of 3 gives
// "A-3". Code that changes the order therefore has no separate label to update here.
BackupSlide BackupSlide::from_row(const db::BackupSlideRow& row) {
  return BackupSlide{.id = row.id,
                     .project_id = row.project_id,
                     .sort_order = row.sort_order,
                     .appendix_number = "A-" + std::to_string(row.sort_order),
                     .layout_type = row.layout_type,
                     .title = row.title,
                     .chart_type = row.chart_type,
                     .chart_config = row.chart_config,
                     .narrative = row.narrative,
                     .is_locked = row.is_locked,
                     .locked_snapshot = row.locked_snapshot,
                     .created_at = row.created_at,
                     .updated_at = row.updated_at};
}

// The catalogue is built from the availability data in the request, without a database call, so
// this cannot fail.
std::expected<ListChartCatalogueResponse, core::AppError> list_chart_catalogue(
    ListChartCatalogueRequest request) {
  return ListChartCatalogueResponse{core::new_request_id(),
                                    chart_catalogue(request.data_availability)};
}

std::expected<ListLayoutTemplatesResponse, core::AppError> list_layout_templates() {
  return ListLayoutTemplatesResponse{core::new_request_id(), layout_templates()};
}

std::expected<ListBackupSlidesResponse, core::AppError> list_backup_slides(
    ListBackupSlidesRequest request) {
  auto rows = run_database_work([project_id = std::move(request.project_id)](db::Connection& conn) {
    return db::backup_slides::list_by_project(conn, project_id);
  });
  if (!rows) return std::unexpected(std::move(rows.error()));
  ListBackupSlidesResponse reply{core::new_request_id(), {}};
  // The slides keep the order in which the repository lists them, and a project without rows gives
  // an empty list.
  reply.slides.reserve(rows->size());
  for (const auto& row : *rows) reply.slides.push_back(BackupSlide::from_row(row));
  return reply;
}

std::expected<CreateBackupSlideResponse, core::AppError> create_backup_slide(
    CreateBackupSlideRequest request) {
  // Checking comes before the move below, which empties the request, and before the database is
  // touched, so a refused slide costs no database work.
  if (auto checked =
          check_slide_fields(request.layout_type, request.chart_config, request.narrative);
      !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  db::NewBackupSlide slide = std::move(request);
  // The project id is copied out first because the call below moves the slide into its closure.
  // Arguments are evaluated in no fixed order, so reading the id from the slide inside that call
  // could find it already moved away.
  std::string project_id = slide.project_id;
  return slide_reply(services::run_project_work(
      std::move(project_id), [slide = std::move(slide)](db::Connection& conn) {
        return db::backup_slides::create_slide(conn, slide);
      }));
}

std::expected<UpdateBackupSlideResponse, core::AppError> update_backup_slide(
    UpdateBackupSlideRequest request) {
  // Only the fields being sent are checked, so an edit of the title alone passes straight through.
  if (auto checked =
          check_slide_fields(request.layout_type, request.chart_config, request.narrative);
      !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  // Fields missing from the request stay empty optionals in the edit, which lets the repository
  // tell them from fields sent as empty text.
  db::BackupSlideEdit edit{.layout_type = std::move(request.layout_type),
                           .title = std::move(request.title),
                           .chart_type = std::move(request.chart_type),
                           .chart_config = std::move(request.chart_config),
                           .narrative = std::move(request.narrative)};
  // The project id goes along with the slide id, so the repository receives both when it looks for
  // the slide to edit.
  return slide_reply(run_database_work([project_id = std::move(request.project_id),
                                        slide_id = std::move(request.slide_id),
                                        edit = std::move(edit)](db::Connection& conn) {
    return db::backup_slides::update_slide(conn, project_id, slide_id, edit);
  }));
}

std::expected<DeleteBackupSlideResponse, core::AppError> delete_backup_slide(
    DeleteBackupSlideRequest request) {
  // The closure owns the whole request, as nothing from it is needed for the reply.
  return request_id_reply(run_database_work([request = std::move(request)](db::Connection& conn) {
    return db::backup_slides::delete_slide(conn, request.project_id, request.slide_id);
  }));
}

std::expected<ReorderBackupSlidesResponse, core::AppError> reorder_backup_slides(
    ReorderBackupSlidesRequest request) {
  // The ids are handed over in the order sent, with no check here for missing or repeated ones.
  return request_id_reply(run_database_work([request = std::move(request)](db::Connection& conn) {
    return db::backup_slides::reorder_slides(conn, request.project_id, request.slide_ids);
  }));
}

std::expected<LockBackupSlideResponse, core::AppError> lock_backup_slide(
    LockBackupSlideRequest request) {
  // The closure yields the lock time, which the reply returns, so this command cannot use the
  // helper for id-only replies. The snapshot is passed on without the field checks used for
  // creating and updating.
  auto locked_at = run_database_work([request = std::move(request)](db::Connection& conn) {
    return db::backup_slides::lock_slide(conn, request.project_id, request.slide_id,
                                         request.snapshot_data);
  });
  if (!locked_at) return std::unexpected(std::move(locked_at.error()));
  return LockBackupSlideResponse{core::new_request_id(), std::move(*locked_at)};
}

std::expected<UnlockBackupSlideResponse, core::AppError> unlock_backup_slide(
    UnlockBackupSlideRequest request) {
  return request_id_reply(run_database_work([request = std::move(request)](db::Connection& conn) {
    return db::backup_slides::unlock_slide(conn, request.project_id, request.slide_id);
  }));
}

}  // namespace quorvelin::commands
