/*
 * Computes earned value figures for one cost period, per WBS code and for the whole project.
 * run_earned_value first splits the cost items into those with a known WBS code and the rest, then
 * sums the known ones per code and over the project. compute_ev_metrics turns each set of sums
 * into figures, which fill the rows, the project result and the trend points. The working maps and
 * lists hold views and pointers into the input, so the input must stay unchanged until they are no
 * longer used.
 */
#include "engines/earned_value.hpp"

#include <algorithm>
#include <chrono>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

namespace quorvelin::engines {
namespace {

using CodeSet = std::unordered_set<std::string_view>;

// NaN compares unequal to 0.0, so it counts as not zero and its figure is reported (as null
// by the JSON writer) instead of being silently dropped.
bool not_zero(double value) { return value != 0.0; }

// The caller decides through `present` whether the divisor is usable. The division is done only
// then, so a zero divisor gives an absent figure and not infinity.
std::optional<double> quotient_when(bool present, double numerator, double denominator) {
  if (!present) return std::nullopt;
  return numerator / denominator;
}

// Percent of BAC (not of EV or PV), in the order divide then scale.
std::optional<double> percent_of_bac(double variance, double bac) {
  if (!not_zero(bac)) return std::nullopt;
  return variance / bac * 100.0;
}

// Only the planned value depends on the label; the other four amounts are taken from the item as
// they are. An empty list gives all zeros.
EvSums sum_items(const std::vector<const EvCostItem*>& items,
                 const std::optional<std::string>& label) {
  EvSums sums;
  for (const auto* item : items) {
    sums.bac += item->budget_at_completion;
    sums.pv += planned_value_at(*item, label);
    sums.ev += item->earned_value;
    sums.ac += item->actual_cost;
    sums.forecast_final_cost += item->forecast_final_cost;
  }
  return sums;
}

// Has to cover the same fields as sum_items, or a rolled-up parent would lose an amount that its
// children have.
void add_sums(EvSums& total, const EvSums& part) {
  total.bac += part.bac;
  total.pv += part.pv;
  total.ev += part.ev;
  total.ac += part.ac;
  total.forecast_final_cost += part.forecast_final_cost;
}

// The pointers refer to elements of `items`, so that vector must outlive the result and not be
// resized meanwhile.
std::vector<const EvCostItem*> known_items(const std::vector<EvCostItem>& items,
                                           const CodeSet& known_codes) {
  std::vector<const EvCostItem*> known;
  for (const auto& item : items) {
    if (known_codes.contains(item.wbs_code)) known.push_back(&item);
  }
  return known;
}

std::string utc_seconds_now() {
  using namespace std::chrono;
  // Fractions of a second are dropped first, then the start of the day is subtracted, which leaves
  // the time of day for hh_mm_ss.
  const auto now = floor<seconds>(system_clock::now());
  const auto day = floor<days>(now);
  const year_month_day ymd{day};
  const hh_mm_ss<seconds> time{now - day};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                     time.hours().count(), time.minutes().count(), time.seconds().count());
}

// Totals of every code: codes with direct cost first, then parents without direct cost from
// their children's totals, deepest level first so a parent adds already rolled-up children.
std::unordered_map<std::string_view, EvSums> sums_by_code(
    const std::vector<EvWbsNode>& nodes,
    const std::unordered_map<std::string_view, std::vector<const EvCostItem*>>& items_by_code,
    const std::optional<std::string>& label) {
  std::unordered_map<std::string_view, EvSums> sums;
  for (const auto& [code, items] : items_by_code) sums[code] = sum_items(items, label);

  std::unordered_map<std::string_view, std::vector<std::string_view>> children;
  for (const auto& node : nodes) {
    if (node.parent_wbs_code) children[*node.parent_wbs_code].push_back(node.wbs_code);
  }
  std::vector<const EvWbsNode*> deepest_first;
  deepest_first.reserve(nodes.size());
  for (const auto& node : nodes) deepest_first.push_back(&node);
  // A parent reads its children's totals from `sums`, so they must be there already. With levels
  // 1, 2 and 3, the level 2 node collects level 3 before level 1 collects level 2.
  std::stable_sort(deepest_first.begin(), deepest_first.end(),
                   [](const EvWbsNode* left, const EvWbsNode* right) {
                     return left->wbs_level > right->wbs_level;
                   });
  for (const auto* node : deepest_first) {
    const auto child_codes = children.find(node->wbs_code);
    // A parent with cost booked on it keeps only that cost. If it has a BAC of 50 and its child
    // has 100, its row shows 50, not 150.
    if (child_codes == children.end() || items_by_code.contains(node->wbs_code)) continue;
    EvSums total;
    for (const auto child : child_codes->second) {
      if (const auto found = sums.find(child); found != sums.end()) add_sums(total, found->second);
    }
    // A parent whose four amounts are all exactly zero gets no entry and therefore no row. A code
    // with items of its own has an entry even when its sums are zero.
    if (not_zero(total.bac) || not_zero(total.pv) || not_zero(total.ev) || not_zero(total.ac)) {
      sums[node->wbs_code] = total;
    }
  }
  return sums;
}

WbsEarnedValue wbs_row(const EvWbsNode& node, const EvSums& sums, EacMethod method) {
  WbsEarnedValue row;
  row.wbs_code = node.wbs_code;
  row.wbs_name = node.wbs_name;
  row.wbs_level = node.wbs_level;
  // The cast assigns only the EvFigures part of the metrics; selected_eac has no place in a row
  // and is left behind.
  static_cast<EvFigures&>(row) = compute_ev_metrics(sums, method);
  row.wbs_mapped = true;
  return row;
}

std::vector<WbsEarnedValue> build_wbs_rows(
    const std::vector<EvWbsNode>& nodes, const std::unordered_map<std::string_view, EvSums>& sums,
    const std::unordered_map<std::string_view, std::vector<const EvCostItem*>>& items_by_code,
    EacMethod method) {
  std::unordered_map<std::string_view, std::uint32_t> sort_order_of_code;
  for (const auto& node : nodes) sort_order_of_code[node.wbs_code] = node.sort_order;

  std::vector<WbsEarnedValue> rows;
  for (const auto& node : nodes) {
    const auto found = sums.find(node.wbs_code);
    // Nodes without totals, neither booked nor rolled up, are left out of the rows.
    if (found == sums.end()) continue;
    auto row = wbs_row(node, found->second, method);
    // Category and contingency come from the first item booked on the code and are not combined
    // over its items. Rolled-up parents have no items, so both stay absent.
    if (const auto items = items_by_code.find(node.wbs_code); items != items_by_code.end()) {
      row.variance_category = items->second.front()->variance_category;
      row.contingency = items->second.front()->contingency;
    }
    rows.push_back(std::move(row));
  }
  // Every row was built from a node, so at() finds its code. Rows with equal sort_order keep the
  // order of the nodes.
  std::stable_sort(
      rows.begin(), rows.end(), [&](const WbsEarnedValue& left, const WbsEarnedValue& right) {
        return sort_order_of_code.at(left.wbs_code) < sort_order_of_code.at(right.wbs_code);
      });
  return rows;
}

std::vector<PlannedValueEntry> planned_value_curve(const std::vector<const EvCostItem*>& mapped) {
  std::vector<PlannedValueEntry> curve;
  std::unordered_map<std::string_view, std::size_t> point_of_label;
  for (const auto* item : mapped) {
    for (const auto& entry : item->planned_values) {
      // The map stores the position of each label in the curve. For labels Jan, Feb, Jan the third
      // entry finds position 0 and adds to the first point, so points keep the order of first
      // appearance. The keys view the items' labels and not the curve's, which may move as the
      // curve grows.
      const auto [slot, inserted] = point_of_label.try_emplace(entry.period_label, curve.size());
      if (inserted) curve.push_back({entry.period_label, 0.0});
      curve[slot->second].value += entry.value;
    }
  }
  return curve;
}

SCurve build_s_curve(const std::vector<const EvCostItem*>& mapped,
                     const std::vector<EvCostPeriod>& other_periods, const CodeSet& known_codes,
                     double project_ac, const std::optional<double>& selected_eac) {
  SCurve curve;
  curve.pv_curve = planned_value_curve(mapped);
  // The earned and actual curves get one point per other period, in the order given, even when
  // none of its items has a known code; that point is 0. The selected period adds no point here.
  for (const auto& period : other_periods) {
    double earned = 0.0;
    double actual = 0.0;
    for (const auto* item : known_items(period.cost_items, known_codes)) {
      earned += item->earned_value;
      actual += item->actual_cost;
    }
    curve.ev_curve.push_back({period.period_label, earned});
    curve.ac_curve.push_back({period.period_label, actual});
  }
  // The estimate is a line of two points and needs a label from each curve. Without a selected
  // estimate, or with either curve empty, it stays absent; the check also protects the back()
  // calls.
  if (selected_eac && !curve.pv_curve.empty() && !curve.ev_curve.empty()) {
    curve.eac_curve =
        std::vector<PlannedValueEntry>{{curve.ev_curve.back().period_label, project_ac},
                                       {curve.pv_curve.back().period_label, *selected_eac}};
  }
  return curve;
}

// The point carries all the estimates side by side, so the chosen method does not change it. The
// values are given by position and must follow the member order of EacTrendPoint.
EacTrendPoint trend_point(std::string cost_period_id, std::string period_label, const EvSums& sums,
                          EacMethod method) {
  const auto metrics = compute_ev_metrics(sums, method);
  return EacTrendPoint{
      std::move(cost_period_id), std::move(period_label),  metrics.eac_cpi, metrics.eac_spi,
      metrics.eac_composite,     sums.forecast_final_cost, sums.bac};
}

}  // namespace

