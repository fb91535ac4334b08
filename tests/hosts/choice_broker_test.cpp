/*
 * Exercises ChoiceBroker from both sides at once. A request thread blocks in choose_folder or
 * choose_file while the test thread plays the page, opening streams, reading the events sent to
 * them and answering by choice id. The two meet in a list of sent events that the broker's
 * callback fills under a mutex. A test must see the offer before it answers, closes a stream or
 * drops the request, since only then is the choice known to be pending.
 */
#include "hosts/browser/choice_broker.hpp"

#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace quorvelin::hosts::browser {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Upper bound on waits for events and results. A passing wait returns as soon as its condition
// holds, so the length costs time only when something has failed.
constexpr auto patience = 20s;

// The broker with the events it sent, by stream.
class ChoiceBrokerTest : public ::testing::Test {
 protected:
  struct Sent {
    ChoiceBroker::StreamId stream;
    std::string event;  // the event's name
    std::string id;     // the choice's
    nlohmann::json payload;
  };

  // Asks for a folder as a request of `origin` would, on a thread of its own.
  std::future<std::optional<fs::path>> ask(std::shared_ptr<ChoiceOrigin> origin) {
    // The scope is opened inside the lambda so that it is in force on the thread that calls
    // choose_folder and stays open while that call blocks. The future comes from std::async, so
    // its destructor waits for the thread, which keeps the captured fixture alive long enough.
    return std::async(std::launch::async, [this, origin = std::move(origin)] {
      const runtime::RequestOriginScope scope(origin);
      return broker_->choose_folder("Export");
    });
  }

  // The id of the choice that reaches `stream` next, once it has.
  std::string offered_on(ChoiceBroker::StreamId stream) { return wait_for(stream, "choose").id; }

  // Returns the newest matching event, and returns at once if one was recorded before the call.
  // Where a stream gets several offers in one test, this could hand back an earlier one, so such a
  // test has to count events instead.
  Sent wait_for(ChoiceBroker::StreamId stream, std::string_view event) {
    std::unique_lock lock(mutex_);
    std::optional<Sent> found;
    const bool came = sent_changed_.wait_for(lock, patience, [&] {
      for (const auto& sent : sent_) {
        if (sent.stream == stream && sent.event == event) found = sent;
      }
      return found.has_value();
    });
    EXPECT_TRUE(came) << "no " << event << " on stream " << stream;
    // After a timeout the caller gets an empty id and a null payload, so the test goes on to
    // report its other failures instead of reading an empty optional.
    return found.value_or(Sent{});
  }

  // Copies the matches under the lock, so the caller can inspect them while other threads go on
  // adding events.
  std::vector<Sent> sent_to(ChoiceBroker::StreamId stream) {
    std::lock_guard lock(mutex_);
    std::vector<Sent> found;
    for (const auto& sent : sent_) {
      if (sent.stream == stream) found.push_back(sent);
    }
    return found;
  }

  // get() empties the future, so each one can be passed here only once.
  static std::optional<fs::path> result(std::future<std::optional<fs::path>>& asked) {
    EXPECT_EQ(asked.wait_for(patience), std::future_status::ready);
    return asked.get();
  }

  std::mutex mutex_;
  std::condition_variable sent_changed_;
  std::vector<Sent> sent_;
  // Declared after the mutex, the condition variable and the list, so it is destroyed before the
  // members its callback uses. The five-minute limit far exceeds the 20 s patience, so a result
  // that arrives within that patience was not caused by the limit.
  std::shared_ptr<ChoiceBroker> broker_ = std::make_shared<ChoiceBroker>(
      [this](ChoiceBroker::StreamId stream, std::string event_json) {
        const auto event = nlohmann::json::parse(event_json);
        std::lock_guard lock(mutex_);
        // Offers and withdrawals both carry the choice's id in their payload, which lets a test
        // match a withdrawal to its offer.
        sent_.push_back({stream, event["event"], event["payload"]["id"], event["payload"]});
        sent_changed_.notify_all();
      },
      std::chrono::minutes(5));
  std::shared_ptr<ChoiceOrigin> page_a_ = std::make_shared<ChoiceOrigin>("page-a");
};

// The choice belongs to the page name, not to the stream: it outlives stream 1 and is offered with
// the same id on stream 4. The refused answer from page-b must leave it pending, or the answer
// from page-a after it would fail.
TEST_F(ChoiceBrokerTest, a_choice_is_shown_to_the_asking_page_alone_and_again_on_its_new_stream) {
  broker_->stream_opened(1, "page-a");
  broker_->stream_opened(2, "page-b");
  auto asked = ask(page_a_);
  const std::string id = offered_on(1);

  // The page's stream drops and comes back; another page opens one too.
  broker_->stream_closed(1);
  broker_->stream_opened(3, "page-b");
  broker_->stream_opened(4, "page-a");
  EXPECT_EQ(offered_on(4), id);

  EXPECT_FALSE(broker_->answer("page-b", id, "/tmp/b")) << "another page cannot answer it";
  EXPECT_TRUE(broker_->answer("page-a", id, "/tmp/a"));
  EXPECT_EQ(result(asked), fs::path("/tmp/a"));
  EXPECT_TRUE(sent_to(2).empty());
  EXPECT_TRUE(sent_to(3).empty());
  // Just the first offer: neither the repeat on stream 4 nor the answer adds an event to the
  // closed stream.
  EXPECT_EQ(sent_to(1).size(), 1u);
}

