#include "commands/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "runtime/runtime.hpp"
#include "shell/chooser.hpp"

namespace quorvelin::commands {
namespace {

constexpr std::size_t read_cap_bytes = MAX_FILE_SIZE_BYTES + 1;

std::string system_error_text(int error_number) {
  return std::system_category().message(error_number);
}

core::AppError file_too_large(std::uint64_t size) {
  return core::AppError(
      core::ErrorCode::FILE_TOO_LARGE,
      fmt::format("File is {} bytes, maximum allowed is {} bytes", size, MAX_FILE_SIZE_BYTES));
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Opens for reading without waiting for a FIFO's writer (a FIFO nobody writes to reads as
// empty), then reads block as usual.
int open_for_reading(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fd;
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

struct ReadOutcome {
  std::string bytes;
  int error_number = 0;
};

// Reads until the end of the file or until read_cap_bytes are in, whichever comes first. The
// buffer starts at the size the metadata promised plus one byte, so a regular file is read
// into one allocation; it grows only for a file that turns out longer.
ReadOutcome read_capped(int fd, std::uint64_t metadata_size) {
  ReadOutcome outcome;
  std::size_t total = 0;
  bool at_end = false;
  std::size_t next_size =
      static_cast<std::size_t>(std::min<std::uint64_t>(metadata_size, MAX_FILE_SIZE_BYTES)) + 1;
  while (!at_end && outcome.error_number == 0 && total < read_cap_bytes) {
    next_size = std::min(read_cap_bytes, std::max({next_size, total * 2, std::size_t{1} << 16}));
    // The size handed to the operation can exceed the one asked for (libstdc++ 12 passes the
    // grown capacity), so the read stops at the size asked for.
    outcome.bytes.resize_and_overwrite(next_size, [&](char* data, std::size_t) {
      const std::size_t size = next_size;
      std::size_t filled = total;
      while (filled < size) {
        const ssize_t got = ::read(fd, data + filled, size - filled);
        if (got < 0) {
          if (errno == EINTR) continue;
          outcome.error_number = errno;
          break;
        }
        if (got == 0) {
          at_end = true;
          break;
        }
        filled += static_cast<std::size_t>(got);
      }
      total = filled;
      return filled;
    });
  }
  return outcome;
}

// Upper-case ASCII letters lowered. Unicode lower-casing maps no non-ASCII character onto the
// letters of ".xer", ".csv" or ".xlsx", so for the ending tests this is the same comparison.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::expected<FileDialogResponse, core::AppError> choose_file_dialog(
    std::string_view title, std::vector<shell::FileFilter> filters) {
  auto selection =
      runtime::run_blocking([title = std::string(title), filters = std::move(filters)]()
                                -> std::expected<std::optional<FileSelection>, core::AppError> {
        auto chosen = shell::chooser()->choose_file(title, filters);
        if (!chosen) return std::nullopt;
        std::error_code error;
        const auto size = std::filesystem::file_size(*chosen, error);
        if (error) {
          return std::unexpected(core::database_error(
              std::string(upload_file_texts.metadata_failure) + error.message()));
        }
        return FileSelection{chosen->string(), chosen->filename().string(), size};
      });
  if (!selection) return std::unexpected(std::move(selection.error()));
  return FileDialogResponse{core::new_request_id(), std::move(*selection)};
}

}  // namespace

std::expected<FileContents, core::AppError> read_limited_file(const std::string& path,
                                                              const FileReadTexts& texts) {
  struct stat metadata {};
  if (::stat(path.c_str(), &metadata) != 0) {
    return std::unexpected(
        core::database_error(std::string(texts.metadata_failure) + system_error_text(errno)));
  }
  const auto metadata_size = static_cast<std::uint64_t>(std::max<off_t>(metadata.st_size, 0));
  if (metadata_size > MAX_FILE_SIZE_BYTES) return std::unexpected(file_too_large(metadata_size));
  FileDescriptor fd(open_for_reading(path));
  if (fd.get() < 0) {
    return std::unexpected(
        core::database_error(std::string(texts.read_failure) + system_error_text(errno)));
  }
  auto outcome = read_capped(fd.get(), metadata_size);
  if (outcome.error_number != 0) {
    return std::unexpected(core::database_error(std::string(texts.read_failure) +
                                                system_error_text(outcome.error_number)));
  }
  if (outcome.bytes.size() > MAX_FILE_SIZE_BYTES) {
    return std::unexpected(file_too_large(outcome.bytes.size()));
  }
  return FileContents{std::move(outcome.bytes), metadata_size};
}

std::expected<FileContents, core::AppError> read_upload_file(std::string path) {
  return read_limited_file(path, upload_file_texts);
}

bool has_file_ending(std::string_view name, std::string_view ending) {
  if (name.size() < ending.size()) return false;
  const auto tail = name.substr(name.size() - ending.size());
  return std::equal(tail.begin(), tail.end(), ending.begin(),
                    [](char a, char b) { return ascii_lower(a) == b; });
}

std::expected<ValidateXerResponse, core::AppError> validate_xer(ValidateXerRequest request) {
  if (!has_file_ending(request.file_name, ".xer")) {
    return std::unexpected(core::AppError(core::ErrorCode::INVALID_FILE_EXTENSION));
  }
  auto contents = runtime::run_blocking(
      [path = std::move(request.file_path)] { return read_upload_file(path); });
  if (!contents) return std::unexpected(std::move(contents.error()));
  if (contents->bytes.empty()) {
    return std::unexpected(core::AppError(core::ErrorCode::XER_EMPTY_FILE));
  }
  auto inspection = runtime::run_blocking([bytes = std::move(contents->bytes)]() mutable {
    return parser::inspect_xer(std::move(bytes));
  });
  if (!inspection) return std::unexpected(std::move(inspection.error()));
  return ValidateXerResponse{core::new_request_id(), true, std::move(inspection->projects),
                             std::move(inspection->warnings), contents->metadata_size};
}

std::expected<ValidateCostFileResponse, core::AppError> validate_cost_file(
    ValidateCostFileRequest request) {
  if (!has_file_ending(request.file_name, ".csv") && !has_file_ending(request.file_name, ".xlsx")) {
    return std::unexpected(core::AppError(core::ErrorCode::INVALID_COST_FILE_FORMAT));
  }
  auto contents = runtime::run_blocking(
      [path = std::move(request.file_path)] { return read_limited_file(path, cost_file_texts); });
  if (!contents) return std::unexpected(std::move(contents.error()));
  if (contents->bytes.empty()) {
    return std::unexpected(core::AppError(core::ErrorCode::COST_FILE_EMPTY));
  }
  return ValidateCostFileResponse{core::new_request_id(), true, contents->metadata_size};
}

std::expected<ImportCostDataResponse, core::AppError> import_cost_data(
    ImportCostDataRequest request) {
  auto contents = runtime::run_blocking(
      [path = std::move(request.file_path)] { return read_limited_file(path, cost_file_texts); });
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
