/*
 * Checks how the critical path is cut into labelled segments, first at the conversion step and
 * then through whole engine runs. build_chunk_activities() joins path entries to activity rows,
 * WBS nodes and activity codes, and is tested on rows in memory. The engine tests build a
 * ChunkProject, whose constructor writes a small period to the database, and call run_engine()
 * with different configurations. They then look at the reply and at the stored runs, which must
 * include chunking but not the critical path computed on the way.
 */
#include "services/chunking_run.hpp"

#include <limits>

#include <gtest/gtest.h>

#include "db/engine_runs.hpp"
#include "db/period_import.hpp"
#include "db/sample_rows.hpp"
#include "services/run_engine_request.hpp"

namespace quorvelin::services {
namespace {

using nlohmann::json;

// Drops the time of day, since chunk activities hold plain dates: a finish at 17:00 on 4 March
// equals date(2026, 3, 4).
core::Date date(int year, unsigned month, unsigned day) {
  return core::make_datetime(year, month, day).day;
}

// The node id is passed on unchecked, so a test can name a node that doesn't exist.
db::ActivityRow activity_row(const std::string& id, const std::string& name,
                             std::optional<std::string> wbs_node_id) {
  auto row = db::sample::activity(id, "per", std::move(wbs_node_id));
  row.task_name = name;
  return row;
}

TEST(BuildChunkActivities, EntriesInPathOrderWithTheirFallbacks) {
  std::vector<db::WbsNodeRow> wbs_nodes = {{"w1", "per", "1", "P", "Plant", std::nullopt, 1, 1},
                                           {"w2", "per", "2", "P.1", "Civil", "w1", 2, 2}};
  auto footing = activity_row("a1", "Footing", "w2");
  // Hours become days of 8: 36 / 8 = 4.5 remaining and 40 / 8 = 5 original. The percentage becomes
  // a fraction, 50 to 0.5.
  footing.remaining_duration_hours = 36.0;
  footing.original_duration_hours = 40.0;
  footing.physical_percent_complete = 50.0;
  const std::vector<db::ActivityRow> activity_rows = {footing, activity_row("a9", "Replaced", "w1"),
                                                      activity_row("a9", "Pump", "not-a-node")};
  db::ActivityCodeMap codes;
  codes["a1"] = {{"Phase", "Design"}, {"Area", "North"}};
  const ChunkingRows rows{activity_rows, wbs_nodes, codes};

  // Path entries give float in hours and dates with a time; the converted activities hold days and
  // plain dates.
  const auto entry = [](const std::string& id, double float_hours, core::DateTime start,
                        core::DateTime finish) {
    engines::CriticalPathActivity activity;
    activity.activity_id = id;
    activity.total_float_hours = float_hours;
    activity.early_start = start;
    activity.early_finish = finish;
    return activity;
  };
  // Four entries give three activities. The id without a row is skipped, while a1, listed twice,
  // is converted twice, each time with the dates and float of that entry.
  const std::vector<engines::CriticalPathActivity> critical_path = {
      entry("not-in-period", 8.0, core::make_datetime(2026, 3, 2), core::make_datetime(2026, 3, 2)),
      entry("a1", 40.0, core::make_datetime(2026, 3, 2, 8), core::make_datetime(2026, 3, 4, 17)),
      entry("a9", std::numeric_limits<double>::quiet_NaN(), core::make_datetime(2026, 3, 5),
            core::make_datetime(2026, 3, 6, 12)),
      entry("a1", -4.0, core::make_datetime(2026, 3, 9, 8), core::make_datetime(2026, 3, 10, 17)),
  };
  const auto activities = build_chunk_activities(critical_path, rows);
  ASSERT_EQ(activities.size(), 3u);

  const auto& first = activities[0];
  EXPECT_EQ(first.activity_id, "a1");
  EXPECT_EQ(first.activity_name, "Footing");
  EXPECT_EQ(first.wbs_id, "w2");
  // Names run from the root down to the activity's own node, found by following w2 to its parent
  // w1.
  EXPECT_EQ(first.wbs_path, (std::vector<std::string>{"Plant", "Civil"}));
  EXPECT_EQ(first.activity_codes,
            (std::map<std::string, std::string>{{"Area", "North"}, {"Phase", "Design"}}));
  EXPECT_EQ(first.remaining_duration, 4.5);
  EXPECT_EQ(first.original_duration, 5.0);
  EXPECT_EQ(first.percent_complete, 0.5);
  EXPECT_EQ(first.total_float, 5.0);
  EXPECT_EQ(first.early_start, date(2026, 3, 2));
  EXPECT_EQ(first.early_finish, date(2026, 3, 4));
  // The path carries no late dates: they repeat the early ones.
  EXPECT_EQ(first.late_start, date(2026, 3, 2));
  EXPECT_EQ(first.late_finish, date(2026, 3, 4));
  EXPECT_FALSE(first.baseline_start || first.baseline_finish);

  // The later of two rows with one id; a node outside the WBS gives no path; a float the
  // stored text would write as null is 0.
  const auto& second = activities[1];
  EXPECT_EQ(second.activity_name, "Pump");
  EXPECT_EQ(second.wbs_id, "not-a-node");
  EXPECT_TRUE(second.wbs_path.empty());
  EXPECT_TRUE(second.activity_codes.empty());
  EXPECT_EQ(second.remaining_duration, 0.0);
  EXPECT_EQ(second.percent_complete, 0.0);
  EXPECT_EQ(second.total_float, 0.0);
  EXPECT_EQ(second.early_finish, date(2026, 3, 6));

  const auto& third = activities[2];
  // -4 hours / 8 = -0.5 days: negative float keeps its sign.
  EXPECT_EQ(third.total_float, -0.5);
  EXPECT_EQ(third.early_start, date(2026, 3, 9));
  EXPECT_EQ(third.late_finish, date(2026, 3, 10));

  // The rows still hold activities here, but the path alone decides what is converted.
  EXPECT_TRUE(build_chunk_activities({}, rows).empty());
}

// A period of one chain a1 -> a2 -> a3, each two days of work, in the WBS
// Plant > Civil > {Footings, Walls} and Plant > Mech > Pumps.
struct ChunkProject {
  // Both ids are initialised before the constructor body runs, which matters because id() and the
  // node ids are built from period_id.
  std::string project_id = testing::add_project();
  std::string period_id = testing::unique_id("period");

