/*
 * Checks the earned value calculation from the input records through to the JSON text. Small
 * inputs are built by the helpers at the top, passed through the full run or straight to the
 * metrics function, and compared with figures worked out by hand. Cost items are tied to WBS nodes
 * by code: mapped items feed the project sums, the rows, the curves and the trend, while the
 * others are only listed. Ratios are optional, so much of the checking is about when a figure must
 * be absent instead of zero. The last tests cover reading planned values from stored text and the
 * exact form of the written result.
 */
#include "engines/earned_value.hpp"

#include <cmath>
#include <limits>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json_writer.hpp"
#include "engines/earned_value_json.hpp"

namespace quorvelin::engines {
namespace {

// Takes its amounts in the order budget, actual cost, earned value, forecast. That differs from
// EvSums, which the tests below fill as budget, planned, earned, actual, forecast, so figures
// can't be copied from one to the other unchanged. Contingency and variance category stay unset
// for a test to fill in.
EvCostItem item(std::string code, double bac, double ac, double ev, double forecast,
                std::vector<PlannedValueEntry> planned = {}) {
  EvCostItem i;
  i.wbs_code = std::move(code);
  i.budget_at_completion = bac;
  i.actual_cost = ac;
  i.earned_value = ev;
  i.forecast_final_cost = forecast;
  i.planned_values = std::move(planned);
  return i;
}

// The parent is optional and is not worked out from the dotted code, so a test that wants a
// roll-up must name it. The code is used twice here, which is why it is copied and not moved.
EvWbsNode node(std::string code, std::int32_t level, std::uint32_t sort_order,
               std::optional<std::string> parent = std::nullopt) {
  return EvWbsNode{code, "Name " + code, std::move(parent), level, sort_order};
}

// Base case that many tests change in one or two places. No period label is set, so planned value
// comes from the last entry, 400, and not from the sum 600.
EarnedValueInput one_node_input() {
  EarnedValueInput input;
  input.project_id = "proj";
  input.cost_period_id = "cp-1";
  input.wbs_nodes = {node("1.1", 1, 0)};
  input.cost_items = {item("1.1", 1000, 300, 250, 1100, {{"P1", 200}, {"P2", 400}})};
  return input;
}

// For inputs that must succeed. ASSERT macros need a function returning void, so a failure is
// recorded with EXPECT and an empty result is handed back to the caller.
EarnedValueResult run(EarnedValueInput input) {
  auto result = run_earned_value(std::move(input));
  EXPECT_TRUE(result.has_value());
  return result.value_or(EarnedValueResult{});
}

TEST(earned_value, one_node_figures) {
  const auto r = run(one_node_input());
  EXPECT_EQ(r.bac, 1000.0);
  EXPECT_EQ(r.pv, 400.0);
  EXPECT_EQ(r.ev, 250.0);
  EXPECT_EQ(r.ac, 300.0);
  EXPECT_EQ(r.cv, -50.0);
  EXPECT_EQ(r.sv, -150.0);
  // Both percentages divide by the budget: -50 / 1000 gives -5 and -150 / 1000 gives -15. Dividing
  // the schedule variance by planned value would give -37.5 instead.
  EXPECT_DOUBLE_EQ(*r.cv_percent, -5.0);
  EXPECT_DOUBLE_EQ(*r.sv_percent, -15.0);
  EXPECT_NEAR(*r.cpi, 0.8333, 1e-4);
  EXPECT_DOUBLE_EQ(*r.spi, 0.625);
  // The CPI estimate is budget over CPI, 1000 / (250 / 300) = 1200. The next two add the remaining
  // work, 1000 - 250 = 750, divided by an index, to the actual cost: 1500 with SPI and 1740 with
  // the product of both indices.
  EXPECT_DOUBLE_EQ(*r.eac_cpi, 1200.0);
  EXPECT_DOUBLE_EQ(*r.eac_spi, 300 + 750 / 0.625);
  EXPECT_DOUBLE_EQ(*r.eac_composite, 300 + 750 / (250.0 / 300 * 0.625));
  EXPECT_EQ(r.eac_management, 1100.0);
  EXPECT_DOUBLE_EQ(*r.vac_cpi, -200.0);
  EXPECT_DOUBLE_EQ(*r.vac_spi, 1000 - *r.eac_spi);
  EXPECT_EQ(r.vac_management, -100.0);
  EXPECT_DOUBLE_EQ(*r.tcpi_bac, 750.0 / 700.0);
  // With no method chosen in the input, the CPI estimate is the one used: 750 / (1200 - 300),
  // about 0.833.
  EXPECT_DOUBLE_EQ(*r.tcpi_eac, 750.0 / (*r.eac_cpi - 300.0));
  ASSERT_EQ(r.wbs_results.size(), 1u);
  const auto& row = r.wbs_results[0];
  EXPECT_EQ(row.wbs_code, "1.1");
  EXPECT_EQ(row.wbs_name, "Name 1.1");
  EXPECT_EQ(row.cpi, r.cpi);
  EXPECT_EQ(row.eac_cpi, r.eac_cpi);
  EXPECT_TRUE(row.wbs_mapped);
  EXPECT_TRUE(r.unmapped_wbs_codes.empty());
  EXPECT_EQ(r.project_id, "proj");
  ASSERT_EQ(r.eac_trend.points.size(), 1u);
  EXPECT_EQ(r.eac_trend.points[0].cost_period_id, "cp-1");
  // An unset period label becomes an empty string in the trend point, though the JSON test below
  // expects null for the same unset label at the top level.
  EXPECT_EQ(r.eac_trend.points[0].period_label, "");
  EXPECT_EQ(r.eac_trend.points[0].eac_cpi, r.eac_cpi);
  EXPECT_EQ(r.eac_trend.points[0].bac, 1000.0);
}

// A ratio is absent when its divisor is zero, and whatever is built on it is absent too. An index
// of zero is still a value: with earned value 0 and actual cost 100, CPI is 0 and present, but the
// CPI estimate would divide by it and is absent. A zero budget removes the percentages and nothing
// else.
TEST(earned_value, guarded_metrics_are_absent_at_zero_denominators) {
  struct Case {
    const char* name;
    // The amounts stand in a different order here than in EvSums, so the call below names each
    // one.
    double bac, ac, ev, pv;
    // One flag covers both percentages, since they share the budget as divisor. Each estimate's
    // flag also covers the variance derived from it.
    bool cv_percent, cpi, spi, eac_cpi, eac_spi, eac_composite, tcpi_bac;
  };
  const Case cases[] = {
      {"ev 0 with ac 100", 1000, 100, 0, 50, true, true, true, false, false, false, true},
      {"ac 0", 1000, 0, 100, 50, true, false, true, false, true, false, true},
      {"pv 0", 1000, 100, 100, 0, true, true, false, true, false, false, true},
      {"bac 0", 0, 100, 100, 50, false, true, true, true, true, true, true},
      {"bac equals ac", 500, 500, 100, 50, true, true, true, true, true, true, false},
      {"nothing", 0, 0, 0, 0, false, false, false, false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto m = compute_ev_metrics({c.bac, c.pv, c.ev, c.ac, 900}, EacMethod::Cpi);
    EXPECT_EQ(m.cv, c.ev - c.ac);
    EXPECT_EQ(m.sv, c.ev - c.pv);
    EXPECT_EQ(m.cv_percent.has_value(), c.cv_percent);
    EXPECT_EQ(m.sv_percent.has_value(), c.cv_percent);
    EXPECT_EQ(m.cpi.has_value(), c.cpi);
    EXPECT_EQ(m.spi.has_value(), c.spi);
    EXPECT_EQ(m.eac_cpi.has_value(), c.eac_cpi);
    EXPECT_EQ(m.vac_cpi.has_value(), c.eac_cpi);
    EXPECT_EQ(m.eac_spi.has_value(), c.eac_spi);
    EXPECT_EQ(m.vac_spi.has_value(), c.eac_spi);
    EXPECT_EQ(m.eac_composite.has_value(), c.eac_composite);
    EXPECT_EQ(m.vac_composite.has_value(), c.eac_composite);
    EXPECT_EQ(m.tcpi_bac.has_value(), c.tcpi_bac);
    EXPECT_EQ(m.eac_management, 900.0);
    EXPECT_EQ(m.vac_management, c.bac - 900.0);
    // The comparison with actual cost is reached only when an estimate is expected, so the row
    // with all zeros doesn't read an empty optional.
    EXPECT_EQ(m.tcpi_eac.has_value(), c.eac_cpi && *m.eac_cpi != c.ac);
  }
}

// The choice of method changes the divisor of tcpi_eac only. With 750 of work left and 300 spent,
// the four methods give 750 / 900, 750 / 1200, 750 / 1440 and 750 / 800.
TEST(earned_value, selected_estimate_drives_tcpi_eac) {
  const EvSums sums{1000, 400, 250, 300, 1100};
  struct Case {
    EacMethod method;
    std::optional<double> eac;
  };
  const auto all = compute_ev_metrics(sums, EacMethod::Cpi);
  const Case cases[] = {{EacMethod::Cpi, all.eac_cpi},
                        {EacMethod::Spi, all.eac_spi},
                        {EacMethod::Composite, all.eac_composite},
                        {EacMethod::Management, 1100.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.method));
    const auto m = compute_ev_metrics(sums, c.method);
    EXPECT_DOUBLE_EQ(*m.tcpi_eac, 750.0 / (*c.eac - 300.0));
  }
  // The management estimate equal to AC leaves no estimate to complete against.
  EXPECT_FALSE(compute_ev_metrics({1000, 400, 250, 300, 300}, EacMethod::Management).tcpi_eac);
  // Without AC there is no CPI estimate, so nothing to select.
  EXPECT_FALSE(compute_ev_metrics({1000, 400, 250, 0, 300}, EacMethod::Cpi).tcpi_eac);
}

// Either list being empty is an error and not an empty result. Items that exist but match no node
// are a success, as the next test shows.
TEST(earned_value, fails_without_wbs_nodes_or_cost_items) {
  auto no_nodes = one_node_input();
  no_nodes.wbs_nodes.clear();
  auto no_items = one_node_input();
  no_items.cost_items.clear();
  for (auto* input : {&no_nodes, &no_items}) {
    const auto result = run_earned_value(*input);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), core::AppError(core::ErrorCode::ENGINE_EXECUTION_FAILED));
  }
}

