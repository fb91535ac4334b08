#pragma once
// The host's choice facility: the native file and folder chooser of the window host, or the
// page-side chooser of the browser host. Commands reach it through chooser(); a test installs
// its own scripted one. Calls may come from any thread and wait until the user has answered.

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quorvelin::shell {

struct FileFilter {
  std::string name;                     // "XER files"
  std::vector<std::string> extensions;  // {"xer"}, without the dot
};

class Chooser {
 public:
  virtual ~Chooser() = default;
  // The chosen file, or nothing when the user cancelled or no one can be asked.
  virtual std::optional<std::filesystem::path> choose_file(std::string_view title,
                                                           std::span<const FileFilter> filters) = 0;
  // The chosen folder, or nothing.
  virtual std::optional<std::filesystem::path> choose_folder(std::string_view title) = 0;
};

// The installed chooser; until a host installs one, every choice answers nothing. What this
// gives stays usable after the host that installed it has gone (a host's chooser answers
// nothing once the host ends), so a closure may hold it across its whole call.
std::shared_ptr<Chooser> chooser();
// Installs `chooser`, shared with every caller that holds it; nullptr restores the default.
void set_chooser(std::shared_ptr<Chooser> chooser);
// Installs `chooser` without owning it: it must outlive every use (a test's scripted chooser).
void set_chooser(Chooser* chooser);

}  // namespace quorvelin::shell
