#include "runtime/runtime.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

namespace quorvelin::runtime {
namespace {

TEST(runtime, run_blocking_gives_the_closure_result_from_another_thread) {
  const auto caller = std::this_thread::get_id();
  auto result = run_blocking([caller]() -> std::expected<int, core::AppError> {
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

TEST(runtime, work_carries_the_origin_of_the_request_it_was_queued_for) {
  struct Origin final : RequestOrigin {};
  const auto origin = std::make_shared<Origin>();
  std::promise<std::pair<RequestOrigin*, RequestOrigin*>> seen;
  {
    const RequestOriginScope scope(origin);
    spawn_task([&seen] {
      RequestOrigin* in_task = current_request_origin().get();
      auto in_closure = run_blocking([]() -> std::expected<RequestOrigin*, core::AppError> {
        return current_request_origin().get();
      });
      seen.set_value({in_task, in_closure.value_or(nullptr)});
    });
  }
  EXPECT_EQ(current_request_origin(), nullptr) << "the scope has ended";
  auto future = seen.get_future();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  const auto [in_task, in_closure] = future.get();
  EXPECT_EQ(in_task, origin.get());
  EXPECT_EQ(in_closure, origin.get());

  // Work queued outside any request carries none.
  auto outside = run_blocking(
      []() -> std::expected<bool, core::AppError> { return current_request_origin() == nullptr; });
  EXPECT_EQ(outside.value_or(false), true);
}

TEST(runtime, run_blocking_turns_an_abnormal_stop_into_a_database_error) {
  auto result = run_blocking(
      []() -> std::expected<void, core::AppError> { throw std::runtime_error("disk vanished"); });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code(), core::ErrorCode::DATABASE_ERROR);
  EXPECT_EQ(result.error().detail(), "Blocking task failed: disk vanished");
  EXPECT_EQ(result.error().fmt(), "A database error occurred.");
}

TEST(runtime, run_blocking_on_a_full_blocking_pool_runs_in_place) {
  // Every thread of the pool waits until all are taken, then asks for more blocking work: with
  // no thread left to run it, only running it in place lets any of them end.
  struct Count {
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t started = 0;
    std::size_t in_place = 0;
  };
  const auto count = std::make_shared<Count>();
  const std::size_t threads = blocking_threads();
  for (std::size_t i = 0; i < threads; ++i) {
    post_blocking([count, threads] {
      std::unique_lock lock(count->mutex);
      ++count->started;
      count->changed.notify_all();
      count->changed.wait_for(lock, std::chrono::seconds(10),
                              [&] { return count->started == threads; });
      lock.unlock();
      const auto caller = std::this_thread::get_id();
      auto inner = run_blocking([caller]() -> std::expected<bool, core::AppError> {
        return std::this_thread::get_id() == caller;
      });
      lock.lock();
      if (inner && *inner) ++count->in_place;
      count->changed.notify_all();
    });
  }
  std::unique_lock lock(count->mutex);
  EXPECT_TRUE(count->changed.wait_for(lock, std::chrono::seconds(20),
                                      [&] { return count->in_place == threads; }))
      << count->in_place << " of " << threads << " nested closures ran in place";
}

// The stop is for the whole process, so it runs in a child of its own. Exit statuses name what
// failed: 1 the started job was cut short, 2 work after it still ran.
void stop_with_a_job_running() {
  std::atomic<bool> released{false};
  std::atomic<bool> finished{false};
  std::promise<void> started;
  post_blocking([&] {
    started.set_value();
    while (!released) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    finished = true;
  });
  started.get_future().wait();
  // Only the hook lets the running job end: a stop that joined before its hooks would hang.
  at_runtime_stop([&] { released = true; });
  stop_runtime();
  if (!finished) std::exit(1);
  bool ran = false;
  auto later = run_blocking([&ran]() -> std::expected<int, core::AppError> {
    ran = true;
    return 1;
  });
  if (ran || later || later.error().code() != core::ErrorCode::DATABASE_ERROR) std::exit(2);
  stop_runtime();  // a second stop has nothing left to do
  std::exit(0);
}

TEST(runtime, a_stop_lets_started_work_end_and_drops_what_comes_after) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(stop_with_a_job_running(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quorvelin::runtime