TEST_F(ChoiceBrokerTest, a_file_choice_tells_the_page_its_title_and_filters) {
  broker_->stream_opened(1, "page-a");
  auto asked = std::async(std::launch::async, [this] {
    const runtime::RequestOriginScope scope(page_a_);
    return broker_->choose_file("Open XER", std::vector<shell::FileFilter>{{"XER files", {"xer"}}});
  });
  const Sent offer = wait_for(1, "choose");
  EXPECT_EQ(offer.payload["kind"], "file");
  EXPECT_EQ(offer.payload["title"], "Open XER");
  EXPECT_EQ(offer.payload["filters"],
            nlohmann::json::parse(R"([{"name":"XER files","extensions":["xer"]}])"));
  // Only the type is checked, so an empty string passes too.
  EXPECT_TRUE(offer.payload["default_path"].is_string());
  EXPECT_TRUE(broker_->answer("page-a", offer.id, "/tmp/plan.xer"));
  EXPECT_EQ(result(asked), fs::path("/tmp/plan.xer"));
}

TEST_F(ChoiceBrokerTest, an_answer_is_taken_once_and_a_second_never_overwrites_it) {
  broker_->stream_opened(1, "page-a");
  // Answered back to back, before the asking thread can have woken: many times, as that
  // thread's timing is what a fault would hide behind.
  for (int attempt = 0; attempt < 20; ++attempt) {
    SCOPED_TRACE(attempt);
    auto asked = ask(page_a_);
    // Attempt 0 waits for one event and attempt 19 for twenty. The exact count relies on an
    // answered choice sending nothing further to this stream.
    const auto offered = [&] { return sent_to(1).size() == static_cast<std::size_t>(attempt + 1); };
    while (!offered()) std::this_thread::sleep_for(1ms);
    const std::string id = sent_to(1).back().id;
    EXPECT_TRUE(broker_->answer("page-a", id, "/tmp/first"));
    EXPECT_FALSE(broker_->answer("page-a", id, "/tmp/second"));
    EXPECT_EQ(result(asked), fs::path("/tmp/first"));
  }
}

// Page a has two streams, and both must hear of the withdrawal. Page b's pending choice shows that
// only the given origin's request is affected.
TEST_F(ChoiceBrokerTest, a_choice_whose_request_goes_is_withdrawn_with_nothing_chosen) {
  broker_->stream_opened(1, "page-a");
  broker_->stream_opened(2, "page-a");
  broker_->stream_opened(3, "page-b");
  const auto page_b = std::make_shared<ChoiceOrigin>("page-b");
  auto of_a = ask(page_a_);
  auto of_b = ask(page_b);
  // Both offers are awaited first, so both choices are pending when the request goes.
  const std::string id = offered_on(1);
  const std::string other = offered_on(3);

  broker_->request_gone(*page_a_);
  EXPECT_EQ(result(of_a), std::nullopt);
  EXPECT_EQ(wait_for(1, "choice-withdrawn").id, id);
  EXPECT_EQ(wait_for(2, "choice-withdrawn").id, id);
  EXPECT_FALSE(broker_->answer("page-a", id, "/tmp/late"));
  EXPECT_EQ(sent_to(3).size(), 1u) << "page b's choice stays";
  // Uses the same ChoiceOrigin object that was reported gone, so the broker must refuse it even
  // though the page's streams are still open.
  auto again = ask(page_a_);
  EXPECT_EQ(result(again), std::nullopt) << "a gone request asks nothing more";

  EXPECT_TRUE(broker_->answer("page-b", other, "/tmp/b"));
  EXPECT_EQ(result(of_b), fs::path("/tmp/b"));
}

TEST_F(ChoiceBrokerTest, with_no_page_to_ask_nothing_is_chosen_at_once) {
  broker_->stream_opened(1, "page-b");
  // A stream with an empty page name must not be matched by the origin whose name is also empty,
  // although the two strings are equal.
  broker_->stream_opened(2, "");
  struct Case {
    const char* name;
    std::shared_ptr<ChoiceOrigin> origin;
  };
  const Case cases[] = {
      {"outside any request", nullptr},
      {"a request that names no page", std::make_shared<ChoiceOrigin>("")},
      {"a page with no stream open", page_a_},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto asked = ask(c.origin);
    EXPECT_EQ(result(asked), std::nullopt);
  }
  EXPECT_TRUE(sent_to(1).empty());
  EXPECT_TRUE(sent_to(2).empty());
}

// Builds its own broker because the fixture's limit is too long to wait out. No answer comes, so
// choose_folder blocks the test thread until the 100 ms are over.
TEST(choice_broker, a_choice_waits_no_longer_than_its_time_limit) {
  std::vector<std::string> events;
  std::mutex mutex;
  ChoiceBroker broker(
      [&](ChoiceBroker::StreamId, std::string event_json) {
        std::lock_guard lock(mutex);
        events.push_back(nlohmann::json::parse(event_json)["event"]);
      },
      100ms);
  broker.stream_opened(1, "page-a");
  const runtime::RequestOriginScope scope(std::make_shared<ChoiceOrigin>("page-a"));
  EXPECT_EQ(broker.choose_folder("Export"), std::nullopt);
  std::lock_guard lock(mutex);
  // Read without waiting for an event, so the withdrawal must have been sent by the time
  // choose_folder returned.
  EXPECT_EQ(events, (std::vector<std::string>{"choose", "choice-withdrawn"}));
}

}  // namespace
}  // namespace quorvelin::hosts::browser
