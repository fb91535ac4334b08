#pragma once
// Where the browser host keeps uploaded files: a private folder per run (mode 0700, its name
// holding the run's pid), one sub-folder per upload so each file keeps its own name (commands
// check its extension). The folder goes when its owner does; the folders of this user's runs
// that were killed are removed when the next run makes its own.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace quorvelin::hosts::browser {

// Keeps only the last path segment of an uploaded file's name, with any byte that is not UTF-8
// replaced (the name comes back in a JSON reply); nothing when that is no name.
std::optional<std::string> safe_file_name(std::string name);

class UploadFolder {
 public:
  UploadFolder() = default;
  UploadFolder(UploadFolder&& other) noexcept;
  UploadFolder& operator=(UploadFolder&& other) noexcept;
  ~UploadFolder();

  // Removes the stale folders under `temp`, then makes this run's folder there.
  static std::expected<UploadFolder, std::string> create(const std::filesystem::path& temp);

  // Empty until made.
  const std::filesystem::path& path() const { return path_; }
  // A new empty folder for one upload.
  std::expected<std::filesystem::path, std::error_code> new_slot();
  // Removes the folder and everything in it.
  void remove();

 private:
  std::filesystem::path path_;
  std::uint64_t slots_ = 0;
};

}  // namespace quorvelin::hosts::browser
