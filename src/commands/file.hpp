#pragma once
// The file commands: looking into an uploaded XER export before it is imported, checking a
// cost-data file, and letting the user choose a file or a folder through the host's chooser.
// Files are read by services/upload_file.hpp, within its size limit. Nothing here touches the
// database.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/app_error.hpp"
#include "core/file_limit.hpp"
#include "core/reply.hpp"
#include "core/request_reader.hpp"
#include "parser/export_contents.hpp"

namespace quorvelin::commands {

// True when `name`, lower-cased, ends with `ending` (itself lower-case ASCII).
bool has_file_ending(std::string_view name, std::string_view ending);

struct ValidateXerRequest {
  std::string file_path;
  std::string file_name;
  static constexpr std::string_view record_name = "ValidateXerRequest";
  static constexpr auto fields() {
    return std::tuple{core::field("file_path", &ValidateXerRequest::file_path),
                      core::field("file_name", &ValidateXerRequest::file_name)};
  }
};

struct ValidateXerResponse {
  std::string request_id;
  bool is_valid = true;
  std::vector<parser::XerProjectSummary> projects;
  std::vector<std::string> warnings;
  std::uint64_t file_size_bytes = 0;

  static constexpr auto fields() {
    using R = ValidateXerResponse;
    return std::tuple{core::field("request_id", &R::request_id),
                      core::field("is_valid", &R::is_valid), core::field("projects", &R::projects),
                      core::field("warnings", &R::warnings),
                      core::field("file_size_bytes", &R::file_size_bytes)};
  }
};

// INVALID_FILE_EXTENSION unless the name ends in ".xer" (any case, nothing trimmed); then the
// read errors, XER_EMPTY_FILE for 0 bytes and the errors of parser::inspect_xer.
std::expected<ValidateXerResponse, core::AppError> validate_xer(ValidateXerRequest request);

struct ValidateCostFileRequest {
  std::string file_path;
  std::string file_name;
  static constexpr std::string_view record_name = "ValidateCostFileRequest";
  static constexpr auto fields() {
    return std::tuple{core::field("file_path", &ValidateCostFileRequest::file_path),
                      core::field("file_name", &ValidateCostFileRequest::file_name)};
  }
};

struct ValidateCostFileResponse {
  std::string request_id;
  bool is_valid = true;
  std::uint64_t file_size_bytes = 0;

  static constexpr auto fields() {
    using R = ValidateCostFileResponse;
    return std::tuple{core::field("request_id", &R::request_id),
                      core::field("is_valid", &R::is_valid),
                      core::field("file_size_bytes", &R::file_size_bytes)};
  }
};

// INVALID_COST_FILE_FORMAT unless the name ends in ".csv" or ".xlsx" (any case); then the
// cost-file read errors, FILE_TOO_LARGE, and COST_FILE_EMPTY for 0 bytes.
std::expected<ValidateCostFileResponse, core::AppError> validate_cost_file(
    ValidateCostFileRequest request);

struct ImportCostDataRequest {
  std::string file_path;
  std::string project_id;
  static constexpr std::string_view record_name = "ImportCostDataRequest";
  static constexpr auto fields() {
    return std::tuple{core::field("file_path", &ImportCostDataRequest::file_path),
                      core::field("project_id", &ImportCostDataRequest::project_id)};
  }
};

struct ImportCostDataResponse {
  std::string request_id;
  std::string project_id;

  static constexpr auto fields() {
    using R = ImportCostDataResponse;
    return std::tuple{core::field("request_id", &R::request_id),
                      core::field("project_id", &R::project_id)};
  }
};

// Checks the file (read errors, FILE_TOO_LARGE, COST_FILE_EMPTY) and stores nothing: the
// contents of a cost-data file are not imported. Neither the name nor the project is tested.
std::expected<ImportCostDataResponse, core::AppError> import_cost_data(
    ImportCostDataRequest request);

struct FileSelection {
  std::string file_path;
  std::string file_name;
  std::uint64_t file_size_bytes = 0;

  static constexpr auto fields() {
    using R = FileSelection;
    return std::tuple{core::field("file_path", &R::file_path),
                      core::field("file_name", &R::file_name),
                      core::field("file_size_bytes", &R::file_size_bytes)};
  }
};

struct FileDialogResponse {
  std::string request_id;
  std::optional<FileSelection> selection;  // none when the user cancelled

  static constexpr auto fields() {
    using R = FileDialogResponse;
    return std::tuple{core::field("request_id", &R::request_id),
                      core::field("selection", &R::selection)};
  }
};

struct OpenExportDialogResponse {
  std::string request_id;
  std::optional<std::string> directory_path;  // none when the user cancelled

  static constexpr auto fields() {
    using R = OpenExportDialogResponse;
    return std::tuple{core::field("request_id", &R::request_id),
                      core::field("directory_path", &R::directory_path)};
  }
};

// The host's chooser, limited to ".xer" files. DATABASE_ERROR "Read file metadata: " when the
// chosen file cannot be sized.
std::expected<FileDialogResponse, core::AppError> open_xer_dialog();
// The host's chooser, limited to ".csv" and ".xlsx" files; fails as open_xer_dialog.
std::expected<FileDialogResponse, core::AppError> open_cost_dialog();
// The host's folder chooser. Never fails.
std::expected<OpenExportDialogResponse, core::AppError> open_export_dialog();

}  // namespace quorvelin::commands
