/*
 * Tests the export_pptx command by sending decks through the dispatcher and looking at the files
 * that result. Each test has a fresh folder, removed afterwards, and checks both the answer and
 * the folder's full list of entries, so a stray or partial file is noticed. The cases cover file
 * naming, replacement of older files, refused folders and names, a write that fails part-way, and
 * buffers that are not bytes.
 */
#include "commands/export.hpp"

#include <sys/resource.h>

#include <chrono>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/command_test_support.hpp"
#include "support/temp_database.hpp"

namespace quorvelin::commands {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// The answer's JSON value, keys in the order written.
Json parsed(const testing::Answer& answer) { return Json::parse(answer.json); }
using testing::call;
using testing::error_of;

class ExportTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so the folder is removed after each one. The
  // error code keeps a failed removal from throwing out of a destructor.
  ~ExportTest() override {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }

  testing::Answer export_deck(const Json& filename, const std::vector<int>& bytes,
                              const std::string& directory) {
    Json request{{"project_id", ""}, {"output_directory", directory}, {"file_buffer", bytes}};
    // A discarded value means that the field is left out altogether, while a null value is sent as
    // null.
    if (!filename.is_discarded()) request["filename"] = filename;
    return call("export_pptx", request.dump());
  }
  testing::Answer export_deck(const Json& filename, const std::vector<int>& bytes = {1, 2, 3}) {
    return export_deck(filename, bytes, folder.string());
  }

  std::vector<std::string> folder_entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
      names.push_back(entry.path().filename());
    // Directory iteration has no fixed order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path folder = testing::make_temp_folder();
};

// A file that cannot be opened also reads as empty, so an empty result does not show that the file
// exists.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::string utc_stamp(std::time_t seconds) {
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  std::strftime(text, sizeof text, "quorvelin-%Y%m%d-%H%M%S.pptx", &utc);
  return text;
}

// The ending is added even to a name that already has it, a trailing slash on the folder is not
// doubled in the path, and non-ASCII names are kept.
TEST_F(ExportTest, writes_the_bytes_under_the_name_made_from_filename) {
  struct Case {
    Json filename;
    std::string directory_ending;
    std::string file_name;
  };
  const Case cases[] = {
      {"site-a", "", "site-a.pptx"},
      {"site-b", "/", "site-b.pptx"},
      {"deck.pptx", "", "deck.pptx.pptx"},
      {"Résumé ✓", "", "Résumé ✓.pptx"},
  };
  const std::vector<int> bytes = {0, 80, 75, 3, 4, 255};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file_name);
    const auto answer = export_deck(c.filename, bytes, folder.string() + c.directory_ending);
    ASSERT_TRUE(answer.resolved) << answer.json;
    EXPECT_TRUE(parsed(answer)["request_id"].get<std::string>().starts_with("req_"));
    EXPECT_EQ(parsed(answer)["output_path"], folder.string() + "/" + c.file_name);
    EXPECT_EQ(parsed(answer)["file_size_bytes"], bytes.size());
    // The explicit length of 6 is needed because the text begins with a zero byte, at which a
    // plain C string would end.
    EXPECT_EQ(read_file(folder / c.file_name), std::string("\0PK\3\4\xff", 6));
  }
  // One file for each case also shows that no temporary file stays behind.
  EXPECT_EQ(folder_entries().size(), std::size(cases));
}

// A left-out name and a null name must behave alike. Both rounds may fall in the same second and
// so use the same file, which is why the folder's entries are not counted.
TEST_F(ExportTest, without_filename_names_the_file_after_the_utc_time) {
  for (const Json& filename : {Json(Json::value_t::discarded), Json()}) {
    // The precise clock the export reads: time() may lag it by a tick across a second's edge.
    const auto now = [] {
      return std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    };
    // The export may cross into the next second, so the times on either side of it are both
    // accepted.
    const std::time_t before = now();
    const auto answer = export_deck(filename);
    const std::time_t after = now();
    ASSERT_TRUE(answer.resolved) << answer.json;
    const std::string name = fs::path(parsed(answer)["output_path"].get<std::string>()).filename();
    EXPECT_TRUE(name == utc_stamp(before) || name == utc_stamp(after)) << name;
    EXPECT_TRUE(fs::exists(folder / name));
  }
}

TEST_F(ExportTest, replaces_an_older_file_and_writes_an_empty_deck) {
  // The temporary stream closes at the end of the statement, so all 1000 bytes are on disk before
  // the export. An empty deck then shows that none of the old content remains.
  std::ofstream(folder / "deck.pptx") << std::string(1000, 'x');
  const auto answer = export_deck("deck", {});
  ASSERT_TRUE(answer.resolved) << answer.json;
  EXPECT_EQ(parsed(answer)["file_size_bytes"], 0);
  EXPECT_EQ(read_file(folder / "deck.pptx"), "");
  EXPECT_EQ(folder_entries(), std::vector<std::string>{"deck.pptx"});
}

