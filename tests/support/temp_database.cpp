/*
 * Creates a unique folder and opens a database inside it, throwing on failure so that a test never
 * starts with a half-built fixture.
 */
#include "support/temp_database.hpp"

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "db/connection.hpp"

namespace quorvelin::testing {
namespace {

db::Connection open_or_throw(const std::filesystem::path& path) {
  auto conn = db::open_database(path);
  if (!conn) throw std::runtime_error("temporary database: " + conn.error().detail().value_or(""));
  return std::move(*conn);
}

}  // namespace

std::filesystem::path make_temp_folder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "quorvelin-XXXXXX").string();
  // mkdtemp overwrites the X characters in place, so pattern then holds the real folder name.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

TempDatabase::TempDatabase()
    : folder_(make_temp_folder()), path_(folder_ / "quorvelin.db"), conn_(open_or_throw(path_)) {}

TempDatabase::~TempDatabase() {
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

}  // namespace quorvelin::testing
