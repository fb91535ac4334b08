/*
 * Turns a blocking chooser call into a round trip to the page. ask() files a promise under a fresh
 * id, sends the event and blocks on the future until answer(), the closing of the last stream or
 * stop() fulfils it. The mutex guards the stream count, the stop flag, the last id and the waiting
 * promises; it is released before the event is sent and awaited, because whoever answers needs it.
 */
#include "shell/browser/choice_broker.hpp"

#include <cstdlib>

#include "core/json_writer.hpp"
#include "shell/host.hpp"

namespace quorvelin::shell::browser {
namespace {

namespace fs = std::filesystem;

std::string documents_folder() {
  const char* home = std::getenv("HOME");
  if (!home || !*home) return "/";
  const fs::path documents = fs::path(home) / "Documents";
  // With an error code, a folder that cannot be examined counts as absent instead of throwing.
  std::error_code ignored;
  return fs::is_directory(documents, ignored) ? documents.string() : std::string(home);
}

}  // namespace

ChoiceBroker::ChoiceBroker(Deliver deliver) : deliver_(std::move(deliver)) {}

std::optional<fs::path> ChoiceBroker::choose_file(std::string_view title,
                                                  std::span<const FileFilter> filters) {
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
  std::future<std::optional<fs::path>> answer;
  std::string id;
  {
    std::lock_guard lock(mutex_);
    // Checked under the lock that also files the promise: a concurrent stop() or last closing
    // either finds the promise waiting or is seen here, so no caller is left blocked.
    if (streams_ == 0 || stopped_) return std::nullopt;
    id = std::to_string(++last_id_);
    // Filed before the event goes out, so even an immediate answer finds its id.
    answer = pending_[id].get_future();
  }
  payload["id"] = id;
  deliver_(event_json("choose", core::write_json(payload)));
  return answer.get();
}

void ChoiceBroker::stream_opened() {
  std::lock_guard lock(mutex_);
  ++streams_;
}

void ChoiceBroker::stream_closed() {
  bool nobody_left;
  {
    std::lock_guard lock(mutex_);
    nobody_left = --streams_ == 0;
  }
  // Called after the block because answer_all() takes the same non-recursive mutex.
  if (nobody_left) answer_all();
}

bool ChoiceBroker::answer(const std::string& id, std::optional<fs::path> chosen) {
  std::lock_guard lock(mutex_);
  const auto pending = pending_.find(id);
  if (pending == pending_.end()) return false;
  // A promise can be set only once, so it is erased under the same lock; a second answer to the id
  // then gets false.
  pending->second.set_value(std::move(chosen));
  pending_.erase(pending);
  return true;
}

void ChoiceBroker::stop() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  answer_all();
}

void ChoiceBroker::answer_all() {
  std::lock_guard lock(mutex_);
  for (auto& [id, promise] : pending_) promise.set_value(std::nullopt);
  pending_.clear();
}

}  // namespace quorvelin::shell::browser
