#pragma once
// Converters of the XER tables that hang off a project: WBS nodes, resources, resource
// assignments, activity code types, values and assignments, and the baseline projects with
// their activities. Each looks its columns up once, fails only when a required column is
// missing (before any row is read) and keeps the rows its filter selects, in file order.
// References are not checked beyond the filters: whoever consumes the lists decides.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/app_error.hpp"
#include "parser/reader.hpp"
#include "parser/types.hpp"

namespace quorvelin::parser {

using IdSet = std::unordered_set<std::string_view>;

struct XerResource {
  std::string rsrc_id;
  std::string rsrc_name;
  std::string rsrc_type;
};

struct XerWbsNode {
  std::string wbs_id;
  std::string wbs_short_name;
  std::string wbs_name;
  std::optional<std::string> parent_wbs_id;
  std::int32_t seq_num = 0;
  std::string proj_id;
  std::int32_t wbs_level = 1;  // 1 for a root of the project's WBS
};

struct XerActivityCodeType {
  std::string actv_code_type_id;
  std::string actv_code_type;
  std::int32_t seq_num = 0;
  std::optional<std::string> proj_id;  // absent for a global code type
};

struct XerActivityCodeValue {
  std::string actv_code_id;
  std::string actv_code_type_id;
  std::string short_name;
  std::optional<std::string> actv_code_name;
  std::int32_t seq_num = 0;
};

struct XerResourceAssignment {
  std::string task_id;
  std::string rsrc_id;
  std::optional<double> target_qty;
  std::optional<double> act_reg_qty;
  std::optional<double> remain_qty;
  std::optional<double> target_cost;
};

struct XerActivityCodeAssignment {
  std::string task_id;
  std::string actv_code_id;
};

struct XerBaselineActivity {
  std::string task_id;
  std::string task_code;
  std::string task_name;
  std::optional<IsoDateTime> target_start_date;
  std::optional<IsoDateTime> target_end_date;
  std::optional<double> target_drtn_hr_cnt;
  std::string task_type;
  std::optional<std::string> clndr_id;
};

struct XerBaseline {
  std::string proj_id;
  std::string proj_short_name;
  std::vector<XerBaselineActivity> activities;
};

// Every RSRC row (resources belong to no project). Requires rsrc_id.
std::expected<std::vector<XerResource>, core::AppError> convert_resources(const XerTable& table);

// The PROJWBS rows of project `proj_id`, with their levels. Requires wbs_id and proj_id.
std::expected<std::vector<XerWbsNode>, core::AppError> convert_wbs_nodes(const XerTable& table,
                                                                         std::string_view proj_id);

// The ACTVTYPE rows that name no project or project `proj_id`. Requires actv_code_type_id.
std::expected<std::vector<XerActivityCodeType>, core::AppError> convert_activity_code_types(
    const XerTable& table, std::string_view proj_id);

// The ACTVCODE rows of the code types in `type_ids`. Requires actv_code_id.
std::expected<std::vector<XerActivityCodeValue>, core::AppError> convert_activity_code_values(
    const XerTable& table, const IdSet& type_ids);

// The TASKRSRC rows of the tasks in `task_ids`. Requires task_id.
std::expected<std::vector<XerResourceAssignment>, core::AppError> convert_resource_assignments(
    const XerTable& table, const IdSet& task_ids);

// The TASKACTV rows of the tasks in `task_ids`. Requires task_id and actv_code_id.
std::expected<std::vector<XerActivityCodeAssignment>, core::AppError>
convert_activity_code_assignments(const XerTable& table, const IdSet& task_ids);

// One baseline per PROJECT record (flagged or not) whose orig_proj_id is `proj_id`, in file
// order, each with its TASK rows. Cannot fail: a TASK table without task_id or proj_id gives
// baselines without activities.
std::vector<XerBaseline> convert_baseline_activities(const std::vector<XerProject>& projects,
                                                     std::string_view proj_id,
                                                     const XerTable& task);

}  // namespace quorvelin::parser
