#include "services/requests_in_flight.hpp"

#include <exception>
#include <future>
#include <mutex>
#include <string>
#include <unordered_map>

namespace quorvelin::services {
namespace {

// The computations in flight, by request.
class RequestsInFlight {
 public:
  StoredRun share(const std::string& key, const std::function<StoredRun()>& compute) {
    std::promise<StoredRun> promise;
    {
      std::unique_lock lock(mutex_);
      if (auto running = computing_.find(key); running != computing_.end()) {
        auto answer = running->second;
        lock.unlock();
        return answer.get();
      }
      computing_.emplace(key, promise.get_future().share());
    }
    // Whatever happens, the request stops being in flight; a waiter of a computation that
    // threw gets its exception.
    struct Done {
      RequestsInFlight& requests;
      const std::string& key;
      ~Done() {
        std::lock_guard lock(requests.mutex_);
        requests.computing_.erase(key);
      }
    } done{*this, key};
    try {
      StoredRun answer = compute();
      promise.set_value(answer);
      return answer;
    } catch (...) {
      promise.set_exception(std::current_exception());
      throw;
    }
  }

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, std::shared_future<StoredRun>> computing_;
};

// The request's identity: every part after its length, so that no two requests whose parts
// differ (an id may hold any character) have one key.
std::string request_key(std::string_view engine_name, const EngineRun& run) {
  std::string key(engine_name);
  for (const std::string* part : {&run.project_id, &run.period_id, &run.parameters}) {
    key += ':';
    key += std::to_string(part->size());
    key += ':';
    key += *part;
  }
  return key;
}

}  // namespace

StoredRun share_identical_request(std::string_view engine_name, const EngineRun& run,
                                  const std::function<StoredRun()>& compute) {
  // Never destroyed, like the pools whose closures may still be computing at the process's end.
  static RequestsInFlight* requests = new RequestsInFlight;
  return requests->share(request_key(engine_name, run), compute);
}

}  // namespace quorvelin::services
