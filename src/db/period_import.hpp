#pragma once
// Writes one imported period, every row of it, in one transaction: either the whole period is
// stored or nothing of it (and nothing of its new project) is. Rows go parents first, so that
// each REFERENCES clause, checked at the end of every statement, finds its target.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "db/baselines.hpp"
#include "db/periods.hpp"
#include "db/projects.hpp"
#include "db/schedule.hpp"
#include "db/sqlite.hpp"
#include "db/wbs_codes.hpp"

namespace quorvelin::db {

struct ResourceRow {
  std::string id;
  std::string period_id;
  std::string p6_resource_id;
  std::string resource_name;
  std::string resource_type;
};

struct ResourceAssignmentRow {
  std::string id;
  std::string period_id;
  std::string activity_id;
  std::string resource_id;
  std::optional<double> budgeted_units;
  std::optional<double> actual_units;
  std::optional<double> remaining_units;
  std::optional<double> budgeted_cost;
};

// The rows of one period, every reference already resolved to the new rows' ids. A WBS node
// comes after its parent.
struct PeriodImport {
  PeriodRow period;
  std::vector<CalendarRow> calendars;
  std::vector<CalendarExceptionRow> calendar_exceptions;
  std::vector<WbsNodeRow> wbs_nodes;
  std::vector<ActivityRow> activities;
  std::vector<RelationshipRow> relationships;
  std::vector<ActivityCodeTypeRow> activity_code_types;
  std::vector<ActivityCodeValueRow> activity_code_values;
  std::vector<ActivityCodeAssignmentRow> activity_code_assignments;
  std::vector<ResourceRow> resources;
  std::vector<ResourceAssignmentRow> resource_assignments;
  std::optional<BaselineRow> baseline;
  std::vector<BaselineActivityRow> baseline_activities;  // written only with a baseline
};

// Writes `new_project` (when the import creates its project) and then the period, in one
// transaction. Any failure rolls everything back; the detail names the step and the row
// ("Insert activity A1000 failed: ...", "Transaction commit failed: ...").
std::expected<void, core::AppError> write_period_import(
    Connection& conn, const PeriodImport& import,
    const std::optional<ProjectRow>& new_project = std::nullopt);

}  // namespace quorvelin::db
