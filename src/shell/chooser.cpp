/*
 * Keeps one process-wide chooser in a mutex-guarded slot that is never empty: it starts with a
 * chooser that answers nothing, and installing null puts such a one back. Callers can therefore
 * use the result without a null test.
 */
#include "shell/chooser.hpp"

#include <mutex>

namespace quorvelin::shell {
namespace {

class NothingChosen final : public Chooser {
 public:
  std::optional<std::filesystem::path> choose_file(std::string_view,
                                                   std::span<const FileFilter>) override {
    return std::nullopt;
  }
  std::optional<std::filesystem::path> choose_folder(std::string_view) override {
    return std::nullopt;
  }
};

struct Installed {
  std::mutex mutex;
  std::shared_ptr<Chooser> chooser;
};

Installed& installed() {
  static Installed slot{{}, std::make_shared<NothingChosen>()};
  return slot;
}

}  // namespace

// Gives a copy of the shared pointer, so a choice in progress keeps its chooser when another is
// installed, and the slot is not locked while the user decides.
std::shared_ptr<Chooser> chooser() {
  auto& slot = installed();
  std::lock_guard lock(slot.mutex);
  return slot.chooser;
}

void set_chooser(std::shared_ptr<Chooser> chooser) {
  if (!chooser) chooser = std::make_shared<NothingChosen>();
  auto& slot = installed();
  std::lock_guard lock(slot.mutex);
  slot.chooser = std::move(chooser);
}

void set_chooser(Chooser* chooser) {
  // Shares no ownership: the caller keeps `chooser` alive.
  set_chooser(chooser ? std::shared_ptr<Chooser>(std::shared_ptr<Chooser>(), chooser) : nullptr);
}

}  // namespace quorvelin::shell