double planned_value_at(const EvCostItem& item, const std::optional<std::string>& label) {
  if (item.planned_values.empty()) return 0.0;
  if (label) {
    for (const auto& entry : item.planned_values) {
      if (entry.period_label == *label) return entry.value;
    }
  }
  // With entries Jan 10 and Feb 25, the label Jan gives 10, while Mar or no label gives 25.
  return item.planned_values.back().value;
}

// Example: BAC 1000, PV 500, EV 400 and AC 320 give CV 80 (8 %), SV -100 (-10 %), CPI 1.25 and SPI
// 0.8. The estimates are then 1000 / 1.25 = 800 by CPI, 320 + 600 / 0.8 = 1070 by SPI and 320 +
// 600 / 1.0 = 920 by both. With the Cpi method, tcpi_eac is 600 / (800 - 320) = 1.25.
EvMetrics compute_ev_metrics(const EvSums& s, EacMethod method) {
  EvMetrics m;
  m.bac = s.bac;
  m.pv = s.pv;
  m.ev = s.ev;
  m.ac = s.ac;
  m.cv = s.ev - s.ac;
  m.sv = s.ev - s.pv;
  m.cv_percent = percent_of_bac(m.cv, s.bac);
  m.sv_percent = percent_of_bac(m.sv, s.bac);
  m.cpi = quotient_when(not_zero(s.ac), s.ev, s.ac);
  m.spi = quotient_when(not_zero(s.pv), s.ev, s.pv);
  // An index can be present and still be zero: with EV 0 and AC 320 the CPI is 0, and the estimate
  // that would divide by it stays absent.
  if (m.cpi && not_zero(*m.cpi)) m.eac_cpi = s.bac / *m.cpi;
  if (m.spi && not_zero(*m.spi)) m.eac_spi = s.ac + (s.bac - s.ev) / *m.spi;
  // The product is tested itself, since two tiny factors can multiply to zero.
  if (m.cpi && m.spi && not_zero(*m.cpi * *m.spi)) {
    m.eac_composite = s.ac + (s.bac - s.ev) / (*m.cpi * *m.spi);
  }
  m.eac_management = s.forecast_final_cost;
  if (m.eac_cpi) m.vac_cpi = s.bac - *m.eac_cpi;
  if (m.eac_spi) m.vac_spi = s.bac - *m.eac_spi;
  if (m.eac_composite) m.vac_composite = s.bac - *m.eac_composite;
  m.vac_management = s.bac - s.forecast_final_cost;
  m.tcpi_bac = quotient_when(not_zero(s.bac - s.ac), s.bac - s.ev, s.bac - s.ac);
  switch (method) {
    case EacMethod::Cpi:
      m.selected_eac = m.eac_cpi;
      break;
    case EacMethod::Spi:
      m.selected_eac = m.eac_spi;
      break;
    case EacMethod::Composite:
      m.selected_eac = m.eac_composite;
      break;
    case EacMethod::Management:
      m.selected_eac = m.eac_management;
      break;
  }
  // Needs selected_eac, so it comes after the switch. It is absent when the estimate equals the
  // actual cost, as nothing would be left to spend.
  if (m.selected_eac && not_zero(*m.selected_eac - s.ac)) {
    m.tcpi_eac = (s.bac - s.ev) / (*m.selected_eac - s.ac);
  }
  return m;
}

