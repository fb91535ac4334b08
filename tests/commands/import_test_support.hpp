#pragma once
// Fixtures of the import, project and file command tests: files in a scratch folder, small XER
// exports and a scripted chooser. Commands are sent with command_test_support.hpp.

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/chooser.hpp"
#include "support/invocation_support.hpp"

namespace quorvelin::commands::test_support {

using Json = nlohmann::ordered_json;

// The folder of this process's temporary files (the data folder's parent).
const std::filesystem::path& scratch_folder();
// Writes `bytes` to a new file named `name` in the scratch folder and gives its path.
std::filesystem::path write_file(std::string_view name, std::string_view bytes);

// Each line followed by a line feed.
std::string xer_lines(std::initializer_list<std::string_view> lines);
// An export: the header line, the tables, the end record.
std::string xer_export(std::initializer_list<std::string_view> tables);
// A small two-project export: project 1 "Alpha" (with baseline project 2) and project 3
// "Beta", three calendars, a WBS, tasks, links, codes and resources (see the .cpp).
const std::string& sample_export();

// Deletes every stored project, so a test starts from an empty list.
void delete_all_projects();

// Imports `path` as a new project and gives the answer.
testing::Answer import_new(const std::filesystem::path& path, std::uint64_t index = 0);

// A chooser that answers from a script and records what it was asked.
class ScriptedChooser final : public shell::Chooser {
 public:
  ScriptedChooser() { shell::set_chooser(this); }
  ~ScriptedChooser() override { shell::set_chooser(nullptr); }

  std::optional<std::filesystem::path> answer;
  std::vector<std::string> titles;
  std::vector<std::vector<std::string>> extensions;  // per file choice, every filter's

  std::optional<std::filesystem::path> choose_file(
      std::string_view title, std::span<const shell::FileFilter> filters) override;
  std::optional<std::filesystem::path> choose_folder(std::string_view title) override;
};

}  // namespace quorvelin::commands::test_support
