/*
 * Reads a period's WBS nodes and activity codes from SQLite and folds the codes into a map by
 * activity. The list queries build their SELECT and read their rows from the same row type, so the
 * two stay in step. load_activity_codes combines two of them: the period's types supply the names,
 * then the values of each activity are filed under those names.
 */
#include "db/wbs_codes.hpp"

#include "db/row_fields.hpp"

namespace quorvelin::db {

SqlResult<WbsNodeRow> WbsNodeRow::from_row(const Statement& statement) {
  return read_fields<WbsNodeRow>(statement);
}

SqlResult<ActivityCodeTypeRow> ActivityCodeTypeRow::from_row(const Statement& statement) {
  return read_fields<ActivityCodeTypeRow>(statement);
}

SqlResult<ActivityCodeValueRow> ActivityCodeValueRow::from_row(const Statement& statement) {
  return read_fields<ActivityCodeValueRow>(statement);
}

namespace wbs_nodes {

std::expected<std::vector<WbsNodeRow>, core::AppError> list_for_period(
    Connection& conn, const std::string& period_id) {
  return query_all<WbsNodeRow>(
      conn, "list_for_period",
      select_sql<WbsNodeRow, "FROM wbs_nodes WHERE period_id = ?1 ORDER BY sort_order">, period_id);
}

}  // namespace wbs_nodes

std::expected<std::vector<ActivityCodeTypeRow>, core::AppError> list_code_types(
    Connection& conn, const std::string& period_id) {
  return query_all<ActivityCodeTypeRow>(
      conn, "list_code_types",
      select_sql<ActivityCodeTypeRow,
                 "FROM activity_code_types WHERE period_id = ?1 ORDER BY sort_order">,
      period_id);
}

std::expected<std::vector<ActivityCodeValueRow>, core::AppError> list_assignments_for_activity(
    Connection& conn, const std::string& activity_id) {
  // No period filter is applied here, so values of another period's types can come back;
  // load_activity_codes drops those.
  return query_all<ActivityCodeValueRow>(
      conn, "list_assignments_for_activity",
      select_sql_as<ActivityCodeValueRow, "v",
                    "FROM activity_code_values v "
                    "JOIN activity_code_assignments a ON a.activity_code_value_id = v.id "
                    "WHERE a.activity_id = ?1 ORDER BY v.sort_order">,
      activity_id);
}

std::expected<ActivityCodeMap, core::AppError> load_activity_codes(
    Connection& conn, const std::string& period_id, const std::vector<std::string>& activity_ids) {
  ActivityCodeMap activity_codes;
  auto types = list_code_types(conn, period_id);
  if (!types) return std::unexpected(std::move(types.error()));
  std::unordered_map<std::string, std::string> type_names;
  // Types are keyed by id because a value row carries its type's id, not its name.
  for (auto& type : *types) type_names[type.id] = std::move(type.code_type_name);

  // One query runs per requested id, and the first failure discards the map built so far.
  for (const auto& activity_id : activity_ids) {
    auto values = list_assignments_for_activity(conn, activity_id);
    if (!values) return std::unexpected(std::move(values.error()));
    std::unordered_map<std::string, std::string> codes;
    for (auto& value : *values) {
      auto type = type_names.find(value.activity_code_type_id);
      // Rows come by sort_order, so of two values of one type the higher sort_order stays.
      if (type != type_names.end()) codes[type->second] = std::move(value.code_value);
    }
    // An activity without codes still gets an entry, an empty one.
    activity_codes[activity_id] = std::move(codes);
  }
  return activity_codes;
}

}  // namespace quorvelin::db
