/*
 * Reads a file into memory under a fixed size limit and hands uploads on to the XER parser.
 * read_limited_file checks the size twice: from the metadata before opening, then from the bytes
 * that read_capped delivered. The upload functions build on it by moving the blocking work to the
 * pool, refusing empty files and reporting import progress. The bytes are moved from step to step,
 * so each step owns them alone.
 */
#include "services/upload_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "core/import_progress.hpp"
#include "runtime/runtime.hpp"

namespace quorvelin::services {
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

// Owns one descriptor and closes it on every way out of the scope. Copying is deleted because two
// owners would close the same number twice, and a negative value from a failed open is held but
// not closed.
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
  // Returned at once so that errno still describes the failed open when the caller builds its
  // message.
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
  // The extra byte leaves room for the read that returns 0, so a file of the promised size reaches
  // its end without a second round. Clamping first keeps the cast and the addition in range.
  std::size_t next_size =
      static_cast<std::size_t>(std::min<std::uint64_t>(metadata_size, MAX_FILE_SIZE_BYTES)) + 1;
  while (!at_end && outcome.error_number == 0 && total < read_cap_bytes) {
    // Another round starts only when the buffer was filled, so doubling always adds room until the
    // cap. With a reported size of 0 the sizes asked for are 65536, 131072, 262144 and so on.
    next_size = std::min(read_cap_bytes, std::max({next_size, total * 2, std::size_t{1} << 16}));
    // The size handed to the operation can exceed the one asked for (libstdc++ 12 passes the
    // grown capacity), so the read stops at the size asked for.
    outcome.bytes.resize_and_overwrite(next_size, [&](char* data, std::size_t) {
      const std::size_t size = next_size;
      // resize_and_overwrite keeps the bytes of earlier rounds at the front, so reading resumes
      // right behind them.
      std::size_t filled = total;
      while (filled < size) {
        const ssize_t got = ::read(fd, data + filled, size - filled);
        if (got < 0) {
          // A signal interrupted the read before any byte came in; the same read is tried again.
          if (errno == EINTR) continue;
          // Saved now because later calls, such as the close of the descriptor, may change errno.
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
      // The returned count becomes the string's length, so the unfilled rest of the buffer is
      // never part of the contents.
      return filled;
    });
  }
  return outcome;
}

}  // namespace

std::expected<FileContents, core::AppError> read_limited_file(const std::string& path,
                                                              const FileReadTexts& texts) {
  struct stat metadata {};
  if (::stat(path.c_str(), &metadata) != 0) {
    return std::unexpected(
        core::database_error(std::string(texts.metadata_failure) + system_error_text(errno)));
  }
  // A negative size would turn into a huge unsigned one and be refused as too large; it counts as
  // 0 instead.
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
  // The size reported here is at most one byte over the limit, because reading stopped there; the
  // file itself may be longer.
  if (outcome.bytes.size() > MAX_FILE_SIZE_BYTES) {
    return std::unexpected(file_too_large(outcome.bytes.size()));
  }
  return FileContents{std::move(outcome.bytes), metadata_size};
}

// Blocks the calling thread; read_xer_upload is what moves it to the pool.
std::expected<FileContents, core::AppError> read_upload_file(std::string path) {
  return read_limited_file(path, upload_file_texts);
}

std::expected<FileContents, core::AppError> read_xer_upload(std::string path) {
  auto contents =
      runtime::run_blocking([path = std::move(path)] { return read_upload_file(path); });
  if (!contents) return std::unexpected(std::move(contents.error()));
  if (contents->bytes.empty()) {
    return std::unexpected(core::AppError(core::ErrorCode::XER_EMPTY_FILE));
  }
  return contents;
}

std::expected<parser::XerInspection, core::AppError> inspect_upload(std::string bytes) {
  return runtime::run_blocking(
      [bytes = std::move(bytes)]() mutable { return parser::inspect_xer(std::move(bytes)); });
}

std::expected<parser::ParsedSchedule, core::AppError> read_and_parse_upload(
    std::string path, std::uint64_t project_index) {
  core::report_import_progress(core::ImportStage::reading, 0, 2);
  auto contents = read_xer_upload(std::move(path));
  if (!contents) return std::unexpected(std::move(contents.error()));
  // The second progress report is made inside the job, so it appears only after a successful read
  // and once parsing is about to start.
  return runtime::run_blocking([bytes = std::move(contents->bytes), project_index]() mutable {
    core::report_import_progress(core::ImportStage::reading, 1, 2);
    auto schedule = parser::parse_schedule(bytes, project_index);
    // Swapping with an empty string releases the buffer now, where clear() could keep its capacity
    // for as long as the closure lives.
    std::string().swap(bytes);
    return schedule;
  });
}

}  // namespace quorvelin::services
