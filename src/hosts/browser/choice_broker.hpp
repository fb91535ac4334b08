#pragma once
// The browser host's chooser: it has no dialog of its own, so it asks the page. A choice goes
// out as a "choose" event on the page's open event streams and waits, on the caller's thread,
// for the page to answer it by id. A page may reload while a choice waits: when a stream that
// had the choice goes away, the choice is offered to the open streams that have not had it, or,
// with none open, to the streams that open within a short grace; after that, and after a
// generous time limit in any case, nothing is chosen. With no page to ask, or once the host
// stops, nothing is chosen at once.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/chooser.hpp"

namespace quorvelin::hosts::browser {

class ChoiceBroker final : public shell::Chooser {
 public:
  using StreamId = std::uint64_t;
  // Queues an event's JSON text for one stream. Called from any thread with the broker's lock
  // held, so it must only queue.
  using Deliver = std::function<void(StreamId stream, std::string event_json)>;

  struct Timing {
    // How long a choice whose streams all went away waits for a stream to open.
    std::chrono::milliseconds reload_grace;
    // The longest a choice waits for its answer.
    std::chrono::milliseconds time_limit;
  };

  ChoiceBroker(Deliver deliver, Timing timing);

  std::optional<std::filesystem::path> choose_file(
      std::string_view title, std::span<const shell::FileFilter> filters) override;
  std::optional<std::filesystem::path> choose_folder(std::string_view title) override;

  // The page's streams as they open and close.
  void stream_opened(StreamId stream);
  void stream_closed(StreamId stream);
  // Gives a waiting choice its answer; false when no choice waits with that id.
  bool answer(const std::string& id, std::optional<std::filesystem::path> chosen);
  // Answers every waiting choice with nothing; later choices are answered nothing at once.
  void stop();

 private:
  using Clock = std::chrono::steady_clock;

  struct Choice {
    std::string id;
    std::string event_json;
    std::set<StreamId> offered;     // open streams that have it
    Clock::time_point orphaned_at;  // when the last of them went away
    bool answered = false;
    std::optional<std::filesystem::path> chosen;
  };

  std::optional<std::filesystem::path> ask(nlohmann::ordered_json payload);
  void offer(Choice& choice, StreamId stream);

  Deliver deliver_;
  Timing timing_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stopped_ = false;
  std::set<StreamId> open_streams_;
  std::uint64_t last_id_ = 0;
  std::map<std::string, Choice*> waiting_;  // each owned by the call that waits for it
};

}  // namespace quorvelin::hosts::browser
