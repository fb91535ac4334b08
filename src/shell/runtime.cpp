#include "shell/runtime.hpp"

#include <malloc.h>

#include <algorithm>
#include <thread>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

namespace quorvelin::shell {
namespace {

std::size_t worker_count() { return std::max(4u, std::thread::hardware_concurrency()); }

// Closures wait on files and the database lock, so the blocking pool is wider than the
// worker pool: a queue of slow imports must not hold back a quick preference read.
std::size_t blocking_count() { return std::max(8u, 2 * std::thread::hardware_concurrency()); }

struct Pools {
  boost::asio::thread_pool workers{worker_count()};
  boost::asio::thread_pool blocking{blocking_count()};
};

// Never destroyed: joining at exit could wait on a closure the process no longer needs.
Pools& pools() {
  static Pools* instance = new Pools();
  return *instance;
}

}  // namespace

void spawn_task(Job task) { boost::asio::post(pools().workers, std::move(task)); }

void post_blocking(Job job) { boost::asio::post(pools().blocking, std::move(job)); }

void return_free_memory() { malloc_trim(0); }

namespace runtime_detail {

std::string failure_text(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "the closure stopped with an unknown failure";
  }
}

}  // namespace runtime_detail
}  // namespace quorvelin::shell
