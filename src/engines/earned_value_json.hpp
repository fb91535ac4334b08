#pragma once
// The two format edges of the earned value engine: stored cost item rows in, result JSON out.
//
// Planned values are stored as a JSON array whose entries are {"period_label": text,
// "value": number} objects (other keys ignored, key order free) or [label, number] pairs. The
// reader is strict: any entry it cannot read, a repeated key, or anything but white space
// after the array empties the whole list, so a half-read list never feeds a figure.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engines/earned_value.hpp"

namespace quorvelin::engines {

// The planned value list of one stored text; empty when the text is not exactly such an array.
std::vector<PlannedValueEntry> read_planned_values(std::string_view text);

// One EvCostItem per stored cost item row, same order. `Row` is the cost item row record: it
// names the columns wbs_code, planned_value_by_period, budget_at_completion, actual_cost,
// earned_value, forecast_final_cost, contingency (optional) and variance_category (optional).
// Never fails: unreadable planned values become an empty list.
template <typename Row>
std::vector<EvCostItem> convert_cost_items(std::vector<Row> rows) {
  std::vector<EvCostItem> items;
  items.reserve(rows.size());
  for (auto& row : rows) {
    items.push_back(
        EvCostItem{std::move(row.wbs_code), read_planned_values(row.planned_value_by_period),
                   row.budget_at_completion, row.actual_cost, row.earned_value,
                   row.forecast_final_cost, row.contingency, std::move(row.variance_category)});
  }
  return items;
}

// The stored and returned 29-key object (sorted keys, absent and non-finite values as null).
// Writing it cannot fail for any result record.
std::string earned_value_result_text(const EarnedValueResult& result);

}  // namespace quorvelin::engines
