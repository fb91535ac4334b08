#pragma once
// The real P6 exports live outside this repository (they are not ours to ship). Tests find
// them through QUORVELIN_XER_DATA_DIR, else in ../shared/data/xer beside the repository. A
// clone without them skips those tests with one line saying where the exports go; a run with
// QUORVELIN_REQUIRE_XER_DATA=1 (CI) fails instead, so they can never be skipped unnoticed.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quorvelin::testing {

// The folder of the real exports.
std::filesystem::path real_exports_dir();

// The reason the real exports cannot be used, or nothing when the folder is there.
std::optional<std::string> real_exports_missing();

// Whether a missing folder fails the test instead of skipping it.
bool real_exports_required();

// The .xer files of the folder, sorted by name.
std::vector<std::filesystem::path> real_export_files();

}  // namespace quorvelin::testing

// Skips (or, when they are required, fails) the current test when the real exports are absent.
#define QUORVELIN_NEEDS_REAL_EXPORTS()                                                \
  do {                                                                                \
    if (const auto missing_exports = ::quorvelin::testing::real_exports_missing()) { \
      if (::quorvelin::testing::real_exports_required()) FAIL() << *missing_exports;  \
      GTEST_SKIP() << *missing_exports;                                               \
    }                                                                                 \
  } while (false)