// Codes are matched by exact case, so item "a" does not belong to node "A". The list holds each
// code once in byte order, which puts capitals before small letters: B, Z, a.
TEST(earned_value, unmapped_items_are_left_out_and_listed_once) {
  EarnedValueInput input;
  input.cost_period_id = "cp";
  input.wbs_nodes = {node("A", 1, 0)};
  input.cost_items = {item("Z", 10, 5, 5, 10), item("B", 10, 5, 5, 10), item("Z", 1, 1, 1, 1),
                      item("a", 1, 1, 1, 1)};
  // Put on an unmapped item, so the total must remain absent.
  input.cost_items[0].contingency = 50.0;
  const auto r = run(input);
  EXPECT_EQ(r.unmapped_wbs_codes, (std::vector<std::string>{"B", "Z", "a"}));
  EXPECT_EQ(r.bac, 0.0);
  EXPECT_EQ(r.eac_management, 0.0);
  EXPECT_FALSE(r.cpi || r.spi || r.cv_percent || r.eac_cpi || r.eac_spi || r.eac_composite ||
               r.tcpi_bac || r.tcpi_eac);
  EXPECT_TRUE(r.wbs_results.empty());
  EXPECT_TRUE(r.s_curve.pv_curve.empty());
  EXPECT_FALSE(r.s_curve.eac_curve.has_value());
  EXPECT_FALSE(r.contingency_total.has_value());
  // The current period gets its trend point even when no item is mapped, with the estimate left
  // empty.
  ASSERT_EQ(r.eac_trend.points.size(), 1u);
  EXPECT_FALSE(r.eac_trend.points[0].eac_cpi.has_value());
}

