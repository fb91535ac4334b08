#pragma once
// The browser host's chooser: it has no dialog of its own, so it asks the page. A choice belongs
// to the request that asked it: it goes out as a "choose" event on the event streams of the page
// that sent that request, and again on a stream of that page that opens while it waits (a stream
// that dropped and came back), never on another page's. It waits on the caller's thread for that
// page's answer, taken once. When the request goes away (the page reloaded or closed), or after
// a generous time limit, the choice is withdrawn ("choice-withdrawn" on the streams that had
// it) and nothing is chosen. A request that names no page, a page with no stream open, and any
// choice once the host stops: nothing is chosen at once.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "runtime/runtime.hpp"
#include "shell/chooser.hpp"

namespace quorvelin::hosts::browser {

// The request a choice is asked for, as its connection made it: the page that sent it. The
// connection tells the broker when the request goes away.
class ChoiceOrigin final : public runtime::RequestOrigin {
 public:
  explicit ChoiceOrigin(std::string page) : page_(std::move(page)) {}
  const std::string& page() const { return page_; }

 private:
  friend class ChoiceBroker;
  const std::string page_;
  bool gone_ = false;  // under the broker's lock
};

class ChoiceBroker final : public shell::Chooser {
 public:
  using StreamId = std::uint64_t;
  // Queues an event's JSON text for one stream. Called from any thread with the broker's lock
  // held, so it must only queue.
  using Deliver = std::function<void(StreamId stream, std::string event_json)>;

  // A choice waits at most `time_limit` for its answer.
  ChoiceBroker(Deliver deliver, std::chrono::milliseconds time_limit);

  // For the request of this thread's origin (see RequestOriginScope).
  std::optional<std::filesystem::path> choose_file(
      std::string_view title, std::span<const shell::FileFilter> filters) override;
  std::optional<std::filesystem::path> choose_folder(std::string_view title) override;

  // The pages' streams as they open and close.
  void stream_opened(StreamId stream, const std::string& page);
  void stream_closed(StreamId stream);
  // The request of `origin` has gone: its waiting choices are withdrawn, and any it asks later
  // are answered nothing at once.
  void request_gone(ChoiceOrigin& origin);
  // Gives `page`'s answer to its waiting choice `id`; false (and nothing changes) when no choice
  // of that page waits with that id, answered already included.
  bool answer(const std::string& page, const std::string& id,
              std::optional<std::filesystem::path> chosen);
  // Answers every waiting choice with nothing; later choices are answered nothing at once.
  void stop();

 private:
  using Clock = std::chrono::steady_clock;

  struct Choice {
    std::string id;
    const ChoiceOrigin* origin;
    std::string event_json;
    std::set<StreamId> offered;  // open streams that have it
    bool ended = false;          // answered or withdrawn; no longer in `waiting_`
    std::optional<std::filesystem::path> chosen;
  };

  std::optional<std::filesystem::path> ask(nlohmann::ordered_json payload);
  bool page_listens(const std::string& page) const;
  void offer(Choice& choice, StreamId stream);
  void withdraw(Choice& choice);

  Deliver deliver_;
  std::chrono::milliseconds time_limit_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stopped_ = false;
  std::map<StreamId, std::string> open_streams_;  // with the page each belongs to
  std::uint64_t last_id_ = 0;
  std::map<std::string, Choice*> waiting_;  // each owned by the call that waits for it
};

}  // namespace quorvelin::hosts::browser
