#include "commands/export.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "core/uuid.hpp"
#include "runtime/runtime.hpp"

namespace quorvelin::commands {
namespace {

// One write call never asks for more than this, so a large deck is written in pieces that
// every system accepts.
constexpr std::size_t max_write_chunk = std::size_t{1} << 30;

std::string system_text(int error) {
  return std::error_code(error, std::system_category()).message();
}

core::AppError write_failure(int error) {
  return core::database_error("Write PPTX file: " + system_text(error));
}

// A name that can only name a file inside the chosen folder.
bool is_plain_file_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

std::string join_path(std::string_view folder, std::string_view file_name) {
  std::string path(folder);
  if (!path.ends_with('/')) path += '/';
  path += file_name;
  return path;
}

// Writes every byte to an open file, continuing after short and interrupted writes; the
// error number of the failing call, or 0.
int write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), std::min(bytes.size(), max_write_chunk));
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return 0;
}

// Fills and closes the temporary file; the error number of the first failure, or 0. The data
// is flushed to disk before the file can replace an older one.
int fill_temporary_file(int fd, std::span<const std::uint8_t> bytes) {
  int error = write_all(fd, bytes);
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0 && errno != EINTR) error = errno;
  return error;
}

}  // namespace

std::string default_export_filename(std::chrono::system_clock::time_point now) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  return fmt::format("quorvelin-{:04}{:02}{:02}-{:02}{:02}{:02}", utc.tm_year + 1900,
                     utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
}

std::expected<void, core::AppError> write_export_file(const std::filesystem::path& path,
                                                      std::span<const std::uint8_t> bytes) {
  const std::filesystem::path temporary =
      path.parent_path() / (".quorvelin-export-" + core::new_uuid_v4() + ".part");
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(write_failure(errno));
  int error = fill_temporary_file(fd, bytes);
  if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temporary.c_str());
    return std::unexpected(write_failure(error));
  }
  return {};
}

std::expected<std::uint64_t, core::AppError> read_export_file_size(
    const std::filesystem::path& path) {
  struct stat metadata {};
  if (::stat(path.c_str(), &metadata) != 0) {
    return std::unexpected(core::database_error("Read file metadata: " + system_text(errno)));
  }
  return static_cast<std::uint64_t>(metadata.st_size);
}

std::expected<ExportPptxResponse, core::AppError> export_pptx(ExportPptxRequest request) {
  struct stat folder {};
  if (::stat(request.output_directory.c_str(), &folder) != 0) {
    return std::unexpected(core::AppError(core::ErrorCode::EXPORT_DIRECTORY_NOT_FOUND));
  }
  std::string base_name = request.filename
                              ? std::move(*request.filename)
                              : default_export_filename(std::chrono::system_clock::now());
  if (!is_plain_file_name(base_name)) {
    return std::unexpected(core::AppError(core::ErrorCode::EXPORT_FAILED));
  }
  std::string output_path =
      join_path(request.output_directory, base_name + std::string(export_extension));

  auto written = runtime::run_blocking(
      [path = std::filesystem::path(output_path), bytes = std::move(request.file_buffer)] {
        return write_export_file(path, bytes);
      });
  if (!written) return std::unexpected(std::move(written.error()));
  auto size = runtime::run_blocking(
      [path = std::filesystem::path(output_path)] { return read_export_file_size(path); });
  if (!size) return std::unexpected(std::move(size.error()));
  return ExportPptxResponse{core::new_request_id(), std::move(output_path), *size};
}

}  // namespace quorvelin::commands
