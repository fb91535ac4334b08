#pragma once
// The periods table: one row per upload of a project, numbered 1, 2, 3 ... in upload order.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/app_error.hpp"
#include "core/record_fields.hpp"
#include "db/sqlite.hpp"

namespace quorvelin::db {

struct PeriodRow {
  std::string id;
  std::string project_id;
  std::string data_date;
  std::string upload_timestamp;
  std::int64_t period_sequence = 0;
  std::string validation_summary;
  std::string raw_xer_hash;

  static constexpr auto fields() {
    using R = PeriodRow;
    return std::tuple{core::field("id", &R::id),
                      core::field("project_id", &R::project_id),
                      core::field("data_date", &R::data_date),
                      core::field("upload_timestamp", &R::upload_timestamp),
                      core::field("period_sequence", &R::period_sequence),
                      core::field("validation_summary", &R::validation_summary),
                      core::field("raw_xer_hash", &R::raw_xer_hash)};
  }

  static SqlResult<PeriodRow> from_row(const Statement& statement);
  friend bool operator==(const PeriodRow&, const PeriodRow&) = default;
};

namespace periods {

// The project's highest period_sequence plus 1; 1 without periods. "Query next_sequence: ".
std::expected<std::int64_t, core::AppError> next_sequence(Connection& conn,
                                                          const std::string& project_id);
// Oldest first. "Prepare/Query/Read list_for_project: ".
std::expected<std::vector<PeriodRow>, core::AppError> list_for_project(
    Connection& conn, const std::string& project_id);
// ENGINE_PERIOD_NOT_FOUND without a row; other failures "Select period <id>: ".
std::expected<PeriodRow, core::AppError> get_by_id(Connection& conn, const std::string& id);
// The period with the highest sequence, or none. "Prepare/Query/Read get_latest: ".
std::expected<std::optional<PeriodRow>, core::AppError> get_latest(Connection& conn,
                                                                   const std::string& project_id);

}  // namespace periods
}  // namespace quorvelin::db
