/*
 * Checks how critical-path activities are divided into labelled segments, and how the grouping
 * settings are read from JSON. Most tests build activities, pass them with a mode and level to
 * run_chunking and compare the labels, which come out in order of start date. Behind that call,
 * activities are grouped, groups that are too few or too dominant are split, and small ones are
 * merged through ChunkGroup::absorb. The group sizes and start days are chosen so that the step
 * under test decides the result.
 */
#include "engines/chunking.hpp"

#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace quorvelin::engines {
namespace {

// Offset 0 is 2026-01-01, and negative offsets reach back into 2025, which the baseline dates
// further down use.
core::Date day(int offset) {
  return core::Date(std::chrono::year{2026} / 1 / 1) + std::chrono::days{offset};
}

// One critical-path activity starting `start_day` days into 2026, one day long.
ChunkActivity activity(const std::string& id, std::vector<std::string> path, int start_day,
                       double remaining_days = 1.0) {
  ChunkActivity a;
  a.activity_id = id;
  a.activity_name = "Task " + id;
  // This must come before the path is moved on the next line, as it reads the last name from it.
  // An empty path gives an empty id, which is how tests make an activity without a WBS node.
  a.wbs_id = path.empty() ? "" : "wbs-" + path.back();
  a.wbs_path = std::move(path);
  a.remaining_duration = remaining_days;
  a.original_duration = remaining_days;
  a.total_float = 10.0;
  a.early_start = a.late_start = day(start_day);
  a.early_finish = a.late_finish = day(start_day + 1);
  return a;
}

ChunkingConfig wbs_level(std::optional<std::uint32_t> level) {
  return ChunkingConfig{GroupingMode::WBS, level};
}

std::vector<std::string> labels(const ChunkingResult& result) {
  std::vector<std::string> out;
  for (const auto& segment : result.segments) out.push_back(segment.label);
  return out;
}

std::vector<std::string> warning_texts(const ChunkingResult& result) {
  std::vector<std::string> out;
  for (const auto& warning : result.warnings) out.push_back(warning.code + ": " + warning.message);
  return out;
}

// `count` groups named T0.. at the top level, `size` activities each, group i starting on day i.
std::vector<ChunkActivity> top_level_groups(int count, int size) {
  std::vector<ChunkActivity> activities;
  // Groups are added last to first, so the expected order T0, T1, ... has to come from sorting by
  // start. It also shows that T10 follows T9, which sorting by label would not give.
  for (int group = count - 1; group >= 0; --group) {
    for (int member = 0; member < size; ++member) {
      activities.push_back(
          activity(fmt::format("t{}-{}", group, member), {"T" + std::to_string(group)}, group));
    }
  }
  return activities;
}

// Area mode without any Area code normally warns, but empty input returns before that and gives no
// warnings.
TEST(chunking, no_activities_gives_an_empty_result) {
  const auto result = run_chunking({}, ChunkingConfig{GroupingMode::Area, std::nullopt});
  EXPECT_EQ(result.serialize(), R"({"segments":[],"warnings":[]})");
}

TEST(chunking, automatic_level_prefers_eight_groups_and_the_shallower_level_on_ties) {
  // Level 1 gives one key (7 from eight), level 2 three keys (5 from eight): level 2. The
  // re-split looks one level below the labels, which for two-name paths is the last name again.
  std::vector<ChunkActivity> three_groups;
  for (int i = 0; i < 30; ++i) {
    three_groups.push_back(activity(std::to_string(i), {"Top", std::string(1, "XYZ"[i % 3])}, i));
  }
  EXPECT_EQ(labels(run_chunking(three_groups, wbs_level(std::nullopt))),
            (std::vector<std::string>{"X", "Y", "Z"}));

  // Six keys at level 1 and ten at level 2 are both two from eight: level 1 wins.
  std::vector<ChunkActivity> tie;
  for (int i = 0; i < 10; ++i) {
    // With ten activities, i % 6 gives six names at level 1, while the second name is different
    // for each i and gives ten at level 2.
    tie.push_back(
        activity(std::to_string(i), {"N" + std::to_string(i % 6), "C" + std::to_string(i)}, i));
  }
  EXPECT_EQ(labels(run_chunking(tie, wbs_level(std::nullopt))),
            (std::vector<std::string>{"N0", "N1", "N2", "N3", "N4", "N5"}));
}

// Level 0 ignores depth, so the paths A/B/C, A/D and E yield C, D and E side by side. The activity
// without a path gets a group of its own and is counted in the warning.
TEST(chunking, level_zero_groups_by_each_paths_last_name_and_unassigned_activities_warn) {
  const std::vector<ChunkActivity> activities = {activity("1", {"A", "B", "C"}, 0),
                                                 activity("2", {"A", "D"}, 1),
                                                 activity("3", {"E"}, 2), activity("4", {}, 3)};
  const auto result = run_chunking(activities, wbs_level(0));
  EXPECT_EQ(labels(result), (std::vector<std::string>{"C", "D", "E", "No WBS Assigned"}));
  EXPECT_EQ(warning_texts(result),
            (std::vector<std::string>{"CHUNK_NO_WBS: 1 critical path activities have no WBS "
                                      "assignment."}));
}

TEST(chunking, few_groups_split_one_level_down_and_stay_split) {
  // Two top-level groups split into four; A1 then holds 90% of the work but was made by the
  // split, so it is not split again.
  const std::vector<ChunkActivity> activities = {
      activity("1", {"A", "A1", "x"}, 0, 30), activity("2", {"A", "A1", "y"}, 1, 30),
      activity("3", {"A", "A1", "z"}, 2, 30), activity("4", {"A", "A2"}, 3, 4),
      activity("5", {"B", "B1"}, 4, 3),       activity("6", {"B", "B2"}, 5, 3)};
  EXPECT_EQ(labels(run_chunking(activities, wbs_level(1))),
            (std::vector<std::string>{"A1", "A2", "B1", "B2"}));
}

TEST(chunking, a_group_holding_more_than_forty_percent_is_split) {
  struct Case {
    double dominant_share;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {45.0, {"a", "b", "G1", "G2", "G3", "G4", "G5", "G6"}},
      {40.0, {"G0", "G1", "G2", "G3", "G4", "G5", "G6"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dominant_share);
    std::vector<ChunkActivity> activities = {activity("a", {"G0", "a"}, 0, c.dominant_share / 2),
                                             activity("b", {"G0", "b"}, 0, c.dominant_share / 2)};
    for (int group = 1; group <= 6; ++group) {
      activities.push_back(activity(std::to_string(group), {"G" + std::to_string(group)}, group,
                                    (100.0 - c.dominant_share) / 6));
    }
    EXPECT_EQ(labels(run_chunking(activities, wbs_level(1))), c.expected);
  }
}

// When at least one activity has a code of the wanted type, those without it go to "Unassigned",
// and their missing WBS paths raise no warning. The WBS fallback applies when no activity has such
// a code, and from then on the missing paths are reported as well.
TEST(chunking, code_modes_group_by_code_value_or_fall_back_to_wbs) {
  auto coded = [](std::string id, int start, std::map<std::string, std::string> codes) {
    ChunkActivity a = activity(std::move(id), {}, start);
    a.activity_codes = std::move(codes);
    return a;
  };
  const std::vector<ChunkActivity> phased = {coded("1", 0, {{"Phase", "P1"}}), coded("2", 1, {}),
                                             coded("3", 2, {{"Phase", "P2"}, {"Area", "N"}}),
                                             coded("4", 3, {{"Phase", "P1"}})};
  const auto by_phase = run_chunking(phased, ChunkingConfig{GroupingMode::Phase, std::nullopt});
  EXPECT_EQ(labels(by_phase), (std::vector<std::string>{"P1", "Unassigned", "P2"}));
  EXPECT_TRUE(by_phase.warnings.empty());

  // No Area code at all: WBS grouping at the automatic level, the configured one ignored.
  std::vector<ChunkActivity> uncoded = {activity("1", {"A", "A1"}, 0),
                                        activity("2", {"A", "A2"}, 1),
                                        coded("3", 2, {{"Phase", "P"}}), activity("4", {}, 3)};
  // Activities 3 and 4 both lack a path, hence the count of 2. The warning about codes is raised
  // first, before the WBS grouping adds its own.
  const auto by_area = run_chunking(uncoded, ChunkingConfig{GroupingMode::Area, 1});
  EXPECT_EQ(labels(by_area), (std::vector<std::string>{"A1", "A2", "No WBS Assigned"}));
  EXPECT_EQ(warning_texts(by_area),
            (std::vector<std::string>{
                "CHUNK_NO_CODES: No Area codes found in this schedule. Showing WBS grouping.",
                "CHUNK_NO_WBS: 2 critical path activities have no WBS assignment."}));
}

// Groups of one activity are merged until ten groups are left: 15 groups need five merges, so T0
// to T9 pair up and T10 to T14 stay single. A merged pair holds two activities and is not taken
// again, which is why the merging moves on to T2 instead of growing the first group.
TEST(chunking, single_activity_groups_merge_with_their_next_neighbour_in_start_order) {
  const auto result = run_chunking(top_level_groups(15, 1), wbs_level(1));
  EXPECT_EQ(labels(result),
            (std::vector<std::string>{"T0 / T1", "T2 / T3", "T4 / T5", "T6 / T7", "T8 / T9", "T10",
                                      "T11", "T12", "T13", "T14"}));
  // Ids are numbered after merging, from 001 and padded to three digits, so they follow the final
  // order without gaps.
  EXPECT_EQ(result.segments.front().segment_id, "seg-001");
  EXPECT_EQ(result.segments.back().segment_id, "seg-010");
  const auto& merged = result.segments.front();
  EXPECT_TRUE(merged.is_merged);
  ASSERT_TRUE(merged.pre_merge_segments.has_value());
  ASSERT_EQ(merged.pre_merge_segments->size(), 2u);
  EXPECT_EQ((*merged.pre_merge_segments)[0].label, "T0");
  EXPECT_EQ((*merged.pre_merge_segments)[1].label, "T1");
  EXPECT_FALSE(result.segments.back().is_merged);
  EXPECT_FALSE(result.segments.back().pre_merge_segments.has_value());
}

// Eleven groups are one too many, and the sole group with one activity is the last. It has no next
// neighbour, so T9 takes it in, and its own label goes second.
TEST(chunking, the_last_single_group_merges_into_its_previous_neighbour) {
  auto activities = top_level_groups(10, 2);
  activities.push_back(activity("late", {"T10"}, 20));
  EXPECT_EQ(labels(run_chunking(activities, wbs_level(1))).back(), "T9 / T10");
}

// Groups of two do not merge as singles do, so the limit here is twelve and not ten: 13 groups
// need one merge, which gives the first segment 2 + 2 = 4 activities.
TEST(chunking, small_groups_merge_until_twelve_remain) {
  const auto thirteen = run_chunking(top_level_groups(13, 2), wbs_level(1));
  ASSERT_EQ(thirteen.segments.size(), 12u);
  EXPECT_EQ(thirteen.segments.front().label, "T0 / T1");
  EXPECT_EQ(thirteen.segments.front().activities.size(), 4u);

  // No group is ever small enough: the threshold gives up at 100.
  const auto large = run_chunking(top_level_groups(14, 200), wbs_level(1));
  EXPECT_EQ(large.segments.size(), 14u);
}

// The label is replaced by a shared WBS name if that name lies below the top level: A/B/C and
// A/B/D share B. Sharing just the top name, or nothing, joins the two labels with a slash. In the
// last case the paths share a second level, but it repeats the top name A, so the labels are
// joined there too.
TEST(chunk_group, absorb_labels_by_the_deepest_common_wbs_name_below_the_top) {
  auto group = [](std::string label, std::vector<std::string> path) {
    ChunkGroup g;
    g.label = std::move(label);
    g.activities.push_back(activity(g.label, std::move(path), 0));
    return g;
  };
  struct Case {
    std::vector<std::string> target_path;
    std::vector<std::string> other_path;
    std::string expected;
  };
  const Case cases[] = {
      {{"A", "B", "C"}, {"A", "B", "D"}, "B"},
      {{"A", "C"}, {"A", "D"}, "L1 / L2"},
      {{"A"}, {"Z"}, "L1 / L2"},
      {{}, {"A"}, "L1 / L2"},
      {{"A", "A", "C"}, {"A", "A", "D"}, "L1 / L2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    ChunkGroup target = group("L1", c.target_path);
    target.absorb(group("L2", c.other_path));
    EXPECT_EQ(target.label, c.expected);
    EXPECT_TRUE(target.is_merged);
    EXPECT_EQ(target.activities.size(), 2u);
  }
}

// Before the last call the target lists P and Q, and the other group, labelled "Q / R", lists Q
// and R. Absorbing it adds the other group itself and then its list, where the second Q is dropped
// because its label is already present. The comparison is by label alone, so the kept Q is the one
// from day 1.
TEST(chunk_group, absorb_keeps_each_earlier_group_once_by_label) {
  auto single = [](std::string label, int start, double remaining) {
    ChunkGroup g;
    g.label = std::move(label);
    g.activities.push_back(activity(g.label, {g.label}, start, remaining));
    return g;
  };
  ChunkGroup target = single("P", 0, 1);
  target.absorb(single("Q", 1, 2));
  ChunkGroup other = single("Q", 2, 4);
  other.absorb(single("R", 3, 8));
  target.absorb(other);
  ASSERT_TRUE(target.pre_merge_segments.has_value());
  std::vector<std::string> listed;
  for (const auto& segment : *target.pre_merge_segments) listed.push_back(segment.label);
  EXPECT_EQ(listed, (std::vector<std::string>{"P", "Q", "Q / R", "R"}));
  // The entry for "Q / R" carries the sum of its own two activities, 4 + 8. Dropping a repeated
  // label affects the list and not the activities, so the target still holds all four.
  EXPECT_EQ((*target.pre_merge_segments)[2].remaining_duration_days, 12.0);
  EXPECT_EQ(target.activities.size(), 4u);
}

// Zero float is already Critical and 30 days already Healthy, with 29.99 still Low. NaN compares
// false with any number, so it needs its own expectation: it ends up as Healthy, not as Critical.
TEST(chunk_segment, float_severity_bands) {
  const std::pair<double, const char*> cases[] = {
      {-1.0, "Critical"},
      {0.0, "Critical"},
      {0.5, "High"},
      {5.0, "High"},
      {15.0, "Moderate"},
      {29.99, "Low"},
      {30.0, "Healthy"},
      {std::nan(""), "Healthy"},
      {std::numeric_limits<double>::infinity(), "Healthy"}};
  for (const auto& [days, name] : cases) {
    SCOPED_TRACE(days);
    EXPECT_EQ(enum_text(float_severity_for(days)), name);
  }
}

// Percent complete is weighted by original duration: (2 * 1.0 + 6 * 0.5 + 0 * 0.0) / 8 = 0.625.
// The float is the smallest one with NaN skipped, which leaves 3 out of 3 and 7. Dates span the
// group: the earliest start is day 2, and the latest finish is day 6 + 1 = 7.
TEST(chunk_segment, figures_summarise_the_group) {
  auto member = [](std::string id, int start, double original, double percent, double total_float) {
    ChunkActivity a = activity(std::move(id), {"S"}, start, original);
    a.percent_complete = percent;
    a.total_float = total_float;
    a.baseline_start = day(start - 10);
    a.baseline_finish = day(start + 10);
    return a;
  };
  std::vector<ChunkActivity> activities = {
      member("1", 4, 2, 1.0, 3), member("2", 2, 6, 0.5, std::nan("")), member("3", 6, 0, 0.0, 7)};
  // The three activities share the one-name path S, so they form a single group that no split can
  // divide, and segment 0 covers them all.
  auto segment = run_chunking(activities, wbs_level(1)).segments.at(0);
  EXPECT_DOUBLE_EQ(segment.percent_complete, 0.625);
  EXPECT_EQ(segment.remaining_duration_days, 8.0);
  EXPECT_EQ(segment.total_float_days, 3.0);
  EXPECT_EQ(segment.float_severity, FloatSeverity::High);
  EXPECT_EQ(segment.earliest_start, day(2));
  EXPECT_EQ(segment.latest_finish, day(7));
  EXPECT_EQ(segment.baseline_start, day(-8));
  EXPECT_EQ(segment.baseline_finish, day(16));

  // No weight at all: the plain mean; one activity without a baseline clears both dates.
  for (auto& a : activities) a.original_duration = 0.0;
  // Start and finish are judged separately: this activity loses its baseline start and keeps its
  // finish, so the segment's start becomes null while its finish remains day 16.
  activities[1].baseline_start.reset();
  segment = run_chunking(activities, wbs_level(1)).segments.at(0);
  EXPECT_DOUBLE_EQ(segment.percent_complete, 0.5);
  EXPECT_EQ(segment.baseline_start, std::nullopt);
  EXPECT_EQ(segment.baseline_finish, day(16));
}

// A single activity makes one group at level 1 and at level 2, and the tie goes to the shallower
// level, hence the label "Site" and not "Civil". The codes are given with Phase first and come out
// sorted.
TEST(chunking_result, serialises_with_sorted_keys_and_dates_as_text) {
  ChunkActivity a = activity("a1", {"Site", "Civil"}, 0, 2.0);
  a.activity_name = "Pour slab";
  a.wbs_id = "w1";
  a.original_duration = 4.0;
  a.percent_complete = 0.5;
  a.total_float = 0.25;
  a.early_start = core::Date(std::chrono::year{2026} / 3 / 5);
  a.early_finish = a.early_start + std::chrono::days{4};
  a.late_start = a.early_start + std::chrono::days{1};
  a.late_finish = a.early_finish + std::chrono::days{1};
  a.activity_codes = {{"Phase", "P"}, {"Area", "North"}};
  EXPECT_EQ(
      run_chunking({a}, wbs_level(std::nullopt)).serialize(),
      R"({"segments":[{"activities":[{"activity_codes":{"Area":"North","Phase":"P"},"activity_id":"a1",)"
      R"("activity_name":"Pour slab","baseline_finish":null,"baseline_start":null,"early_finish":"2026-03-09",)"
      R"("early_start":"2026-03-05","late_finish":"2026-03-10","late_start":"2026-03-06","original_duration":4.0,)"
      R"("percent_complete":0.5,"remaining_duration":2.0,"total_float":0.25,"wbs_id":"w1","wbs_path":["Site","Civil"]}],)"
      R"("baseline_finish":null,"baseline_start":null,"earliest_start":"2026-03-05","float_severity":"High",)"
      R"("is_merged":false,"label":"Site","latest_finish":"2026-03-09","percent_complete":0.5,)"
      R"("pre_merge_segments":null,"remaining_duration_days":2.0,"segment_id":"seg-001","total_float_days":0.25}],)"
      R"("warnings":[]})");
}

TEST(chunking_result, merged_segments_carry_their_constituents_in_full) {
  // Eleven single groups are one more than the limit of ten, so exactly one merge takes place and
  // segment 0 is the merged one.
  const auto json =
      nlohmann::json::parse(run_chunking(top_level_groups(11, 1), wbs_level(1)).serialize());
  const auto& merged = json["segments"][0];
  EXPECT_EQ(merged["label"], "T0 / T1");
  ASSERT_TRUE(merged["pre_merge_segments"].is_array());
  // The absorbed group's activities are appended after the target's own, so the first activity of
  // T1 is the second one of the merged segment.
  EXPECT_EQ(merged["pre_merge_segments"][1]["activities"][0], merged["activities"][1]);
  EXPECT_EQ(merged["pre_merge_segments"][1]["label"], "T1");
  EXPECT_EQ(merged["pre_merge_segments"][1]["remaining_duration_days"], 1.0);
}

// The mode may be a plain string or an object with the name as its one key and null as its value,
// and the array form gives mode and level by position. Unknown keys are skipped. A level that is
// absent or null means automatic, which is different from 0, and 4294967295 is the largest value
// that fits.
TEST(chunking_config_reader, reads_object_and_array_forms) {
  struct Case {
    const char* text;
    GroupingMode mode;
    std::optional<std::uint32_t> level;
  };
  const Case cases[] = {
      {R"({"grouping_mode":"Area"})", GroupingMode::Area, std::nullopt},
      {R"({"wbs_grouping_level":2,"grouping_mode":{"Phase":null},"other":[1,1]})",
       GroupingMode::Phase, 2},
      {R"({"grouping_mode":"Contractor","wbs_grouping_level":null})", GroupingMode::Contractor,
       std::nullopt},
      {R"( ["Discipline",4294967295] )", GroupingMode::Discipline, 4294967295u},
      {R"(["WBS",null])", GroupingMode::WBS, std::nullopt},
      {R"({"grouping_mode":"WBS","wbs_grouping_level":0})", GroupingMode::WBS, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto config = parse_chunking_config(c.text);
    ASSERT_TRUE(config.has_value()) << config.error();
    EXPECT_EQ(config->grouping_mode, c.mode);
    EXPECT_EQ(config->wbs_grouping_level, c.level);
  }
}

// The texts are compared exactly, so the wording of a refusal is part of what is tested. Names are
// case-sensitive, a repeated key is an error instead of the last one winning, and a level must be
// written as an integer: 2.0 is refused although it is whole, and 4294967296 is one past the
// 32-bit range.
TEST(chunking_config_reader, refuses_anything_else) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"wbs_grouping_level":1})", "missing field `grouping_mode`"},
      {R"({"grouping_mode":"WBS","grouping_mode":"Area"})", "duplicate field `grouping_mode`"},
      {R"({"grouping_mode":"wbs"})",
       "unknown variant `wbs`, expected one of `WBS`, `Discipline`, `Area`, `Phase`, `Contractor`"},
      {R"({"grouping_mode":{"WBS":1}})", "invalid type: integer `1`, expected unit variant"},
      {R"({"grouping_mode":{"WBS":null,"Area":null}})",
       "invalid type: map, expected enum GroupingMode"},
      {R"({"grouping_mode":null})", "invalid type: null, expected enum GroupingMode"},
      {R"({"grouping_mode":"WBS","wbs_grouping_level":-1})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"grouping_mode":"WBS","wbs_grouping_level":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"grouping_mode":"WBS","wbs_grouping_level":2.0})",
       "invalid type: floating point `2.0`, expected u32"},
      {R"({"grouping_mode":"WBS","wbs_grouping_level":"2"})",
       "invalid type: string \"2\", expected u32"},
      {R"(["WBS"])", "invalid length 1, expected struct ChunkingConfig with 2 elements"},
      // Unlike a request, a short array's elements are read before its length is judged.
      {R"([7])", "invalid type: integer `7`, expected enum GroupingMode"},
      {R"(["WBS",1,2])", "invalid length 3, expected fewer elements in array"},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    const auto config = parse_chunking_config(text);
    ASSERT_FALSE(config.has_value());
    EXPECT_EQ(config.error(), message);
  }
  // These check the refusal without its message. The last text is valid JSON, but a bare string is
  // neither of the two accepted forms.
  for (const char* text : {"", "WBS", R"({"grouping_mode":"WBS"} trailing)", R"("WBS")"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_chunking_config(text).has_value());
  }
}

}  // namespace
}  // namespace quorvelin::engines
