#pragma once
// Engine runs: one row per computed run of run_engine, never trimmed.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/app_error.hpp"
#include "core/record_fields.hpp"
#include "db/row_fields.hpp"
#include "db/sqlite.hpp"

namespace quorvelin::db {

struct EngineRunRow {
  std::string id;
  std::string project_id;
  std::optional<std::string> period_id;
  std::optional<std::string> cost_period_id;
  std::string engine_name;
  std::string parameters;
  std::string result;
  std::string executed_at;
  std::int64_t duration_ms = 0;
  std::optional<std::string> calendar_context;

  static constexpr auto fields() {
    using R = EngineRunRow;
    return std::tuple{core::field("id", &R::id),
                      core::field("project_id", &R::project_id),
                      core::field("period_id", &R::period_id),
                      core::field("cost_period_id", &R::cost_period_id),
                      core::field("engine_name", &R::engine_name),
                      core::field("parameters", &R::parameters),
                      core::field("result", &R::result),
                      core::field("executed_at", &R::executed_at),
                      core::field("duration_ms", &R::duration_ms),
                      core::field("calendar_context", &R::calendar_context)};
  }

  static SqlResult<EngineRunRow> from_row(const Statement& statement);
  friend bool operator==(const EngineRunRow&, const EngineRunRow&) = default;
};

// The table's columns: the row's fields, in their order.
inline constexpr std::string_view engine_run_columns = column_list<EngineRunRow>;

namespace engine_runs {
// Autocommit insert. "Insert engine_run failed: ".
std::expected<void, core::AppError> insert(Connection& conn, const EngineRunRow& row);
// The latest run for exactly this project, period and engine, or none: the one computed or
// answered last (its latest record_answer, else its executed_at). "Prepare/Query/Read
// get_latest: ".
std::expected<std::optional<EngineRunRow>, core::AppError> get_latest(
    Connection& conn, const std::string& project_id, const std::string& period_id,
    const std::string& engine_name);
// The id of the run get_latest answers, read without the row's other columns.
// "Prepare/Query/Read get_latest_id: ".
std::expected<std::optional<std::string>, core::AppError> get_latest_id(
    Connection& conn, const std::string& project_id, const std::string& period_id,
    const std::string& engine_name);
// The id of the run stored last for exactly this request: project, period, engine and
// parameter text, byte for byte; or none. "Prepare/Query/Read get_latest_id_for_request: ".
// Stored order, not executed_at: that column lies behind the result in the row, and reading it
// would walk every candidate's result (tens of MB each) where the parameters, in front, are
// read at once.
std::expected<std::optional<std::string>, core::AppError> get_latest_id_for_request(
    Connection& conn, const std::string& project_id, const std::string& period_id,
    const std::string& engine_name, const std::string& parameters);
// Records that the stored run answered a request at `answered_at` (a later time than any run's
// executed_at so far), which makes it the latest of its project, period and engine.
// "Insert engine_run answer failed: ".
std::expected<void, core::AppError> record_answer(Connection& conn, const std::string& run_id,
                                                  const std::string& answered_at);
// The run with this id, or none. "Prepare/Query/Read get_by_id: ".
std::expected<std::optional<EngineRunRow>, core::AppError> get_by_id(Connection& conn,
                                                                     const std::string& id);
}  // namespace engine_runs

}  // namespace quorvelin::db
