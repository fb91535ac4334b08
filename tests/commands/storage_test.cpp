/*
 * Exercises project storage from end to end: importing, listing, loading, checking for and
 * deleting projects, and saving preferences. Tests send commands as a page would, then compare the
 * replies with rows read directly through the shared connection. The Storage fixture empties the
 * project list before each test, which is what lets tests take `list()[0]` as their own project.
 * Preferences outlive their project, so their test uses ids that hold the process id. Expected
 * values mostly come from the sample export in import_test_support.cpp; other files are generated,
 * written inline or taken from real exports.
 */
#include "commands/storage.hpp"

#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>
#include <type_traits>
#include <utility>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "commands/command_test_support.hpp"
#include "commands/import_test_support.hpp"
#include "core/import_progress.hpp"
#include "db/baselines.hpp"
#include "db/connection.hpp"
#include "db/schedule.hpp"
#include "db/wbs_codes.hpp"
#include "parser/schedule.hpp"
#include "services/engine_inputs.hpp"
#include "services/period_cache.hpp"
#include "support/real_exports.hpp"
#include "support/xer_generator.hpp"

namespace quorvelin::commands {
namespace {

using test_support::delete_all_projects;
using test_support::import_new;
using test_support::Json;
using test_support::write_file;
using test_support::xer_export;
using test_support::xer_lines;
using testing::Answer;
using testing::call_json;
using testing::expect_error;
using testing::invoke_payload;
using testing::read_back;

// A refused command is reported here, but the function goes on and reads the reply, so look at the
// first failure when several appear.
Json list() {
  const auto reply = invoke_payload("list_projects", "{}");
  EXPECT_TRUE(reply.resolved) << reply.json;
  return read_back(reply)["projects"];
}

// Takes JSON and not a string so that an id can be passed on straight from another reply.
Answer load(const Json& project_id) {
  return call_json("load_project", {{"project_id", project_id}});
}

// Reads stored rows with the shared connection, as the commands do.
// A failed read fails the test and gives no rows.
template <typename Read>
auto stored(Read read) -> std::remove_cvref_t<decltype(*read(std::declval<db::Connection&>()))> {
  // The guard is held until the function returns, so `read` runs while the shared connection is
  // taken. Let `read` do nothing but query.
  auto guard = db::get_connection();
  if (!guard) {
    ADD_FAILURE() << guard.error().detail().value_or("");
    return {};
  }
  auto rows = read(**guard);
  if (!rows) {
    ADD_FAILURE() << rows.error().detail().value_or("");
    return {};
  }
  // The rows leave as values, so the caller keeps nothing that depends on the connection after the
  // guard is released.
  return std::move(*rows);
}

std::filesystem::path sample_file() {
  // The same name and bytes on each call, so importing it twice imports an identical file.
  return write_file("sample.xer", test_support::sample_export());
}

std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Copies the bytes unchanged. A file that cannot be opened gives an empty string, which the
  // caller has to check for.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class Storage : public ::testing::Test {
 protected:
  // Runs before each test and not after it, so the rows of a failed test stay in place until the
  // next one starts.
  void SetUp() override { delete_all_projects(); }
};

TEST_F(Storage, first_import_creates_the_project_and_a_second_finds_it) {
  const auto path = sample_file();
  const auto first = import_new(path);
  ASSERT_TRUE(first.resolved) << first.json;
  EXPECT_TRUE(first.json.starts_with(R"({"request_id":"req_)")) << first.json;
  EXPECT_EQ(read_back(first)["period_sequence"], 1);
  EXPECT_EQ(read_back(first)["duplicate_detected"], false);
  EXPECT_EQ(read_back(first)["project_name"], "Alpha");
  EXPECT_EQ(read_back(first)["data_date"], "2024-03-05T08:00:00");
  EXPECT_EQ(read_back(first)["activity_count"], 4);
  EXPECT_EQ(read_back(first)["relationship_count"], 4) << "the cross-project link counts too";
  EXPECT_EQ(read_back(first)["calendar_count"], 3);
  // The expected warnings come from parsing the same text directly, so this test does not repeat
  // their wording. It proves that the import passes them on complete and in order.
  const auto parsed = parser::parse_schedule(test_support::sample_export(), 0);
  ASSERT_TRUE(parsed);
  Json messages = Json::array();
  for (const auto& warning : parsed->validation.warnings) messages.push_back(warning.message);
  EXPECT_EQ(read_back(first)["warnings"], messages);
  std::vector<std::string> keys;
  const auto first_json = read_back(first);
  // Json keeps keys in the order of the text, so this list pins the order in which the reply is
  // written.
  for (const auto& [key, value] : first_json.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"request_id", "project_id", "period_id",
                                            "period_sequence", "project_name", "data_date",
                                            "activity_count", "relationship_count",
                                            "calendar_count", "warnings", "duplicate_detected"}));

  const auto loaded = read_back(load(read_back(first)["project_id"]));
  const auto& project = loaded["project"];
  EXPECT_EQ(project["p6_project_id"], "1");
  EXPECT_EQ(project["project_name"], "Alpha");
  // A load shows the access time from before that load, so on the first one it still equals the
  // creation time.
  EXPECT_EQ(project["created_at"], project["last_accessed_at"]);
  const auto created = services::parse_stored_datetime(project["created_at"].get<std::string>());
  const auto uploaded = services::parse_stored_datetime(
      loaded["periods"].at(0)["upload_timestamp"].get<std::string>());
  ASSERT_TRUE(created && uploaded) << loaded;
  EXPECT_LE(*created, *uploaded) << "the project is made with its first period, not after it";

  // Importing the same file again is no error: it is flagged as a duplicate, yet stored as a
  // second period of the same project.
  const auto second = import_new(path);
  ASSERT_TRUE(second.resolved) << second.json;
  EXPECT_EQ(read_back(second)["project_id"], read_back(first)["project_id"]);
  EXPECT_EQ(read_back(second)["period_sequence"], 2);
  EXPECT_EQ(read_back(second)["duplicate_detected"], true);
  EXPECT_NE(read_back(second)["period_id"], read_back(first)["period_id"]);
  const auto listed = list();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["period_count"], 2);
  EXPECT_EQ(listed[0]["project_name"], "Alpha");
}