// A parent row is built from its children's totals, so "1.1" and "1.2" must be finished before "1"
// is summed. Taken top-down, "1" would find no totals below it and get no row.
TEST(earned_value, parents_without_cost_roll_up_deepest_first) {
  EarnedValueInput input;
  input.cost_period_id = "cp";
  // Listed top-down in sort order; the roll-up must still reach the top through level 2.
  input.wbs_nodes = {node("1", 1, 10),
                     node("1.1", 2, 20, "1"),
                     node("1.1.1", 3, 30, "1.1"),
                     node("1.1.2", 3, 40, "1.1"),
                     node("1.2", 2, 50, "1"),
                     node("1.2.1", 3, 60, "1.2"),
                     node("2", 1, 70),
                     node("2.1", 2, 80, "2"),
                     node("3", 1, 90),
                     node("3.1", 2, 95, "3")};
  input.cost_items = {item("1.1.1", 100, 10, 20, 110), item("1.1.2", 50, 5, 5, 60),
                      item("1.2.1", 30, 3, 3, 30),
                      // A parent with its own cost keeps only its own totals.
                      item("2", 7, 1, 1, 7), item("2.1", 1000, 1000, 1000, 1000),
                      // Children totalling zero except the forecast give no parent row.
                      item("3.1", 0, 0, 0, 500)};
  const auto r = run(input);
  std::vector<std::string> codes;
  for (const auto& row : r.wbs_results) codes.push_back(row.wbs_code);
  EXPECT_EQ(codes, (std::vector<std::string>{"1", "1.1", "1.1.1", "1.1.2", "1.2", "1.2.1", "2",
                                             "2.1", "3.1"}));
  // 150 from "1.1" plus 30 from "1.2". The earned value is 20 + 5 + 3 = 28 and the forecast 110 +
  // 60 + 30 = 200.
  EXPECT_EQ(r.wbs_results[0].bac, 180.0);
  EXPECT_EQ(r.wbs_results[0].ev, 28.0);
  EXPECT_EQ(r.wbs_results[0].eac_management, 200.0);
  EXPECT_FALSE(r.wbs_results[0].variance_category.has_value());
  EXPECT_EQ(r.wbs_results[1].bac, 150.0);
  EXPECT_EQ(r.wbs_results[4].bac, 30.0);
  EXPECT_EQ(r.wbs_results[6].bac, 7.0);
  // The project figures are the mapped items only, never the rolled-up rows.
  EXPECT_EQ(r.bac, 1187.0);
}

