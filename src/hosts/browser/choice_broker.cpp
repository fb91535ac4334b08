#include "hosts/browser/choice_broker.hpp"

#include <algorithm>
#include <cstdlib>

#include "core/json_writer.hpp"
#include "hosts/host.hpp"

namespace quorvelin::hosts::browser {
namespace {

namespace fs = std::filesystem;

std::string documents_folder() {
  const char* home = std::getenv("HOME");
  if (!home || !*home) return "/";
  const fs::path documents = fs::path(home) / "Documents";
  std::error_code ignored;
  return fs::is_directory(documents, ignored) ? documents.string() : std::string(home);
}

}  // namespace

ChoiceBroker::ChoiceBroker(Deliver deliver, Timing timing)
    : deliver_(std::move(deliver)), timing_(timing) {}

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
  std::unique_lock lock(mutex_);
  if (open_streams_.empty() || stopped_) return std::nullopt;
  Choice choice;
  choice.id = std::to_string(++last_id_);
  payload["id"] = choice.id;
  choice.event_json = event_json("choose", core::write_json(payload));
  waiting_[choice.id] = &choice;
  for (const StreamId stream : open_streams_) offer(choice, stream);
  const auto given_up_at = Clock::now() + timing_.time_limit;
  while (!choice.answered && !stopped_) {
    const auto until = choice.offered.empty()
                           ? std::min(choice.orphaned_at + timing_.reload_grace, given_up_at)
                           : given_up_at;
    if (Clock::now() >= until) break;
    changed_.wait_until(lock, until);
  }
  waiting_.erase(choice.id);
  return choice.chosen;
}

void ChoiceBroker::offer(Choice& choice, StreamId stream) {
  if (!choice.offered.insert(stream).second) return;
  deliver_(stream, choice.event_json);
}

void ChoiceBroker::stream_opened(StreamId stream) {
  std::lock_guard lock(mutex_);
  open_streams_.insert(stream);
  if (stopped_) return;
  for (auto& [id, choice] : waiting_) {
    if (choice->offered.empty()) offer(*choice, stream);
  }
  changed_.notify_all();
}

void ChoiceBroker::stream_closed(StreamId stream) {
  std::lock_guard lock(mutex_);
  open_streams_.erase(stream);
  if (stopped_) return;
  for (auto& [id, choice] : waiting_) {
    if (choice->offered.erase(stream) == 0) continue;
    for (const StreamId open : open_streams_) offer(*choice, open);
    if (choice->offered.empty()) choice->orphaned_at = Clock::now();
  }
  changed_.notify_all();
}

bool ChoiceBroker::answer(const std::string& id, std::optional<fs::path> chosen) {
  std::lock_guard lock(mutex_);
  const auto waiting = waiting_.find(id);
  if (waiting == waiting_.end() || waiting->second->answered) return false;
  waiting->second->answered = true;
  waiting->second->chosen = std::move(chosen);
  changed_.notify_all();
  return true;
}

void ChoiceBroker::stop() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
  changed_.notify_all();
}

}  // namespace quorvelin::hosts::browser
