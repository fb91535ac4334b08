#pragma once
// Stored schedules and stored runs for the run_engine tests, against the process's one
// temporary database (command_test_support.hpp).

#include <string>
#include <vector>

#include "db/engine_runs.hpp"
#include "db/period_import.hpp"

namespace quorvelin::commands::engine_test_support {

// A small stored schedule under project `project_id` and period `period_id`: a Monday-to-Friday
// 8-hour calendar, A (16 h) -> B (8 h) -> M (finish milestone), a level-of-effort row that the
// CPM leaves out, and a second, unflagged 10-hour calendar for B. Activity ids are
// "<code>-<period_id>".
db::PeriodImport small_schedule(const std::string& project_id, const std::string& period_id);

// Writes the period, with a new project row of its project id unless `with_project` is false.
void store(const db::PeriodImport& import, bool with_project = true);

// The project's stored runs, oldest first.
std::vector<db::EngineRunRow> stored_runs(const std::string& project_id);

}  // namespace quorvelin::commands::engine_test_support