// The code "1.1" looks like a child of "1", but only the stored parent code links nodes, so "1"
// gets no row.
TEST(earned_value, no_parent_codes_means_no_roll_up) {
  EarnedValueInput input;
  input.cost_period_id = "cp";
  input.wbs_nodes = {node("1", 1, 0), node("1.1", 2, 1)};
  input.cost_items = {item("1.1", 100, 10, 10, 100)};
  const auto r = run(input);
  ASSERT_EQ(r.wbs_results.size(), 1u);
  EXPECT_EQ(r.wbs_results[0].wbs_code, "1.1");
}

// Items sharing a code are summed into the row, while its category and contingency come from the
// first of them in input order.
TEST(earned_value, rows_sorted_by_sort_order_with_first_item_details) {
  EarnedValueInput input;
  input.cost_period_id = "cp";
  input.wbs_nodes = {node("B", 1, 5), node("A", 1, 9), node("B", 1, 1)};
  input.cost_items = {item("A", 10, 1, 1, 10), item("B", 20, 2, 2, 20), item("B", 5, 1, 1, 5)};
  input.cost_items[1].variance_category = "Labour";
  input.cost_items[1].contingency = 4.0;
  input.cost_items[2].variance_category = "Material";
  input.cost_items[2].contingency = 9.0;
  const auto r = run(input);
  ASSERT_EQ(r.wbs_results.size(), 3u);
  // Both B nodes get a row; B sorts by the sort order of its last node (1), before A (9).
  EXPECT_EQ(r.wbs_results[0].wbs_code, "B");
  EXPECT_EQ(r.wbs_results[1].wbs_code, "B");
  EXPECT_EQ(r.wbs_results[2].wbs_code, "A");
  EXPECT_EQ(r.wbs_results[0].bac, 25.0);
  EXPECT_EQ(r.wbs_results[0].variance_category, "Labour");
  EXPECT_EQ(r.wbs_results[0].contingency, 4.0);
  EXPECT_FALSE(r.wbs_results[2].variance_category.has_value());
  // The project total adds the items, 4 + 9, and counts them once although B has two rows.
  EXPECT_EQ(r.contingency_total, 13.0);
}