// With "add_period" the given project decides, not the P6 id in the file. Beta (index 1) therefore
// becomes period 2 of Alpha, and the stored project name does not change. The duplicate flag stays
// false, although the same file was imported just before.
TEST_F(Storage, import_mode_add_period_joins_the_given_project) {
  const auto path = sample_file();
  const auto alpha = import_new(path, 0);
  ASSERT_TRUE(alpha.resolved) << alpha.json;
  const auto beta =
      call_json("import_project", {{"file_path", path.string()},
                                   {"project_index", 1},
                                   {"import_mode", "add_period"},
                                   {"existing_project_id", read_back(alpha)["project_id"]}});
  ASSERT_TRUE(beta.resolved) << beta.json;
  EXPECT_EQ(read_back(beta)["project_id"], read_back(alpha)["project_id"]);
  EXPECT_EQ(read_back(beta)["period_sequence"], 2);
  EXPECT_EQ(read_back(beta)["duplicate_detected"], false);
  EXPECT_EQ(read_back(beta)["project_name"], "Beta") << "the file's name, not the stored one";
  EXPECT_TRUE(read_back(beta)["data_date"].is_null());
  EXPECT_EQ(list()[0]["project_name"], "Alpha");

  // A null, an unknown and an empty id are all refused alike. The count after the loop is still 2,
  // so the refused imports stored no period.
  for (const Json& existing : {Json(), Json("no such project"), Json("")}) {
    SCOPED_TRACE(existing.dump());
    expect_error(call_json("import_project", {{"file_path", path.string()},
                                              {"project_index", 0},
                                              {"import_mode", "add_period"},
                                              {"existing_project_id", existing}}),
                 "PROJECT_NOT_FOUND");
  }
  EXPECT_EQ(list()[0]["period_count"], 2);
}

// Only the exact text "add_period" selects that mode; other case, a leading space, an empty text
// or null do not. The id "ignored" names no project, so a mode wrongly taken for "add_period"
// would be refused with PROJECT_NOT_FOUND.
TEST_F(Storage, any_other_mode_looks_the_project_up_by_its_p6_id) {
  const auto path = sample_file();
  const auto first = import_new(path, 1);
  ASSERT_TRUE(first.resolved) << first.json;
  std::int64_t sequence = 1;
  for (const Json& mode :
       {Json(), Json("new_project"), Json("ADD_PERIOD"), Json(" add_period"), Json("")}) {
    SCOPED_TRACE(mode.dump());
    const auto reply = call_json("import_project", {{"file_path", path.string()},
                                                    {"project_index", 1},
                                                    {"import_mode", mode},
                                                    {"existing_project_id", "ignored"}});
    ASSERT_TRUE(reply.resolved) << reply.json;
    EXPECT_EQ(read_back(reply)["project_id"], read_back(first)["project_id"]);
    EXPECT_EQ(read_back(reply)["duplicate_detected"], true);
    // The first import made period 1, so the five modes give periods 2 to 6.
    EXPECT_EQ(read_back(reply)["period_sequence"], ++sequence);
  }
}

// Beta has no data date in the file. The import's reply says so with null, but the stored period
// must have a date to be ordered by, so it takes the upload time.
TEST_F(Storage, a_period_without_a_data_date_takes_its_upload_time) {
  const auto beta = import_new(sample_file(), 1);
  ASSERT_TRUE(beta.resolved) << beta.json;
  EXPECT_TRUE(read_back(beta)["data_date"].is_null());
  const auto period = read_back(load(read_back(beta)["project_id"]))["periods"][0];
  EXPECT_EQ(period["data_date"], period["upload_timestamp"]);
  EXPECT_TRUE(period["upload_timestamp"].get<std::string>().ends_with("+00:00"));
  EXPECT_TRUE(list()[0]["latest_data_date"] == period["data_date"]);
}

// The sample export with Alpha's data date changed to `date` ("YYYY-MM-DD").
std::filesystem::path sample_dated(std::string_view date) {
  std::string text = test_support::sample_export();
  const std::string stored_date = "2024-03-05 08:00";
  // The replaced text occurs once in the sample, in Alpha's project row. If the sample's date
  // changes, find fails and replace throws, so the test cannot go on with an unchanged date.
  text.replace(text.find(stored_date), stored_date.size(), std::string(date) + " 08:00");
  return write_file(std::string(date) + ".xer", text);
}

TEST_F(Storage, a_period_dated_no_later_than_a_stored_one_is_stored_with_a_warning) {
  struct Case {
    const char* date;
    std::optional<std::string> warning;
    // What check_project_exists tells the page before this import: the date it compares with.
    const char* checked_date;
  };
  // The cases build on each other and must run in this order. After the first two the newest
  // stored date is 2024-04-02. An earlier date and the very same date both warn, so only a
  // strictly later one passes, as 2024-04-03 does at the end.
  const Case cases[] = {
      {"2024-03-05", std::nullopt, nullptr},
      {"2024-04-02", std::nullopt, "2024-03-05"},
      {"2024-03-05",
       "Data date 2024-03-05 is not later than the latest stored period's data date 2024-04-02",
       "2024-04-02"},
      {"2024-04-02",
       "Data date 2024-04-02 is not later than the latest stored period's data date 2024-04-02",
       "2024-04-02"},
      // Compared with the newest data date stored, not with the last period imported.
      {"2024-03-20",
       "Data date 2024-03-20 is not later than the latest stored period's data date 2024-04-02",
       "2024-04-02"},
      {"2024-04-03", std::nullopt, "2024-04-02"},
  };
  const auto parsed = parser::parse_schedule(test_support::sample_export(), 0);
  ASSERT_TRUE(parsed);
  // The dated files differ from the sample only in Alpha's data date, so their parse warnings are
  // as many. A date warning shows as one more, at the end of the list.
  const std::size_t parse_warnings = parsed->validation.warnings.size();
  std::int64_t sequence = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.date);
    const auto checked = read_back(call_json("check_project_exists", {{"p6_project_id", "1"}}));
    if (c.checked_date) {
      // The stored value carries a time as well; its first 10 characters are the date.
      EXPECT_EQ(checked["latest_data_date"].get<std::string>().substr(0, 10), c.checked_date);
    } else {
      EXPECT_TRUE(checked["latest_data_date"].is_null()) << checked;
    }
    const auto reply = import_new(sample_dated(c.date));
    ASSERT_TRUE(reply.resolved) << reply.json;
    EXPECT_EQ(read_back(reply)["period_sequence"], ++sequence)
        << "the period is stored all the same";
    const auto reply_json = read_back(reply);
    const auto& warnings = reply_json["warnings"];
    ASSERT_EQ(warnings.size(), parse_warnings + (c.warning ? 1 : 0));
    if (c.warning) {
      EXPECT_EQ(warnings.back(), *c.warning);
    }
  }

  // A file without a data date is stored with its upload time, the newest of all.
  const auto undated = call_json("import_project", {{"file_path", sample_file().string()},
                                                    {"project_index", 1},
                                                    {"import_mode", "add_period"},
                                                    {"existing_project_id", list()[0]["id"]}});
  ASSERT_TRUE(undated.resolved) << undated.json;
  const auto undated_json = read_back(undated);
  // Beta's upload time is later than the stored data dates, which lie in 2024, so the import must
  // not warn about the date.
  for (const auto& warning : undated_json["warnings"]) {
    EXPECT_FALSE(warning.get<std::string>().starts_with("Data date")) << warning;
  }
}

