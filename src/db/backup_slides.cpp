/*
 * Keeps a project's backup slides: their content, their order and their locked snapshots. The
 * plain row functions each run one statement and check nothing about the project. The functions
 * named after slides build on them: those that take a slide id first look it up and confirm that
 * it belongs to the given project, and creation checks the slide count instead. Positions are
 * meant to run from 1 without gaps, so deleting renumbers the rest, and both deleting and
 * reordering do their writes in one transaction.
 */
#include "db/backup_slides.hpp"

#include "core/time.hpp"
#include "core/uuid.hpp"
#include "db/row_fields.hpp"

namespace quorvelin::db {
namespace {

// Shared by delete_slide and reorder_slides, the two operations here that may write several rows.
constexpr std::string_view start_context = "Slide transaction start failed: ";
constexpr std::string_view commit_context = "Slide transaction commit failed: ";

// The slide, when it exists and belongs to the project; PROJECT_NOT_FOUND otherwise.
std::expected<BackupSlideRow, core::AppError> find_slide(Connection& conn,
                                                         const std::string& project_id,
                                                         const std::string& slide_id) {
  auto slide = backup_slides::get_by_id(conn, slide_id);
  if (!slide) return std::unexpected(std::move(slide.error()));
  // A slide of another project gets the same answer as one that does not exist. The empty case is
  // tested first because the comparison reads the row.
  if (!*slide || (*slide)->project_id != project_id) {
    return std::unexpected(core::AppError(core::ErrorCode::PROJECT_NOT_FOUND));
  }
  // The first dereference opens the expected and the second the optional; both were checked above.
  return std::move(**slide);
}

}  // namespace

SqlResult<BackupSlideRow> BackupSlideRow::from_row(const Statement& statement) {
  return read_fields<BackupSlideRow>(statement);
}

namespace backup_slides {

// No matching row is an empty optional, not an error, which leaves find_slide to choose the error
// code.
std::expected<std::optional<BackupSlideRow>, core::AppError> get_by_id(
    Connection& conn, const std::string& slide_id) {
  return query_first<BackupSlideRow>(
      conn, "get_by_id", select_sql<BackupSlideRow, "FROM backup_slides WHERE id = ?1">, slide_id);
}

std::expected<std::vector<BackupSlideRow>, core::AppError> list_by_project(
    Connection& conn, const std::string& project_id) {
  // delete_slide depends on this order when it renumbers, since it gives out positions in the
  // sequence the rows arrive.
  return query_all<BackupSlideRow>(
      conn, "list_by_project",
      select_sql<BackupSlideRow, "FROM backup_slides WHERE project_id = ?1 ORDER BY sort_order">,
      project_id);
}

std::expected<std::int64_t, core::AppError> count_for_project(Connection& conn,
                                                              const std::string& project_id) {
  auto statement = Statement::prepare(conn, Wording::single("Count backup_slides: "),
                                      "SELECT COUNT(*) FROM backup_slides WHERE project_id = ?1");
  if (!statement) return std::unexpected(std::move(statement.error()));
  if (auto bound = statement->bind(1, project_id); !bound) return std::unexpected(bound.error());
  auto count = read_first<std::int64_t>(*statement, [](const Statement& s) { return s.int64(0); });
  if (!count) return std::unexpected(std::move(count.error()));
  // COUNT(*) yields a row even for a project without slides, so the fallback only settles the
  // type's empty case.
  return count->value_or(0);
}

// Stores the row as given and does not look at the slide limit; create_slide does that before it
// calls this.
std::expected<void, core::AppError> insert(Connection& conn, const BackupSlideRow& r) {
  return execute_bound(
      conn, "Insert backup_slide failed: ",
      "INSERT INTO backup_slides (id, project_id, sort_order, layout_type, title, "
      "chart_type, chart_config, narrative, is_locked, locked_snapshot, created_at, "
      "updated_at)\n"
      "         VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)",
      r.id, r.project_id, r.sort_order, r.layout_type, r.title, r.chart_type, r.chart_config,
      r.narrative, r.is_locked, r.locked_snapshot, r.created_at, r.updated_at);
}

// Writes every column except id, project_id and created_at. That includes the position, the lock
// flag and the snapshot, so the caller must pass a row that carries their current values, as
// update_slide does by starting from the stored one.
std::expected<void, core::AppError> update(Connection& conn, const BackupSlideRow& r) {
  return execute_bound(conn, "Update backup_slide: ",
                       "UPDATE backup_slides SET sort_order = ?1, layout_type = ?2, title = ?3, "
                       "chart_type = ?4, chart_config = ?5, narrative = ?6, is_locked = ?7, "
                       "locked_snapshot = ?8, updated_at = ?9\n"
                       "         WHERE id = ?10",
                       r.sort_order, r.layout_type, r.title, r.chart_type, r.chart_config,
                       r.narrative, r.is_locked, r.locked_snapshot, r.updated_at, r.id);
}

std::expected<void, core::AppError> update_sort_order(Connection& conn, const std::string& slide_id,
                                                      std::int64_t sort_order,
                                                      const std::string& updated_at) {
  return execute_bound(conn, "Update sort_order: ",
                       "UPDATE backup_slides SET sort_order = ?1, updated_at = ?2 WHERE id = ?3",
                       sort_order, updated_at, slide_id);
}

std::expected<void, core::AppError> lock(Connection& conn, const std::string& slide_id,
                                         const std::string& locked_snapshot,
                                         const std::string& updated_at) {
  // Flag and snapshot change in one statement, so no reader can find the slide locked with its old
  // snapshot.
  return execute_bound(
      conn, "Lock backup_slide: ",
      "UPDATE backup_slides SET is_locked = 1, locked_snapshot = ?1, updated_at = ?2 "
      "WHERE id = ?3",
      locked_snapshot, updated_at, slide_id);
}

std::expected<void, core::AppError> unlock(Connection& conn, const std::string& slide_id,
                                           const std::string& updated_at) {
  // Drops the snapshot along with the flag; locking again needs a new one from the caller.
  return execute_bound(
      conn, "Unlock backup_slide: ",
      "UPDATE backup_slides SET is_locked = 0, locked_snapshot = NULL, updated_at = ?1 "
      "WHERE id = ?2",
      updated_at, slide_id);
}

// Leaves a gap in the positions, which delete_slide closes afterwards.
std::expected<void, core::AppError> delete_by_id(Connection& conn, const std::string& slide_id) {
  return execute_bound(conn, "Delete backup_slide: ", "DELETE FROM backup_slides WHERE id = ?1",
                       slide_id);
}

std::expected<BackupSlideRow, core::AppError> create_slide(Connection& conn,
                                                           const NewBackupSlide& slide) {
  auto count = count_for_project(conn, slide.project_id);
  if (!count) return std::unexpected(std::move(count.error()));
  // A project already at the limit is refused, so the limit itself is the highest count that
  // creation can reach.
  if (*count >= MAX_BACKUP_SLIDES) {
    return std::unexpected(core::AppError(core::ErrorCode::ENGINE_INVALID_PARAMETERS));
  }
  // One clock reading serves both created_at and updated_at, so the two are equal on a new slide.
  const std::string now = core::utc_timestamp_now();
  // The slide goes to the end: with three slides stored it gets position 4. The count gives the
  // next free position only while positions run from 1 without gaps, which is why delete_slide
  // renumbers.
  BackupSlideRow row{core::new_uuid_v4(),
                     slide.project_id,
                     *count + 1,
                     slide.layout_type,
                     slide.title,
                     slide.chart_type,
                     slide.chart_config,
                     slide.narrative,
                     false,
                     std::nullopt,
                     now,
                     now};
  if (auto done = insert(conn, row); !done) return std::unexpected(std::move(done.error()));
  return row;
}

std::expected<BackupSlideRow, core::AppError> update_slide(Connection& conn,
                                                           const std::string& project_id,
                                                           const std::string& slide_id,
                                                           const BackupSlideEdit& edit) {
  auto slide = find_slide(conn, project_id, slide_id);
  if (!slide) return std::unexpected(std::move(slide.error()));
  // Starting from the stored row keeps the position, the lock state and the creation time, which
  // the edit does not carry but update partly writes back.
  BackupSlideRow row = std::move(*slide);
  // These three fields change only when the edit holds a value; an absent one keeps what is
  // stored.
  if (edit.layout_type) row.layout_type = *edit.layout_type;
  if (edit.chart_type) row.chart_type = *edit.chart_type;
  if (edit.chart_config) row.chart_config = *edit.chart_config;
  // Title and narrative are taken from the edit as they stand, so a caller who wants to keep the
  // old ones must send them again.
  row.title = edit.title;
  row.narrative = edit.narrative;
  row.updated_at = core::utc_timestamp_now();
  if (auto done = update(conn, row); !done) return std::unexpected(std::move(done.error()));
  return row;
}

std::expected<void, core::AppError> delete_slide(Connection& conn, const std::string& project_id,
                                                 const std::string& slide_id) {
  auto slide = find_slide(conn, project_id, slide_id);
  if (!slide) return std::unexpected(std::move(slide.error()));
  // The delete and the renumbering belong together: a failure in between returns before the
  // commit, so no gap is committed.
  auto transaction = Transaction::begin(conn, start_context);
  if (!transaction) return std::unexpected(std::move(transaction.error()));
  if (auto done = delete_by_id(conn, slide_id); !done) return done;
  // Read after the delete and inside the same transaction, so the list holds just the slides that
  // stay.
  auto remaining = list_by_project(conn, project_id);
  if (!remaining) return std::unexpected(std::move(remaining.error()));
  const std::string now = core::utc_timestamp_now();
  std::int64_t position = 0;
  for (const auto& other : *remaining) {
    // The position advances on each pass, even when the slide is skipped. With 1, 3 and 4 left,
    // the first stays untouched, 3 becomes 2 and 4 becomes 3. Slides already in place keep their
    // updated_at.
    if (other.sort_order == ++position) continue;
    if (auto done = update_sort_order(conn, other.id, position, now); !done) return done;
  }
  return transaction->commit(commit_context);
}

std::expected<std::string, core::AppError> lock_slide(Connection& conn,
                                                      const std::string& project_id,
                                                      const std::string& slide_id,
                                                      const std::string& snapshot_data) {
  auto slide = find_slide(conn, project_id, slide_id);
  if (!slide) return std::unexpected(std::move(slide.error()));
  // The same string is stored as updated_at and returned, so the caller knows the lock time
  // without reading the slide again. A slide that is already locked takes the new snapshot and
  // time.
  std::string now = core::utc_timestamp_now();
  if (auto done = lock(conn, slide_id, snapshot_data, now); !done) {
    return std::unexpected(std::move(done.error()));
  }
  return now;
}

std::expected<void, core::AppError> unlock_slide(Connection& conn, const std::string& project_id,
                                                 const std::string& slide_id) {
  auto slide = find_slide(conn, project_id, slide_id);
  if (!slide) return std::unexpected(std::move(slide.error()));
  // Unlocking a slide that is not locked is an error and leaves the row, including its updated_at,
  // as it was.
  if (!slide->is_locked) return std::unexpected(core::AppError(core::ErrorCode::PANEL_NOT_LOCKED));
  return unlock(conn, slide_id, core::utc_timestamp_now());
}

std::expected<void, core::AppError> reorder_slides(Connection& conn, const std::string& project_id,
                                                   const std::vector<std::string>& slide_ids) {
  // One reading for the whole run, so all the moved slides share the same updated_at.
  const std::string now = core::utc_timestamp_now();
  auto transaction = Transaction::begin(conn, start_context);
  if (!transaction) return std::unexpected(std::move(transaction.error()));
  std::int64_t position = 0;
  // The place in the list becomes the position: c, a, b gives c 1, a 2 and b 3. The caller should
  // name each slide of the project exactly once, because a slide left out keeps its old number and
  // a repeated one ends with its last place.
  for (const auto& slide_id : slide_ids) {
    // Each id is checked just before its own update. An unknown or foreign id in third place
    // returns before the commit, so the first two moves are not committed either.
    auto slide = find_slide(conn, project_id, slide_id);
    if (!slide) return std::unexpected(std::move(slide.error()));
    if (auto done = update_sort_order(conn, slide_id, ++position, now); !done) return done;
  }
  return transaction->commit(commit_context);
}

}  // namespace backup_slides
}  // namespace quorvelin::db
