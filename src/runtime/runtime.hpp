#pragma once
// The asynchronous runtime: a pool of worker threads that runs command tasks and a separate
// blocking pool for file reading, parsing, database and engine work. A worker only starts a
// command (reads its argument) and hands its body to the blocking pool, so no worker ever waits
// on slow work: a command that stays on the worker answers whatever fills the blocking pool,
// and the blocking pool's width is what bounds the work running at once. Both pools start on
// first use; the process stops them with stop_runtime before what their closures use (the
// host, the chooser, the database) goes.

#include <cstddef>
#include <exception>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "core/app_error.hpp"

namespace quorvelin::runtime {

using Job = std::move_only_function<void()>;

// Starts `task` on a worker thread and returns at once.
void spawn_task(Job task);
// Queues `job` on the blocking pool.
void post_blocking(Job job);
// True on a thread of the blocking pool.
bool on_blocking_pool();
// The threads of each pool.
std::size_t worker_threads();
std::size_t blocking_threads();

// The request a piece of work is done for, as the host that took the request describes it. A
// job carries the origin of the thread that queued it, so a facility deep inside a command (the
// browser host's chooser) can tell which request asked; the runtime never looks into it.
class RequestOrigin {
 public:
  virtual ~RequestOrigin() = default;
};

// The origin of the work on this thread: null outside any request.
std::shared_ptr<RequestOrigin> current_request_origin();

// Makes `origin` this thread's while it lives; a host holds one around handing a request on.
class RequestOriginScope {
 public:
  explicit RequestOriginScope(std::shared_ptr<RequestOrigin> origin);
  ~RequestOriginScope();
  RequestOriginScope(const RequestOriginScope&) = delete;
  RequestOriginScope& operator=(const RequestOriginScope&) = delete;

 private:
  std::shared_ptr<RequestOrigin> outer_;
};

// Stops the runtime for the process's end, once the host takes no more requests: a job that
// has not started is dropped unrun (a waiting run_blocking gets its failure, a command's
// resolver answers that it was dropped), a job that has started runs to its end, and both
// pools are joined. The stop hooks run first, so that work done in slices stops at its next
// slice. Every job queued later is dropped at once. Idempotent; not for a pool thread.
void stop_runtime();
// Adds `hook` to what stop_runtime runs before it joins the pools (a module that cannot see the
// runtime learns of the stop this way).
void at_runtime_stop(Job hook);

// Caps glibc's heap at two arenas: without the cap each thread that allocates while another
// holds an arena gets one of its own (up to eight per core), and what a large command frees
// there stays in the process. Call first thing in main, before any thread of ours starts.
void limit_heap_arenas();

// Hands the heap's free memory back to the system. glibc keeps what each thread frees in that
// thread's own arena, so after a large command on the blocking pool the process would stay at
// its largest size, and grow by about one large command per arena. Costs tens of milliseconds
// after a large command (an import, a delete, an export, a large run): queue it on the
// blocking pool once the command has answered.
void return_free_memory();

namespace detail {
template <typename T>
struct is_app_result : std::false_type {};
template <typename T>
struct is_app_result<std::expected<T, core::AppError>> : std::true_type {};

std::string failure_text(const std::exception_ptr& failure);

// The closure's result, or its abnormal stop as its error, on the thread that ran it: the
// exception object is freed where it was thrown instead of being shared with a waiting thread.
template <typename Closure>
auto run_caught(Closure& closure) -> std::invoke_result_t<Closure&> {
  try {
    return closure();
  } catch (...) {
    return std::unexpected(
        core::database_error("Blocking task failed: " + failure_text(std::current_exception())));
  }
}
}  // namespace detail

// Runs `closure` once on the blocking pool and gives its own result (a value or its AppError)
// or, when the closure stopped abnormally, DATABASE_ERROR with "Blocking task failed: " and the
// failure's text. The closure must own what it uses. Called on a thread of the blocking pool
// (a command's body), it runs the closure there at once: waiting for a second thread of a pool
// that every waiter fills could never end. Called from any other thread, it queues the closure
// and waits for it.
template <typename Closure>
auto run_blocking(Closure closure) -> std::invoke_result_t<Closure&> {
  using Result = std::invoke_result_t<Closure&>;
  static_assert(detail::is_app_result<Result>::value,
                "a blocking closure returns std::expected<T, core::AppError>");
  if (on_blocking_pool()) return detail::run_caught(closure);
  std::promise<Result> promise;
  auto future = promise.get_future();
  // An abnormal stop becomes its error on the pool's thread: the exception object is freed
  // where it was thrown instead of being shared with the waiting thread.
  post_blocking([closure = std::move(closure), promise = std::move(promise)]() mutable {
    promise.set_value(detail::run_caught(closure));
  });
  // A closure the stopping runtime dropped unrun leaves its promise unkept: that, too, is its
  // failure, not an exception for the caller.
  try {
    return future.get();
  } catch (const std::future_error& dropped) {
    return std::unexpected(
        core::database_error(std::string("Blocking task failed: ") + dropped.what()));
  }
}

}  // namespace quorvelin::runtime
