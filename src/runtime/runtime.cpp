#include "runtime/runtime.hpp"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

namespace quorvelin::runtime {
namespace {

// Workers only read arguments and answer the commands that need no file or database, so a
// few per core keep them free.
std::size_t worker_count() { return std::max(4u, std::thread::hardware_concurrency()); }

// Command bodies wait on files, dialogs and the database lock as much as they compute, so the
// blocking pool is wider than the cores: a queue of slow imports must not hold back a quick
// preference read. Its width is also what bounds the engine runs computing at once.
std::size_t blocking_count() { return std::max(8u, 2 * std::thread::hardware_concurrency()); }

struct Pools {
  boost::asio::thread_pool workers{worker_count()};
  boost::asio::thread_pool blocking{blocking_count()};
};

// Set on each thread of the blocking pool by the first job it runs; the pool's threads run
// nothing else.
thread_local bool in_blocking_pool = false;

// The pools start on first use. Every post holds `state` shared while it checks `stopping` and
// queues its job, and the stop sets `stopping` holding it alone: once set, nothing more is
// queued, so the joins below wait for a known amount of work.
std::shared_mutex state;
std::atomic<bool> stopping{false};
std::unique_ptr<Pools> pools;
std::vector<Job> stop_hooks;
thread_local std::shared_ptr<RequestOrigin> origin_here;

void post_to(boost::asio::thread_pool Pools::*pool, Job job) {
  std::shared_lock hold(state);
  if (stopping) return;  // dropped unrun: its promise or resolver answers that it was dropped
  static std::once_flag started;
  std::call_once(started, [] { pools = std::make_unique<Pools>(); });
  const bool blocking = pool == &Pools::blocking;
  boost::asio::post((*pools).*pool,
                    [job = std::move(job), origin = origin_here, blocking]() mutable {
                      if (stopping.load(std::memory_order_acquire)) return;
                      if (blocking) in_blocking_pool = true;
                      const RequestOriginScope scope(std::move(origin));
                      job();
                    });
}

}  // namespace

std::shared_ptr<RequestOrigin> current_request_origin() { return origin_here; }

RequestOriginScope::RequestOriginScope(std::shared_ptr<RequestOrigin> origin)
    : outer_(std::exchange(origin_here, std::move(origin))) {}

RequestOriginScope::~RequestOriginScope() { origin_here = std::move(outer_); }

void spawn_task(Job task) { post_to(&Pools::workers, std::move(task)); }

void post_blocking(Job job) { post_to(&Pools::blocking, std::move(job)); }

bool on_blocking_pool() { return in_blocking_pool; }

std::size_t worker_threads() { return worker_count(); }

std::size_t blocking_threads() { return blocking_count(); }

void at_runtime_stop(Job hook) {
  std::unique_lock hold(state);
  stop_hooks.push_back(std::move(hook));
}

void stop_runtime() {
  std::vector<Job> hooks;
  {
    std::unique_lock hold(state);
    if (stopping.exchange(true, std::memory_order_acq_rel)) return;
    hooks = std::move(stop_hooks);
  }
  for (auto& hook : hooks) hook();
  if (!pools) return;
  // The workers first: a command still reading its argument may yet hand its body to the
  // blocking pool, which drops it (and its resolver answers) once the stop has begun.
  pools->workers.join();
  pools->blocking.join();
  pools.reset();
}

void limit_heap_arenas() { mallopt(M_ARENA_MAX, 2); }

void return_free_memory() { malloc_trim(0); }

namespace detail {

std::string failure_text(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "the closure stopped with an unknown failure";
  }
}

}  // namespace detail
}  // namespace quorvelin::runtime