std::expected<EarnedValueResult, core::AppError> run_earned_value(EarnedValueInput input) {
  if (input.cost_items.empty() || input.wbs_nodes.empty()) {
    return std::unexpected(core::AppError(core::ErrorCode::ENGINE_EXECUTION_FAILED));
  }
  CodeSet known_codes;
  for (const auto& node : input.wbs_nodes) known_codes.insert(node.wbs_code);

  std::vector<const EvCostItem*> mapped;
  std::vector<std::string> unmapped;
  std::unordered_map<std::string_view, std::vector<const EvCostItem*>> items_by_code;
  for (const auto& item : input.cost_items) {
    if (!known_codes.contains(item.wbs_code)) {
      unmapped.push_back(item.wbs_code);
      continue;
    }
    // From here on input.cost_items must not change, because `mapped` and `items_by_code` point
    // into it.
    mapped.push_back(&item);
    items_by_code[item.wbs_code].push_back(&item);
  }
  // std::unique removes only neighbouring duplicates, so the sort must come first. Each unknown
  // code is then listed once, in byte order.
  std::sort(unmapped.begin(), unmapped.end());
  unmapped.erase(std::unique(unmapped.begin(), unmapped.end()), unmapped.end());

  const auto code_sums = sums_by_code(input.wbs_nodes, items_by_code, input.period_label);
  // The project is summed from the items and not from the rows, where a child's cost appears again
  // in its rolled-up parent. If no item is mapped, the sums are zero and the run still succeeds.
  const auto project = sum_items(mapped, input.period_label);
  const auto metrics = compute_ev_metrics(project, input.eac_method);

  EarnedValueResult result;
  result.wbs_results = build_wbs_rows(input.wbs_nodes, code_sums, items_by_code, input.eac_method);
  static_cast<EvFigures&>(result) = metrics;

  double contingency = 0.0;
  for (const auto* item : mapped) contingency += item->contingency.value_or(0.0);
  // The total is reported only when positive, so a sum of zero and a project without any
  // contingency look alike.
  if (contingency > 0.0) result.contingency_total = contingency;

  result.s_curve = build_s_curve(mapped, input.other_cost_periods, known_codes, project.ac,
                                 metrics.selected_eac);
  for (const auto& period : input.other_cost_periods) {
    // Each period is measured against its own label, not the selected period's.
    const auto sums = sum_items(known_items(period.cost_items, known_codes),
                                std::optional<std::string>(period.period_label));
    result.eac_trend.points.push_back(
        trend_point(period.cost_period_id, period.period_label, sums, input.eac_method));
  }
  // The selected period goes last, after the other periods. It copies its id and label, which are
  // moved out of the input further down.
  result.eac_trend.points.push_back(trend_point(
      input.cost_period_id, input.period_label.value_or(""), project, input.eac_method));

  result.calculated_at = utc_seconds_now();
  // These moves empty parts of the input, so they stay behind the last code that reads them.
  result.project_id = std::move(input.project_id);
  result.cost_period_id = std::move(input.cost_period_id);
  result.period_label = std::move(input.period_label);
  result.unmapped_wbs_codes = std::move(unmapped);
  return result;
}

}  // namespace quorvelin::engines
