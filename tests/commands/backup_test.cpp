/*
 * Exercises the chart catalogue, layout and backup slide commands as a client would, by sending
 * request text through call() and reading the JSON answer back. Tests that need a deck start from
 * testing::add_project(), fill it with create_slide() or make_deck(), run the command under test,
 * then read the deck again with list_slides(), listed() or deck() to see what was stored. Two
 * kinds of refusal are told apart: a request of the wrong shape is answered with a plain string,
 * while a well-formed but unacceptable one gives an error object with a code. Slides are created
 * before they are reordered, locked or deleted, as positions follow from the order of creation.
 */
#include "commands/backup.hpp"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/command_test_support.hpp"

namespace quorvelin::commands {
namespace {

using Json = nlohmann::ordered_json;

// The answer's JSON value, keys in the order written.
Json parsed(const testing::Answer& answer) { return Json::parse(answer.json); }
using testing::call;
using testing::error_of;

// Both members are needed: the checks below refuse a configuration without filters or with a null
// chart type. It is kept as text because chart_config travels as a string, not as nested JSON.
constexpr const char* valid_config = R"({"chart_type":"CT-01","filters":{}})";

// Leaves out title and narrative, so tests that care about them add them to the result.
Json slide_request(const std::string& project_id) {
  return Json{{"project_id", project_id},
              {"layout_type", "LT-01"},
              {"chart_type", "CT-01"},
              {"chart_config", valid_config}};
}

// Creates a slide and answers it, failing the test when the create is refused.
Json create_slide(const std::string& project_id, Json request = {}) {
  // The default argument is a null value, which stands for the plain request; a caller's own
  // request is sent untouched and must name the project itself.
  if (request.is_null()) request = slide_request(project_id);
  const auto answer = call("create_backup_slide", request.dump());
  EXPECT_TRUE(answer.resolved) << answer.json;
  // A refused create returns null after recording the failure, so a caller that turns its id into
  // a string gets an exception from the JSON library.
  return answer.resolved ? parsed(answer)["slide"] : Json{};
}

// Fails the test on a refusal but still goes on to read the slides from the answer.
Json list_slides(const std::string& project_id) {
  const auto answer = call("list_backup_slides", Json{{"project_id", project_id}}.dump());
  EXPECT_TRUE(answer.resolved) << answer.json;
  return parsed(answer)["slides"];
}

// The positions of a deck's slides by name, e.g. "1:a 2:b"; slides that share a position
// are taken by name, as the listing may give them in either order.
std::string deck(const std::string& project_id, const std::vector<std::string>& names,
                 const std::vector<std::string>& ids) {
  // Names and ids run in parallel: ids[i] is shown as names[i], so names must be at least as long
  // as ids. Ids no longer in the deck are simply not matched, which lets a test pass the full list
  // after a delete.
  std::vector<std::string> entries;
  std::int64_t previous = 0;
  for (const auto& slide : list_slides(project_id)) {
    // Equal neighbours pass, since slides may share a position; only a step backwards fails.
    EXPECT_GE(slide["sort_order"].get<std::int64_t>(), previous) << "listed out of order";
    previous = slide["sort_order"];
    // A listed slide that is not among the ids stays visible as a question mark and so breaks the
    // comparison.
    std::string name = "?";
    for (std::size_t i = 0; i < ids.size(); ++i) {
      if (ids[i] == slide["id"].get<std::string>()) name = names[i];
    }
    entries.push_back(std::to_string(previous) + ":" + name);
  }
  // The sort is by text, which puts \"10:a\" before \"2:b\"; the expected strings read in deck
  // order only while positions have one digit.
  std::sort(entries.begin(), entries.end());
  std::string out;
  for (const auto& entry : entries) out += (out.empty() ? "" : " ") + entry;
  return out;
}

// Returns null when the slide is not in the deck, so comparing with a stored slide also fails if
// it has vanished.
Json listed(const std::string& project_id, const std::string& slide_id) {
  for (const auto& slide : list_slides(project_id)) {
    if (slide["id"] == slide_id) return slide;
  }
  return {};
}

// In a new project ids[i] ends up at position i + 1, which the expected decks below rely on.
std::vector<std::string> make_deck(const std::string& project_id, int count) {
  std::vector<std::string> ids;
  for (int i = 0; i < count; ++i) ids.push_back(create_slide(project_id)["id"]);
  return ids;
}

// Position 14 holds the version digit of a UUID in its 36-character form. The underscore test
// rules out an id with the req_ prefix that successful answers carry.
bool is_bare_uuid(const std::string& text) {
  return text.size() == 36 && text[8] == '-' && text[14] == '4' &&
         text.find('_') == std::string::npos;
}

// ----- catalogue and layouts

TEST(chart_catalogue_command, availability_flags_decide_each_row_and_its_reason) {
  constexpr const char* none = nullptr;
  constexpr const char* no_activities = "No activities found in the current XER.";
  constexpr const char* no_wbs =
      "This chart requires WBS structure. None found in the current XER.";
  constexpr const char* no_milestones =
      "This chart requires milestones. None found in the current XER.";
  constexpr const char* no_baseline = "This chart requires a baseline. No baseline found.";
  struct Case {
    const char* flags;  // has_activities, has_baseline, has_milestones, has_wbs
    // One entry for each chart from CT-01 to CT-04; a null pointer means the chart is available.
    const char* reasons[4];
  };
  // The rows also fix which reason wins when several apply. With 0111 the missing activities
  // decide all four charts, though everything else is there. With 1000 both milestones and
  // baseline are missing and CT-04 names the milestones; only 1010, with milestones present, makes
  // it name the baseline.
  const Case cases[] = {
      {"1000", {none, none, no_wbs, no_milestones}},
      {"0111", {no_activities, no_activities, no_activities, no_activities}},
      {"1001", {none, none, none, no_milestones}},
      {"1010", {none, none, no_wbs, no_baseline}},
      {"1100", {none, none, no_wbs, no_milestones}},
      {"1111", {none, none, none, none}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    // Resources, period count and activity codes stay the same in each case. Row 1111 has all four
    // charts available although has_resources and has_activity_codes are false, so neither is
    // required.
    const Json flags{{"has_activities", c.flags[0] == '1'},
                     {"has_baseline", c.flags[1] == '1'},
                     {"has_milestones", c.flags[2] == '1'},
                     {"has_resources", false},
                     {"period_count", 3},
                     {"has_wbs", c.flags[3] == '1'},
                     {"has_activity_codes", false}};
    const auto answer = call("list_chart_catalogue", Json{{"data_availability", flags}}.dump());
    ASSERT_TRUE(answer.resolved) << answer.json;
    EXPECT_TRUE(parsed(answer)["request_id"].get<std::string>().starts_with("req_"));
    const Json charts = parsed(answer)["charts"];
    ASSERT_EQ(charts.size(), 4u);
    for (std::size_t row = 0; row < 4; ++row) {
      SCOPED_TRACE(row);
      EXPECT_EQ(charts[row]["code"], "CT-0" + std::to_string(row + 1));
      EXPECT_EQ(charts[row]["available"], c.reasons[row] == nullptr);
      // An available chart still carries the member, with null as its value.
      EXPECT_EQ(charts[row]["unavailable_reason"], c.reasons[row] ? Json(c.reasons[row]) : Json());
    }
  }
}

TEST(chart_catalogue_command, reads_its_request_strictly) {
  // Split around period_count, so that a case can vary that one value and leave the other six
  // fields valid.
  const std::string flags = R"("has_activities":true,"has_baseline":true,"has_milestones":true,)"
                            R"("has_resources":false,)";
  const std::string tail = R"(,"has_wbs":true,"has_activity_codes":false)";
  const std::string prefix = "invalid args `request` for command `list_chart_catalogue`: ";
  struct Case {
    std::string request;
    std::string refusal;  // empty: accepted
  };
  // The first case takes the largest 32-bit unsigned value, 4294967295, and ignores the unknown
  // members x and y; one more, 4294967296, is out of range. The second sends both structures as
  // arrays, with fields read by position: the 0 in fifth place is period_count. Dropping the last
  // of its seven elements gives the length 6 refusal.
  const Case cases[] = {
      {R"({"data_availability":{)" + flags + R"("period_count":4294967295)" + tail +
           R"(,"x":1},"y":2})",
       ""},
      {R"([[true,false,true,false,0,true,false]])", ""},
      {R"({"data_availability":{)" + flags + R"("period_count":4294967296)" + tail + "}}",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"data_availability":{)" + flags + R"("period_count":-1)" + tail + "}}",
       "invalid value: integer `-1`, expected u32"},
      {R"({"data_availability":{)" + flags + R"("period_count":2.5)" + tail + "}}",
       "invalid type: floating point `2.5`, expected u32"},
      {R"({"data_availability":{"has_activities":true,"has_baseline":true,"has_milestones":true,)"
       R"("period_count":1)" +
           tail + "}}",
       "missing field `has_resources`"},
      {R"({"data_availability":{)" + flags +
           R"("period_count":1,"has_wbs":null,"has_activity_codes":false}})",
       "invalid type: null, expected a boolean"},
      {R"([[true,false,true,false,0,true]])",
       "invalid length 6, expected struct DataAvailability with 7 elements"},
      {R"([])", "invalid length 0, expected struct ListChartCatalogueRequest with 1 element"},
      {R"({"data_availability":"all"})",
       R"(invalid type: string "all", expected struct DataAvailability)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    const auto answer = call("list_chart_catalogue", c.request);
    if (c.refusal.empty()) {
      EXPECT_TRUE(answer.resolved) << answer.json;
    } else {
      EXPECT_FALSE(answer.resolved);
      // The whole answer is one JSON string here, not an object with a code, so error_of is not
      // used.
      EXPECT_EQ(parsed(answer), Json(prefix + c.refusal));
    }
  }
}

TEST(layout_templates_command, answers_the_three_layouts_whatever_it_is_sent) {
  // Neither a null payload nor an unrelated object may change the answer.
  for (const char* request : {"null", R"({"anything":[1,2]})"}) {
    const auto answer = call("list_layout_templates", request);
    ASSERT_TRUE(answer.resolved) << answer.json;
    EXPECT_TRUE(parsed(answer)["request_id"].get<std::string>().starts_with("req_"));
    // The value was parsed with ordered keys, so dumping it again lets the comparison cover member
    // order as well as content.
    const std::string templates = parsed(answer)["templates"].dump();
    EXPECT_EQ(
        templates,
        R"([{"layout_type":"FullChart","code":"LT-01","label":"Full chart","chart_width":1088,"chart_height":440},)"
        R"({"layout_type":"ChartWithSidebar","code":"LT-02","label":"Chart with sidebar narrative","chart_width":744,"chart_height":440},)"
        R"({"layout_type":"ChartWithTitleEmphasis","code":"LT-03","label":"Chart with title emphasis","chart_width":1088,"chart_height":380}])");
  }
}

// ----- field checks

TEST(backup_slide_checks, refuse_bad_layouts_configurations_and_narratives) {
  const std::string project = testing::add_project();
  struct Case {
    const char* name;
    std::string layout_type;
    std::string chart_config;
    std::string narrative;
    bool accepted;
  };
  // The enclosing object counts as one level: 1 + 126 arrays make 127, which is accepted, and 1 +
  // 127 make 128, which is refused.
  const std::string deep = R"({"chart_type":"CT-01","filters":{},"x":)" + std::string(126, '[') +
                           std::string(126, ']') + "}";
  const std::string too_deep = R"({"chart_type":"CT-01","filters":{},"x":)" +
                               std::string(127, '[') + std::string(127, ']') + "}";
  // Except for the array form, each row departs from a valid slide in one field, so a refusal can
  // be put down to that field. The array form gives the configuration's fields by position and has
  // blanks around it, which are allowed; the nulls inside its filters are accepted, while null in
  // place of the whole filters object is not.
  const Case cases[] = {
      {"plain", "LT-03", valid_config, "", true},
      {"array form and blanks", "LT-02", " [\"CT-04\", [null, null, null, null], null, null]\n", "",
       true},
      {"lower-case layout", "lt-01", valid_config, "", false},
      {"one-digit layout", "LT-1", valid_config, "", false},
      {"blank before layout", " LT-01", valid_config, "", false},
      {"fourth layout", "LT-04", valid_config, "", false},
      {"layout name", "FullChart", valid_config, "", false},
      {"not JSON", "LT-01", "{chart_type: CT-01}", "", false},
      {"trailing text", "LT-01", std::string(valid_config) + " x", "", false},
      {"filters null", "LT-01", R"({"chart_type":"CT-01","filters":null})", "", false},
      {"filters missing", "LT-01", R"({"chart_type":"CT-01"})", "", false},
      {"chart type null", "LT-01", R"({"chart_type":null,"filters":{}})", "", false},
      {"repeated key", "LT-01", R"({"chart_type":"CT-01","filters":{},"chart_type":"CT-02"})", "",
       false},
      {"repeated inner key", "LT-01", R"({"chart_type":"CT-01","filters":{"wbs":"a","wbs":"b"}})",
       "", false},
      {"date range of three", "LT-01",
       R"({"chart_type":"CT-01","filters":{},"date_range":["a","b","c"]})", "", false},
      {"date range number", "LT-01",
       R"({"chart_type":"CT-01","filters":{},"date_range":{"start":1}})", "", false},
      {"grouping number", "LT-01", R"({"chart_type":"CT-01","filters":{},"grouping":3})", "",
       false},
      {"depth 127", "LT-01", deep, "", true},
      {"depth 128", "LT-01", too_deep, "", false},
      {"fifth chart", "LT-01", R"({"chart_type":"CT-05","filters":{}})", "", false},
      {"chart name", "LT-01", R"({"chart_type":"ScurveByScopeSegment","filters":{}})", "", false},
      {"lower-case chart", "LT-01", R"({"chart_type":"ct-01","filters":{}})", "", false},
      {"300 bytes", "LT-01", valid_config, std::string(300, 'n'), true},
      {"301 bytes", "LT-01", valid_config, std::string(301, 'n'), false},
      {"150 two-byte characters", "LT-01", valid_config,
       [] {
         // The character takes two bytes in UTF-8, so 150 of them are exactly 300 bytes. This
         // shows that the narrative limit counts bytes, not characters.
         std::string s;
         for (int i = 0; i < 150; ++i) s += "\xc3\xa9";
         return s;
       }(),
       true},
      {"151 two-byte characters", "LT-01", valid_config,
       [] {
         std::string s;
         // 151 characters make 302 bytes: far below 300 characters, yet over the limit.
         for (int i = 0; i < 151; ++i) s += "\xc3\xa9";
         return s;
       }(),
       false},
  };
  // Belongs to a second project, so an update sent with the first project's id cannot succeed even
  // when its fields are valid.
  const std::string other_slide = create_slide(testing::add_project())["id"];
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json create = slide_request(project);
    create["layout_type"] = c.layout_type;
    create["chart_config"] = c.chart_config;
    create["narrative"] = c.narrative;
    const auto created = call("create_backup_slide", create.dump());
    EXPECT_EQ(created.resolved, c.accepted) << created.json;
    if (!c.accepted) {
      EXPECT_EQ(error_of(created), "ENGINE_INVALID_PARAMETERS");
    }
    // The checks come before the lookup: a refused field wins over a slide of another project.
    Json update{{"project_id", project},
                {"slide_id", other_slide},
                {"layout_type", c.layout_type},
                {"chart_config", c.chart_config},
                {"narrative", c.narrative}};
    EXPECT_EQ(error_of(call("update_backup_slide", update.dump())),
              c.accepted ? "PROJECT_NOT_FOUND" : "ENGINE_INVALID_PARAMETERS");
  }
  // One slide for each of the five accepted rows: plain, array form, depth 127, 300 bytes and 150
  // two-byte characters. Refused creates leave nothing behind, and the updates aim at a slide
  // elsewhere.
  EXPECT_EQ(list_slides(project).size(), 5u);
}

TEST(backup_slide_checks, a_configuration_sent_as_an_object_is_refused_by_the_shell) {
  Json create = slide_request(testing::add_project());
  // The same content that is accepted as text is refused as an object, and with a type message
  // instead of an error code, so the field checks are not what answers.
  create["chart_config"] = Json::parse(valid_config);
  const auto answer = call("create_backup_slide", create.dump());
  EXPECT_FALSE(answer.resolved);
  EXPECT_EQ(parsed(answer),
            "invalid args `request` for command `create_backup_slide`: invalid type: "
            "map, expected a string");
}

// ----- create and update

TEST(create_backup_slide, appends_to_the_deck_and_keeps_the_configuration_as_sent) {
  const std::string project = testing::add_project();
  Json request = slide_request(project);
  // The slide's own chart_type is free text: it is neither checked against the catalogue nor
  // compared with the CT-02 inside the configuration.
  request["chart_type"] = "anything";
  // Odd spacing, a line break and filters ahead of chart_type would be lost if the configuration
  // were parsed and written out again.
  request["chart_config"] = "  {\"filters\" : {\"wbs\":\"1.2\"},\n \"chart_type\":\"CT-02\"}  ";
  request["title"] = "Float";
  request["narrative"] = "";
  const auto answer = call("create_backup_slide", request.dump());
  ASSERT_TRUE(answer.resolved) << answer.json;
  const Json slide = parsed(answer)["slide"];
  std::vector<std::string> keys;
  // Ordered parsing keeps the members as they came, so this compares their order too.
  for (const auto& [key, value] : slide.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "project_id", "sort_order", "appendix_number",
                                            "layout_type", "title", "chart_type", "chart_config",
                                            "narrative", "is_locked", "locked_snapshot",
                                            "created_at", "updated_at"}));
  EXPECT_EQ(slide["sort_order"], 1);
  EXPECT_EQ(slide["appendix_number"], "A-1");
  EXPECT_EQ(slide["chart_type"], "anything");
  EXPECT_EQ(slide["chart_config"], request["chart_config"]);
  // An empty narrative stays an empty string and does not become null.
  EXPECT_EQ(slide["narrative"], "");
  EXPECT_EQ(slide["is_locked"], false);
  EXPECT_EQ(slide["locked_snapshot"], Json());
  // Later tests build on this: a slide whose two times still agree has not been written since it
  // was created.
  EXPECT_EQ(slide["created_at"], slide["updated_at"]);
  EXPECT_TRUE(slide["created_at"].get<std::string>().ends_with("+00:00"));
  // The create answer and the listing must describe the slide identically, time stamps included.
  EXPECT_EQ(list_slides(project)[0], slide);
}