TEST_F(Storage, a_failed_import_stores_nothing) {
  // The file is well formed, but the last table gives task 1 the code 50 twice. The parser lets
  // that through and the database refuses the second row. The failure therefore comes while rows
  // are being written, when only undoing the whole import can leave the list empty.
  const std::string repeated_code = xer_export({
      xer_lines({"%T\tPROJECT", "%F\tproj_id\tproj_short_name", "%R\tF1\tFails"}),
      xer_lines({"%T\tCALENDAR", "%F\tclndr_id\tclndr_name", "%R\t1\tCal"}),
      xer_lines({"%T\tTASK", "%F\ttask_id\tproj_id", "%R\t1\tF1", "%R\t2\tF1"}),
      xer_lines({"%T\tTASKPRED", "%F\ttask_id\tpred_task_id\tproj_id", "%R\t2\t1\tF1"}),
      xer_lines({"%T\tACTVTYPE", "%F\tactv_code_type_id\tactv_code_type", "%R\t5\tPhase"}),
      xer_lines(
          {"%T\tACTVCODE", "%F\tactv_code_id\tactv_code_type_id\tshort_name", "%R\t50\t5\tDES"}),
      xer_lines({"%T\tTASKACTV", "%F\ttask_id\tactv_code_id", "%R\t1\t50", "%R\t1\t50"}),
  });
  const auto path = write_file("repeated-code.xer", repeated_code);
  const auto failed = import_new(path);
  ASSERT_FALSE(failed.resolved);
  EXPECT_EQ(read_back(failed)["code"], "DATABASE_ERROR");
  EXPECT_NE(read_back(failed)["detail"].get<std::string>().find("UNIQUE"), std::string::npos)
      << failed.json;
  EXPECT_EQ(list(), Json::array()) << "not even the new project row stays";
  // The lookup by P6 id must not find the project either, or a later import of "F1" would join a
  // project that was never completely stored.
  EXPECT_FALSE(read_back(call_json("check_project_exists", {{"p6_project_id", "F1"}}))["exists"]);

  struct Case {
    const char* name;
    std::string bytes;
    std::uint64_t index;
    std::string code;
    std::optional<std::string> detail;
  };
  // These imports fail before the writing stage matters: on the index, on an empty file and on a
  // missing column. The sample lists two projects, 0 and 1, so 2 is the first index out of range;
  // the baseline project takes none.
  const Case cases[] = {
      {"index past the listed projects", test_support::sample_export(), 2, "INVALID_PROJECT_INDEX",
       std::nullopt},
      {"empty file", "", 0, "XER_EMPTY_FILE", std::nullopt},
      {"missing required column",
       xer_export(
           {xer_lines({"%T\tPROJECT", "%F\tproj_id", "%R\tF1"}),
            xer_lines({"%T\tCALENDAR", "%F\tclndr_id", "%R\t1"}),
            xer_lines({"%T\tTASK", "%F\ttask_code\tproj_id", "%R\tA\tF1"}),
            xer_lines({"%T\tTASKPRED", "%F\ttask_id\tpred_task_id\tproj_id", "%R\t2\t1\tF1"})}),
       0, "INVALID_XER_FORMAT", "TASK table missing required field: task_id"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_error(import_new(write_file("bad.xer", c.bytes), c.index), c.code, c.detail);
  }
  expect_error(import_new("/nonexistent/plan.xer"), "DATABASE_ERROR",
               "Read file metadata: No such file or directory");
  // Covers the cases above and the missing file together: no refused import left a project behind.
  EXPECT_EQ(list(), Json::array());
}

// A task whose WBS node is unknown normally falls back to the first node of the file. Here there
// is no PROJWBS table and so no first node. Task 1 names the unknown node 77 and task 2 names
// none, and both must be stored without one.
TEST_F(Storage, a_schedule_without_wbs_imports_with_no_wbs_node) {
  const auto path = write_file(
      "no-wbs.xer",
      xer_export(
          {xer_lines({"%T\tPROJECT", "%F\tproj_id\tproj_short_name", "%R\tN1\tFlat"}),
           xer_lines({"%T\tCALENDAR", "%F\tclndr_id\tclndr_name", "%R\t1\tCal"}),
           xer_lines({"%T\tTASK", "%F\ttask_id\tproj_id\twbs_id", "%R\t1\tN1\t77", "%R\t2\tN1\t"}),
           xer_lines({"%T\tTASKPRED", "%F\ttask_id\tpred_task_id\tproj_id", "%R\t2\t1\tN1"})}));
  const auto reply = import_new(path);
  ASSERT_TRUE(reply.resolved) << reply.json;
  const auto activities = stored([&](db::Connection& conn) {
    return db::activities::list_for_period(conn, read_back(reply)["period_id"].get<std::string>());
  });
  ASSERT_EQ(activities.size(), 2u);
  for (const auto& activity : activities) EXPECT_EQ(activity.wbs_node_id, std::nullopt);
}

TEST_F(Storage, stored_period_holds_the_converted_schedule) {
  const auto reply = import_new(sample_file());
  ASSERT_TRUE(reply.resolved) << reply.json;
  const std::string period_id = read_back(reply)["period_id"];
  const std::string project_id = read_back(reply)["project_id"];

  auto calendars =
      stored([&](db::Connection& conn) { return db::calendars::list_for_period(conn, period_id); });
  // Stored ids are generated, so rows are looked up by their P6 ids. Indexing a map with a missing
  // key adds an empty row, so the sizes are asserted before the lookups.
  std::map<std::string, db::CalendarRow> by_p6_id;
  for (auto& row : calendars) by_p6_id[row.p6_calendar_id] = row;
  ASSERT_EQ(by_p6_id.size(), 3u);
  // The pattern has one digit per day and starts on Sunday, day 1 in the file: no shift, five
  // working days, no shift.
  EXPECT_EQ(by_p6_id["10"].working_days_pattern, "0111110");
  EXPECT_TRUE(by_p6_id["10"].is_default);
  EXPECT_EQ(by_p6_id["11"].working_days_pattern, "1111111");
  EXPECT_EQ(by_p6_id["11"].standard_workday_hours, 24.0);
  EXPECT_EQ(by_p6_id["12"].working_days_pattern, "0111110") << "no task uses it: no parsed week";

  auto exceptions_of = [&](const std::string& p6_id) {
    return stored([&](db::Connection& conn) {
      return db::calendar_exceptions::list_for_calendar(conn, by_p6_id[p6_id].id);
    });
  };
  const auto office = exceptions_of("10");
  ASSERT_EQ(office.size(), 2u);
  std::map<std::string, db::CalendarExceptionRow> office_days;
  for (const auto& row : office) office_days[row.exception_date] = row;
  // Day number 45000 in the file is 2023-03-15. It has no shifts and is stored as a day off with 0
  // hours. The next day has 08:00-12:00 and 13:00-17:00, which add up to 8.
  EXPECT_FALSE(office_days["2023-03-15"].is_working);
  EXPECT_EQ(office_days["2023-03-15"].working_hours, 0.0);
  EXPECT_TRUE(office_days["2023-03-16"].is_working);
  EXPECT_EQ(office_days["2023-03-16"].working_hours, 8.0);
  const auto round_the_clock = exceptions_of("11");
  ASSERT_EQ(round_the_clock.size(), 1u);
  EXPECT_EQ(round_the_clock[0].exception_date, "2023-03-17");
  // A shift from 00:00 to 00:00 means the whole day. Taken as a plain difference it would give 0
  // hours and turn a working day into an idle one.
  EXPECT_EQ(round_the_clock[0].working_hours, 24.0);
  EXPECT_TRUE(exceptions_of("12").empty());

  const auto wbs =
      stored([&](db::Connection& conn) { return db::wbs_nodes::list_for_period(conn, period_id); });
  std::map<std::string, db::WbsNodeRow> nodes;
  for (const auto& row : wbs) nodes[row.p6_wbs_id] = row;
  ASSERT_EQ(nodes.size(), 5u);
  EXPECT_EQ(nodes["100"].parent_id, std::nullopt);
  EXPECT_EQ(nodes["101"].parent_id, nodes["100"].id);
  // The file has a backslash followed by "n" here; the stored name has a real line feed.
  EXPECT_EQ(nodes["101"].wbs_name, "Area\none");
  EXPECT_EQ(nodes["101"].wbs_level, 2);
  EXPECT_EQ(nodes["103"].parent_id, std::nullopt) << "its parent comes later in the file";
  // A node that names itself is stored as its own parent, so code that climbs the parents cannot
  // rely on reaching a node without one.
  EXPECT_EQ(nodes["104"].parent_id, nodes["104"].id);

  const auto activities = stored(
      [&](db::Connection& conn) { return db::activities::list_for_period(conn, period_id); });
  std::map<std::string, db::ActivityRow> tasks;
  for (const auto& row : activities) tasks[row.p6_task_id] = row;
  ASSERT_EQ(tasks.size(), 4u);
  EXPECT_EQ(tasks["1002"].calendar_id, by_p6_id["11"].id);
  EXPECT_EQ(tasks["1002"].wbs_node_id, nodes["102"].id);
  EXPECT_EQ(tasks["1002"].total_float_hours, -8.5);
  EXPECT_EQ(tasks["1002"].constraint_type, "CS_MSO");
  EXPECT_EQ(tasks["1002"].driving_path_flag, false);
  EXPECT_EQ(tasks["1003"].wbs_node_id, nodes["100"].id) << "unknown WBS: the first node";
  EXPECT_EQ(tasks["1003"].calendar_id, std::nullopt);
  // Calendar 77 is not in the file. Unlike an unknown WBS node, an unknown calendar has no
  // fallback and stays empty.
  EXPECT_EQ(tasks["1004"].calendar_id, std::nullopt);
  // Both links into this task count, the one from Beta's task included, although that link itself
  // is not stored.
  EXPECT_EQ(tasks["1004"].predecessor_count, 2);

  const auto links = stored(
      [&](db::Connection& conn) { return db::relationships::list_for_period(conn, period_id); });
  EXPECT_EQ(links.size(), 3u) << "the link from Beta's task is left out";

  const auto baselines = stored(
      [&](db::Connection& conn) { return db::baselines::list_for_project(conn, project_id); });
  ASSERT_EQ(baselines.size(), 1u);
  EXPECT_EQ(baselines[0].p6_baseline_project_id, "2");
  EXPECT_EQ(baselines[0].baseline_name, "Alpha BL");
  const auto baseline_activities = stored([&](db::Connection& conn) {
    return db::baseline_activities::list_for_baseline(conn, baselines[0].id);
  });
  EXPECT_EQ(baseline_activities.size(), 2u);

  const auto period = read_back(load(project_id))["periods"][0];
  // The summary is JSON kept as text inside the reply, so it has to be parsed once more. Json
  // keeps the order of the text, which makes `begin` the first key written.
  const auto summary = Json::parse(period["validation_summary"].get<std::string>());
  EXPECT_EQ(summary.begin().key(), "is_valid");
  EXPECT_TRUE(summary["warnings"].is_array());
  EXPECT_TRUE(summary["errors"].is_array());
}

// An import fills the cache from the rows it has just made, without reading them back. If the two
// ever differed, results would depend on whether the period came from the cache or from the
// database. Each list is therefore compared whole, order included.
TEST_F(Storage, an_imported_period_is_cached_as_reading_it_back_would_give_it) {
  const std::vector<std::filesystem::path> exports = {
      sample_file(), write_file("generated.xer", bench::generate_xer({.activities = 400}))};
  for (const auto& path : exports) {
    SCOPED_TRACE(path.filename().string());
    const auto reply = import_new(path);
    ASSERT_TRUE(reply.resolved) << reply.json;
    const std::string period_id = read_back(reply)["period_id"];
    const auto cached = services::find_cached_period_rows(period_id);
    ASSERT_TRUE(cached) << "kept by the import, after its answer or at this first look";
    const auto read =
        stored([&](db::Connection& conn) { return db::load_schedule_inputs(conn, period_id); });
    EXPECT_EQ(cached->schedule.period, read.period);
    EXPECT_EQ(cached->schedule.activities, read.activities);
    EXPECT_EQ(cached->schedule.relationships, read.relationships);
    EXPECT_EQ(cached->schedule.calendars, read.calendars);
    EXPECT_EQ(cached->schedule.calendar_exceptions, read.calendar_exceptions);
    EXPECT_EQ(cached->wbs_nodes, stored([&](db::Connection& conn) {
                return db::wbs_nodes::list_for_period(conn, period_id);
              }));
    // Two empty lists would be equal as well, so this makes sure there was something to compare.
    // The sample, the smaller file, has 4 activities.
    EXPECT_GT(read.activities.size(), 3u);
  }
}

// Every row of the period that the import's progress counts: all but the period's own row and
// its baseline's.
std::int64_t listed_rows_stored(const std::string& period_id) {
  return stored([&](db::Connection& conn) -> std::expected<std::int64_t, core::AppError> {
    // Tables without a period id of their own are counted through their parent: exceptions through
    // calendars, code values through code types, code assignments through activities and baseline
    // activities through baselines. The single bound value serves each ?1. A table added to the
    // import's progress has to be added here too.
    auto statement = db::Statement::prepare(
        conn, "count",
        "SELECT (SELECT COUNT(*) FROM calendars WHERE period_id = ?1)"
        " + (SELECT COUNT(*) FROM calendar_exceptions WHERE calendar_id IN"
        "    (SELECT id FROM calendars WHERE period_id = ?1))"
        " + (SELECT COUNT(*) FROM wbs_nodes WHERE period_id = ?1)"
        " + (SELECT COUNT(*) FROM activities WHERE period_id = ?1)"
        " + (SELECT COUNT(*) FROM relationships WHERE period_id = ?1)"
        " + (SELECT COUNT(*) FROM activity_code_types WHERE period_id = ?1)"
        " + (SELECT COUNT(*) FROM activity_code_values WHERE activity_code_type_id IN"
        "    (SELECT id FROM activity_code_types WHERE period_id = ?1))"
        " + (SELECT COUNT(*) FROM activity_code_assignments WHERE activity_id IN"
        "    (SELECT id FROM activities WHERE period_id = ?1))"
        " + (SELECT COUNT(*) FROM resources WHERE period_id = ?1)"
        " + (SELECT COUNT(*) FROM resource_assignments WHERE period_id = ?1)"
        " + (SELECT COUNT(*) FROM baseline_activities WHERE baseline_id IN"
        "    (SELECT id FROM baselines WHERE source_period_id = ?1))");
    if (!statement) return std::unexpected(statement.error());
    if (auto bound = statement->bind(1, period_id); !bound) return std::unexpected(bound.error());
    auto row =
        db::read_first<std::int64_t>(*statement, [](const db::Statement& s) { return s.int64(0); });
    if (!row) return std::unexpected(row.error());
    // Should the query give no row, the count is -1, which the caller's check for more than 0
    // catches.
    return row->value_or(-1);
  });
}

// The writing stage's reports of one import, in the order they were made.
std::vector<core::ImportProgress> writing_progress_of(const std::filesystem::path& path,
                                                      Answer& reply) {
  std::vector<core::ImportProgress> reports;
  // The sink refers to the local `reports`, so it must be removed before this function returns.
  // Otherwise a later import would write to a vector that no longer exists.
  core::set_import_progress_sink([&](const core::ImportProgress& progress) {
    if (progress.stage == core::ImportStage::writing) reports.push_back(progress);
  });
  // The answer goes out through the parameter because the reports take up the return value, and
  // the test needs both.
  reply = import_new(path);
  core::set_import_progress_sink(nullptr);
  return reports;
}

TEST_F(Storage, the_import_progress_ends_at_exactly_the_rows_written) {
  // The last list's one code assignment names no code value and is left out, after every row
  // that is written: only the revised total can meet the rows written.
  const auto trailing_left_out = write_file(
      "trailing.xer",
      xer_export({
          xer_lines({"%T\tPROJECT", "%F\tproj_id\tproj_short_name", "%R\tT1\tTrail"}),
          xer_lines({"%T\tCALENDAR", "%F\tclndr_id\tclndr_name", "%R\t1\tCal"}),
          xer_lines({"%T\tTASK", "%F\ttask_id\tproj_id", "%R\t1\tT1", "%R\t2\tT1"}),
          xer_lines({"%T\tTASKPRED", "%F\ttask_id\tpred_task_id\tproj_id", "%R\t2\t1\tT1"}),
          xer_lines({"%T\tACTVTYPE", "%F\tactv_code_type_id\tactv_code_type", "%R\t5\tPhase"}),
          xer_lines({"%T\tACTVCODE", "%F\tactv_code_id\tactv_code_type_id\tshort_name",
                     "%R\t50\t5\tDES"}),
          xer_lines({"%T\tTASKACTV", "%F\ttask_id\tactv_code_id", "%R\t1\t99"}),
      }));
  // The trailing file writes 1 calendar, 2 tasks, 1 link, 1 code type and 1 code value, 6 rows in
  // all. Its assignment names code 99, which is not in the file, so a total that still counted it
  // would end at 7.
  const std::vector<std::filesystem::path> exports = {
      trailing_left_out, sample_file(),
      write_file("generated.xer", bench::generate_xer({.activities = 6000}))};
  for (const auto& path : exports) {
    SCOPED_TRACE(path.filename().string());
    Answer reply;
    const auto reports = writing_progress_of(path, reply);
    ASSERT_TRUE(reply.resolved) << reply.json;
    ASSERT_FALSE(reports.empty());
    for (const auto& report : reports) {
      EXPECT_LE(report.done, report.total) << "never more than the total";
    }
    const auto rows = listed_rows_stored(read_back(reply)["period_id"].get<std::string>());
    EXPECT_GT(rows, 0);
    // The count comes from the tables and not from the import's own reckoning, so the last report
    // has to match what was really stored, both as `done` and as `total`.
    EXPECT_EQ(reports.back().done, static_cast<std::uint64_t>(rows));
    EXPECT_EQ(reports.back().total, static_cast<std::uint64_t>(rows));
  }
}

TEST_F(Storage, check_project_exists_compares_the_p6_id_exactly) {
  const auto reply = import_new(sample_file());
  ASSERT_TRUE(reply.resolved) << reply.json;
  // The unknown key "extra" is there to show that it is ignored.
  const auto found = call_json("check_project_exists", {{"p6_project_id", "1"}, {"extra", 1}});
  ASSERT_TRUE(found.resolved) << found.json;
  EXPECT_EQ(read_back(found)["exists"], true);
  EXPECT_EQ(read_back(found)["project_id"], read_back(reply)["project_id"]);
  EXPECT_EQ(read_back(found)["project_name"], "Alpha");
  // The id is compared as it stands: a space before or after makes it another id. "3" is Beta's id
  // in the same file, but only Alpha was imported.
  for (const auto* other : {"1 ", " 1", "", "3"}) {
    SCOPED_TRACE(other);
    const auto missing = call_json("check_project_exists", {{"p6_project_id", other}});
    ASSERT_TRUE(missing.resolved) << missing.json;
    // The first 56 characters are the request id part of the reply, whose length is fixed; the
    // rest can be compared as text.
    EXPECT_EQ(missing.json.substr(56),
              R"(,"exists":false,"project_id":null,"project_name":null,"latest_data_date":null})");
  }
}

// Beta is imported last and so comes first. Loading Alpha then moves it to the front, while adding
// a period to Beta moves nothing: an import creates a project with an access time but does not
// renew it.
TEST_F(Storage, list_runs_from_the_most_recently_opened_project) {
  EXPECT_EQ(list(), Json::array());
  const auto path = sample_file();
  const auto alpha = import_new(path, 0);
  const auto beta = import_new(path, 1);
  ASSERT_TRUE(alpha.resolved && beta.resolved);
  auto order = [] {
    std::vector<std::string> ids;
    for (const auto& entry : list()) ids.push_back(entry["id"]);
    return ids;
  };
  EXPECT_EQ(order(), (std::vector<std::string>{read_back(beta)["project_id"],
                                               read_back(alpha)["project_id"]}));
  ASSERT_TRUE(load(read_back(alpha)["project_id"]).resolved);
  EXPECT_EQ(order(), (std::vector<std::string>{read_back(alpha)["project_id"],
                                               read_back(beta)["project_id"]}));
  ASSERT_TRUE(import_new(path, 1).resolved);
  EXPECT_EQ(order().front(), read_back(alpha)["project_id"].get<std::string>())
      << "adding a period opens nothing";
  // Beta is still second in the list, yet it now has both of its periods.
  const auto entry = list()[1];
  EXPECT_EQ(entry["period_count"], 2);
}

TEST_F(Storage, load_gives_periods_baseline_preferences_and_stamps_the_access) {
  const auto path = sample_file();
  const auto first = import_new(path);
  const auto second = import_new(path);
  ASSERT_TRUE(first.resolved && second.resolved);
  const Json project_id = read_back(first)["project_id"];
  // The same key is saved once for the project and once without one. A load must give both rows
  // and leave the choice between them to the caller.
  ASSERT_TRUE(call_json("save_preference", {{"project_id", project_id},
                                            {"preference_key", "budget"},
                                            {"preference_value", "950.50"}})
                  .resolved);
  ASSERT_TRUE(
      call_json("save_preference", {{"preference_key", "budget"}, {"preference_value", "1"}})
          .resolved);

  const auto loaded = load(project_id);
  ASSERT_TRUE(loaded.resolved) << loaded.json;
  const auto& reply = read_back(loaded);
  ASSERT_EQ(reply["periods"].size(), 2u);
  EXPECT_EQ(reply["periods"][0]["period_sequence"], 1);
  EXPECT_EQ(reply["periods"][1]["id"], read_back(second)["period_id"]);
  EXPECT_EQ(reply["latest_period_id"], read_back(second)["period_id"]);
  // The id in the reply is checked against the database's own choice of the primary baseline,
  // since the import's reply does not name one.
  const auto primary = stored([&](db::Connection& conn) {
    return db::find_primary_baseline(conn, project_id.get<std::string>());
  });
  EXPECT_EQ(reply["baseline_id"], *primary);
  EXPECT_TRUE(reply["periods"][0]["validation_summary"].is_string());
  std::vector<std::string> keys;
  for (const auto& [key, value] : reply.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"request_id", "project", "periods", "latest_period_id",
                                            "baseline_id", "preferences"}));
  std::vector<Json> scopes;
  for (const auto& row : reply["preferences"]) {
    if (row["preference_key"] == "budget") scopes.push_back(row["project_id"]);
  }
  EXPECT_EQ(scopes.size(), 2u) << "the project's row and the global row";

  const auto created_at = reply["project"]["created_at"];
  EXPECT_EQ(reply["project"]["last_accessed_at"], created_at) << "the value before this load";
  // Each load answers with the previous access time and then stores a new one. This second load
  // therefore shows the stamp of the first, and the list shows the stamp of the second.
  const auto again = load(project_id);
  EXPECT_NE(read_back(again)["project"]["last_accessed_at"], created_at);
  // The times are texts of one format with the largest unit first, so comparing them as text
  // compares them in time.
  EXPECT_EQ(list()[0]["last_accessed_at"] > read_back(again)["project"]["last_accessed_at"], true);

  // Beta has no baseline project in the file, so the key is present with null.
  const auto beta = import_new(path, 1);
  const auto beta_loaded = load(read_back(beta)["project_id"]);
  EXPECT_TRUE(read_back(beta_loaded)["baseline_id"].is_null());
  expect_error(load("no such project"), "PROJECT_NOT_FOUND");
  expect_error(load(""), "PROJECT_NOT_FOUND");
}

