/*
 * Locates the folder of real exports from the environment or the source tree and lists its files.
 */
#include "support/real_exports.hpp"

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace quorvelin::testing {

std::filesystem::path real_exports_dir() {
  // A variable set to empty text counts as unset.
  if (const char* dir = std::getenv("QUORVELIN_XER_DATA_DIR"); dir && *dir) return dir;
  // A source folder of /work/app gives /work/shared/data/xer.
  return std::filesystem::path(QUORVELIN_SOURCE_DIR).parent_path() / "shared" / "data" / "xer";
}

std::optional<std::string> real_exports_missing() {
  const auto dir = real_exports_dir();
  std::error_code ec;
  if (std::filesystem::is_directory(dir, ec)) return std::nullopt;
  return "real P6 exports not found in " + dir.string() +
         ": put them there or name their folder in QUORVELIN_XER_DATA_DIR";
}

bool real_exports_required() {
  const char* required = std::getenv("QUORVELIN_REQUIRE_XER_DATA");
  return required && std::string_view(required) == "1";
}

std::vector<std::filesystem::path> real_export_files() {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  // If the folder cannot be opened, the error code makes the loop empty instead of throwing.
  for (const auto& entry : std::filesystem::directory_iterator(real_exports_dir(), ec)) {
    if (entry.path().extension() == ".xer") files.push_back(entry.path());
  }
  // Directory order is unspecified; sorting gives tests a stable order.
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace quorvelin::testing
