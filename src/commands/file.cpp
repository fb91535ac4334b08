/*
 * Answers the file commands by testing names, reading contents through the upload services and
 * asking the host's chooser for paths. Blocking reads and dialogs started here go through
 * runtime::run_blocking, and each lambda owns the strings it needs. A failure at one step returns
 * at once with that step's error, so a request id is made only for a successful reply.
 */
#include "commands/file.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

#include "runtime/runtime.hpp"
#include "services/upload_file.hpp"
#include "shell/chooser.hpp"

namespace quorvelin::commands {
namespace {

// Upper-case ASCII letters lowered. Unicode lower-casing maps no non-ASCII character onto the
// letters of ".xer", ".csv" or ".xlsx", so for the ending tests this is the same comparison.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Two layers carry the outcome: the expected holds a failure to size the file, and the optional
// inside it is empty when the user cancelled. Cancelling is therefore a successful reply without a
// selection.
std::expected<FileDialogResponse, core::AppError> choose_file_dialog(
    std::string_view title, std::vector<shell::FileFilter> filters) {
  auto selection =
      runtime::run_blocking([title = std::string(title), filters = std::move(filters)]()
                                -> std::expected<std::optional<FileSelection>, core::AppError> {
        auto chosen = shell::chooser()->choose_file(title, filters);
        if (!chosen) return std::nullopt;
        std::error_code error;
        // The overload taking an error code reports a failure through `error` instead of throwing,
        // so a file that vanished after being chosen becomes an ordinary error reply.
        const auto size = std::filesystem::file_size(*chosen, error);
        if (error) {
          return std::unexpected(core::database_error(
              std::string(services::upload_file_texts.metadata_failure) + error.message()));
        }
        return FileSelection{chosen->string(), chosen->filename().string(), size};
      });
  if (!selection) return std::unexpected(std::move(selection.error()));
  return FileDialogResponse{core::new_request_id(), std::move(*selection)};
}

}  // namespace

// Only the name is lowered, so an `ending` with a capital letter would never match. For "Plan.XER"
// and ".xer" the tail starts at 8 - 4 = 4, and ".XER" matches once lowered.
bool has_file_ending(std::string_view name, std::string_view ending) {
  // Without this test the unsigned subtraction below would wrap for a short name and substr would
  // throw.
  if (name.size() < ending.size()) return false;
  const auto tail = name.substr(name.size() - ending.size());
  return std::equal(tail.begin(), tail.end(), ending.begin(),
                    [](char a, char b) { return ascii_lower(a) == b; });
}

std::expected<ValidateXerResponse, core::AppError> validate_xer(ValidateXerRequest request) {
  if (!has_file_ending(request.file_name, ".xer")) {
    return std::unexpected(core::AppError(core::ErrorCode::INVALID_FILE_EXTENSION));
  }
  auto contents = services::read_xer_upload(std::move(request.file_path));
  if (!contents) return std::unexpected(std::move(contents.error()));
  // Only the bytes are moved out; `contents` stays alive because its metadata_size is still needed
  // for the reply.
  auto inspection = services::inspect_upload(std::move(contents->bytes));
  if (!inspection) return std::unexpected(std::move(inspection.error()));
  return ValidateXerResponse{core::new_request_id(), true, std::move(inspection->projects),
                             std::move(inspection->warnings), contents->metadata_size};
}

std::expected<ValidateCostFileResponse, core::AppError> validate_cost_file(
    ValidateCostFileRequest request) {
  if (!has_file_ending(request.file_name, ".csv") && !has_file_ending(request.file_name, ".xlsx")) {
    return std::unexpected(core::AppError(core::ErrorCode::INVALID_COST_FILE_FORMAT));
  }
  auto contents = runtime::run_blocking([path = std::move(request.file_path)] {
    return services::read_limited_file(path, services::cost_file_texts);
  });
  if (!contents) return std::unexpected(std::move(contents.error()));
  // Emptiness is judged by the bytes actually read, while the reply reports the size taken from
  // the metadata.
  if (contents->bytes.empty()) {
    return std::unexpected(core::AppError(core::ErrorCode::COST_FILE_EMPTY));
  }
  return ValidateCostFileResponse{core::new_request_id(), true, contents->metadata_size};
}

std::expected<ImportCostDataResponse, core::AppError> import_cost_data(
    ImportCostDataRequest request) {
  auto contents = runtime::run_blocking([path = std::move(request.file_path)] {
    return services::read_limited_file(path, services::cost_file_texts);
  });
  if (!contents) return std::unexpected(std::move(contents.error()));
  if (contents->bytes.empty()) {
    return std::unexpected(core::AppError(core::ErrorCode::COST_FILE_EMPTY));
  }
  return ImportCostDataResponse{core::new_request_id(), std::move(request.project_id)};
}

std::expected<FileDialogResponse, core::AppError> open_xer_dialog() {
  return choose_file_dialog("Choose an XER file", {{"XER files", {"xer"}}});
}

std::expected<FileDialogResponse, core::AppError> open_cost_dialog() {
  return choose_file_dialog("Choose a cost-data file", {{"Cost data", {"csv", "xlsx"}}});
}

std::expected<OpenExportDialogResponse, core::AppError> open_export_dialog() {
  // The lambda returns no error of its own: a cancelled dialog gives an empty optional, which
  // becomes a reply without a directory.
  auto chosen =
      runtime::run_blocking([]() -> std::expected<std::optional<std::string>, core::AppError> {
        auto folder = shell::chooser()->choose_folder("Choose the export folder");
        if (!folder) return std::nullopt;
        return folder->string();
      });
  if (!chosen) return std::unexpected(std::move(chosen.error()));
  return OpenExportDialogResponse{core::new_request_id(), std::move(*chosen)};
}

}  // namespace quorvelin::commands
