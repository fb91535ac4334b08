// The log at rest after imports: each import, small or large, is followed by the checkpoint
// beside the shared connection, which itself never checkpoints.

#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "commands/command_test_support.hpp"
#include "commands/import_test_support.hpp"
#include "support/xer_generator.hpp"

namespace quorvelin::commands {
namespace {

using namespace test_support;

// The log's size once the background work has had up to 10 s to bring it to `at_most`.
std::uintmax_t log_bytes_at_rest(const std::filesystem::path& log, std::uintmax_t at_most) {
  std::error_code missing;
  std::uintmax_t bytes = 0;
  for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);;) {
    bytes = std::filesystem::file_size(log, missing);
    if (missing) bytes = 0;
    if (bytes <= at_most || std::chrono::steady_clock::now() > deadline) return bytes;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

TEST(checkpoint, six_small_imports_leave_a_small_log_at_rest) {
  const auto log = std::filesystem::path(testing::shared_database().string() + "-wal");
  EXPECT_EQ(testing::query_integer("PRAGMA wal_autocheckpoint"), 0);
  // Each of these writes a few MB, far below the 1,000 pages (64 MB) past which SQLite's own
  // checkpoint would have come.
  const auto file = write_file("small.xer", bench::generate_xer({.activities = 700}));
  for (int import = 0; import < 6; ++import) {
    const auto answer = import_new(file);
    ASSERT_TRUE(answer.resolved) << answer.json;
  }
  constexpr std::uintmax_t limit = 16u * 1024 * 1024;
  EXPECT_LE(log_bytes_at_rest(log, limit), limit);
}

}  // namespace
}  // namespace quorvelin::commands