TEST_F(Storage, delete_removes_everything_under_the_project_but_its_preferences) {
  const auto reply = import_new(sample_file());
  ASSERT_TRUE(reply.resolved) << reply.json;
  const std::string project_id = read_back(reply)["project_id"];
  const std::string period_id = read_back(reply)["period_id"];
  ASSERT_TRUE(call_json("save_preference", {{"project_id", project_id},
                                            {"preference_key", "theme"},
                                            {"preference_value", "dark"}})
                  .resolved);

  // Makes sure the period is in the cache before the project is deleted; without this, finding
  // nothing there afterwards would prove little.
  ASSERT_TRUE(services::load_period_rows(period_id));
  const auto deleted = call_json("delete_project", {{"project_id", project_id}});
  ASSERT_TRUE(deleted.resolved) << deleted.json;
  EXPECT_EQ(services::find_cached_period_rows(period_id), nullptr) << "forgotten by the answer";
  EXPECT_EQ(read_back(deleted)["deleted_project_id"], project_id);
  EXPECT_EQ(read_back(deleted).size(), 2u);
  EXPECT_EQ(list(), Json::array());
  expect_error(load(project_id), "PROJECT_NOT_FOUND");
  // The schedule rows go after the answer, behind other commands, with nothing more asked; the
  // sweep removes children first, so the wait is for every table the test looks at.
  const auto schedule_rows_left = [&] {
    return !stored([&](db::Connection& conn) {
              return db::activities::list_for_period(conn, period_id);
            }).empty() ||
           !stored([&](db::Connection& conn) {
              return db::calendars::list_for_period(conn, period_id);
            }).empty() ||
           !stored([&](db::Connection& conn) {
              return db::baselines::list_for_project(conn, project_id);
            }).empty();
  };
  // The wait ends as soon as the rows are gone and after 20 seconds at the latest, so a sweep that
  // never finishes fails the check below instead of hanging the run. The steady clock is not moved
  // by changes of the system time.
  const auto patience = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (schedule_rows_left() && std::chrono::steady_clock::now() < patience) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(schedule_rows_left());
  // The preferences of a deleted project can still be read by its id, because neither saving nor
  // reading them asks whether the project exists.
  const auto preferences = call_json("get_preferences", {{"project_id", project_id}});
  bool theme_kept = false;
  const auto preferences_json = read_back(preferences);
  for (const auto& row : preferences_json["preferences"]) {
    theme_kept |= row["preference_key"] == "theme" && row["project_id"] == project_id;
  }
  EXPECT_TRUE(theme_kept);
  // Deleting twice is refused, and so is an empty id; neither is taken as a deletion with nothing
  // to do.
  expect_error(call_json("delete_project", {{"project_id", project_id}}), "PROJECT_NOT_FOUND");
  expect_error(call_json("delete_project", {{"project_id", ""}}), "PROJECT_NOT_FOUND");
}