// The first entry with the label wins, so "A" gives 10 and not the later 99. A label that isn't
// found, or no label, falls back to the last entry, and an empty list gives 0.
TEST(earned_value, planned_value_for_a_period_label) {
  const auto with_entries = item("A", 0, 0, 0, 0, {{"A", 10}, {"B", 25}, {"A", 99}});
  struct Case {
    std::optional<std::string> label;
    double value;
  };
  const Case cases[] = {{"A", 10}, {"B", 25}, {"C", 99}, {std::nullopt, 99}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label.value_or("(none)"));
    EXPECT_EQ(planned_value_at(with_entries, c.label), c.value);
  }
  EXPECT_EQ(planned_value_at(item("A", 0, 0, 0, 0), "A"), 0.0);
}

// A sum of exactly zero is reported as absent, just like a project where no item has a
// contingency. Absent amounts add nothing to the sum.
TEST(earned_value, contingency_total_only_when_positive) {
  struct Case {
    const char* name;
    std::vector<std::optional<double>> contingencies;
    std::optional<double> total;
  };
  const Case cases[] = {{"cancelling", {5.0, -5.0}, std::nullopt},
                        {"all absent", {std::nullopt, std::nullopt}, std::nullopt},
                        {"some absent", {2.5, std::nullopt}, 2.5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto input = one_node_input();
    input.cost_items.clear();
    for (const auto& contingency : c.contingencies) {
      input.cost_items.push_back(item("1.1", 1, 1, 1, 1));
      input.cost_items.back().contingency = contingency;
    }
    EXPECT_EQ(run(input).contingency_total, c.total);
  }
}

// Planned value is summed per label over the mapped items of the current period. The earned and
// actual curves have one point per other cost period, and the trend adds the current period last.
TEST(earned_value, curves_and_eac_trend_over_other_cost_periods) {
  auto input = one_node_input();
  input.period_label = "P2";
  // Repeats P1, which must be added to the 200 already there, and brings in a new label.
  input.cost_items.push_back(item("1.1", 0, 0, 0, 0, {{"P3", 50}, {"P1", 5}}));
  input.cost_items.push_back(item("GONE", 0, 0, 0, 0, {{"P9", 1}}));
  input.other_cost_periods = {
      {"cp-0", "Jan", {item("1.1", 900, 100, 80, 950, {{"Jan", 90}}), item("X", 1, 1e6, 1e6, 1)}},
      {"cp-00", "", {item("X", 1, 1, 1, 1)}}};
  const auto r = run(input);
  EXPECT_EQ(r.s_curve.pv_curve,
            (std::vector<PlannedValueEntry>{{"P1", 205}, {"P2", 400}, {"P3", 50}}));
  // The "X" amounts of a million are unmapped and must not show. A period with nothing mapped
  // still keeps its point, at zero.
  EXPECT_EQ(r.s_curve.ev_curve, (std::vector<PlannedValueEntry>{{"Jan", 80}, {"", 0}}));
  EXPECT_EQ(r.s_curve.ac_curve, (std::vector<PlannedValueEntry>{{"Jan", 100}, {"", 0}}));
  ASSERT_TRUE(r.s_curve.eac_curve.has_value());
  // Two points: the current actual cost, 300, then the selected estimate under P3, the last label
  // of the planned curve.
  EXPECT_EQ(*r.s_curve.eac_curve, (std::vector<PlannedValueEntry>{{"", 300}, {"P3", *r.eac_cpi}}));

  ASSERT_EQ(r.eac_trend.points.size(), 3u);
  EXPECT_EQ(r.eac_trend.points[0].cost_period_id, "cp-0");
  EXPECT_EQ(r.eac_trend.points[0].bac, 900.0);
  EXPECT_EQ(r.eac_trend.points[0].eac_management, 950.0);
  EXPECT_DOUBLE_EQ(*r.eac_trend.points[0].eac_cpi, 900.0 / 0.8);
  // Uses that period's own label to pick planned value 90, so SPI is 80 / 90 and the estimate
  // comes to 1022.5.
  EXPECT_DOUBLE_EQ(*r.eac_trend.points[0].eac_spi, 100 + 820 / (80.0 / 90.0));
  EXPECT_FALSE(r.eac_trend.points[1].eac_cpi.has_value());
  EXPECT_EQ(r.eac_trend.points[1].bac, 0.0);
  EXPECT_EQ(r.eac_trend.points[2].cost_period_id, "cp-1");
  EXPECT_EQ(r.eac_trend.points[2].period_label, "P2");
  EXPECT_EQ(r.eac_trend.points[2].eac_cpi, r.eac_cpi);
}

// Without other periods there is no actual cost curve to continue from. With actual cost 0 the CPI
// estimate is missing, and switching to the management forecast, which needs no ratio, brings the
// curve back.
TEST(earned_value, eac_curve_needs_both_curves_and_a_selected_estimate) {
  auto no_others = one_node_input();
  EXPECT_FALSE(run(no_others).s_curve.eac_curve.has_value());

  auto no_ac = one_node_input();
  no_ac.cost_items[0].actual_cost = 0;
  no_ac.other_cost_periods = {{"cp-0", "Jan", {}}};
  EXPECT_FALSE(run(no_ac).s_curve.eac_curve.has_value());
  no_ac.eac_method = EacMethod::Management;
  const auto managed = run(no_ac);
  ASSERT_TRUE(managed.s_curve.eac_curve.has_value());
  EXPECT_EQ((*managed.s_curve.eac_curve)[1].value, 1100.0);
}

TEST(earned_value, calculated_at_is_whole_utc_seconds_with_z) {
  const auto r = run(one_node_input());
  EXPECT_TRUE(
      std::regex_match(r.calculated_at, std::regex(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z)")))
      << r.calculated_at;
}

// An element is either an object with the two keys in any order or a two-element array, and both
// kinds may be mixed. Unknown keys are skipped even when nested, and repeated labels are kept as
// separate entries.
TEST(planned_values, accepted_texts) {
  struct Case {
    const char* text;
    std::vector<PlannedValueEntry> entries;
  };
  const Case cases[] = {
      {"[]", {}},
      {" \t\r\n[ ] \n", {}},
      {R"([{"period_label":"P1","value":200}])", {{"P1", 200}}},
      {R"([{"value":1.5,"period_label":"P1"},["P2",-3]])", {{"P1", 1.5}, {"P2", -3}}},
      {R"([{"period_label":"P1","currency":{"code":["EUR"]},"value":2}])", {{"P1", 2}}},
      {R"([["P1",1],["P1",2]] )", {{"P1", 1}, {"P1", 2}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(read_planned_values(std::string_view(c.text)), c.entries);
  }
}

// Reading is all or nothing: a good first element doesn't survive a bad second one. Wrong types,
// missing or repeated keys, arrays of the wrong length, and unclosed or trailing text all give an
// empty list, with no error raised.
TEST(planned_values, any_bad_element_empties_the_list) {
  const char* const cases[] = {
      "",
      "   ",
      R"({"period_label":"P1","value":1})",
      R"([{"period_label":"P1","value":1}] x)",
      R"([{"period_label":"P1","value":1},{"value":2}])",
      R"([{"period_label":"P1"}])",
      R"([{"period_label":"P1","value":null}])",
      R"([{"period_label":"P1","value":"1"}])",
      R"([{"period_label":7,"value":1}])",
      R"([{"period_label":"P1","value":1,"value":2}])",
      R"([{"period_label":"P1","period_label":"P2","value":2}])",
      R"([{"period_label":["P1"],"value":2}])",
      R"([["P1"]])",
      R"([["P1",1,2]])",
      R"([[1,"P1"]])",
      R"([["P1",[1]]])",
      R"([3])",
      R"(["P1"])",
      R"([{"period_label":"P1","value":1})",
      R"([{"period_label":"P1","value":1}][])",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(read_planned_values(std::string_view(text)).empty());
  }
}

// Local record with the member names the conversion reads. The planned values are still JSON text
// here.
struct StoredCostItem {
  std::string wbs_code;
  std::string planned_value_by_period;
  double budget_at_completion;
  double actual_cost;
  double earned_value;
  double forecast_final_cost;
  std::optional<double> contingency;
  std::optional<std::string> variance_category;
};

// Text that can't be read costs the item its planned values only; the item itself and its amounts
// are kept.
TEST(planned_values, convert_cost_items_keeps_order_and_fields) {
  const auto items = convert_cost_items(
      std::vector<StoredCostItem>{{"1.1", R"([["P1",10]])", 100, 20, 30, 110, 5.0, "Labour"},
                                  {"1.2", "not json", 1, 2, 3, 4, std::nullopt, std::nullopt}});
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].wbs_code, "1.1");
  EXPECT_EQ(items[0].planned_values, (std::vector<PlannedValueEntry>{{"P1", 10}}));
  EXPECT_EQ(items[0].budget_at_completion, 100.0);
  EXPECT_EQ(items[0].actual_cost, 20.0);
  EXPECT_EQ(items[0].earned_value, 30.0);
  EXPECT_EQ(items[0].forecast_final_cost, 110.0);
  EXPECT_EQ(items[0].contingency, 5.0);
  EXPECT_EQ(items[0].variance_category, "Labour");
  EXPECT_TRUE(items[1].planned_values.empty());
  EXPECT_FALSE(items[1].contingency.has_value());
}

TEST(earned_value_json, key_order_nulls_and_number_forms) {
  auto input = one_node_input();
  input.cost_items[0].budget_at_completion = 1500;
  auto result = run(input);
  // Replaces the time of the run so that the text can be compared exactly.
  result.calculated_at = "2026-03-02T14:05:09Z";
  // JSON has no form for infinity, so this figure must be written as null. The change comes after
  // the run, so the row below still holds the finite value.
  result.eac_spi = std::numeric_limits<double>::infinity();
  const auto text = earned_value_result_text(result);
  const std::vector<std::string> top_keys{"ac",
                                          "bac",
                                          "calculated_at",
                                          "contingency_total",
                                          "cost_period_id",
                                          "cpi",
                                          "cv",
                                          "cv_percent",
                                          "eac_composite",
                                          "eac_cpi",
                                          "eac_management",
                                          "eac_spi",
                                          "eac_trend",
                                          "ev",
                                          "period_label",
                                          "project_id",
                                          "pv",
                                          "s_curve",
                                          "spi",
                                          "sv",
                                          "sv_percent",
                                          "tcpi_bac",
                                          "tcpi_eac",
                                          "unmapped_wbs_codes",
                                          "vac_composite",
                                          "vac_cpi",
                                          "vac_management",
                                          "vac_spi",
                                          "wbs_results"};
  // ordered_json keeps keys in the order of the text. The plain json type sorts them and would
  // hide a wrong order.
  const auto json = nlohmann::ordered_json::parse(text);
  std::vector<std::string> keys;
  for (auto it = json.begin(); it != json.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, top_keys);
  // Searching backwards from position 0 can match only at the start, so this is a prefix check.
  // Whole numbers are expected with ".0".
  EXPECT_EQ(text.rfind("{\"ac\":300.0,\"bac\":1500.0,\"calculated_at\":\"2026-03-02T14:05:09Z\","
                       "\"contingency_total\":null,\"cost_period_id\":\"cp-1\",",
                       0),
            0u)
      << text;
  EXPECT_NE(text.find("\"eac_spi\":null,\"eac_trend\":{\"points\":[{\"bac\":1500.0,"
                      "\"cost_period_id\":\"cp-1\","),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\"period_label\":null,\"project_id\":\"proj\""), std::string::npos);
  EXPECT_NE(text.find("\"s_curve\":{\"ac_curve\":[],\"eac_curve\":null,\"ev_curve\":[],"
                      "\"pv_curve\":[{\"period_label\":\"P1\",\"value\":200.0},"
                      "{\"period_label\":\"P2\",\"value\":400.0}]}"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\"unmapped_wbs_codes\":[],"), std::string::npos);

  const auto& row = json.at("wbs_results").at(0);
  EXPECT_EQ(row.size(), 26u);
  EXPECT_EQ(row.begin().key(), "ac");
  // Here the SPI estimate is 300 + 1250 / 0.625 = 2300, so its variance is 1500 - 2300 = -800.
  EXPECT_NE(core::write_json(row).find(
                "\"vac_spi\":-800.0,\"variance_category\":null,\"wbs_code\":\"1.1\","
                "\"wbs_level\":1,\"wbs_mapped\":true,\"wbs_name\":\"Name 1.1\"}"),
            std::string::npos)
      << core::write_json(row);
  EXPECT_EQ(json.at("eac_trend").at("points").at(0).size(), 7u);
}

}  // namespace
}  // namespace quorvelin::engines