  // Collects the whole import in memory and writes it in one call. Row ids end in the period id,
  // so several projects can share a database without colliding.
  ChunkProject() {
    db::PeriodImport in;
    in.period = db::sample::period(period_id, project_id, 1);
    in.period.data_date = "2026-03-02T00:00:00";
    in.calendars = {{"c1-" + period_id, period_id, "1", "Standard", true, 8.0, "0111110"}};
    // Takes short keys and adds the period suffix to the node and to its parent, so the two always
    // match. The last field is the number of nodes added before this one: plant gets 0 and pumps
    // 5.
    const auto node = [&](const std::string& key, const std::string& name,
                          std::optional<std::string> parent, std::int64_t level) {
      in.wbs_nodes.push_back({key + "-" + period_id, period_id, key, key, name,
                              parent ? std::optional(*parent + "-" + period_id) : std::nullopt,
                              level, static_cast<std::int64_t>(in.wbs_nodes.size())});
    };
    node("plant", "Plant", std::nullopt, 1);
    node("civil", "Civil", "plant", 2);
    node("mech", "Mech", "plant", 2);
    node("footings", "Footings", "civil", 3);
    node("walls", "Walls", "civil", 3);
    node("pumps", "Pumps", "mech", 3);
    // Each activity sits on its own third-level node. Grouping at that level gives three segments;
    // one level up a1 and a2 fall together under Civil, which leaves two.
    const std::pair<const char*, const char*> chain[] = {
        {"a1", "footings"}, {"a2", "walls"}, {"a3", "pumps"}};
    for (const auto& [key, wbs] : chain) {
      auto row = db::sample::activity(id(key), period_id, std::string(wbs) + "-" + period_id);
      row.calendar_id = in.calendars[0].id;
      // On the 8-hour calendar these read back as 16 / 8 = 2 days remaining and 24 / 8 = 3 days
      // original.
      row.remaining_duration_hours = 16.0;
      row.original_duration_hours = 24.0;
      in.activities.push_back(std::move(row));
    }
    in.activities[0].physical_percent_complete = 50.0;
    // Finish-to-start links without lag make the chain the only path, so its activities have zero
    // float and all reach the chunking step.
    in.relationships = {{"r1-" + period_id, period_id, id("a1"), id("a2"), "PR_FS", 0.0},
                        {"r2-" + period_id, period_id, id("a2"), id("a3"), "PR_FS", 0.0}};
    // Only a1 gets a code, which leaves a2 to show the empty case. No type is called Area, and the
    // case that groups by Area relies on that.
    in.activity_code_types = {{"ct-" + period_id, period_id, "5", "Phase", 1}};
    in.activity_code_values = {{"cv-" + period_id, "ct-" + period_id, "50", "Design", "", 1}};
    in.activity_code_assignments = {{"ca-" + period_id, id("a1"), "cv-" + period_id}};

    // The connection goes out of scope with the constructor, before a test calls run_engine().
    // EXPECT is used because a fatal assertion contains a return that a constructor can't have.
    auto conn = testing::locked_database();
    auto written = db::write_period_import(*conn, in);
    EXPECT_TRUE(written) << written.error().detail().value_or("");
  }