// A page still shows a project that another page deleted: what it writes under the project is
// refused with the command's not-found code, never with the database's own text, and stores
// nothing.
TEST_F(Storage, writes_under_a_deleted_project_answer_that_it_is_not_found) {
  const auto imported = import_new(sample_file());
  ASSERT_TRUE(imported.resolved) << imported.json;
  const std::string project_id = read_back(imported)["project_id"];
  const std::string period_id = read_back(imported)["period_id"];
  ASSERT_TRUE(call_json("delete_project", {{"project_id", project_id}}).resolved);

  struct Write {
    const char* command;
    Json request;
    const char* code;
  };
  // The requests are otherwise complete, so the deleted project is the reason for the refusal. The
  // codes differ by command: a chat message answers CHAT_SAVE_FAILED, and an engine run reports
  // the missing period.
  const Write writes[] = {
      {"create_action",
       {{"project_id", project_id},
        {"action_text", "x"},
        {"priority", 1},
        {"created_by", "user"},
        {"period_id", period_id}},
       "PROJECT_NOT_FOUND"},
      {"lock_panel",
       {{"project_id", project_id},
        {"period_id", period_id},
        {"panel_number", 1},
        {"snapshot_data", "{}"},
        {"scenario_visible", false}},
       "PROJECT_NOT_FOUND"},
      {"create_backup_slide",
       {{"project_id", project_id},
        {"layout_type", "LT-01"},
        {"chart_type", "CT-01"},
        {"chart_config", R"({"chart_type":"CT-01","filters":{}})"}},
       "PROJECT_NOT_FOUND"},
      {"save_chat_message",
       {{"project_id", project_id}, {"panel_number", 1}, {"role", "user"}, {"content", "hi"}},
       "CHAT_SAVE_FAILED"},
      {"run_engine",
       {{"engine_name", "critical_path"}, {"project_id", project_id}, {"period_id", period_id}},
       "ENGINE_PERIOD_NOT_FOUND"},
  };
  for (const auto& write : writes) {
    SCOPED_TRACE(write.command + std::string(" ") + write.request.dump());
    expect_error(call_json(write.command, write.request), write.code);
  }
  // A table name cannot be bound as a parameter, so it is formatted into the SQL from this fixed
  // list. The counts show that no refused command left a row behind.
  for (const char* table :
       {"actions", "lock_snapshots", "backup_slides", "chat_messages", "engine_runs"}) {
    SCOPED_TRACE(table);
    EXPECT_EQ(testing::query_integer(fmt::format("SELECT COUNT(*) FROM {} WHERE project_id = '{}'",
                                                 table, project_id)),
              0);
  }
}