TEST(create_backup_slide, holds_ten_slides_and_refuses_the_eleventh) {
  const std::string project = testing::add_project();
  // Nine slides, so that the next create is the last one allowed and its position can be checked
  // by itself.
  make_deck(project, 9);
  const Json tenth = create_slide(project);
  EXPECT_EQ(tenth["sort_order"], 10);
  EXPECT_EQ(tenth["appendix_number"], "A-10");
  const auto eleventh = call("create_backup_slide", slide_request(project).dump());
  EXPECT_EQ(error_of(eleventh), "ENGINE_INVALID_PARAMETERS");
  // The request id in this error has no prefix, unlike the req_ ids of successful answers.
  EXPECT_TRUE(is_bare_uuid(parsed(eleventh)["request_id"])) << eleventh.json;
  EXPECT_EQ(list_slides(project).size(), 10u);
}

TEST(create_backup_slide, numbers_by_count_so_a_gap_left_by_a_reorder_is_shared) {
  const std::string project = testing::add_project();
  const auto ids = make_deck(project, 3);
  // Slide a is named twice: it gets position 1, b gets 2, a is then moved to 3 and c gets 4.
  // Position 1 is left empty.
  ASSERT_TRUE(
      call("reorder_backup_slides",
           Json{{"project_id", project}, {"slide_ids", {ids[0], ids[1], ids[0], ids[2]}}}.dump())
          .resolved);
  EXPECT_EQ(deck(project, {"a", "b", "c"}, ids), "2:b 3:a 4:c");
  // The number is the count plus one, 3 + 1 = 4, and the gap at 1 is not filled, so the new slide
  // has the same number as c.
  EXPECT_EQ(create_slide(project)["appendix_number"], "A-4");
}

