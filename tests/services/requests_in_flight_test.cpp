#include "services/requests_in_flight.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

namespace quorvelin::services {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

constexpr auto hang_limit = 10s;

SharedRun run_with_id(const std::string& id) {
  auto row = std::make_shared<db::EngineRunRow>();
  row->id = id;
  return row;
}

// A computation that holds until released, so that other requests arrive while it is in
// flight; its run is "first". Its period id holds a NUL, as an id sent by the page may.
struct HeldComputation {
  const EngineRun request{"project", "period\0x"s, R"({"a":1})"};
  std::promise<void> started;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  bool is_released = false;
  std::atomic<int> computed = 0;
  std::future<StoredRun> answer;

  void let_go() {
    if (std::exchange(is_released, true)) return;
    release.set_value();
  }

  HeldComputation() {
    answer = std::async(std::launch::async, [this] {
      return share_identical_request("critical_path", request, [this]() -> StoredRun {
        ++computed;
        started.set_value();
        released.wait();
        return run_with_id("first");
      });
    });
    started.get_future().wait();
  }
  ~HeldComputation() {
    let_go();
    answer.wait();
  }
};

StoredRun computed_as(std::atomic<int>& computed, const std::string& id) {
  ++computed;
  return run_with_id(id);
}

TEST(RequestsInFlight, AnIdenticalRequestWaitsForTheOneComputingAndGetsItsRun) {
  HeldComputation held;
  auto identical = std::async(std::launch::async, [&] {
    return share_identical_request("critical_path", held.request,
                                   [&] { return computed_as(held.computed, "second"); });
  });
  // Long enough for the identical request to be waiting before the first one ends.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(identical.wait_for(0s), std::future_status::timeout) << "it waits";
  held.let_go();
  ASSERT_EQ(identical.wait_for(hang_limit), std::future_status::ready);
  const auto shared = identical.get();
  ASSERT_TRUE(shared);
  EXPECT_EQ((*shared)->id, "first");
  EXPECT_EQ(held.computed, 1);
}

TEST(RequestsInFlight, RequestsThatDifferInAnyPartComputeOnTheirOwn) {
  HeldComputation held;
  struct Case {
    const char* name;
    std::string engine_name;
    EngineRun run;
  };
  const Case cases[] = {
      {"other parameters", "critical_path", {"project", "period\0x"s, R"({"a":2})"}},
      {"no parameters", "critical_path", {"project", "period\0x"s, "{}"}},
      {"another period", "critical_path", {"project", "period", R"({"a":1})"}},
      {"another project", "critical_path", {"project-2", "period\0x"s, R"({"a":1})"}},
      {"another engine", "chunking", {"project", "period\0x"s, R"({"a":1})"}},
      // The same bytes split into other ids: joined with NULs alone, the two would read alike.
      {"ids split elsewhere", "critical_path", {"project\0period"s, "x", R"({"a":1})"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<int> computed = 0;
    // Answered while the held request is still computing: it did not wait for it.
    auto own = std::async(std::launch::async, [&] {
      return share_identical_request(c.engine_name, c.run,
                                     [&] { return computed_as(computed, c.name); });
    });
    if (own.wait_for(hang_limit) != std::future_status::ready) {
      held.let_go();  // so that the request waiting for it ends with the test
      FAIL() << "waited for another request";
    }
    const auto answer = own.get();
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)->id, c.name);
    EXPECT_EQ(computed, 1);
  }
}

}  // namespace
}  // namespace quorvelin::services
