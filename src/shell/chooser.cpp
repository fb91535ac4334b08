#include "shell/chooser.hpp"

#include <atomic>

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

NothingChosen nothing_chosen;
std::atomic<Chooser*> installed{&nothing_chosen};

}  // namespace

Chooser& chooser() { return *installed.load(); }

void set_chooser(Chooser* chooser) { installed.store(chooser ? chooser : &nothing_chosen); }

}  // namespace quorvelin::shell
