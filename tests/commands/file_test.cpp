/*
 * Runs the file commands through the invocation layer and checks the replies as JSON text. One
 * group validates or imports files, and its requests carry a path and a separately given file
 * name. Another answers the host's dialogs through a scripted chooser. A table of the commands
 * that read a file lets the size limit be checked on each of them, against sparse files, a device
 * and a FIFO. Test files come from the scratch folder, and error replies are compared by code and
 * mostly by detail too, since the detail tells which step failed.
 */
#include "commands/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "commands/command_test_support.hpp"
#include "commands/import_test_support.hpp"
#include "services/upload_file.hpp"

namespace quorvelin::commands {
namespace {

using test_support::Json;
using test_support::write_file;
using testing::Answer;
using testing::call_json;
using testing::expect_error;
using testing::invoke_payload;
using testing::read_back;

const std::string missing_path = "/nonexistent/quorvelin/file";

// The id is 40 characters: the 4 of "req_" and 36 more. Tests that cut a reply at position 56 rely
// on this length.
void expect_request_id(const Answer& reply) {
  ASSERT_TRUE(reply.resolved) << reply.json;
  const std::string id = read_back(reply)["request_id"];
  EXPECT_EQ(id.size(), 40u);
  EXPECT_TRUE(id.starts_with("req_")) << id;
}

Answer validate(const std::filesystem::path& path, std::string_view name = "plan.xer") {
  return call_json("validate_xer", {{"file_path", path.string()}, {"file_name", name}});
}

// A file of `size` bytes that takes no disk space (all zero bytes).
std::filesystem::path sparse_file(std::string_view name, off_t size) {
  // Growing an empty file with truncate leaves a hole that reads as zeros, so a file of 100000000
  // bytes costs neither disk space nor writing time.
  const auto path = write_file(name, "");
  EXPECT_EQ(::truncate(path.c_str(), size), 0);
  return path;
}

// The baseline project 2 is not listed, so Beta has index 1. The warning adds up both listed
// projects: 4 + 1 relationships for 4 + 2 activities, about 0.83 per activity. Alpha's 4
// relationships include the one that comes from Beta's task.
TEST(validate_xer, summarises_every_listed_project) {
  const auto path = write_file("sample.xer", test_support::sample_export());
  const auto reply = validate(path, "Sample.XER");
  expect_request_id(reply);
  EXPECT_EQ(read_back(reply)["is_valid"], true);
  const Json expected_projects = Json::parse(R"([
    {"index":0,"project_id":"1","project_name":"Alpha","data_date":"2024-03-05T08:00:00",
     "activity_count":4,"has_baseline":true,"calendar_count":3,"relationship_count":4,
     "wbs_node_count":5},
    {"index":1,"project_id":"3","project_name":"Beta","data_date":null,
     "activity_count":2,"has_baseline":false,"calendar_count":4,"relationship_count":1,
     "wbs_node_count":1}])");
  EXPECT_EQ(read_back(reply)["projects"], expected_projects);
  EXPECT_EQ(read_back(reply)["warnings"],
            Json::array({"Only 5 relationships for 6 activities. Logic density is below 1.0."}));
  EXPECT_EQ(read_back(reply)["file_size_bytes"], test_support::sample_export().size());
  // Searching the raw text pins the order of the keys and the compact spacing as they are sent.
  EXPECT_TRUE(reply.json.starts_with(R"({"request_id":"req_)")) << reply.json;
  EXPECT_NE(reply.json.find(R"("is_valid":true,"projects":[{"index":0,"project_id":"1",)"
                            R"("project_name":"Alpha","data_date":"2024-03-05T08:00:00",)"
                            R"("activity_count":4,"has_baseline":true,"calendar_count":3,)"
                            R"("relationship_count":4,"wbs_node_count":5},)"),
            std::string::npos)
      << reply.json;
  EXPECT_NE(read_back(validate(path))["request_id"], read_back(reply)["request_id"]);
}

// The path does not exist, so the error tells how far the command got: a good name fails on the
// file's metadata, a bad one before that. The case of the letters is ignored, a bare ".xer" is
// enough, and a trailing space is not trimmed.
TEST(validate_xer, extension_is_tested_before_any_file_access) {
  struct Case {
    std::string name;
    bool accepted;
  };
  const Case cases[] = {
      {"Schedule.XER", true}, {"a.Xer", true}, {".xer", true}, {"schedule.xer.bak", false},
      {"plan.xer ", false},   {"xer", false},  {"", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto reply = validate(missing_path, c.name);
    if (c.accepted) {
      expect_error(reply, "DATABASE_ERROR", "Read file metadata: No such file or directory");
    } else {
      expect_error(reply, "INVALID_FILE_EXTENSION");
    }
  }
}

TEST(validate_xer, rejects_files_it_cannot_read_as_an_export) {
  expect_error(validate(write_file("empty.xer", "")), "XER_EMPTY_FILE");
  expect_error(validate(write_file("other.xer", "hello\n")), "INVALID_XER_FORMAT",
               "Line 1: expected ERMHDR record, found other content.");
  // A folder has metadata, so this fails one step later than a missing path: the detail says "Read
  // file", not "Read file metadata".
  expect_error(validate(test_support::scratch_folder(), "folder.xer"), "DATABASE_ERROR",
               "Read file: Is a directory");
}

// Every command that reads a file, with a request that reaches the read.
struct Reader {
  const char* command;
  // A plain function pointer is enough because the lambdas in the table capture nothing.
  Json (*request)(const std::string& path);
};
const Reader readers[] = {
    {"validate_xer",
     [](const std::string& path) {
       return Json{{"file_path", path}, {"file_name", "a.xer"}};
     }},
    {"import_project",
     [](const std::string& path) {
       return Json{{"file_path", path}, {"project_index", 0}};
     }},
    {"validate_cost_file",
     [](const std::string& path) {
       return Json{{"file_path", path}, {"file_name", "a.csv"}};
     }},
    {"import_cost_data",
     [](const std::string& path) {
       return Json{{"file_path", path}, {"project_id", "p"}};
     }},
};

const std::string too_large_by_one = "File is 100000001 bytes, maximum allowed is 100000000 bytes";

TEST(file_reading, size_limit_holds_for_every_reading_command) {
  const auto at_limit = sparse_file("at-limit.bin", services::MAX_FILE_SIZE_BYTES);
  const auto over_limit = sparse_file("over-limit.bin", services::MAX_FILE_SIZE_BYTES + 1);
  for (const auto& reader : readers) {
    SCOPED_TRACE(reader.command);
    expect_error(call_json(reader.command, reader.request(over_limit.string())), "FILE_TOO_LARGE",
                 too_large_by_one);
    // A file of exactly the limit must pass the size check. Its zero bytes are no XER header, so
    // the two XER commands then refuse the content, which shows that it was read.
    const auto read = call_json(reader.command, reader.request(at_limit.string()));
    if (read.resolved) continue;  // the cost commands accept any content
    EXPECT_EQ(read_back(read)["code"], "INVALID_XER_FORMAT") << "read and judged by its content";
  }
}

// A device reports no useful size in its metadata, so the limit has to hold while bytes are read.
// The expected message names 100000001 bytes, one past the limit: reading stops as soon as the
// excess is certain.
TEST(file_reading, a_device_is_read_no_further_than_the_limit) {
  for (const auto& reader : readers) {
    SCOPED_TRACE(reader.command);
    expect_error(call_json(reader.command, reader.request("/dev/zero")), "FILE_TOO_LARGE",
                 too_large_by_one);
  }
}

// A plain blocking open of a FIFO for reading waits for a writer, so the first check would hang if
// the command opened files that way. The second feeds the FIFO without end, and only a limit on
// the bytes read can finish it.
TEST(file_reading, a_fifo_neither_hangs_nor_is_read_without_end) {
  const auto fifo = test_support::scratch_folder() / "upload.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A FIFO nobody writes to reads as empty.
  expect_error(validate(fifo), "XER_EMPTY_FILE");

  // The writer holds the FIFO open for reading too, so it is connected before the command
  // opens it and never gets SIGPIPE once the command stops reading.
  const int fd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
  // This must be asserted before the thread starts: returning with a thread that is still joinable
  // would end the process.
  ASSERT_GE(fd, 0);
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    const std::string chunk(1 << 16, 'x');
    while (!stop) {
      // The descriptor is non-blocking, so a full FIFO makes write fail instead of wait. The loop
      // then gets to see `stop`; a blocked write would keep join from returning once the command
      // stops reading.
      if (::write(fd, chunk.data(), chunk.size()) < 0) std::this_thread::yield();
    }
  });
  expect_error(validate(fifo), "FILE_TOO_LARGE", too_large_by_one);
  stop = true;
  // The writer uses `fd` until it has been joined, so the descriptor is closed only afterwards.
  writer.join();
  ::close(fd);
}

// The file on disk ends in ".data" and holds CSV text, yet it passes as "costs.XLSX": the ending
// is judged on `file_name`, and the content is not matched against it.
TEST(validate_cost_file, tests_the_ending_then_the_file) {
  const auto budget = write_file("budget.data", "wbs,bac\n1,100\n");
  struct Case {
    std::string name;
    bool accepted;
  };
  const Case cases[] = {{"Budget.CSV", true},     {"costs.XLSX", true}, {"costs.xls", false},
                        {"costs.csv.txt", false}, {"csv", false},       {"", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto reply =
        call_json("validate_cost_file", {{"file_path", budget.string()}, {"file_name", c.name}});
    if (!c.accepted) {
      expect_error(reply, "INVALID_COST_FILE_FORMAT");
      continue;
    }
    expect_request_id(reply);
    EXPECT_EQ(read_back(reply)["is_valid"], true);
    // "wbs,bac\n" is 8 bytes and "1,100\n" is 6.
    EXPECT_EQ(read_back(reply)["file_size_bytes"], 14);
  }
  expect_error(
      call_json("validate_cost_file", {{"file_path", missing_path}, {"file_name", "a.csv"}}),
      "DATABASE_ERROR", "Read cost file metadata: No such file or directory");
  expect_error(call_json("validate_cost_file", {{"file_path", write_file("empty.csv", "").string()},
                                                {"file_name", "a.csv"}}),
               "COST_FILE_EMPTY");
}

TEST(import_cost_data, checks_the_file_and_answers_the_project) {
  const auto notes = write_file("notes.txt", "anything");
  const auto reply = call_json("import_cost_data",
                               {{"file_path", notes.string()}, {"project_id", "no such project"}});
  expect_request_id(reply);
  EXPECT_EQ(read_back(reply)["project_id"], "no such project");
  // The reply holds `request_id` and `project_id` and nothing else. Neither the ".txt" ending nor
  // the unknown project is refused.
  EXPECT_EQ(read_back(reply).size(), 2u);
  expect_error(call_json("import_cost_data", {{"file_path", missing_path}, {"project_id", "p"}}),
               "DATABASE_ERROR", "Read cost file metadata: No such file or directory");
  expect_error(call_json("import_cost_data", {{"file_path", write_file("empty.xlsx", "").string()},
                                              {"project_id", "p"}}),
               "COST_FILE_EMPTY");
  const auto unread = call_json("import_cost_data", Json{{"file_path", notes.string()}});
  EXPECT_FALSE(unread.resolved);
  EXPECT_EQ(read_back(unread),
            "invalid args `request` for command `import_cost_data`: "
            "missing field `project_id`");
}

TEST(choice_commands, answer_the_choice_of_the_hosts_chooser) {
  test_support::ScriptedChooser chooser;
  const auto plan = write_file("Plan 7.xer", "0123456789");

  struct Case {
    const char* command;
    std::vector<std::string> extensions;
  };
  const Case cases[] = {{"open_xer_dialog", {"xer"}}, {"open_cost_dialog", {"csv", "xlsx"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    chooser.answer = std::nullopt;
    const auto cancelled = invoke_payload(c.command, R"({"request":{"file_path":"x"}})");
    expect_request_id(cancelled);
    // `{"request_id":"` takes 15 characters, the id 40 and its closing quote 1, so the rest of the
    // reply starts at 56.
    EXPECT_EQ(cancelled.json.substr(56), R"(,"selection":null})");
    EXPECT_EQ(chooser.extensions.back(), c.extensions);

    chooser.answer = plan;
    const auto chosen = invoke_payload(c.command, "{}");
    expect_request_id(chosen);
    EXPECT_EQ(
        read_back(chosen)["selection"],
        (Json{{"file_path", plan.string()}, {"file_name", "Plan 7.xer"}, {"file_size_bytes", 10}}));
    EXPECT_NE(read_back(chosen)["request_id"], read_back(cancelled)["request_id"]);

    // The chooser may name a file that is gone by the time its size is read, which is an error and
    // not a cancelled choice.
    chooser.answer = missing_path;
    expect_error(invoke_payload(c.command, "{}"), "DATABASE_ERROR",
                 "Read file metadata: No such file or directory");
  }

  chooser.answer = std::nullopt;
  const auto no_folder = invoke_payload("open_export_dialog", "{}");
  expect_request_id(no_folder);
  EXPECT_EQ(no_folder.json.substr(56), R"(,"directory_path":null})");
  chooser.answer = test_support::scratch_folder();
  EXPECT_EQ(read_back(invoke_payload("open_export_dialog", "{}"))["directory_path"],
            test_support::scratch_folder().string());
  // Three questions for each of the two file dialogs and two for the folder dialog: 3 * 2 + 2 = 8.
  EXPECT_EQ(chooser.titles.size(), 8u);
}

// No scripted chooser lives in this test, and the class unregisters itself when destroyed, so the
// replies are the same null as for a cancelled dialog.
TEST(choice_commands, nothing_is_chosen_without_a_chooser) {
  for (const auto* command : {"open_xer_dialog", "open_cost_dialog"}) {
    EXPECT_TRUE(read_back(invoke_payload(command, "{}"))["selection"].is_null()) << command;
  }
  EXPECT_TRUE(read_back(invoke_payload("open_export_dialog", "{}"))["directory_path"].is_null());
}

}  // namespace
}  // namespace quorvelin::commands
