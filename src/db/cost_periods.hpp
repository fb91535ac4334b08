#pragma once
// The cost periods of a project and their cost items, as the earned-value engine reads them.
// No operation of the system writes either table: rows arrive with the database.

#include <expected>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/app_error.hpp"
#include "core/record_fields.hpp"
#include "db/sqlite.hpp"

namespace quorvelin::db {

struct CostPeriodRow {
  std::string id;
  std::string project_id;
  std::string upload_timestamp;
  std::optional<std::string> period_label;
  std::string validation_summary;

  static constexpr auto fields() {
    using R = CostPeriodRow;
    return std::tuple{core::field("id", &R::id), core::field("project_id", &R::project_id),
                      core::field("upload_timestamp", &R::upload_timestamp),
                      core::field("period_label", &R::period_label),
                      core::field("validation_summary", &R::validation_summary)};
  }

  static SqlResult<CostPeriodRow> from_row(const Statement& statement);
  friend bool operator==(const CostPeriodRow&, const CostPeriodRow&) = default;
};

struct CostItemRow {
  std::string id;
  std::string cost_period_id;
  std::string wbs_code;
  bool wbs_mapped = false;
  double budget_at_completion = 0.0;
  std::string planned_value_by_period;  // stored JSON text, unparsed
  double actual_cost = 0.0;
  double earned_value = 0.0;
  double forecast_final_cost = 0.0;
  std::optional<double> contingency;
  std::optional<std::string> variance_category;

  static constexpr auto fields() {
    using R = CostItemRow;
    return std::tuple{core::field("id", &R::id),
                      core::field("cost_period_id", &R::cost_period_id),
                      core::field("wbs_code", &R::wbs_code),
                      core::field("wbs_mapped", &R::wbs_mapped),
                      core::field("budget_at_completion", &R::budget_at_completion),
                      core::field("planned_value_by_period", &R::planned_value_by_period),
                      core::field("actual_cost", &R::actual_cost),
                      core::field("earned_value", &R::earned_value),
                      core::field("forecast_final_cost", &R::forecast_final_cost),
                      core::field("contingency", &R::contingency),
                      core::field("variance_category", &R::variance_category)};
  }

  static SqlResult<CostItemRow> from_row(const Statement& statement);
  friend bool operator==(const CostItemRow&, const CostItemRow&) = default;
};

namespace cost_periods {
// ENGINE_COST_PERIOD_NOT_FOUND without a row; other failures "Select cost_period <id>: ".
std::expected<CostPeriodRow, core::AppError> get_by_id(Connection& conn, const std::string& id);
}  // namespace cost_periods

// The project's cost periods, oldest upload first. "Prepare/Query/Read list_cost_periods: ".
std::expected<std::vector<CostPeriodRow>, core::AppError> list_cost_periods(
    Connection& conn, const std::string& project_id);
// "Prepare/Query/Read list_cost_items: ".
std::expected<std::vector<CostItemRow>, core::AppError> list_cost_items(
    Connection& conn, const std::string& cost_period_id);

}  // namespace quorvelin::db
