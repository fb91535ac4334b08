/*
 * Covers the chart and layout listings and the checks on a slide's chart configuration by direct
 * calls. Listing tests build a DataAvailability, pass it to chart_catalogue and compare the rows
 * or the exact text from core::write_reply. Configuration tests start at parse_chart_config, whose
 * errors carry a message, and end at check_chart_config, which also refuses unknown chart codes
 * and gives the same error for all the bad input tried here. The tests share only constants and
 * helper functions, so they can run in any order.
 */
#include "commands/charts.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/json_writer.hpp"

namespace quorvelin::commands {
namespace {

// These texts are compared in full with the reasons chart_catalogue gives. The WBS and baseline
// texts also stand inside the expected reply further down, so new wording has to be entered in
// both places.
constexpr const char* no_activities = "No activities found in the current XER.";
constexpr const char* no_wbs = "This chart requires WBS structure. None found in the current XER.";
constexpr const char* no_milestones =
    "This chart requires milestones. None found in the current XER.";
constexpr const char* no_baseline = "This chart requires a baseline. No baseline found.";

// The fields are filled by position, so this depends on their order in DataAvailability. Two bool
// fields could trade places without a compile error. The fifth value is a count rather than a
// flag: 500 for true, 0 for false.
DataAvailability all_flags(bool value) {
  return DataAvailability{value, value, value, value, value ? 500u : 0u, value, value};
}

TEST(chart_catalogue, availability_follows_the_data_flags) {
  using Reasons = std::array<std::optional<std::string>, 4>;
  struct Case {
    const char* name;
    DataAvailability data;
    Reasons reasons;
  };
  // Activities are switched on here as well. Without them each chart would report no_activities,
  // and the missing baseline would never show.
  DataAvailability milestones_only = all_flags(false);
  milestones_only.has_activities = true;
  milestones_only.has_milestones = true;
  DataAvailability no_baseline_data = all_flags(true);
  no_baseline_data.has_baseline = false;
  DataAvailability no_wbs_data = all_flags(true);
  no_wbs_data.has_wbs = false;
  DataAvailability activities_only = all_flags(false);
  activities_only.has_activities = true;
  DataAvailability no_activities_data = all_flags(true);
  no_activities_data.has_activities = false;

  // The table fixes which reason wins when several apply. Missing activities come first for all
  // four charts. For the last chart, milestones come before the baseline: "activities only" lacks
  // both and reports no_milestones, while "milestones without baseline" reports no_baseline.
  const Case cases[] = {
      {"everything", all_flags(true), {std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
      {"activities only", activities_only, {std::nullopt, std::nullopt, no_wbs, no_milestones}},
      {"no activities beats every other flag",
       no_activities_data,
       {no_activities, no_activities, no_activities, no_activities}},
      {"nothing at all",
       all_flags(false),
       {no_activities, no_activities, no_activities, no_activities}},
      {"milestones without baseline",
       milestones_only,
       {std::nullopt, std::nullopt, no_wbs, no_baseline}},
      {"baseline missing",
       no_baseline_data,
       {std::nullopt, std::nullopt, std::nullopt, no_baseline}},
      {"WBS missing", no_wbs_data, {std::nullopt, std::nullopt, no_wbs, std::nullopt}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto rows = chart_catalogue(c.data);
    // This has to stop the test, because the loop below uses the row index on c.reasons, which has
    // exactly four entries.
    ASSERT_EQ(rows.size(), 4u);
    for (std::size_t row_idx = 0; row_idx < rows.size(); ++row_idx) {
      SCOPED_TRACE(rows[row_idx].code);
      EXPECT_EQ(rows[row_idx].unavailable_reason, c.reasons[row_idx]);
      // The flag and the reason must agree: a row gives a reason exactly when its chart is
      // unavailable.
      EXPECT_EQ(rows[row_idx].available, !c.reasons[row_idx].has_value());
    }
  }
}

// With activities and milestones but neither WBS nor baseline, one reply shows both forms of a
// row: CT-01 and CT-02 are available with a null reason, CT-03 and CT-04 are refused for different
// reasons.
TEST(chart_catalogue, reply_lists_the_four_charts_in_order) {
  DataAvailability data = all_flags(false);
  data.has_activities = true;
  data.has_milestones = true;
  const ListChartCatalogueResponse reply{"req_t", chart_catalogue(data)};
  // The adjacent literals join into one string without white space. Comparing the whole text also
  // fixes the order of the keys and of the charts, and that an absent reason is written as null
  // rather than left out.
  EXPECT_EQ(
      core::write_reply(reply),
      R"({"request_id":"req_t","charts":[)"
      R"({"chart_type":"ScurveByScopeSegment","code":"CT-01","label":"S-curve by scope segment","engines_required":["cpm","trending"],"baseline_support":true,"available":true,"unavailable_reason":null},)"
      R"({"chart_type":"FloatTrendLine","code":"CT-02","label":"Float trend line","engines_required":["cpm","trending"],"baseline_support":true,"available":true,"unavailable_reason":null},)"
      R"({"chart_type":"ActivityStatusHistogram","code":"CT-03","label":"Activity status histogram","engines_required":["cpm"],"baseline_support":false,"available":false,"unavailable_reason":"This chart requires WBS structure. None found in the current XER."},)"
      R"({"chart_type":"MilestoneVarianceWaterfall","code":"CT-04","label":"Milestone variance waterfall","engines_required":["cpm","baseline_comparison"],"baseline_support":true,"available":false,"unavailable_reason":"This chart requires a baseline. No baseline found."}]})");
}

// Comparing complete replies catches a change in any field of any chart. If a chart comes to
// depend on the period count, resources or activity codes, this test has to change with it.
TEST(chart_catalogue, flags_that_decide_nothing_leave_the_charts_alone) {
  DataAvailability few = all_flags(true);
  few.period_count = 0;
  few.has_resources = false;
  few.has_activity_codes = false;
  const ListChartCatalogueResponse a{"req_t", chart_catalogue(few)};
  const ListChartCatalogueResponse b{"req_t", chart_catalogue(all_flags(true))};
  EXPECT_EQ(core::write_reply(a), core::write_reply(b));
}

// The sizes are part of the reply. Against the full chart's 1088 by 440, the sidebar layout gives
// up width (744) and the title layout gives up height (380).
TEST(layout_templates, reply_lists_the_three_layouts) {
  const ListLayoutTemplatesResponse reply{"req_t", layout_templates()};
  EXPECT_EQ(
      core::write_reply(reply),
      R"({"request_id":"req_t","templates":[)"
      R"({"layout_type":"FullChart","code":"LT-01","label":"Full chart","chart_width":1088,"chart_height":440},)"
      R"({"layout_type":"ChartWithSidebar","code":"LT-02","label":"Chart with sidebar narrative","chart_width":744,"chart_height":440},)"
      R"({"layout_type":"ChartWithTitleEmphasis","code":"LT-03","label":"Chart with title emphasis","chart_width":1088,"chart_height":380}]})");
}

// A depth of 2 gives "[[]]". The object that callers put this into adds one more level, so 126
// here means 127 levels in the whole text.
std::string nested_arrays(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

TEST(chart_config_reader, accepts_object_and_array_forms) {
  // White space on both sides and the unknown keys "extra" and "other" must not disturb the known
  // fields. The tab and line ending stand in an ordinary literal because a raw string would keep
  // the backslashes as text.
  auto full = parse_chart_config(
      R"( {"chart_type":"CT-02","filters":{"wbs":"W1","resource":null,"extra":[1,{"x":2}]},)"
      R"("date_range":{"start":"2026-01-01","end":null},"grouping":"wbs","other":{}} )"
      "\t\r\n");
  // The streamed error() is evaluated only when the assertion fails, which is exactly when there
  // is an error to read.
  ASSERT_TRUE(full.has_value()) << full.error();
  EXPECT_EQ(full->chart_type, "CT-02");
  EXPECT_EQ(full->filters.wbs, "W1");
  EXPECT_EQ(full->filters.resource, std::nullopt);
  ASSERT_TRUE(full->date_range.has_value());
  EXPECT_EQ(full->date_range->start, "2026-01-01");
  EXPECT_EQ(full->date_range->end, std::nullopt);
  EXPECT_EQ(full->grouping, "wbs");

  // Besides objects, the reader takes arrays whose elements are the fields by position: chart
  // type, filters, date range, grouping. The code "ct-01" passes because parsing does not compare
  // it with the known codes; check_chart_config does that and refuses it.
  const char* accepted[] = {
      R"({"chart_type":"CT-01","filters":{}})",
      R"({"chart_type":"CT-01","filters":{},"date_range":null,"grouping":null})",
      R"({"filters":[null,"D",null,null],"chart_type":"ct-01"})",
      R"(["CT-03",{},null,null])",
      R"(["CT-03",[null,null,null,null],["a","b"],"g"])",
      // Skipped values may repeat keys and nest as deep as the limit allows.
      R"({"chart_type":"CT-01","filters":{},"skip":{"a":1,"a":2}})",
  };
  for (const char* text : accepted) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(parse_chart_config(text).has_value());
  }
  // 126 arrays inside the object make 127 levels, the deepest text accepted. The refused texts
  // below include the same one with 127 arrays, or 128 levels.
  const std::string deepest =
      R"({"chart_type":"CT-01","filters":{},"skip":)" + nested_arrays(126) + "}";
  EXPECT_TRUE(parse_chart_config(deepest).has_value());
}

TEST(chart_config_reader, refuses_malformed_configurations) {
  struct Case {
    std::string text;
    std::string message;
  };
  // Null is not treated alike everywhere: it is refused for the chart type and filters but
  // accepted for the date range and grouping. Arrays of the wrong length get different messages,
  // as with two elements (too few) and five (too many).
  const Case cases[] = {
      {R"({"chart_type":"CT-01"})", "missing field `filters`"},
      {R"({"filters":{}})", "missing field `chart_type`"},
      {R"({"chart_type":"CT-01","filters":null})",
       "invalid type: null, expected struct ScopeFilter"},
      {R"({"chart_type":null,"filters":{}})", "invalid type: null, expected a string"},
      {R"({"chart_type":"CT-01","filters":{},"grouping":5})",
       "invalid type: integer `5`, expected a string"},
      {R"({"chart_type":"CT-01","chart_type":"CT-02","filters":{}})",
       "duplicate field `chart_type`"},
      {R"({"chart_type":"CT-01","filters":{"wbs":"a","wbs":"b"}})", "duplicate field `wbs`"},
      {R"({"chart_type":"CT-01","filters":{"wbs":true}})",
       "invalid type: boolean `true`, expected a string"},
      {R"({"chart_type":"CT-01","filters":{},"date_range":"2026"})",
       "invalid type: string \"2026\", expected struct DateRange"},
      {R"({"chart_type":"CT-01","filters":{},"date_range":["a"]})",
       "invalid length 1, expected struct DateRange with 2 elements"},
      {R"(["CT-01",{}])", "invalid length 2, expected struct ChartConfig with 4 elements"},
      {R"(["CT-01",{},null,null,null])", "invalid length 5, expected fewer elements in array"},
      {R"(["CT-01",null,null,null])", "invalid type: null, expected struct ScopeFilter"},
      {R"("CT-01")", "invalid type: string \"CT-01\", expected struct ChartConfig"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto config = parse_chart_config(c.text);
    // Reading error() from a result that holds a configuration is undefined, so the case must end
    // here if parsing succeeded.
    ASSERT_FALSE(config.has_value());
    EXPECT_EQ(config.error(), c.message);
  }
  // These only have to be refused; their messages are not compared. The vertical tab is among them
  // because JSON does not count it as white space, although C's isspace does. Its two literals
  // form a single entry.
  const std::string syntax_faults[] = {
      "",
      "  \n",
      R"({"chart_type":"CT-01","filters":{}} x)",
      R"({"chart_type":"CT-01","filters":{}}{})",
      R"({"chart_type":"CT-01","filters":{}})"
      "\v",
      R"({"chart_type":"CT-01","filters":{},})",
      R"({"chart_type":"CT-01","filters":{},"skip":)" + nested_arrays(127) + "}",
  };
  for (const auto& text : syntax_faults) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_chart_config(text).has_value());
  }
}

TEST(slide_checks, refuse_unknown_codes_with_invalid_parameters) {
  const core::AppError invalid(core::ErrorCode::ENGINE_INVALID_PARAMETERS);
  for (const char* layout : {"LT-01", "LT-02", "LT-03"}) EXPECT_TRUE(check_layout_type(layout));
  // The match is exact: other case, a leading blank, a missing zero, the layout's type name and an
  // empty string are all refused.
  for (const char* layout : {"lt-01", "LT-1", " LT-01", "LT-04", "FullChart", ""}) {
    SCOPED_TRACE(layout);
    EXPECT_EQ(check_layout_type(layout), std::unexpected(invalid));
  }
  EXPECT_TRUE(check_chart_config(R"({"chart_type":"CT-04","filters":{}})"));
  // The first three texts are well formed but name no known code, the fourth lacks its filters and
  // the last is not JSON. The caller gets the same error for each and cannot tell the causes
  // apart.
  for (const char* config :
       {R"({"chart_type":"ct-01","filters":{}})", R"({"chart_type":"CT-05","filters":{}})",
        R"({"chart_type":"ScurveByScopeSegment","filters":{}})", R"({"chart_type":"CT-01"})",
        "not json"}) {
    SCOPED_TRACE(config);
    EXPECT_EQ(check_chart_config(config), std::unexpected(invalid));
  }
}

}  // namespace
}  // namespace quorvelin::commands
