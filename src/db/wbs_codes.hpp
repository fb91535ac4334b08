#pragma once
// The work breakdown structure and the activity codes of a period (written by the period
// import, never updated), and the input loader of the chunking engine.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "core/app_error.hpp"
#include "core/record_fields.hpp"
#include "db/schedule.hpp"
#include "db/sqlite.hpp"

namespace quorvelin::db {

struct WbsNodeRow {
  std::string id;
  std::string period_id;
  std::string p6_wbs_id;
  std::string wbs_code;
  std::string wbs_name;
  std::optional<std::string> parent_id;
  std::int64_t wbs_level = 0;
  std::int64_t sort_order = 0;

  static constexpr auto fields() {
    using R = WbsNodeRow;
    return std::tuple{core::field("id", &R::id),
                      core::field("period_id", &R::period_id),
                      core::field("p6_wbs_id", &R::p6_wbs_id),
                      core::field("wbs_code", &R::wbs_code),
                      core::field("wbs_name", &R::wbs_name),
                      core::field("parent_id", &R::parent_id),
                      core::field("wbs_level", &R::wbs_level),
                      core::field("sort_order", &R::sort_order)};
  }

  static SqlResult<WbsNodeRow> from_row(const Statement& statement);
  friend bool operator==(const WbsNodeRow&, const WbsNodeRow&) = default;
};

struct ActivityCodeTypeRow {
  std::string id;
  std::string period_id;
  std::string p6_actv_code_type_id;
  std::string code_type_name;
  std::int64_t sort_order = 0;

  static constexpr auto fields() {
    using R = ActivityCodeTypeRow;
    return std::tuple{core::field("id", &R::id), core::field("period_id", &R::period_id),
                      core::field("p6_actv_code_type_id", &R::p6_actv_code_type_id),
                      core::field("code_type_name", &R::code_type_name),
                      core::field("sort_order", &R::sort_order)};
  }

  static SqlResult<ActivityCodeTypeRow> from_row(const Statement& statement);
  friend bool operator==(const ActivityCodeTypeRow&, const ActivityCodeTypeRow&) = default;
};

struct ActivityCodeValueRow {
  std::string id;
  std::string activity_code_type_id;
  std::string p6_actv_code_id;
  std::string code_value;
  std::optional<std::string> code_description;
  std::int64_t sort_order = 0;

  static constexpr auto fields() {
    using R = ActivityCodeValueRow;
    return std::tuple{core::field("id", &R::id),
                      core::field("activity_code_type_id", &R::activity_code_type_id),
                      core::field("p6_actv_code_id", &R::p6_actv_code_id),
                      core::field("code_value", &R::code_value),
                      core::field("code_description", &R::code_description),
                      core::field("sort_order", &R::sort_order)};
  }

  static SqlResult<ActivityCodeValueRow> from_row(const Statement& statement);
  friend bool operator==(const ActivityCodeValueRow&, const ActivityCodeValueRow&) = default;
};

struct ActivityCodeAssignmentRow {
  std::string id;
  std::string activity_id;
  std::string activity_code_value_id;
};

// Activity id -> code type name -> code value.
using ActivityCodeMap =
    std::unordered_map<std::string, std::unordered_map<std::string, std::string>>;

namespace wbs_nodes {
// By sort_order. "Prepare/Query/Read list_for_period: ".
std::expected<std::vector<WbsNodeRow>, core::AppError> list_for_period(
    Connection& conn, const std::string& period_id);
}  // namespace wbs_nodes

// By sort_order. "Prepare/Query/Read list_code_types: ".
std::expected<std::vector<ActivityCodeTypeRow>, core::AppError> list_code_types(
    Connection& conn, const std::string& period_id);
// The code values assigned to an activity, by sort_order.
// "Prepare/Query/Read list_assignments_for_activity: ".
std::expected<std::vector<ActivityCodeValueRow>, core::AppError> list_assignments_for_activity(
    Connection& conn, const std::string& activity_id);

// For each requested activity (one entry per id) its code values by code type name of the
// period's types (the value read last wins; values of unknown types are left out).
std::expected<ActivityCodeMap, core::AppError> load_activity_codes(
    Connection& conn, const std::string& period_id, const std::vector<std::string>& activity_ids);

}  // namespace quorvelin::db