  std::string id(const std::string& key) const { return key + "-" + period_id; }
};

TEST(ChunkingRun, SegmentsOfTheCriticalPathByConfiguration) {
  const ChunkProject project;
  // In the order of the chain, not of the alphabet: segments follow the path.
  const std::vector<std::string> by_leaf = {"Footings", "Walls", "Pumps"};
  struct Case {
    const char* name;
    std::optional<std::string> parameters;
    std::vector<std::string> labels;
    std::vector<std::string> warning_codes;
  };
  // A configuration that can't be used doesn't fail the run but falls back to automatic WBS
  // grouping. Lowercase "wbs" loses its level as well: had level 1 applied, the labels would be
  // Civil and Mech. Grouping by Area falls back too, but adds a warning.
  const Case cases[] = {
      // Automatic level: three names at the third level are nearest to the eight wanted.
      {"no parameters", std::nullopt, by_leaf, {}},
      {"no config", "{}", by_leaf, {}},
      {"unknown grouping is the default",
       R"({"config": {"grouping_mode": "wbs", "wbs_grouping_level": 1}})",
       by_leaf,
       {}},
      {"config not JSON object", R"({"config": "WBS"})", by_leaf, {}},
      // One group at the top is too few: it is split one level down, and stays split.
      {"top level",
       R"({"config": {"grouping_mode": "WBS", "wbs_grouping_level": 1}})",
       {"Civil", "Mech"},
       {}},
      {"codes nobody carries",
       R"({"config": {"grouping_mode": "Area"}})",
       by_leaf,
       {"CHUNK_NO_CODES"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto answer =
        testing::run_engine("chunking", project.project_id, project.period_id, c.parameters);
    ASSERT_TRUE(answer.resolved) << answer.json;
    const json result = testing::reply(answer)["result"];
    std::vector<std::string> labels;
    for (const auto& segment : result["segments"]) labels.push_back(segment["label"]);
    EXPECT_EQ(labels, c.labels);
    std::vector<std::string> codes;
    for (const auto& warning : result["warnings"]) codes.push_back(warning["code"]);
    EXPECT_EQ(codes, c.warning_codes);
  }

  // The loop compared only labels and warning codes; this run is examined field by field and then
  // against its stored row.
  const auto answer = testing::run_engine("chunking", project.project_id, project.period_id);
  ASSERT_TRUE(answer.resolved) << answer.json;
  const json result = testing::reply(answer)["result"];
  const json& first = result["segments"][0];
  EXPECT_EQ(first["segment_id"], "seg-001");
  EXPECT_EQ(first["float_severity"], "Critical");
  EXPECT_TRUE(first["pre_merge_segments"].is_null());
  ASSERT_EQ(first["activities"].size(), 1u);
  const json& footing = first["activities"][0];
  EXPECT_EQ(footing["activity_id"], project.id("a1"));
  // The extra parentheses keep the macro from splitting its argument at the commas inside the
  // braces.
  EXPECT_EQ(footing["activity_codes"], (json{{"Phase", "Design"}}));
  EXPECT_EQ(footing["wbs_path"], (json{"Plant", "Civil", "Footings"}));
  EXPECT_EQ(footing["wbs_id"], "footings-" + project.period_id);
  EXPECT_EQ(footing["remaining_duration"], 2.0);
  EXPECT_EQ(footing["original_duration"], 3.0);
  EXPECT_EQ(footing["percent_complete"], 0.5);
  EXPECT_EQ(footing["total_float"], 0.0);
  EXPECT_EQ(footing["early_start"], "2026-03-02");
  EXPECT_EQ(footing["late_start"], footing["early_start"]);
  EXPECT_EQ(footing["late_finish"], footing["early_finish"]);
  EXPECT_TRUE(footing["baseline_start"].is_null());
  // An activity without codes is written as an empty object, not as null.
  EXPECT_EQ(result["segments"][1]["activities"][0]["activity_codes"], json::object());

  // The chunking runs are stored; the critical path they were cut from is not.
  auto conn = testing::locked_database();
  // The call above passed no parameters, and its run is looked up under the text "{}".
  const auto stored_id = db::engine_runs::get_latest_id_for_request(
      *conn, project.project_id, project.period_id, "chunking", "{}");
  ASSERT_TRUE(stored_id && *stored_id);
  const auto stored = db::engine_runs::get_by_id(*conn, **stored_id);
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ(json::parse((*stored)->result), result);
  // Comparing parsed JSON ignores the order of keys, so the raw text is checked too: keys in
  // alphabetical order, no spaces.
  EXPECT_TRUE((*stored)->result.starts_with(R"({"segments":[{"activities":[{"activity_codes":)"));
  const auto path =
      db::engine_runs::get_latest(*conn, project.project_id, project.period_id, "critical_path");
  // Two levels again: the query itself has to succeed, and the value inside it has to be absent.
  ASSERT_TRUE(path);
  EXPECT_FALSE(path->has_value());
}

TEST(ChunkingRun, UnknownPeriodFailsWithTheCriticalPathsError) {
  // The project exists and only the period id is new, so the error can come only from the period.
  // The count is asked for the whole project, not for one engine, so a stored critical path would
  // show as well.
  const ChunkProject project;
  const auto answer =
      testing::run_engine("chunking", project.project_id, testing::unique_id("period"));
  EXPECT_EQ(testing::error_of(answer), "ENGINE_PERIOD_NOT_FOUND");
  EXPECT_EQ(testing::stored_run_count(project.project_id), 0);
}

}  // namespace
}  // namespace quorvelin::services