TEST(create_backup_slide, refuses_a_project_that_does_not_exist) {
  // The fields are valid, so the refusal can only come from the project lookup.
  const auto answer = call("create_backup_slide", slide_request("no-such-project").dump());
  EXPECT_EQ(error_of(answer), "PROJECT_NOT_FOUND") << answer.json;
}

TEST(update_backup_slide, replaces_given_fields_and_clears_title_and_narrative) {
  const std::string project = testing::add_project();
  // Two slides ahead put the one under test at position 3, which the update must not change.
  const auto ids = make_deck(project, 2);
  Json first = slide_request(project);
  first["title"] = "T";
  first["narrative"] = "N";
  const Json slide = create_slide(project, first);

  // Sends only the two ids. Omitted layout and chart fields keep their values, but an omitted
  // title or narrative is cleared.
  const auto bare =
      call("update_backup_slide", Json{{"project_id", project}, {"slide_id", slide["id"]}}.dump());
  ASSERT_TRUE(bare.resolved) << bare.json;
  Json expected = slide;
  expected["title"] = nullptr;
  expected["narrative"] = nullptr;
  // The new time cannot be known beforehand, so it is copied from the answer, and the next check
  // makes sure that it really moved.
  expected["updated_at"] = parsed(bare)["slide"]["updated_at"];
  EXPECT_NE(expected["updated_at"], slide["updated_at"]);
  EXPECT_EQ(parsed(bare)["slide"], expected);
  EXPECT_EQ(listed(project, slide["id"]), expected);

  const std::string config = R"({"chart_type":"CT-03","filters":{}})";
  // An explicit null narrative is accepted too.
  const auto full = call("update_backup_slide", Json{{"project_id", project},
                                                     {"slide_id", slide["id"]},
                                                     {"layout_type", "LT-02"},
                                                     {"chart_type", "x"},
                                                     {"chart_config", config},
                                                     {"title", "New"},
                                                     {"narrative", nullptr}}
                                                    .dump());
  ASSERT_TRUE(full.resolved) << full.json;
  const Json changed = parsed(full)["slide"];
  EXPECT_EQ(changed["layout_type"], "LT-02");
  EXPECT_EQ(changed["chart_type"], "x");
  EXPECT_EQ(changed["chart_config"], config);
  EXPECT_EQ(changed["title"], "New");
  EXPECT_EQ(changed["sort_order"], 3);
  EXPECT_EQ(changed["created_at"], slide["created_at"]);
}

