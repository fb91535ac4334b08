#pragma once
// The asynchronous runtime: a pool of worker threads that runs command tasks and a separate
// blocking pool for file reading, parsing and database work, so a long closure never takes a
// worker away from other commands. Both pools start on first use and live until the process
// ends (the process leaves without joining them).

#include <exception>
#include <expected>
#include <functional>
#include <future>
#include <string>
#include <type_traits>
#include <utility>

#include "core/app_error.hpp"

namespace quorvelin::shell {

using Job = std::move_only_function<void()>;

// Starts `task` on a worker thread and returns at once.
void spawn_task(Job task);
// Queues `job` on the blocking pool.
void post_blocking(Job job);

// Hands the heap's free memory back to the system. glibc keeps what each thread frees in that
// thread's own arena, so after a large command on the blocking pool the process would stay at
// its largest size, and grow by about one large command per arena. Costs tens of milliseconds
// after a large command: queue it on the blocking pool once the command is done.
void return_free_memory();

namespace runtime_detail {
template <typename T>
struct is_app_result : std::false_type {};
template <typename T>
struct is_app_result<std::expected<T, core::AppError>> : std::true_type {};

std::string failure_text(const std::exception_ptr& failure);
}  // namespace runtime_detail

// Runs `closure` once on the blocking pool and waits for it. Gives the closure's own result
// (a value or its AppError) or, when the closure stopped abnormally, DATABASE_ERROR with
// "Blocking task failed: " and the failure's text. The closure must own what it uses.
template <typename Closure>
auto run_blocking(Closure closure) -> std::invoke_result_t<Closure&> {
  using Result = std::invoke_result_t<Closure&>;
  static_assert(runtime_detail::is_app_result<Result>::value,
                "a blocking closure returns std::expected<T, core::AppError>");
  std::promise<Result> promise;
  auto future = promise.get_future();
  // An abnormal stop becomes its error on the pool's thread: the exception object is freed
  // where it was thrown instead of being shared with the waiting thread.
  post_blocking([closure = std::move(closure), promise = std::move(promise)]() mutable {
    try {
      promise.set_value(closure());
    } catch (...) {
      promise.set_value(std::unexpected(core::database_error(
          "Blocking task failed: " + runtime_detail::failure_text(std::current_exception()))));
    }
  });
  return future.get();
}

}  // namespace quorvelin::shell
