/*
 * Checks run_blocking from the caller's side: the closure runs on another thread, its value or
 * error comes back unchanged, and an exception it throws becomes a database error.
 */
#include "shell/runtime.hpp"

#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

namespace quorvelin::shell {
namespace {

TEST(runtime, run_blocking_gives_the_closure_result_from_another_thread) {
  const auto caller = std::this_thread::get_id();
  auto result = run_blocking([caller]() -> std::expected<int, core::AppError> {
    // Running on the caller's thread would yield an error here, so the value 42 also proves the
    // thread change.
    if (std::this_thread::get_id() == caller) return std::unexpected(core::database_error("same"));
    return 42;
  });
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, 42);

  auto failed = run_blocking([]() -> std::expected<int, core::AppError> {
    return std::unexpected(core::AppError(core::ErrorCode::PROJECT_NOT_FOUND));
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), core::AppError(core::ErrorCode::PROJECT_NOT_FOUND));
}

TEST(runtime, run_blocking_turns_an_abnormal_stop_into_a_database_error) {
  auto result = run_blocking([]() -> std::expected<void, core::AppError> {
    throw std::runtime_error("disk vanished");
  });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code(), core::ErrorCode::DATABASE_ERROR);
  // The exception's text is kept in detail(), while fmt() gives only the general sentence without
  // the cause.
  EXPECT_EQ(result.error().detail(), "Blocking task failed: disk vanished");
  EXPECT_EQ(result.error().fmt(), "A database error occurred.");
}

}  // namespace
}  // namespace quorvelin::shell