TEST(update_backup_slide, names_only_slides_of_its_project_and_keeps_the_lock) {
  const std::string project = testing::add_project();
  const std::string other = testing::add_project();
  const Json slide = create_slide(project);
  // A slide of another project and one that does not exist get the same code, so the answer does
  // not tell them apart.
  for (const std::string& slide_id :
       {slide["id"].get<std::string>(), std::string("no-such-slide")}) {
    const auto answer =
        call("update_backup_slide",
             Json{{"project_id", other}, {"slide_id", slide_id}, {"title", "x"}}.dump());
    EXPECT_EQ(error_of(answer), "PROJECT_NOT_FOUND");
  }
  // Compares the whole record, so even a changed update time would show that the refused update
  // had written something.
  EXPECT_EQ(listed(project, slide["id"]), slide);

  ASSERT_TRUE(
      call("lock_backup_slide",
           Json{{"project_id", project}, {"slide_id", slide["id"]}, {"snapshot_data", "snap"}}
               .dump())
          .resolved);
  // A locked slide can still be updated, and an update that names neither member leaves the lock
  // and its snapshot in place.
  const auto updated =
      call("update_backup_slide", Json{{"project_id", project}, {"slide_id", slide["id"]}}.dump());
  ASSERT_TRUE(updated.resolved) << updated.json;
  EXPECT_EQ(parsed(updated)["slide"]["is_locked"], true);
  EXPECT_EQ(parsed(updated)["slide"]["locked_snapshot"], "snap");
}

