/*
 * Defines the rows for baselines and their activities and declares the reads that return them.
 * Activities hang on a baseline through baseline_id, so a caller typically starts from a project
 * id, gets a baseline's id from list_for_project or find_primary_baseline, and passes it to
 * list_for_baseline. Failures come back in std::expected, separate from an empty result.
 */
#pragma once
// Baselines carried in an imported XER file and their activities (written by the period
// import, only ever inserted).

#include <expected>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/app_error.hpp"
#include "core/record_fields.hpp"
#include "db/sqlite.hpp"

namespace quorvelin::db {

struct BaselineRow {
  std::string id;
  std::string project_id;
  std::string baseline_name;
  std::string p6_baseline_project_id;
  // Absent when no source period is recorded, which is different from an empty string.
  std::optional<std::string> source_period_id;
  // Nothing in this struct keeps the flag unique within a project, so readers must cope with none
  // or several set.
  bool is_primary = false;
  std::string locked_at;

  // Pairs column names with members. A new member needs an entry here as well: left out, it would
  // still count in operator== but have no column name.
  static constexpr auto fields() {
    using R = BaselineRow;
    return std::tuple{core::field("id", &R::id),
                      core::field("project_id", &R::project_id),
                      core::field("baseline_name", &R::baseline_name),
                      core::field("p6_baseline_project_id", &R::p6_baseline_project_id),
                      core::field("source_period_id", &R::source_period_id),
                      core::field("is_primary", &R::is_primary),
                      core::field("locked_at", &R::locked_at)};
  }

  static SqlResult<BaselineRow> from_row(const Statement& statement);
  // Compares every member, so two copies of a baseline that differ only in locked_at are unequal.
  friend bool operator==(const BaselineRow&, const BaselineRow&) = default;
};

struct BaselineActivityRow {
  std::string id;
  std::string baseline_id;
  std::string p6_task_id;
  std::string task_code;
  std::string task_name;
  // Both dates stay text as stored; nothing here parses or checks them.
  std::string target_start_date;
  std::string target_end_date;
  // operator== compares this exactly, with no tolerance: 8.0 and 8.0000001 make two rows unequal.
  double target_duration_hours = 0.0;
  std::string task_type;
  // An empty optional equals only another empty optional, never an empty string.
  std::optional<std::string> calendar_id_ref;

  static constexpr auto fields() {
    using R = BaselineActivityRow;
    return std::tuple{core::field("id", &R::id),
                      core::field("baseline_id", &R::baseline_id),
                      core::field("p6_task_id", &R::p6_task_id),
                      core::field("task_code", &R::task_code),
                      core::field("task_name", &R::task_name),
                      core::field("target_start_date", &R::target_start_date),
                      core::field("target_end_date", &R::target_end_date),
                      core::field("target_duration_hours", &R::target_duration_hours),
                      core::field("task_type", &R::task_type),
                      core::field("calendar_id_ref", &R::calendar_id_ref)};
  }

  static SqlResult<BaselineActivityRow> from_row(const Statement& statement);
  friend bool operator==(const BaselineActivityRow&, const BaselineActivityRow&) = default;
};

namespace baselines {
// In the order SQLite returns them. "Prepare/Query/Read list_for_project: ".
std::expected<std::vector<BaselineRow>, core::AppError> list_for_project(
    Connection& conn, const std::string& project_id);
// BASELINE_NOT_FOUND without a row; other failures "Select baseline <id>: ".
std::expected<BaselineRow, core::AppError> get_by_id(Connection& conn, const std::string& id);
}  // namespace baselines

namespace baseline_activities {
// "Prepare/Query/Read list_for_baseline: ".
std::expected<std::vector<BaselineActivityRow>, core::AppError> list_for_baseline(
    Connection& conn, const std::string& baseline_id);
}  // namespace baseline_activities

// The id of the project's first baseline flagged primary, in list order, or none.
std::expected<std::optional<std::string>, core::AppError> find_primary_baseline(
    Connection& conn, const std::string& project_id);

}  // namespace quorvelin::db
