#pragma once
// Earned value of one cost period of a project.
//
// Model: cost items are booked against WBS codes; an item counts only when its code names a
// WBS node of the project's latest schedule period (byte-for-byte). Items are summed per code,
// parents without their own cost take the totals of their children (deepest level first), and
// the project figures are the sums over every mapped item. Amounts are plain doubles in the
// currency of the cost data and are never rounded. A figure whose divisor is zero is absent
// (null in JSON) rather than infinite; "zero" means exactly 0.0, so NaN counts as not zero.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/app_error.hpp"
#include "core/record_fields.hpp"

namespace quorvelin::engines {

// One planned value point of a cost item; also a point of the S-curves.
struct PlannedValueEntry {
  std::string period_label;
  double value = 0.0;

  static constexpr auto fields() {
    using R = PlannedValueEntry;
    return std::tuple{core::field("period_label", &R::period_label),
                      core::field("value", &R::value)};
  }

  friend bool operator==(const PlannedValueEntry&, const PlannedValueEntry&) = default;
};

struct EvCostItem {
  std::string wbs_code;
  std::vector<PlannedValueEntry> planned_values;
  double budget_at_completion = 0.0;
  double actual_cost = 0.0;
  double earned_value = 0.0;
  double forecast_final_cost = 0.0;
  std::optional<double> contingency;
  std::optional<std::string> variance_category;
};

struct EvWbsNode {
  std::string wbs_code;
  std::string wbs_name;
  std::optional<std::string> parent_wbs_code;
  std::int32_t wbs_level = 0;
  std::uint32_t sort_order = 0;
};

struct EvCostPeriod {
  std::string cost_period_id;
  std::string period_label;  // "" when the stored label is null
  std::vector<EvCostItem> cost_items;
};

// Which estimate at completion drives tcpi_eac and the EAC curve.
enum class EacMethod : std::uint8_t { Cpi = 0, Spi = 1, Composite = 2, Management = 3 };

struct EarnedValueInput {
  std::string project_id;
  std::string cost_period_id;
  std::vector<EvCostItem> cost_items;
  std::vector<EvWbsNode> wbs_nodes;              // latest period's nodes, in sort_order order
  std::vector<EvCostPeriod> other_cost_periods;  // oldest upload first, selected one excluded
  std::optional<std::string> period_label;
  EacMethod eac_method = EacMethod::Cpi;
};

// Totals of a group of cost items.
struct EvSums {
  double bac = 0.0;
  double pv = 0.0;
  double ev = 0.0;
  double ac = 0.0;
  double forecast_final_cost = 0.0;
};

// The figures of one group of cost items (a WBS row, the whole project): its sums and the
// metrics derived from them under one EacMethod. Optional figures are absent when their
// divisor is zero. Declared once here; every writer walks fields().
struct EvFigures {
  double bac = 0.0;
  double pv = 0.0;
  double ev = 0.0;
  double ac = 0.0;
  double cv = 0.0;
  double sv = 0.0;
  std::optional<double> cv_percent;
  std::optional<double> sv_percent;
  std::optional<double> cpi;
  std::optional<double> spi;
  std::optional<double> eac_cpi;
  std::optional<double> eac_spi;
  std::optional<double> eac_composite;
  double eac_management = 0.0;
  std::optional<double> vac_cpi;
  std::optional<double> vac_spi;
  std::optional<double> vac_composite;
  double vac_management = 0.0;
  std::optional<double> tcpi_bac;
  std::optional<double> tcpi_eac;

  static constexpr auto fields() {
    return std::tuple{core::field("bac", &EvFigures::bac),
                      core::field("pv", &EvFigures::pv),
                      core::field("ev", &EvFigures::ev),
                      core::field("ac", &EvFigures::ac),
                      core::field("cv", &EvFigures::cv),
                      core::field("sv", &EvFigures::sv),
                      core::field("cv_percent", &EvFigures::cv_percent),
                      core::field("sv_percent", &EvFigures::sv_percent),
                      core::field("cpi", &EvFigures::cpi),
                      core::field("spi", &EvFigures::spi),
                      core::field("eac_cpi", &EvFigures::eac_cpi),
                      core::field("eac_spi", &EvFigures::eac_spi),
                      core::field("eac_composite", &EvFigures::eac_composite),
                      core::field("eac_management", &EvFigures::eac_management),
                      core::field("vac_cpi", &EvFigures::vac_cpi),
                      core::field("vac_spi", &EvFigures::vac_spi),
                      core::field("vac_composite", &EvFigures::vac_composite),
                      core::field("vac_management", &EvFigures::vac_management),
                      core::field("tcpi_bac", &EvFigures::tcpi_bac),
                      core::field("tcpi_eac", &EvFigures::tcpi_eac)};
  }
};

// The figures of one EvSums, with the estimate at completion its EacMethod selects.
struct EvMetrics : EvFigures {
  std::optional<double> selected_eac;
};

// A WBS node's figures.
struct WbsEarnedValue : EvFigures {
  std::string wbs_code;
  std::string wbs_name;
  std::int32_t wbs_level = 0;
  bool wbs_mapped = true;
  std::optional<std::string> variance_category;
  std::optional<double> contingency;

