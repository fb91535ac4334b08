/*
 * Makes and clears the temporary folder that holds one run's uploads, and cuts a client's file
 * name down to its last segment. Making a folder first sweeps out those left by dead processes,
 * recognised by the pid in their names. A non-empty path stands for ownership: moving empties the
 * source, so its destructor deletes nothing.
 */
#include "hosts/browser/upload_folder.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/utf8.hpp"

namespace quorvelin::hosts::browser {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view log_target = "quorvelin::hosts::browser";
constexpr std::string_view folder_prefix = "quorvelin-uploads-";

// The pid in an upload folder's name ("quorvelin-uploads-<pid>-XXXXXX"), or nothing.
std::optional<pid_t> folder_pid(std::string_view name) {
  if (!name.starts_with(folder_prefix)) return std::nullopt;
  name.remove_prefix(folder_prefix.size());
  pid_t pid = 0;
  const auto [end, failure] = std::from_chars(name.data(), name.data() + name.size(), pid);
  // Zero and negative values are refused because kill() would read them as process groups. The pid
  // must also be followed by a dash: "quorvelin-uploads-4242-ab12cd" gives 4242,
  // "quorvelin-uploads-4242" gives nothing.
  if (failure != std::errc() || pid <= 0 || end == name.data() + name.size() || *end != '-') {
    return std::nullopt;
  }
  return pid;
}

// A folder is taken only when it is a real directory of ours whose name holds the pid of a
// process that no longer exists; anything else is left alone.
void remove_stale_folders(const fs::path& temp) {
  std::error_code failure;
  for (const auto& entry : fs::directory_iterator(temp, failure)) {
    const auto pid = folder_pid(entry.path().filename().string());
    // Signal 0 only tests for existence. EPERM means the process lives under another user, so only
    // ESRCH lets the folder go.
    if (!pid || kill(*pid, 0) == 0 || errno != ESRCH) continue;
    struct stat info {};
    // lstat does not follow links, so a symbolic link with a matching name fails the directory
    // test.
    if (lstat(entry.path().c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        info.st_uid != geteuid()) {
      continue;
    }
    std::error_code ignored;
    fs::remove_all(entry.path(), ignored);
    core::log::info(log_target, "removed the upload folder {} of an ended run",
                    entry.path().string());
  }
}

}  // namespace

std::optional<std::string> safe_file_name(std::string name) {
  const auto slash = name.find_last_of("/\\");
  // Both separators count on every platform: "C:\plans\a.xer" becomes "a.xer", and "plans/"
  // becomes empty and is refused below.
  if (slash != std::string::npos) name.erase(0, slash + 1);
  if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string::npos) {
    return std::nullopt;
  }
  core::make_valid_utf8(name);
  return name;
}

UploadFolder::UploadFolder(UploadFolder&& other) noexcept
    : path_(std::exchange(other.path_, {})), slots_(other.slots_) {}

UploadFolder& UploadFolder::operator=(UploadFolder&& other) noexcept {
  if (this != &other) {
    // This object's own folder must go before its path is overwritten, or nothing would delete it.
    remove();
    path_ = std::exchange(other.path_, {});
    slots_ = other.slots_;
  }
  return *this;
}

UploadFolder::~UploadFolder() { remove(); }

std::expected<UploadFolder, std::string> UploadFolder::create(const fs::path& temp) {
  remove_stale_folders(temp);
  std::string name_template = (temp / fmt::format("{}{}-XXXXXX", folder_prefix, getpid())).string();
  // mkdtemp writes the chosen suffix over the X's in place, so the string must be mutable and
  // holds the real path afterwards.
  if (!mkdtemp(name_template.data())) {
    return std::unexpected("cannot create the upload folder: " + std::string(std::strerror(errno)));
  }
  UploadFolder folder;
  folder.path_ = name_template;
  return folder;
}

std::expected<fs::path, std::error_code> UploadFolder::new_slot() {
  // Counting up first names the slots 1, 2, 3; a failed attempt uses up its number too.
  fs::path slot = path_ / std::to_string(++slots_);
  std::error_code failure;
  fs::create_directory(slot, failure);
  if (failure) return std::unexpected(failure);
  return slot;
}

void UploadFolder::remove() {
  if (path_.empty()) return;
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

}  // namespace quorvelin::hosts::browser
