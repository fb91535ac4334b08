/*
 * Turns a blocking question from a worker thread into an event for the page and the page's later
 * reply into a return value. ask() registers a Choice on its own stack in waiting_ and sleeps on
 * changed_; answer(), request_gone() and stop() come from other threads and end the sleep. One
 * mutex guards the streams, the waiting choices and each origin's gone_ flag, and the private
 * helpers expect it to be held already.
 */
#include "hosts/browser/choice_broker.hpp"

#include <algorithm>
#include <cstdlib>

#include "core/json_writer.hpp"
#include "core/log.hpp"
#include "hosts/host.hpp"

namespace quorvelin::hosts::browser {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view log_target = "quorvelin::hosts::browser";

// Falls back to the home folder when it has no Documents directory, and to "/" when HOME is unset
// or empty. The error_code overload makes a failed lookup count as "not a directory" instead of
// throwing.
std::string documents_folder() {
  const char* home = std::getenv("HOME");
  if (!home || !*home) return "/";
  const fs::path documents = fs::path(home) / "Documents";
  std::error_code ignored;
  return fs::is_directory(documents, ignored) ? documents.string() : std::string(home);
}

}  // namespace

ChoiceBroker::ChoiceBroker(Deliver deliver, std::chrono::milliseconds time_limit)
    : deliver_(std::move(deliver)), time_limit_(time_limit) {}

std::optional<fs::path> ChoiceBroker::choose_file(std::string_view title,
                                                  std::span<const shell::FileFilter> filters) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& filter : filters) {
    list.push_back({{"name", filter.name}, {"extensions", filter.extensions}});
  }
  return ask({{"kind", "file"},
              {"title", title},
              {"filters", list},
              {"default_path", documents_folder()}});
}

std::optional<fs::path> ChoiceBroker::choose_folder(std::string_view title) {
  return ask({{"kind", "folder"},
              {"title", title},
              {"filters", nlohmann::ordered_json::array()},
              {"default_path", documents_folder()}});
}

std::optional<fs::path> ChoiceBroker::ask(nlohmann::ordered_json payload) {
  // Held for the whole wait: the request's connection may go before the choice ends.
  const auto origin = std::dynamic_pointer_cast<ChoiceOrigin>(runtime::current_request_origin());
  if (!origin) {
    core::log::warn(log_target, "a choice was asked outside any page's request");
    return std::nullopt;
  }
  std::unique_lock lock(mutex_);
  // gone_ has to be read under the lock: request_gone() withdraws just the choices already in
  // waiting_, so one registered after it would sit there until the time limit.
  if (stopped_ || origin->gone_ || !page_listens(origin->page_)) return std::nullopt;
  Choice choice;
  choice.id = std::to_string(++last_id_);
  choice.origin = origin.get();
  payload["id"] = choice.id;
  choice.event_json = event_json("choose", core::write_json(payload));
  // The map points into this stack frame, so the entry must be gone before this call returns:
  // answer() and withdraw() both erase it.
  waiting_[choice.id] = &choice;
  for (const auto& [stream, page] : open_streams_) {
    if (page == origin->page_) offer(choice, stream);
  }
  // Fixed once, before the loop: changed_ is shared by all waiting calls, so a wakeup meant for
  // another choice must not extend this one's time.
  const auto given_up_at = Clock::now() + time_limit_;
  while (!choice.ended && !stopped_ && Clock::now() < given_up_at) {
    changed_.wait_until(lock, given_up_at);
  }
  if (!choice.ended) withdraw(choice);
  return choice.chosen;
}

bool ChoiceBroker::page_listens(const std::string& page) const {
  if (page.empty()) return false;
  return std::ranges::any_of(open_streams_,
                             [&page](const auto& open) { return open.second == page; });
}

void ChoiceBroker::offer(Choice& choice, StreamId stream) {
  // A stream that already has the choice is skipped, so it gets the event once.
  if (!choice.offered.insert(stream).second) return;
  deliver_(stream, choice.event_json);
}

void ChoiceBroker::withdraw(Choice& choice) {
  choice.ended = true;
  waiting_.erase(choice.id);
  if (stopped_) return;
  const std::string withdrawn =
      event_json("choice-withdrawn", core::write_json(nlohmann::ordered_json{{"id", choice.id}}));
  for (const StreamId stream : choice.offered) deliver_(stream, withdrawn);
}

void ChoiceBroker::stream_opened(StreamId stream, const std::string& page) {
  std::lock_guard lock(mutex_);
  open_streams_.emplace(stream, page);
  if (stopped_) return;
  for (auto& [id, choice] : waiting_) {
    if (choice->origin->page_ == page) offer(*choice, stream);
  }
}

void ChoiceBroker::stream_closed(StreamId stream) {
  std::lock_guard lock(mutex_);
  open_streams_.erase(stream);
  // A closed stream gets no withdrawal notice; a page that reconnects comes with a new stream id
  // and is offered the choice afresh.
  for (auto& [id, choice] : waiting_) choice->offered.erase(stream);
}

void ChoiceBroker::request_gone(ChoiceOrigin& origin) {
  std::lock_guard lock(mutex_);
  origin.gone_ = true;
  for (auto at = waiting_.begin(); at != waiting_.end();) {
    // Steps past the entry first, because withdraw() erases it and would leave the iterator
    // dangling.
    Choice& choice = *(at++)->second;
    if (choice.origin == &origin) withdraw(choice);
  }
  changed_.notify_all();
}

bool ChoiceBroker::answer(const std::string& page, const std::string& id,
                          std::optional<fs::path> chosen) {
  std::lock_guard lock(mutex_);
  const auto waiting = waiting_.find(id);
  if (waiting == waiting_.end() || waiting->second->origin->page_ != page) return false;
  Choice& choice = *waiting->second;
  // Taken out at once, so a second answer finds nothing to overwrite however soon it comes.
  waiting_.erase(waiting);
  // Still valid after the erase: the map held just a pointer, and ask() cannot return while this
  // lock is held.
  choice.ended = true;
  choice.chosen = std::move(chosen);
  changed_.notify_all();
  return true;
}

void ChoiceBroker::stop() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
  // Each woken ask() removes its own choice; withdraw() sends no event once stopped_ is set.
  changed_.notify_all();
}

}  // namespace quorvelin::hosts::browser
