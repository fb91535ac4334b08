#pragma once
// Helpers of the import and project command tests: replies read back as JSON, files in a
// scratch folder, small XER exports and a scripted chooser. Commands go through the dispatcher
// against the process's one temporary database (command_test_support.hpp).

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/chooser.hpp"

namespace quorvelin::commands::test_support {

using Json = nlohmann::ordered_json;

struct Reply {
  bool resolved = false;
  std::string text;  // the answer as sent
  Json json;         // the answer read back (a string for a rejection text)
};

// Sends `command` with {"request": request} and waits for the answer.
Reply invoke(std::string_view command, const Json& request);
// Checks that `reply` is the error payload of `code`, with `detail` (none: a null detail).
void expect_error(const Reply& reply, std::string_view code,
                  std::optional<std::string_view> detail = std::nullopt);

// Sends `command` with `payload` as the whole invocation payload.
Reply invoke_payload(std::string_view command, std::string payload);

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

// Imports `path` as a new project and gives the reply.
Reply import_new(const std::filesystem::path& path, std::uint64_t index = 0);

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
