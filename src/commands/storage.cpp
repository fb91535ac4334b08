/*
 * Answers the project and preference requests by handing work to the database and import services
 * and building a reply from what comes back. A database command moves or copies what it needs from
 * the request into a closure, so the closure owns its data while it runs. Errors travel as the
 * unexpected side of std::expected and are passed on unchanged at each step, and a successful
 * reply gets a new request id. An import parses the file first and stores it second; a delete
 * touches the in-memory caches only after the database has succeeded.
 */
#include "commands/storage.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

#include "core/time.hpp"
#include "core/uuid.hpp"
#include "db/baselines.hpp"
#include "db/connection.hpp"
#include "parser/schedule.hpp"
#include "runtime/runtime.hpp"
#include "services/database_work.hpp"
#include "services/period_cache.hpp"
#include "services/period_import.hpp"
#include "services/run_store.hpp"
#include "services/upload_file.hpp"

namespace quorvelin::commands {

using services::run_bulk_database_work;
using services::run_database_work;
namespace {

// Carries all the rows of one load out of the database closure, so that load_project can build its
// reply after the closure has ended.
struct LoadedProject {
  db::ProjectRow project;
  std::vector<db::PeriodRow> periods;
  std::optional<std::string> baseline_id;
  std::vector<db::PreferenceRow> preferences;
};

// One hold of the lock, no transaction: the stamp stays even if a later read fails.
std::expected<LoadedProject, core::AppError> load_project_data(db::Connection& conn,
                                                               const std::string& project_id) {
  // The row is read before the stamp below, which is why the reply shows the previous
  // last_accessed_at. Reading it afterwards would return the time of this very load.
  auto project = db::projects::get_by_id(conn, project_id);
  if (!project) return std::unexpected(std::move(project.error()));
  auto stamped = db::projects::update_last_accessed(conn, project_id, core::utc_timestamp_now());
  if (!stamped) return std::unexpected(std::move(stamped.error()));
  // The update reports how many rows it changed. Zero means that no row carries the id, so the
  // load ends here instead of answering with the row read above.
  if (*stamped == 0) return std::unexpected(core::AppError(core::ErrorCode::PROJECT_NOT_FOUND));
  auto periods = db::periods::list_for_project(conn, project_id);
  if (!periods) return std::unexpected(std::move(periods.error()));
  // Two levels are checked apart: a failed query is an error, while a project without a primary
  // baseline is a success holding an empty optional, which reaches the reply as a null
  // baseline_id.
  auto baseline_id = db::find_primary_baseline(conn, project_id);
  if (!baseline_id) return std::unexpected(std::move(baseline_id.error()));
  auto preferences = db::preferences::list_for_project(conn, project_id);
  if (!preferences) return std::unexpected(std::move(preferences.error()));
  return LoadedProject{std::move(*project), std::move(*periods), std::move(*baseline_id),
                       std::move(*preferences)};
}

}  // namespace

std::expected<ImportProjectResponse, core::AppError> import_project(ImportProjectRequest request) {
  auto parsed =
      services::read_and_parse_upload(std::move(request.file_path), request.project_index);
  if (!parsed) return std::unexpected(std::move(parsed.error()));

  // Everything the reply takes from the file is collected now, because import_period below
  // receives the parsed schedule by move and it must not be read after that.
  ImportProjectResponse reply;
  reply.project_name = parsed->proj_short_name;
  // A file without a recalculation date leaves data_date null; the import still goes ahead.
  if (parsed->last_recalc_date) reply.data_date = parsed->last_recalc_date->str();
  reply.activity_count = static_cast<std::uint32_t>(parsed->tasks.size());
  reply.relationship_count = parsed->relationships.size();
  reply.calendar_count = parsed->calendars.size();
  for (const auto& warning : parsed->validation.warnings) reply.warnings.push_back(warning.message);

  // A missing mode counts as "new_project". The mode text and the existing project id are not
  // checked here but passed on to import_period.
  auto outcome =
      services::import_period(std::move(*parsed), request.import_mode.value_or("new_project"),
                              std::move(request.existing_project_id));
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  // Import warnings are appended after the parser's. With two from the parser and one from the
  // import, the reply lists three, the parser's first.
  for (auto& warning : outcome->warnings) reply.warnings.push_back(std::move(warning));
  reply.request_id = core::new_request_id();
  reply.project_id = std::move(outcome->project_id);
  reply.period_id = std::move(outcome->period_id);
  reply.period_sequence = outcome->period_sequence;
  reply.duplicate_detected = outcome->duplicate_detected;
  return reply;
}

std::expected<CheckProjectExistsResponse, core::AppError> check_project_exists(
    CheckProjectExistsRequest request) {
  // One hold of the lock, so the data date is that of the project found.
  return run_database_work([p6_id = std::move(request.p6_project_id)](db::Connection& conn)
                               -> std::expected<CheckProjectExistsResponse, core::AppError> {
    auto found = db::projects::get_by_p6_id(conn, p6_id);
    if (!found) return std::unexpected(std::move(found.error()));
    // The reply starts as the complete answer for an unknown id: exists is false and the three
    // optional fields are null. It is returned like that when nothing is found, and filled in
    // below otherwise.
    CheckProjectExistsResponse reply{core::new_request_id(), found->has_value(), std::nullopt,
                                     std::nullopt, std::nullopt};
    if (!*found) return reply;
    // This look-up needs the project's id, so it has to come before the id is moved into the
    // reply.
    auto latest = services::latest_stored_data_date(conn, (*found)->id);
    if (!latest) return std::unexpected(std::move(latest.error()));
    reply.project_id = std::move((*found)->id);
    reply.project_name = std::move((*found)->project_name);
    reply.latest_data_date = std::move(*latest);
    return reply;
  });
}

std::expected<ListProjectsResponse, core::AppError> list_projects() {
  auto projects =
      run_database_work([](db::Connection& conn) { return db::projects::list_all(conn); });
  if (!projects) return std::unexpected(std::move(projects.error()));
  return ListProjectsResponse{core::new_request_id(), std::move(*projects)};
}

std::expected<LoadProjectResponse, core::AppError> load_project(LoadProjectRequest request) {
  auto loaded =
      run_database_work([project_id = std::move(request.project_id)](db::Connection& conn) {
        return load_project_data(conn, project_id);
      });
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  std::optional<std::string> latest_period_id;
  // The last listed period counts as the latest, which relies on list_for_project returning them
  // in ascending order. back() must not be called on an empty vector, so a project without periods
  // keeps a null id. The id is copied because the whole list is moved into the reply next.
  if (!loaded->periods.empty()) latest_period_id = loaded->periods.back().id;
  return LoadProjectResponse{core::new_request_id(),         std::move(loaded->project),
                             std::move(loaded->periods),     std::move(latest_period_id),
                             std::move(loaded->baseline_id), std::move(loaded->preferences)};
}

std::expected<DeleteProjectResponse, core::AppError> delete_project(DeleteProjectRequest request) {
  // The id is copied into the closure, not moved, because the two cache drops and the reply still
  // need it.
  auto deleted = run_bulk_database_work([project_id = request.project_id](db::Connection& conn) {
    return db::projects::delete_by_id(conn, project_id);
  });
  // A failed delete returns before any cache is touched, so a project that is still stored keeps
  // its cached values.
  if (!deleted) return std::unexpected(std::move(deleted.error()));
  // The answer waits for the committed delete only, and nothing of the project is found in
  // memory from here on; freeing what the caches held of it, removing the unreachable schedule
  // rows and giving the space back all follow the answer.
  services::DroppedValues dropped = services::drop_cached_periods(request.project_id);
  // The runs' values join the periods' in one container, so a single background closure owns
  // everything that is to be freed.
  std::ranges::move(services::drop_stored_runs(request.project_id), std::back_inserter(dropped));
  // The lambda is mutable because a captured value is otherwise const, and the move inside would
  // then not hand over ownership.
  runtime::post_blocking([dropped = std::move(dropped)]() mutable {
    services::reclaim_deleted_project(std::move(dropped));
  });
  return DeleteProjectResponse{core::new_request_id(), std::move(request.project_id)};
}

std::expected<SavePreferenceResponse, core::AppError> save_preference(
    SavePreferenceRequest request) {
  // The key is copied because the reply returns it, while the value is moved since nothing reads
  // it later. The id and the time are made before the database closure starts, so updated_at does
  // not include any wait for the connection.
  db::PreferenceRow row{core::new_uuid_v4(), request.project_id, request.preference_key,
                        std::move(request.preference_value), core::utc_timestamp_now()};
  auto saved = run_database_work(
      [row = std::move(row)](db::Connection& conn) { return db::preferences::upsert(conn, row); });
  if (!saved) return std::unexpected(std::move(saved.error()));
  return SavePreferenceResponse{core::new_request_id(), std::move(request.preference_key)};
}

std::expected<GetPreferencesResponse, core::AppError> get_preferences(
    GetPreferencesRequest request) {
  auto listed =
      run_database_work([project_id = std::move(request.project_id)](db::Connection& conn) {
        // An absent project id is passed on as an empty optional, not turned into an error.
        // load_project uses the same query, so both commands list a project's settings alike.
        return db::preferences::list_for_project(conn, project_id);
      });
  if (!listed) return std::unexpected(std::move(listed.error()));
  return GetPreferencesResponse{core::new_request_id(), std::move(*listed)};
}

}  // namespace quorvelin::commands
