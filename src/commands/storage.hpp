#pragma once
// The project and preference commands: importing one project of an XER export as a new period,
// looking a P6 project up, listing, opening and deleting stored projects, and keeping user
// settings. Each command runs its file, parsing and database work as closures on the blocking
// pool, one after another; a database closure holds the connection's lock for its whole run.
// The import of a parsed project (conversion, project look-up, numbering, write) is
// services/period_import's.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/app_error.hpp"
#include "core/reply.hpp"
#include "core/request_reader.hpp"
#include "db/periods.hpp"
#include "db/preferences.hpp"
#include "db/projects.hpp"

namespace quorvelin::commands {

struct ImportProjectRequest {
  std::string file_path;
  std::uint64_t project_index = 0;
  std::optional<std::string> import_mode;  // "add_period"; anything else is a new project
  std::optional<std::string> existing_project_id;
  static constexpr std::string_view record_name = "ImportProjectRequest";
  static constexpr auto fields() {
    return std::tuple{
        core::field("file_path", &ImportProjectRequest::file_path),
        core::field("project_index", &ImportProjectRequest::project_index),
        core::field("import_mode", &ImportProjectRequest::import_mode),
        core::field("existing_project_id", &ImportProjectRequest::existing_project_id)};
  }
};

struct ImportProjectResponse {
  std::string request_id;
  std::string project_id;
  std::string period_id;
  std::int64_t period_sequence = 0;
  std::string project_name;              // as the file gives it
  std::optional<std::string> data_date;  // as the file gives it
  std::uint32_t activity_count = 0;
  std::uint64_t relationship_count = 0;  // parsed, also those left out of the period
  std::uint64_t calendar_count = 0;
  std::vector<std::string> warnings;
  bool duplicate_detected = false;

  static constexpr auto fields() {
    using R = ImportProjectResponse;
    return std::tuple{core::field("request_id", &R::request_id),
                      core::field("project_id", &R::project_id),
                      core::field("period_id", &R::period_id),
                      core::field("period_sequence", &R::period_sequence),
                      core::field("project_name", &R::project_name),
                      core::field("data_date", &R::data_date),
                      core::field("activity_count", &R::activity_count),
                      core::field("relationship_count", &R::relationship_count),
                      core::field("calendar_count", &R::calendar_count),
                      core::field("warnings", &R::warnings),
                      core::field("duplicate_detected", &R::duplicate_detected)};
  }
};

// Reads and parses the file and stores its project's schedule as the next period: of the
// project `existing_project_id` in "add_period" mode, else of the stored project with the same
// P6 id (duplicate_detected) or of a new project. The new project row and the period are
// written in one transaction, so a failed import stores nothing. Fails with the read errors,
// XER_EMPTY_FILE, the parse errors (INVALID_PROJECT_INDEX included), PROJECT_NOT_FOUND in
// "add_period" mode, and DATABASE_ERROR. Runs no engine.
std::expected<ImportProjectResponse, core::AppError> import_project(ImportProjectRequest request);

struct CheckProjectExistsRequest {
  std::string p6_project_id;
  static constexpr std::string_view record_name = "CheckProjectExistsRequest";
  static constexpr auto fields() {
    return std::tuple{core::field("p6_project_id", &CheckProjectExistsRequest::p6_project_id)};
  }
};

struct CheckProjectExistsResponse {
  std::string request_id;
  bool exists = false;
  std::optional<std::string> project_id;
  std::optional<std::string> project_name;
  // The data date an import of this P6 project is checked against (see import_project), so
  // the page can say before the import that it adds an older period.
  std::optional<std::string> latest_data_date;

  static constexpr auto fields() {
    using R = CheckProjectExistsResponse;
    return std::tuple{core::field("request_id", &R::request_id), core::field("exists", &R::exists),
                      core::field("project_id", &R::project_id),
                      core::field("project_name", &R::project_name),
                      core::field("latest_data_date", &R::latest_data_date)};
  }
};

// Whether a stored project carries the P6 id (exact text): the project a "new_project" import
// of it joins. Only DATABASE_ERROR.
std::expected<CheckProjectExistsResponse, core::AppError> check_project_exists(
    CheckProjectExistsRequest request);

struct ListProjectsResponse {
  std::string request_id;
  std::vector<db::ProjectListEntry> projects;  // most recently opened or created first

