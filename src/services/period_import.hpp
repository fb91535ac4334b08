#pragma once
// The import of one parsed project as a new period: converting its schedule into rows,
// finding (or creating) the project the period joins, numbering the period and writing it.
//
// The conversion needs nothing stored, so it runs on a thread of the import's own, table by
// table beside the write, which writes each table as soon as it is converted; the project
// look-up, the numbering and the write hold the lock, in one closure, so two imports of one
// project never interleave their numbering and writes. Once the import has answered, the
// written rows go into the period cache, as reading them back would give them.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "db/connection.hpp"
#include "parser/schedule.hpp"

namespace quorvelin::services {

// The mode that appends the period to a given stored project; every other mode text finds the
// project by its P6 id or creates it.
inline constexpr std::string_view add_period_mode = "add_period";

struct ImportOutcome {
  std::string project_id;
  std::string period_id;
  std::int64_t period_sequence = 0;
  bool duplicate_detected = false;
  std::vector<std::string> warnings;  // about the period's place among the stored ones
};

// Stores `parsed` as the next period: of the project `existing_project_id` in "add_period"
// mode, else of the stored project with the same P6 id (duplicate_detected) or of a new project,
// whose row is written in the period's transaction, so a failed import stores nothing. A data
// date of the file that is not later than every stored period's of that project adds a warning;
// the period is stored all the same. Fails with PROJECT_NOT_FOUND in "add_period" mode and
// DATABASE_ERROR.
std::expected<ImportOutcome, core::AppError> import_period(
    parser::ParsedSchedule parsed, std::string mode,
    std::optional<std::string> existing_project_id);

// The stored data date of the project's period that is latest in time (which need not be the
// one of the highest sequence), or none without periods: an import whose data date is not later
// than it gets the warning. For a caller holding the connection; DATABASE_ERROR.
std::expected<std::optional<std::string>, core::AppError> latest_stored_data_date(
    db::Connection& conn, const std::string& project_id);

}  // namespace quorvelin::services