// ----- listing, deletion and reordering

TEST(list_backup_slides, answers_an_empty_deck_for_unknown_projects) {
  // Listing does not check that the project exists, unlike create, which refuses the same id.
  EXPECT_EQ(list_slides("no-such-project"), Json::array());
  EXPECT_EQ(list_slides(testing::add_project()), Json::array());
}

TEST(delete_backup_slide, closes_the_gap_writing_only_the_slides_that_move) {
  const std::string project = testing::add_project();
  const auto ids = make_deck(project, 4);
  // Kept whole, so that the later comparison also catches a rewrite that changes nothing but the
  // time.
  const Json before_first = listed(project, ids[0]);
  const auto answer =
      call("delete_backup_slide", Json{{"project_id", project}, {"slide_id", ids[1]}}.dump());
  ASSERT_TRUE(answer.resolved) << answer.json;
  EXPECT_EQ(parsed(answer).size(), 1u);
  // With b gone from position 2, c moves from 3 to 2 and d from 4 to 3; a stands before the gap
  // and stays.
  EXPECT_EQ(deck(project, {"a", "b", "c", "d"}, ids), "1:a 2:c 3:d");
  EXPECT_EQ(listed(project, ids[0]), before_first);
  const Json c = listed(project, ids[2]);
  EXPECT_EQ(c["appendix_number"], "A-2");
  EXPECT_NE(c["updated_at"], c["created_at"]);
  // Slides moved by one delete share a single time.
  EXPECT_EQ(listed(project, ids[3])["updated_at"], c["updated_at"]);

  // Deleting the last slide writes no other.
  const Json before_d = listed(project, ids[3]);
  ASSERT_TRUE(
      call("delete_backup_slide", Json{{"project_id", project}, {"slide_id", ids[3]}}.dump())
          .resolved);
  EXPECT_EQ(deck(project, {"a", "b", "c", "d"}, ids), "1:a 2:c");
  // The time of d stands in for that of c, as the two were just shown to be equal; c must still
  // have it after d is deleted.
  EXPECT_EQ(listed(project, ids[2])["updated_at"], before_d["updated_at"]);
}

