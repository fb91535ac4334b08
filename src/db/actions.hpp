#pragma once
// Actions of a project and their append-only status history. A status moves Open <-> Carried
// and from either to Closed, which is final; every accepted change writes its history row in
// the same transaction as the change.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "core/app_error.hpp"
#include "core/record_fields.hpp"
#include "db/periods.hpp"
#include "db/sqlite.hpp"

namespace quorvelin::db {

// What the creator of an action gives it; the row adds its id, status and closing.
struct ActionDetails {
  std::string project_id;
  std::string action_text;
  std::optional<std::string> source_panel;
  std::optional<std::string> source_data_reference;
  std::optional<std::string> owner;
  std::optional<std::string> target_date;
  std::int64_t priority = 0;

  static constexpr auto fields() {
    using R = ActionDetails;
    return std::tuple{core::field("project_id", &R::project_id),
                      core::field("action_text", &R::action_text),
                      core::field("source_panel", &R::source_panel),
                      core::field("source_data_reference", &R::source_data_reference),
                      core::field("owner", &R::owner),
                      core::field("target_date", &R::target_date),
                      core::field("priority", &R::priority)};
  }
  friend bool operator==(const ActionDetails&, const ActionDetails&) = default;
};

struct ActionRow : ActionDetails {
  std::string id;
  std::string current_status;
  std::string created_by;
  std::optional<std::string> created_period_id;
  std::optional<std::string> closed_period_id;
  std::optional<std::string> closed_at;

  // The id first, then the details, as the table's columns stand.
  static constexpr auto fields() {
    using R = ActionRow;
    return std::tuple_cat(std::tuple{core::field("id", &R::id)}, ActionDetails::fields(),
                          std::tuple{core::field("current_status", &R::current_status),
                                     core::field("created_by", &R::created_by),
                                     core::field("created_period_id", &R::created_period_id),
                                     core::field("closed_period_id", &R::closed_period_id),
                                     core::field("closed_at", &R::closed_at)});
  }

  static SqlResult<ActionRow> from_row(const Statement& statement);
  friend bool operator==(const ActionRow&, const ActionRow&) = default;
};

struct ActionStatusHistoryRow {
  std::string id;
  std::string action_id;
  std::optional<std::string> previous_status;
  std::string new_status;
  std::string changed_at;
  std::optional<std::string> period_id;
  std::optional<std::string> change_reason;
};

// The allowed (current, new) pairs, compared as exact bytes.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 4>
    ACTION_STATUS_TRANSITIONS = {
        {{"Open", "Closed"}, {"Open", "Carried"}, {"Carried", "Closed"}, {"Carried", "Open"}}};

bool is_allowed_transition(std::string_view current_status, std::string_view new_status);

struct ActionTrendInputs {
  std::vector<PeriodRow> periods;
  std::vector<ActionRow> open_actions;
};

namespace actions {
// By priority. "Prepare/Query/Read list_for_project: ".
std::expected<std::vector<ActionRow>, core::AppError> list_for_project(
    Connection& conn, const std::string& project_id);
// Every status but exactly "Closed", by priority. "Prepare/Query/Read list_open: ".
std::expected<std::vector<ActionRow>, core::AppError> list_open(Connection& conn,
                                                                const std::string& project_id);
// ACTION_NOT_FOUND without a row; other failures "Select action <id>: ".
std::expected<ActionRow, core::AppError> get_by_id(Connection& conn, const std::string& id);
// The action and its first history row in one transaction.
std::expected<void, core::AppError> insert(Connection& conn, const ActionRow& action,
                                           const ActionStatusHistoryRow& history);
// Checks the transition (INVALID_STATUS_TRANSITION), then changes the status (and closed_at
// for "Closed") with its history row in one transaction.
std::expected<void, core::AppError> update_status(Connection& conn, const std::string& action_id,
                                                  const std::string& new_status,
                                                  const std::optional<std::string>& period_id,
                                                  const std::optional<std::string>& change_reason);
}  // namespace actions

namespace action_status_history {
// Writes into the caller's transaction. "Insert action_status_history failed: ".
std::expected<void, core::AppError> insert(Connection& conn, const ActionStatusHistoryRow& row);
}  // namespace action_status_history

// The project's periods and its open actions, read under one hold of the lock.
std::expected<ActionTrendInputs, core::AppError> load_action_trend_inputs(
    Connection& conn, const std::string& project_id);

}  // namespace quorvelin::db