TEST_F(ExportTest, a_missing_folder_is_refused_and_nothing_is_made) {
  // An empty folder path gets the same refusal as a missing folder.
  for (const std::string& directory : {(folder / "missing").string(), std::string()}) {
    SCOPED_TRACE(directory);
    const auto answer = export_deck("deck", {1}, directory);
    EXPECT_EQ(error_of(answer), "EXPORT_DIRECTORY_NOT_FOUND");
    EXPECT_EQ(parsed(answer)["message"], "The export directory does not exist.");
  }
  EXPECT_TRUE(folder_entries().empty());
}

// The path exists, so the answer is a write error and not EXPORT_DIRECTORY_NOT_FOUND.
TEST_F(ExportTest, a_file_where_the_folder_should_be_fails_the_write) {
  std::ofstream(folder / "plain") << "keep";
  const auto answer = export_deck("deck", {1}, (folder / "plain").string());
  EXPECT_EQ(error_of(answer), "DATABASE_ERROR: Write PPTX file: Not a directory");
  EXPECT_EQ(read_file(folder / "plain"), "keep");
}

TEST_F(ExportTest, names_that_reach_outside_the_folder_are_refused) {
  // Exporting into a nested folder lets the test see an escape: "../escape" would land in the
  // outer folder, whose entries are checked below.
  const fs::path inner = folder / "inner";
  fs::create_directory(inner);
  const std::string names[] = {
      "", ".", "..", "../escape", "a/b", "/tmp/x", std::string("nul\0byte", 8)};
  for (const std::string& filename : names) {
    SCOPED_TRACE(filename);
    const auto answer = export_deck(filename, {1, 2}, inner.string());
    EXPECT_EQ(error_of(answer), "EXPORT_FAILED");
    EXPECT_EQ(parsed(answer)["message"], "Export failed.");
  }
  EXPECT_EQ(folder_entries(), std::vector<std::string>{"inner"});
  EXPECT_TRUE(fs::is_empty(inner));
}

TEST_F(ExportTest, a_failed_write_keeps_the_older_file_and_leaves_no_partial_one) {
  std::ofstream(folder / "deck.pptx") << "older deck";
  testing::shared_database();  // opened before the limit, which would refuse its writes
  // The system refuses writes beyond the size limit part-way through the file.
  const auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit previous{};
  getrlimit(RLIMIT_FSIZE, &previous);
  rlimit small = previous;
  // Only the soft limit is lowered, so it can be raised again without privileges. The 10000-byte
  // deck passes 4096 bytes and fails part-way.
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const auto answer = export_deck("deck", std::vector<int>(10000, 7));
  // Restored before the checks, so that later writes by the test process are not cut off.
  setrlimit(RLIMIT_FSIZE, &previous);
  std::signal(SIGXFSZ, previous_handler);

  EXPECT_EQ(error_of(answer), "DATABASE_ERROR: Write PPTX file: File too large");
  EXPECT_EQ(read_file(folder / "deck.pptx"), "older deck");
  EXPECT_EQ(folder_entries(), std::vector<std::string>{"deck.pptx"});

  // A name that is taken by a folder fails at the rename; the folder stays and nothing is left.
  fs::create_directory(folder / "taken.pptx");
  EXPECT_EQ(error_of(export_deck("taken")), "DATABASE_ERROR: Write PPTX file: Is a directory");
  EXPECT_TRUE(fs::is_directory(folder / "taken.pptx"));
  // Both names were there before this export, so nothing was added by it.
  EXPECT_EQ(folder_entries(), (std::vector<std::string>{"deck.pptx", "taken.pptx"}));
}

TEST_F(ExportTest, a_buffer_that_is_not_a_list_of_bytes_is_refused_by_the_shell) {
  const std::string prefix = "invalid args `request` for command `export_pptx`: ";
  // The request is built as text up to the buffer, because the helper's list of int could not hold
  // a fraction, a string or null.
  const std::string start =
      R"({"project_id":"p","output_directory":")" + folder.string() + R"(","file_buffer":)";
  struct Case {
    std::string buffer;
    std::string message;
  };
  const Case cases[] = {
      {"[1,256]", "invalid value: integer `256`, expected u8"},
      {"[1,-1]", "invalid value: integer `-1`, expected u8"},
      {"[1,1.5]", "invalid type: floating point `1.5`, expected u8"},
      {R"("AQID")", R"(invalid type: string "AQID", expected a sequence)"},
      {"null", "invalid type: null, expected a sequence"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.buffer);
    const auto answer = call("export_pptx", start + c.buffer + "}");
    EXPECT_FALSE(answer.resolved);
    EXPECT_EQ(parsed(answer), Json(prefix + c.message));
  }
  // The arguments are refused before anything is written, so the folder stays empty.
  EXPECT_TRUE(folder_entries().empty());
}

}  // namespace
}  // namespace quorvelin::commands