  static constexpr auto fields() {
    using R = ListProjectsResponse;
    return std::tuple{core::field("request_id", &R::request_id),
                      core::field("projects", &R::projects)};
  }
};

// Only DATABASE_ERROR.
std::expected<ListProjectsResponse, core::AppError> list_projects();

struct LoadProjectRequest {
  std::string project_id;
  static constexpr std::string_view record_name = "LoadProjectRequest";
  static constexpr auto fields() {
    return std::tuple{core::field("project_id", &LoadProjectRequest::project_id)};
  }
};

struct LoadProjectResponse {
  std::string request_id;
  db::ProjectRow project;  // as stored before this load stamped it
  std::vector<db::PeriodRow> periods;
  std::optional<std::string> latest_period_id;
  std::optional<std::string> baseline_id;
  std::vector<db::PreferenceRow> preferences;

  static constexpr auto fields() {
    using R = LoadProjectResponse;
    return std::tuple{core::field("request_id", &R::request_id),
                      core::field("project", &R::project),
                      core::field("periods", &R::periods),
                      core::field("latest_period_id", &R::latest_period_id),
                      core::field("baseline_id", &R::baseline_id),
                      core::field("preferences", &R::preferences)};
  }
};

// The project, its periods, primary baseline and applicable preferences; stamps
// last_accessed_at with now. PROJECT_NOT_FOUND or DATABASE_ERROR.
std::expected<LoadProjectResponse, core::AppError> load_project(LoadProjectRequest request);

struct DeleteProjectRequest {
  std::string project_id;
  static constexpr std::string_view record_name = "DeleteProjectRequest";
  static constexpr auto fields() {
    return std::tuple{core::field("project_id", &DeleteProjectRequest::project_id)};
  }
};

struct DeleteProjectResponse {
  std::string request_id;
  std::string deleted_project_id;

  static constexpr auto fields() {
    using R = DeleteProjectResponse;
    return std::tuple{core::field("request_id", &R::request_id),
                      core::field("deleted_project_id", &R::deleted_project_id)};
  }
};

// Deletes the project with everything stored under it (its preferences stay) and answers once
// the delete is committed, when no command can reach any of it; its schedule rows are removed
// and the freed space is given back to the file system afterwards, in short steps between
// other commands' work. PROJECT_NOT_FOUND or DATABASE_ERROR.
std::expected<DeleteProjectResponse, core::AppError> delete_project(DeleteProjectRequest request);

struct SavePreferenceRequest {
  std::optional<std::string> project_id;  // none: a global setting
  std::string preference_key;
  std::string preference_value;
  static constexpr std::string_view record_name = "SavePreferenceRequest";
  static constexpr auto fields() {
    return std::tuple{core::field("project_id", &SavePreferenceRequest::project_id),
                      core::field("preference_key", &SavePreferenceRequest::preference_key),
                      core::field("preference_value", &SavePreferenceRequest::preference_value)};
  }
};

struct SavePreferenceResponse {
  std::string request_id;
  std::string preference_key;

  static constexpr auto fields() {
    using R = SavePreferenceResponse;
    return std::tuple{core::field("request_id", &R::request_id),
                      core::field("preference_key", &R::preference_key)};
  }
};

// Stores the setting in place of the same key's earlier row in the same scope. Keys and values
// are not judged, and the project is not looked up. Only DATABASE_ERROR.
std::expected<SavePreferenceResponse, core::AppError> save_preference(
    SavePreferenceRequest request);

struct GetPreferencesRequest {
  std::optional<std::string> project_id;
  static constexpr std::string_view record_name = "GetPreferencesRequest";
  static constexpr auto fields() {
    return std::tuple{core::field("project_id", &GetPreferencesRequest::project_id)};
  }
};

struct GetPreferencesResponse {
  std::string request_id;
  std::vector<db::PreferenceRow> preferences;  // the project's and the global ones, by key

  static constexpr auto fields() {
    using R = GetPreferencesResponse;
    return std::tuple{core::field("request_id", &R::request_id),
                      core::field("preferences", &R::preferences)};
  }
};

// Only DATABASE_ERROR.
std::expected<GetPreferencesResponse, core::AppError> get_preferences(
    GetPreferencesRequest request);

}  // namespace quorvelin::commands
