#pragma once
// A fresh database file in its own temporary folder, opened and migrated like the real one
// (PRAGMA set, integrity check, both scripts) but never put into the process-wide slot, so
// each test gets its own. The folder is removed when the value is dropped.

#include <filesystem>

#include "db/sqlite.hpp"

namespace quorvelin::testing {

class TempDatabase {
 public:
  TempDatabase();
  ~TempDatabase();
  TempDatabase(const TempDatabase&) = delete;
  TempDatabase& operator=(const TempDatabase&) = delete;

  db::Connection& conn() { return conn_; }
  const std::filesystem::path& path() const { return path_; }
  const std::filesystem::path& folder() const { return folder_; }

 private:
  std::filesystem::path folder_;
  std::filesystem::path path_;
  db::Connection conn_;
};

// A new empty temporary folder, removed by the caller.
std::filesystem::path make_temp_folder();

}  // namespace quorvelin::testing
