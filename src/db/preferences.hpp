#pragma once
// User settings: a text value under a text key, for one project or global (no project). A
// scope holds at most one row per key. project_id is no reference: a deleted project's rows
// stay.

#include <expected>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/app_error.hpp"
#include "core/record_fields.hpp"
#include "db/sqlite.hpp"

namespace quorvelin::db {

struct PreferenceRow {
  std::string id;
  std::optional<std::string> project_id;  // absent: a global setting
  std::string preference_key;
  std::string preference_value;
  std::string updated_at;

  static constexpr auto fields() {
    using R = PreferenceRow;
    return std::tuple{core::field("id", &R::id), core::field("project_id", &R::project_id),
                      core::field("preference_key", &R::preference_key),
                      core::field("preference_value", &R::preference_value),
                      core::field("updated_at", &R::updated_at)};
  }

  static SqlResult<PreferenceRow> from_row(const Statement& statement);
  friend bool operator==(const PreferenceRow&, const PreferenceRow&) = default;
};

namespace preferences {
// Stores the row in place of the one of the same scope and key, in one transaction, so a
// failure leaves the earlier row. "Upsert preference failed: ".
std::expected<void, core::AppError> upsert(Connection& conn, const PreferenceRow& row);
// With a project: its rows and the global rows; without: the global rows. By key.
// "Prepare/Query/Read list_for_project: ".
std::expected<std::vector<PreferenceRow>, core::AppError> list_for_project(
    Connection& conn, const std::optional<std::string>& project_id);
}  // namespace preferences

}  // namespace quorvelin::db