TEST(delete_backup_slide, spreads_shared_positions_and_deletes_locked_slides) {
  const std::string project = testing::add_project();
  const auto ids = make_deck(project, 3);
  // c alone to position 1: a and c share it.
  ASSERT_TRUE(
      call("reorder_backup_slides", Json{{"project_id", project}, {"slide_ids", {ids[2]}}}.dump())
          .resolved);
  // Slide b is locked with an empty snapshot, and the delete below must still go through.
  ASSERT_TRUE(
      call("lock_backup_slide",
           Json{{"project_id", project}, {"slide_id", ids[1]}, {"snapshot_data", ""}}.dump())
          .resolved);
  ASSERT_TRUE(
      call("delete_backup_slide", Json{{"project_id", project}, {"slide_id", ids[1]}}.dump())
          .resolved);
  // The slides left, a and c, both stood at position 1. Closing the gap gives them 1 and 2, and
  // which of them comes first is not checked.
  const Json slides = list_slides(project);
  ASSERT_EQ(slides.size(), 2u);
  EXPECT_EQ(slides[0]["sort_order"], 1);
  EXPECT_EQ(slides[1]["sort_order"], 2);
}

TEST(delete_backup_slide, names_only_slides_of_its_project) {
  const std::string project = testing::add_project();
  const auto ids = make_deck(project, 1);
  // The first pair names a real slide under the wrong project, the second an unknown slide under
  // the right one.
  for (const auto& [owner, slide_id] :
       {std::pair{testing::add_project(), ids[0]}, std::pair{project, std::string("none")}}) {
    const auto answer =
        call("delete_backup_slide", Json{{"project_id", owner}, {"slide_id", slide_id}}.dump());
    EXPECT_EQ(error_of(answer), "PROJECT_NOT_FOUND");
  }
  EXPECT_EQ(list_slides(project).size(), 1u);
  // The same slide can be deleted once its own project is named, so the earlier refusals were
  // about ownership.
  ASSERT_TRUE(
      call("delete_backup_slide", Json{{"project_id", project}, {"slide_id", ids[0]}}.dump())
          .resolved);
  EXPECT_EQ(list_slides(project), Json::array());
}

