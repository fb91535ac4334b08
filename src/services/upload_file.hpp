#pragma once
// Reading an uploaded file, and the reading and parsing of an uploaded XER export for
// validate_xer and import_project.
//
// Every file is read whole, on the blocking pool, and never more than MAX_FILE_SIZE_BYTES + 1
// bytes of it whatever its metadata says: a FIFO, a device or a file that grows while it is
// read reports a size that cannot be trusted, and the one byte past the limit is enough to
// know that the file is too large. Nothing here touches the database.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "core/file_limit.hpp"
#include "parser/export_contents.hpp"
#include "parser/schedule.hpp"

namespace quorvelin::services {

using core::MAX_FILE_SIZE_BYTES;

// The wording of one kind of file read: "Read file metadata: " / "Read file: " for uploads,
// "Read cost file metadata: " / "Read cost file: " for cost-data files.
struct FileReadTexts {
  std::string_view metadata_failure;
  std::string_view read_failure;
};
inline constexpr FileReadTexts upload_file_texts{"Read file metadata: ", "Read file: "};
inline constexpr FileReadTexts cost_file_texts{"Read cost file metadata: ", "Read cost file: "};

struct FileContents {
  std::string bytes;
  std::uint64_t metadata_size = 0;  // as the file system reported it before the read
};

// Reads a whole file within the limit. DATABASE_ERROR with the metadata or read text and the
// system's error; FILE_TOO_LARGE "File is {} bytes, maximum allowed is {} bytes" (the size, then
// MAX_FILE_SIZE_BYTES) when the metadata size or the bytes actually read pass the limit (the
// oversized file, as its metadata tells it, is not read at all). An empty file is not an error
// here.
std::expected<FileContents, core::AppError> read_limited_file(const std::string& path,
                                                              const FileReadTexts& texts);

// The upload reader of validate_xer and import_project.
std::expected<FileContents, core::AppError> read_upload_file(std::string path);

// read_upload_file on the blocking pool, then XER_EMPTY_FILE for a file of 0 bytes.
std::expected<FileContents, core::AppError> read_xer_upload(std::string path);

// parser::inspect_xer over the upload's bytes, on the blocking pool.
std::expected<parser::XerInspection, core::AppError> inspect_upload(std::string bytes);

// The import's reading and parsing, two steps of its progress: read_xer_upload, then
// parser::parse_schedule for the project at `project_index`, its bytes freed before it answers.
std::expected<parser::ParsedSchedule, core::AppError> read_and_parse_upload(
    std::string path, std::uint64_t project_index);

}  // namespace quorvelin::services
