#pragma once
// Writes one imported period, every row of it, in one transaction: either the whole period is
// stored or nothing of it (and nothing of its new project) is. Rows go parents first, so that
// each REFERENCES clause, checked at the end of every statement, finds its target.

#include <cstddef>
#include <cstdint>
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

// The parts of a PeriodImport in the order write_period_import writes them.
enum class PeriodPart {
  period,
  calendars,
  calendar_exceptions,
  wbs_nodes,
  activities,
  relationships,
  activity_code_types,
  activity_code_values,
  activity_code_assignments,
  resources,
  resource_assignments,
  baseline,  // with its activities
};

// The rows of the part's lists that write_period_import writes, which the import's progress
// counts: none for the period row, the baseline's activities only with a baseline.
std::uint64_t listed_rows(const PeriodImport& import, PeriodPart part);

// A PeriodImport that another thread is still filling, part by part in writing order, so the
// write can begin before the last part is made. The write calls ready(part) before it reads a
// part; an error of it ends the write. Whatever fills the import must never need the
// connection: the write holds it while it waits.
class PeriodImportFeed {
 public:
  // Returns once `part` of the import is complete and no longer changed by the other thread.
  virtual std::expected<void, core::AppError> ready(PeriodPart part) = 0;
  // Returns once more than `written` rows of the part's list are complete, or the whole part
  // is: the count of its first rows complete by then (all of them once the part is). A part's
  // list may be read up to that count while its later rows are still being made.
  virtual std::expected<std::size_t, core::AppError> rows_ready(PeriodPart part,
                                                                std::size_t written) = 0;
  // The rows the write counts for its progress (those of every list but the period's own),
  // as far as known now: never fewer than it will write, exact once every part is ready.
  virtual std::uint64_t listed_rows_bound() = 0;
  // The activities the import will hold, known before they are made.
  virtual std::size_t activity_count() = 0;

 protected:
  ~PeriodImportFeed() = default;
};

// Writes `new_project` (when the import creates its project) and then the period, in one
// transaction. With a `feed`, each part is written once the feed says it is ready. Any failure
// rolls everything back; the detail names the step and the row
// ("Insert activity A1000 failed: ...", "Transaction commit failed: ...").
std::expected<void, core::AppError> write_period_import(
    Connection& conn, const PeriodImport& import,
    const std::optional<ProjectRow>& new_project = std::nullopt, PeriodImportFeed* feed = nullptr);

}  // namespace quorvelin::db
