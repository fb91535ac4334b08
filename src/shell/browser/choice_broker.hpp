#pragma once
// The browser host's chooser: it has no dialog of its own, so it asks the page. A choice goes
// out as a "choose" event on the page's event streams and waits, on the caller's thread, for
// the page to answer it by id. With no page to ask, or once the host stops, nothing is chosen.

#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/chooser.hpp"

namespace quorvelin::shell::browser {

class ChoiceBroker final : public Chooser {
 public:
  // Sends an event's JSON text to every open stream; called from any thread.
  using Deliver = std::function<void(std::string event_json)>;

  explicit ChoiceBroker(Deliver deliver);

  std::optional<std::filesystem::path> choose_file(std::string_view title,
                                                   std::span<const FileFilter> filters) override;
  std::optional<std::filesystem::path> choose_folder(std::string_view title) override;

  // The page's streams as they open and close.
  void stream_opened();
  void stream_closed();
  // Gives a waiting choice its answer; false when no choice has that id.
  bool answer(const std::string& id, std::optional<std::filesystem::path> chosen);
  // Answers every waiting choice with nothing; later choices are answered nothing at once.
  void stop();

 private:
  std::optional<std::filesystem::path> ask(nlohmann::ordered_json payload);
  void answer_all();

  Deliver deliver_;
  std::mutex mutex_;
  bool stopped_ = false;
  int streams_ = 0;
  std::uint64_t last_id_ = 0;
  std::map<std::string, std::promise<std::optional<std::filesystem::path>>> pending_;
};

}  // namespace quorvelin::shell::browser