TEST(preferences, one_row_per_key_and_scope_listed_by_key) {
  // Nothing deletes these rows, so the process id in the name keeps them apart from those of other
  // runs. No such project is stored: a preference accepts any text as its project id.
  const std::string project = "project " + std::to_string(::getpid()) + "-prefs";
  const std::string other = project + "-other";
  auto save = [](const Json& project_id, std::string key, std::string value) {
    Json request{{"preference_key", key}, {"preference_value", value}};
    // The key is left out, and not sent as null, to save a global preference.
    if (!project_id.is_null()) request["project_id"] = project_id;
    const auto reply = call_json("save_preference", request);
    EXPECT_TRUE(reply.resolved) << reply.json;
    EXPECT_EQ(read_back(reply)["preference_key"], key);
    return reply;
  };
  save(project, "budget", "100");
  save(project, "budget", "200");
  save(project, "Zoom", "");
  save(project, "layout", "wide");
  save(Json(), "budget", "global");
  save(other, "budget", "other");
  save("", "empty scope", "x");

  const auto listed = call_json("get_preferences", {{"project_id", project}});
  ASSERT_TRUE(listed.resolved) << listed.json;
  std::vector<std::pair<std::string, std::string>> seen;
  const auto listed_json = read_back(listed);
  for (const auto& row : listed_json["preferences"]) {
    EXPECT_NE(row["project_id"], other);
    EXPECT_NE(row["project_id"], "");
    // The reply mixes the project's own rows with the global ones, so only its own are collected.
    // The second save of "budget" must have replaced the first.
    if (row["project_id"] == project)
      seen.emplace_back(row["preference_key"], row["preference_value"]);
  }
  // "Zoom" comes before "budget" because keys are ordered by byte value, where capital letters
  // precede small ones.
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{
                      {"Zoom", ""}, {"budget", "200"}, {"layout", "wide"}}));
  std::vector<std::string> keys;
  for (const auto& row : listed_json["preferences"]) keys.push_back(row["preference_key"]);
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));

  const auto global = call_json("get_preferences", Json::object());
  ASSERT_TRUE(global.resolved) << global.json;
  int global_budgets = 0;
  const auto global_json = read_back(global);
  for (const auto& row : global_json["preferences"]) {
    EXPECT_TRUE(row["project_id"].is_null()) << row.dump();
    if (row["preference_key"] == "budget") {
      ++global_budgets;
      EXPECT_EQ(row["preference_value"], "global");
      EXPECT_TRUE(row["updated_at"].get<std::string>().ends_with("+00:00"));
    }
  }
  EXPECT_EQ(global_budgets, 1);
  // Global rows have no project id, and SQL treats nulls as distinct in a unique constraint. Such
  // a constraint alone would therefore let a second global "budget" in, so replacing the row is
  // checked separately for this scope.
  save(Json(), "budget", "global again");
  global_budgets = 0;
  // The request may also be given as an array of its fields in order; the single null stands for a
  // missing project id.
  const auto global_again = call_json("get_preferences", Json::array({nullptr}));
  const auto global_again_json = read_back(global_again);
  for (const auto& row : global_again_json["preferences"]) {
    if (row["preference_key"] == "budget") {
      ++global_budgets;
      EXPECT_EQ(row["preference_value"], "global again");
    }
  }
  EXPECT_EQ(global_budgets, 1);

  bool empty_scope = false;
  const auto empty_listed = call_json("get_preferences", {{"project_id", ""}});
  const auto empty_listed_json = read_back(empty_listed);
  for (const auto& row : empty_listed_json["preferences"]) {
    empty_scope |= row["project_id"] == "" && row["preference_key"] == "empty scope";
  }
  EXPECT_TRUE(empty_scope) << "the empty text is a project id like any other";
}

