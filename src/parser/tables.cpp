/*
 * Converts the raw rows of the smaller tables into records, and finds the baselines of a project.
 * Each converter looks its columns up by name once, fails if a required one is missing, and then
 * walks the rows with one reused `RowCells`. Rows are chosen by project id or by a set of ids from
 * records converted earlier, so the caller must build those sets first. The results own their text
 * and do not depend on the raw rows.
 */
#include "parser/tables.hpp"

#include <algorithm>
#include <unordered_map>

#include <fmt/format.h>

#include "parser/types.hpp"

namespace quorvelin::parser {
namespace {

using Column = std::optional<std::size_t>;

core::AppError missing_field(std::string_view table, std::string_view column) {
  return core::AppError(core::ErrorCode::INVALID_XER_FORMAT,
                        fmt::format("{} table missing required field: {}", table, column));
}

// For a WBS parent, no value is what marks the node as having no parent in `assign_wbs_levels`.
std::optional<std::string> optional_text(std::string_view cell) {
  if (cell.empty()) return std::nullopt;
  return std::string(cell);
}

// A sequence number keeps the low 32 bits of the integer read; 0 when there is none.
std::int32_t sequence_number(std::string_view cell) {
  // Converting through the unsigned type drops the higher bits and keeps the sign pattern: -1
  // stays -1, and 4294967297, if read as such, would become 1.
  return static_cast<std::int32_t>(
      static_cast<std::uint32_t>(parse_optional_int(cell).value_or(0)));
}

// Depth of each node in the project's WBS: 1 for a node whose parent is not a node of the
// project, one more per parent step otherwise; a walk stops at a node already visited.
void assign_wbs_levels(std::vector<XerWbsNode>& nodes) {
  // Maps a node id to its parent field. Keys and pointers refer into `nodes`, so the vector must
  // not grow or be reordered during this function; only `wbs_level` is written.
  std::unordered_map<std::string_view, const std::optional<std::string>*> parents;
  parents.reserve(nodes.size());
  // When an id appears twice the later row's parent wins, so both nodes get the same level.
  for (const auto& node : nodes) parents.insert_or_assign(node.wbs_id, &node.parent_wbs_id);
  std::unordered_set<std::string_view> visited;
  for (auto& node : nodes) {
    visited.clear();
    std::int32_t level = 1;
    std::string_view current = node.wbs_id;
    // For A under an unknown parent, B under A and C under B, the walk from C steps to B and A and
    // gives 3. The visited set ends a cycle: if A and B are each other's parent, both get 3, and a
    // node that is its own parent gets 2.
    while (visited.insert(current).second) {
      const auto parent = parents.find(current);
      if (parent == parents.end() || !*parent->second) break;
      const std::string_view parent_id = **parent->second;
      // A parent id that is not in the list ends the walk without adding a level, which makes the
      // current node a top node.
      if (!parents.contains(parent_id)) break;
      ++level;
      current = parent_id;
    }
    node.wbs_level = level;
  }
}

}  // namespace

// Takes no project id: the resources of the whole file are kept. Only rsrc_id is required; a
// missing name or type column gives empty text.
std::expected<std::vector<XerResource>, core::AppError> convert_resources(const XerTable& table) {
  const Column id = table.column("rsrc_id"), name = table.column("rsrc_name"),
               type = table.column("rsrc_type");
  if (!id) return std::unexpected(missing_field("RSRC", "rsrc_id"));
  std::vector<XerResource> resources;
  resources.reserve(table.rows.size());
  RowCells cells;
  for (const auto& row : table.rows) {
    cells.load(row);
    resources.push_back(XerResource{std::string(cells.at(id)), std::string(cells.at(name)),
                                    std::string(cells.at(type))});
  }
  return resources;
}

std::expected<std::vector<XerWbsNode>, core::AppError> convert_wbs_nodes(const XerTable& table,
                                                                         std::string_view proj_id) {
  const Column id = table.column("wbs_id"), short_name = table.column("wbs_short_name"),
               name = table.column("wbs_name"), parent = table.column("parent_wbs_id"),
               seq = table.column("seq_num"), proj = table.column("proj_id");
  // Without wbs_id the nodes could not be linked to each other, and without proj_id they could not
  // be assigned to a project. The other columns may be missing.
  if (!id) return std::unexpected(missing_field("PROJWBS", "wbs_id"));
  if (!proj) return std::unexpected(missing_field("PROJWBS", "proj_id"));
  std::vector<XerWbsNode> nodes;
  RowCells cells;
  for (const auto& row : table.rows) {
    cells.load(row);
    if (cells.at(proj) != proj_id) continue;
    XerWbsNode node;
    node.wbs_id = std::string(cells.at(id));
    node.wbs_short_name = std::string(cells.at(short_name));
    node.wbs_name = unescape_newlines(cells.at(name));
    node.parent_wbs_id = optional_text(cells.at(parent));
    node.seq_num = sequence_number(cells.at(seq));
    node.proj_id = std::string(cells.at(proj));
    nodes.push_back(std::move(node));
  }
  // Runs after the loop because a parent row may come after its child, and because the level walk
  // keeps pointers into the vector, which must have stopped growing.
  assign_wbs_levels(nodes);
  return nodes;
}

std::expected<std::vector<XerActivityCodeType>, core::AppError> convert_activity_code_types(
    const XerTable& table, std::string_view proj_id) {
  const Column id = table.column("actv_code_type_id"), name = table.column("actv_code_type"),
               seq = table.column("seq_num"), proj = table.column("proj_id");
  if (!id) return std::unexpected(missing_field("ACTVTYPE", "actv_code_type_id"));
  std::vector<XerActivityCodeType> types;
  RowCells cells;
  for (const auto& row : table.rows) {
    cells.load(row);
    const std::string_view owner = cells.at(proj);
    // A type with an empty proj_id belongs to no single project and is kept, with its owner stored
    // as no value. If the table has no proj_id column, every type is kept for that reason.
    if (!owner.empty() && owner != proj_id) continue;
    types.push_back(XerActivityCodeType{std::string(cells.at(id)), std::string(cells.at(name)),
                                        sequence_number(cells.at(seq)), optional_text(owner)});
  }
  return types;
}

// `type_ids` holds the ids of the types kept by `convert_activity_code_types`, so values of
// another project's types fall away without a project column being read here.
std::expected<std::vector<XerActivityCodeValue>, core::AppError> convert_activity_code_values(
    const XerTable& table, const IdSet& type_ids) {
  const Column id = table.column("actv_code_id"), type = table.column("actv_code_type_id"),
               short_name = table.column("short_name"), name = table.column("actv_code_name"),
               seq = table.column("seq_num");
  if (!id) return std::unexpected(missing_field("ACTVCODE", "actv_code_id"));
  std::vector<XerActivityCodeValue> values;
  RowCells cells;
  for (const auto& row : table.rows) {
    cells.load(row);
    // If the table has no actv_code_type_id column this compares empty text, which drops each row
    // unless the set holds an empty id.
    if (!type_ids.contains(cells.at(type))) continue;
    values.push_back(XerActivityCodeValue{
        std::string(cells.at(id)), std::string(cells.at(type)), std::string(cells.at(short_name)),
        optional_text(cells.at(name)), sequence_number(cells.at(seq))});
  }
  return values;
}

std::expected<std::vector<XerResourceAssignment>, core::AppError> convert_resource_assignments(
    const XerTable& table, const IdSet& task_ids) {
  const Column task = table.column("task_id"), rsrc = table.column("rsrc_id"),
               target_qty = table.column("target_qty"), act_reg_qty = table.column("act_reg_qty"),
               remain_qty = table.column("remain_qty"), target_cost = table.column("target_cost");
  if (!task) return std::unexpected(missing_field("TASKRSRC", "task_id"));
  std::vector<XerResourceAssignment> assignments;
  RowCells cells;
  for (const auto& row : table.rows) {
    cells.load(row);
    // Several rows may name the same task; each becomes its own assignment and nothing is merged.
    if (!task_ids.contains(cells.at(task))) continue;
    // An unreadable quantity or cost stays absent instead of becoming 0, so the two can be told
    // apart. The four numbers are matched to their fields by position.
    assignments.push_back(XerResourceAssignment{
        std::string(cells.at(task)), std::string(cells.at(rsrc)), parse_float(cells.at(target_qty)),
        parse_float(cells.at(act_reg_qty)), parse_float(cells.at(remain_qty)),
        parse_float(cells.at(target_cost))});
  }
  return assignments;
}

std::expected<std::vector<XerActivityCodeAssignment>, core::AppError>
convert_activity_code_assignments(const XerTable& table, const IdSet& task_ids) {
  const Column task = table.column("task_id"), code = table.column("actv_code_id");
  // Both columns are required because a record consists of nothing but this pair.
  if (!task) return std::unexpected(missing_field("TASKACTV", "task_id"));
  if (!code) return std::unexpected(missing_field("TASKACTV", "actv_code_id"));
  std::vector<XerActivityCodeAssignment> assignments;
  RowCells cells;
  for (const auto& row : table.rows) {
    cells.load(row);
    if (!task_ids.contains(cells.at(task))) continue;
    assignments.push_back(
        XerActivityCodeAssignment{std::string(cells.at(task)), std::string(cells.at(code))});
  }
  return assignments;
}

// A baseline is another entry of `projects` whose orig_proj_id names the given project. Its
// activities are the TASK rows carrying the baseline's own proj_id. This function returns no
// error.
std::vector<XerBaseline> convert_baseline_activities(const std::vector<XerProject>& projects,
                                                     std::string_view proj_id,
                                                     const XerTable& task) {
  std::vector<XerBaseline> baselines;
  const Column id = task.column("task_id"), code = task.column("task_code"),
               name = task.column("task_name"), start = task.column("target_start_date"),
               end = task.column("target_end_date"), duration = task.column("target_drtn_hr_cnt"),
               type = task.column("task_type"), calendar = task.column("clndr_id"),
               proj = task.column("proj_id");
  // One more than the highest column position, with an absent column counted as position 0. If the
  // highest is 7 the width is 8, and if none is present it is 1.
  const std::size_t width =
      1 + std::max({id, code, name, start, end, duration, type, calendar, proj}, [](Column a,
                                                                                    Column b) {
            return a.value_or(0) < b.value_or(0);
          }).value_or(0);
  RowCells cells;
  for (const auto& project : projects) {
    // A project without an orig_proj_id never matches, because an empty optional is not equal to
    // any text.
    if (project.orig_proj_id != proj_id) continue;
    XerBaseline baseline{project.proj_id, project.proj_short_name, {}};
    // Lets the loop use `proj.value()`. If either column is missing, the baseline is still
    // returned, just without activities.
    if (id && proj) {
      for (const auto& row : task.rows) {
        // The TASK table is scanned again for each baseline, so rows of other projects are split
        // only as far as proj_id.
        cells.load(row, proj.value() + 1);
        if (cells.at(proj) != baseline.proj_id) continue;
        cells.load(row, width);
        XerBaselineActivity activity;
        // Copied as written with no integer check, so a baseline row can't fail the import.
        activity.task_id = std::string(cells.at(id));
        activity.task_code = std::string(cells.at(code));
        activity.task_name = unescape_newlines(cells.at(name));
        activity.target_start_date = parse_xer_datetime(cells.at(start));
        activity.target_end_date = parse_xer_datetime(cells.at(end));
        activity.target_drtn_hr_cnt = parse_float(cells.at(duration));
        activity.task_type = std::string(cells.at(type));
        activity.clndr_id = optional_text(cells.at(calendar));
        baseline.activities.push_back(std::move(activity));
      }
    }
    baselines.push_back(std::move(baseline));
  }
  return baselines;
}

}  // namespace quorvelin::parser