TEST(reorder_backup_slides, sets_positions_in_list_order) {
  struct Case {
    std::vector<int> order;  // indexes into the deck a, b, c
    std::string deck;
  };
  // Position is the place in the list, starting at 1, and slides not named keep theirs. For a, b,
  // a the last mention wins: a goes to 1 and then 3, b to 2, and c stays at 3 beside a. For c
  // alone, c goes to 1 and shares it with a. An empty list is accepted and moves nothing.
  const Case cases[] = {
      {{2, 0, 1}, "1:c 2:a 3:b"}, {{0, 1, 0}, "2:b 3:a 3:c"}, {{2}, "1:a 1:c 2:b"},
      {{}, "1:a 2:b 3:c"},        {{0, 1, 2}, "1:a 2:b 3:c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.deck);
    const std::string project = testing::add_project();
    const auto ids = make_deck(project, 3);
    Json slide_ids = Json::array();
    for (int index : c.order) slide_ids.push_back(ids[static_cast<std::size_t>(index)]);
    const auto answer = call("reorder_backup_slides",
                             Json{{"project_id", project}, {"slide_ids", slide_ids}}.dump());
    ASSERT_TRUE(answer.resolved) << answer.json;
    EXPECT_EQ(deck(project, {"a", "b", "c"}, ids), c.deck);
    // Every named slide is written with one time; the others keep theirs.
    std::set<std::string> times;
    for (int index : c.order) {
      const Json slide = listed(project, ids[static_cast<std::size_t>(index)]);
      // This holds for the order a, b, c as well: a named slide is written even when its position
      // does not change.
      EXPECT_NE(slide["updated_at"], slide["created_at"]);
      times.insert(slide["updated_at"]);
    }
    // At most one and not exactly one, because the empty order collects no times.
    EXPECT_LE(times.size(), 1u);
    for (std::size_t index = 0; index < 3; ++index) {
      if (std::find(c.order.begin(), c.order.end(), static_cast<int>(index)) != c.order.end())
        continue;
      const Json slide = listed(project, ids[index]);
      EXPECT_EQ(slide["updated_at"], slide["created_at"]);
    }
  }
}

TEST(reorder_backup_slides, an_unknown_or_foreign_slide_leaves_the_whole_deck_as_it_was) {
  const std::string project = testing::add_project();
  const auto ids = make_deck(project, 3);
  // A real slide of another project, so a lookup by id alone would find it.
  const std::string foreign = create_slide(testing::add_project())["id"];
  const Json before = list_slides(project);
  for (const auto& stranger : {std::string("no-such-slide"), foreign}) {
    SCOPED_TRACE(stranger);
    // The stranger stands between two valid slides: c comes before it in the list, so moving c to
    // position 1 must not survive the refusal.
    const auto answer =
        call("reorder_backup_slides",
             Json{{"project_id", project}, {"slide_ids", {ids[2], stranger, ids[0]}}}.dump());
    EXPECT_EQ(error_of(answer), "PROJECT_NOT_FOUND");
    EXPECT_EQ(list_slides(project), before);
  }
}

// ----- locks

TEST(backup_slide_locks, lock_keeps_the_snapshot_byte_for_byte_and_unlock_discards_it) {
  const std::string project = testing::add_project();
  const std::string slide_id = create_slide(project)["id"];
  const Json target{{"project_id", project}, {"slide_id", slide_id}};
  // Text with uneven spacing, text that is not JSON and has a multi-byte character, and an empty
  // string. Each round locks a slide that is already locked after the first, so locking again is
  // allowed and replaces the snapshot.
  for (const std::string& snapshot :
       {std::string("{\"b\": 1,  \"a\":[2]}\n"), std::string("not json \\ \"quoted\" \xe2\x82\xac"),
        std::string("")}) {
    SCOPED_TRACE(snapshot);
    Json request = target;
    request["snapshot_data"] = snapshot;
    const auto locked = call("lock_backup_slide", request.dump());
    ASSERT_TRUE(locked.resolved) << locked.json;
    const std::string locked_at = parsed(locked)["locked_at"];
    EXPECT_TRUE(locked_at.ends_with("+00:00"));
    const Json slide = listed(project, slide_id);
    // Holds for the empty snapshot too: the lock does not depend on the snapshot having content.
    EXPECT_EQ(slide["is_locked"], true);
    EXPECT_EQ(slide["locked_snapshot"], snapshot);
    // Locking counts as a write to the slide, and its time is the one answered as locked_at.
    EXPECT_EQ(slide["updated_at"], locked_at);
  }

  const auto unlocked = call("unlock_backup_slide", target.dump());
  ASSERT_TRUE(unlocked.resolved) << unlocked.json;
  EXPECT_EQ(parsed(unlocked).size(), 1u);
  const Json slide = listed(project, slide_id);
  EXPECT_EQ(slide["is_locked"], false);
  // The snapshot goes back to null, which differs from the empty string stored just before.
  EXPECT_EQ(slide["locked_snapshot"], Json());

  const auto again = call("unlock_backup_slide", target.dump());
  EXPECT_EQ(error_of(again), "PANEL_NOT_LOCKED");
  EXPECT_EQ(parsed(again)["message"], "The specified panel is not locked.");
  // The refused second unlock writes nothing, not even a new update time.
  EXPECT_EQ(listed(project, slide_id), slide);
}

TEST(backup_slide_locks, name_only_slides_of_their_project) {
  const std::string project = testing::add_project();
  const std::string slide_id = create_slide(project)["id"];
  const std::string other = testing::add_project();
  for (const auto& [owner, id] :
       {std::pair{other, slide_id}, std::pair{project, std::string("none")}}) {
    EXPECT_EQ(error_of(call(
                  "lock_backup_slide",
                  Json{{"project_id", owner}, {"slide_id", id}, {"snapshot_data", "s"}}.dump())),
              "PROJECT_NOT_FOUND");
    // The ownership test comes before the lock state.
    EXPECT_EQ(
        error_of(call("unlock_backup_slide", Json{{"project_id", owner}, {"slide_id", id}}.dump())),
        "PROJECT_NOT_FOUND");
  }
  // Neither refused lock may have taken effect on the real slide.
  EXPECT_EQ(listed(project, slide_id)["is_locked"], false);

  // A snapshot has to be sent as text; an object is turned down by its type even though project
  // and slide are right.
  const auto object_snapshot =
      call("lock_backup_slide",
           Json{{"project_id", project}, {"slide_id", slide_id}, {"snapshot_data", Json::object()}}
               .dump());
  EXPECT_FALSE(object_snapshot.resolved);
  EXPECT_EQ(parsed(object_snapshot),
            "invalid args `request` for command `lock_backup_slide`: "
            "invalid type: map, expected a string");
}

}  // namespace
}  // namespace quorvelin::commands
