#pragma once
// Writing a PowerPoint file that the page built to a folder the user names. The bytes are
// written as sent; nothing of the stored data is read and no record of the export is kept.
//
// The file goes to a temporary file in the chosen folder first and is renamed over the target
// only once every byte is on disk, so a failed write leaves no half-written deck and never
// destroys an older file of the same name. The file name may name nothing but a file in the
// folder: a name holding a path separator, ".", ".." or the empty text is refused with
// EXPORT_FAILED before anything is written.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "core/reply.hpp"
#include "core/request_reader.hpp"

namespace quorvelin::commands {

inline constexpr std::string_view export_extension = ".pptx";

struct ExportPptxRequest {
  std::string project_id;  // read, and not used
  std::string output_directory;
  std::optional<std::string> filename;  // without the extension; absent for the default name
  std::vector<std::uint8_t> file_buffer;

  static constexpr std::string_view record_name = "ExportPptxRequest";
  static constexpr auto fields() {
    return std::tuple{core::field("project_id", &ExportPptxRequest::project_id),
                      core::field("output_directory", &ExportPptxRequest::output_directory),
                      core::field("filename", &ExportPptxRequest::filename),
                      core::field("file_buffer", &ExportPptxRequest::file_buffer)};
  }
};

struct ExportPptxResponse {
  std::string request_id;
  std::string output_path;
  std::uint64_t file_size_bytes = 0;
  static constexpr auto fields() {
    using R = ExportPptxResponse;
    return std::tuple{core::field("request_id", &R::request_id),
                      core::field("output_path", &R::output_path),
                      core::field("file_size_bytes", &R::file_size_bytes)};
  }
};

// "quorvelin-" and the given UTC time as %Y%m%d-%H%M%S.
std::string default_export_filename(std::chrono::system_clock::time_point now);

// Writes `bytes` to `path` through a temporary file beside it; DATABASE_ERROR "Write PPTX
// file: " and the system's text on failure, with the temporary file removed.
std::expected<void, core::AppError> write_export_file(const std::filesystem::path& path,
                                                      std::span<const std::uint8_t> bytes);
// DATABASE_ERROR "Read file metadata: " and the system's text on failure.
std::expected<std::uint64_t, core::AppError> read_export_file_size(
    const std::filesystem::path& path);

std::expected<ExportPptxResponse, core::AppError> export_pptx(ExportPptxRequest request);

}  // namespace quorvelin::commands