// The payloads are sent raw because the helper that takes a request could not produce all of them.
// A rejection is a plain JSON string, unlike a command's own error, which is an object with a
// code. An array is accepted in place of an object only with the right number of elements, even
// where the field is optional.
TEST(request_reading, unreadable_requests_are_rejected_before_any_work) {
  struct Case {
    const char* command;
    std::string payload;
    std::string rejection;
  };
  const Case cases[] = {
      {"import_project", R"({"request":{"file_path":"a","project_index":-1}})",
       "invalid args `request` for command `import_project`: invalid value: integer `-1`, "
       "expected u64"},
      {"save_preference", R"({"request":{"preference_key":"k"}})",
       "invalid args `request` for command `save_preference`: missing field `preference_value`"},
      {"get_preferences", R"({"request":[]})",
       "invalid args `request` for command `get_preferences`: invalid length 0, expected struct "
       "GetPreferencesRequest with 1 element"},
      {"load_project", R"({"request":"p"})",
       "invalid args `request` for command `load_project`: invalid type: string \"p\", expected "
       "struct LoadProjectRequest"},
      {"check_project_exists", R"({})",
       "invalid args `request` for command `check_project_exists`: command check_project_exists "
       "missing required key request"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const auto reply = invoke_payload(c.command, c.payload);
    EXPECT_FALSE(reply.resolved);
    EXPECT_EQ(read_back(reply), c.rejection);
  }
}

TEST_F(Storage, every_real_export_with_the_required_tables_validates_and_imports) {
  QUORVELIN_NEEDS_REAL_EXPORTS();
  int imported = 0;
  for (const auto& path : testing::real_export_files()) {
    SCOPED_TRACE(path.filename().string());
    const auto validated = call_json(
        "validate_xer", {{"file_path", path.string()}, {"file_name", path.filename().string()}});
    if (!validated.resolved) {
      EXPECT_TRUE(read_back(validated)["code"] == "XER_MISSING_TABLE" ||
                  read_back(validated)["code"] == "XER_NO_LOGIC")
          << validated.json;
      continue;
    }
    const auto validated_json = read_back(validated);
    // The index from the validation is used for the import, so this also proves that both commands
    // number the projects alike and count the same activities and relationships.
    for (const auto& summary : validated_json["projects"]) {
      const auto reply = import_new(path, summary["index"]);
      ASSERT_TRUE(reply.resolved) << reply.json;
      EXPECT_EQ(read_back(reply)["activity_count"], summary["activity_count"]);
      EXPECT_EQ(read_back(reply)["relationship_count"], summary["relationship_count"]);
      EXPECT_EQ(read_back(reply)["project_name"], summary["project_name"]);
      const auto activities = stored([&](db::Connection& conn) {
        return db::activities::list_for_period(conn,
                                               read_back(reply)["period_id"].get<std::string>());
      });
      // The reply's count could be right while rows are missing, so the stored rows are counted
      // too.
      EXPECT_EQ(activities.size(), summary["activity_count"].get<std::size_t>());
      ++imported;
    }
  }
  // Guards against a run in which the loops find nothing to import and pass without a check.
  // Adding an export with the required tables changes this number.
  EXPECT_EQ(imported, 3) << "both projects of the two-project file and the six-day week";
  const auto two_projects = call_json("check_project_exists", {{"p6_project_id", "4533"}});
  EXPECT_EQ(read_back(two_projects)["exists"], true);
}

// The 24hrs calendar of the two-project export (6630) writes P6's 00:00-00:00 shifts and has a
// working exception on 2024-11-08. No task uses it, so one task is pointed at it for the test.
std::string with_first_task_on_calendar(std::string text, std::string_view calendar_id) {
  // The line feed in the search text keeps TASKPRED and TASKRSRC from matching, and it requires
  // the export to end its lines with a plain line feed.
  const auto table = text.find("%T\tTASK\n");
  const auto fields_begin = text.find("%F\t", table);
  const auto fields_end = text.find('\n', fields_begin);
  std::vector<std::string> fields;
  std::stringstream header(text.substr(fields_begin, fields_end - fields_begin));
  // "%F" itself becomes entry 0, just as "%R" is cell 0 of a data row, so the index found here
  // fits the row without correction.
  for (std::string field; std::getline(header, field, '\t');) fields.push_back(field);
  const auto column = std::find(fields.begin(), fields.end(), "clndr_id") - fields.begin();
  std::size_t cell_begin = fields_end + 1;
  // Each step moves past one tab. With "%F", "task_id", "proj_id", "wbs_id", "clndr_id" the column
  // is 4, and four tabs lead to the start of the cell. The row begins right after the line of
  // field names.
  for (std::ptrdiff_t cell = 0; cell < column; ++cell) cell_begin = text.find('\t', cell_begin) + 1;
  // The cell is taken to end at a tab, so the calendar id must not be the last column.
  const auto cell_end = text.find('\t', cell_begin);
  text.replace(cell_begin, cell_end - cell_begin, calendar_id);
  return text;
}

TEST_F(Storage, a_working_exception_of_a_24_hour_calendar_keeps_its_24_hours) {
  QUORVELIN_NEEDS_REAL_EXPORTS();
  const auto bytes = read_bytes(testing::real_exports_dir() / "two-projects-p6-23.12.xer");
  // An empty text here means that the file could not be read; the edit in the next step needs real
  // content to search.
  ASSERT_FALSE(bytes.empty());
  const auto path = write_file("two-projects-24h.xer", with_first_task_on_calendar(bytes, "6630"));
  const auto reply = import_new(path, 0);
  ASSERT_TRUE(reply.resolved) << reply.json;
  const std::string period_id = read_back(reply)["period_id"];
  const auto calendars =
      stored([&](db::Connection& conn) { return db::calendars::list_for_period(conn, period_id); });
  const auto round_the_clock =
      std::find_if(calendars.begin(), calendars.end(),
                   [](const auto& row) { return row.p6_calendar_id == "6630"; });
  // Asserted before the iterator is used, because without a match it points past the last row.
  ASSERT_NE(round_the_clock, calendars.end());
  EXPECT_EQ(round_the_clock->working_days_pattern, "1111111");
  const auto exceptions = stored([&](db::Connection& conn) {
    return db::calendar_exceptions::list_for_calendar(conn, round_the_clock->id);
  });
  std::map<std::string, db::CalendarExceptionRow> days;
  for (const auto& row : exceptions) days[row.exception_date] = row;
  // The dates are counted first because indexing the map with a missing date would add an empty
  // row and blur the failure.
  ASSERT_EQ(days.count("2024-11-08"), 1u);
  EXPECT_TRUE(days["2024-11-08"].is_working);
  // The exception is written as a 00:00-00:00 shift and must count as a whole working day, not as
  // 0 hours. The day off below is the opposite case: there 0 is right.
  EXPECT_EQ(days["2024-11-08"].working_hours, 24.0);
  ASSERT_EQ(days.count("2024-08-15"), 1u);
  EXPECT_FALSE(days["2024-08-15"].is_working);
  EXPECT_EQ(days["2024-08-15"].working_hours, 0.0);
}

}  // namespace
}  // namespace quorvelin::commands