  static constexpr auto fields() {
    using R = WbsEarnedValue;
    return std::tuple_cat(
        EvFigures::fields(),
        std::tuple{core::field("wbs_code", &R::wbs_code), core::field("wbs_name", &R::wbs_name),
                   core::field("wbs_level", &R::wbs_level),
                   core::field("wbs_mapped", &R::wbs_mapped),
                   core::field("variance_category", &R::variance_category),
                   core::field("contingency", &R::contingency)});
  }
};

struct SCurve {
  std::vector<PlannedValueEntry> pv_curve;
  std::vector<PlannedValueEntry> ev_curve;
  std::vector<PlannedValueEntry> ac_curve;
  std::optional<std::vector<PlannedValueEntry>> eac_curve;

  static constexpr auto fields() {
    using R = SCurve;
    return std::tuple{core::field("pv_curve", &R::pv_curve), core::field("ev_curve", &R::ev_curve),
                      core::field("ac_curve", &R::ac_curve),
                      core::field("eac_curve", &R::eac_curve)};
  }
};

struct EacTrendPoint {
  std::string cost_period_id;
  std::string period_label;
  std::optional<double> eac_cpi;
  std::optional<double> eac_spi;
  std::optional<double> eac_composite;
  double eac_management = 0.0;
  double bac = 0.0;

  static constexpr auto fields() {
    using R = EacTrendPoint;
    return std::tuple{core::field("cost_period_id", &R::cost_period_id),
                      core::field("period_label", &R::period_label),
                      core::field("eac_cpi", &R::eac_cpi),
                      core::field("eac_spi", &R::eac_spi),
                      core::field("eac_composite", &R::eac_composite),
                      core::field("eac_management", &R::eac_management),
                      core::field("bac", &R::bac)};
  }
};

struct EacTrend {
  std::vector<EacTrendPoint> points;

  static constexpr auto fields() { return std::tuple{core::field("points", &EacTrend::points)}; }
};

// The project's figures, its WBS rows and curves.
struct EarnedValueResult : EvFigures {
  std::string project_id;
  std::string cost_period_id;
  std::optional<std::string> period_label;
  std::string calculated_at;  // UTC, "%Y-%m-%dT%H:%M:%SZ"
  std::vector<WbsEarnedValue> wbs_results;
  SCurve s_curve;
  EacTrend eac_trend;
  std::vector<std::string> unmapped_wbs_codes;
  std::optional<double> contingency_total;

  static constexpr auto fields() {
    using R = EarnedValueResult;
    return std::tuple_cat(
        EvFigures::fields(),
        std::tuple{core::field("project_id", &R::project_id),
                   core::field("cost_period_id", &R::cost_period_id),
                   core::field("period_label", &R::period_label),
                   core::field("calculated_at", &R::calculated_at),
                   core::field("wbs_results", &R::wbs_results), core::field("s_curve", &R::s_curve),
                   core::field("eac_trend", &R::eac_trend),
                   core::field("unmapped_wbs_codes", &R::unmapped_wbs_codes),
                   core::field("contingency_total", &R::contingency_total)});
  }
};

// The planned value of one item for a period label: the first entry with that label, else the
// last entry (also when the label is absent); 0 without entries.
double planned_value_at(const EvCostItem& item, const std::optional<std::string>& label);

EvMetrics compute_ev_metrics(const EvSums& sums, EacMethod method);

// Fails with ENGINE_EXECUTION_FAILED when there are no cost items or no WBS nodes; cost items
// whose code names no node are not an error (they are listed in unmapped_wbs_codes). Reads the
// clock once, for calculated_at.
std::expected<EarnedValueResult, core::AppError> run_earned_value(EarnedValueInput input);

}  // namespace quorvelin::engines
