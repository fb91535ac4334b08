#pragma once
// The parsed schedule of one project of an XER export: the entry point of an import. It owns
// every text it holds, so it outlives the bytes it was read from.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "parser/calendars.hpp"
#include "parser/tables.hpp"
#include "parser/validation.hpp"

namespace quorvelin::parser {

struct XerTask {
  std::string task_id;  // the integer's plain decimal text: 0042 becomes 42
  std::string task_code;
  std::string task_name;
  std::string task_type;
  std::string status_code;
  std::optional<std::string> clndr_id;
  std::string wbs_id;
  std::optional<IsoDateTime> early_start_date;
  std::optional<IsoDateTime> early_end_date;
  std::optional<IsoDateTime> late_start_date;
  std::optional<IsoDateTime> late_end_date;
  std::optional<IsoDateTime> act_start_date;
  std::optional<IsoDateTime> act_end_date;
  std::optional<double> total_float_hr_cnt;
  std::optional<double> free_float_hr_cnt;
  std::optional<double> remain_drtn_hr_cnt;
  std::optional<double> target_drtn_hr_cnt;
  std::optional<double> phys_complete_pct;
  std::optional<std::string> cstr_type;
  std::optional<IsoDateTime> cstr_date;
  std::optional<std::string> cstr_type2;
  std::optional<IsoDateTime> cstr_date2;
  std::optional<bool> driving_path_flag;
  std::optional<IsoDateTime> suspend_date;
  std::optional<IsoDateTime> resume_date;
  std::optional<IsoDateTime> restart_date;
  std::optional<IsoDateTime> reend_date;
  std::optional<std::string> complete_pct_type;
  std::optional<IsoDateTime> target_start_date;
  std::optional<IsoDateTime> target_end_date;
  std::string proj_id;
  std::uint32_t predecessor_count = 0;  // relationships whose successor is this task
  std::uint32_t successor_count = 0;    // relationships whose predecessor is this task
};

struct XerRelationship {
  std::string pred_task_id;
  std::string task_id;    // the successor
  std::string pred_type;  // FS, SS, FF or SF as written, without a leading "PR_"
  double lag_hr_cnt = 0.0;
  std::string pred_proj_id;
  std::string proj_id;
};

struct ParsedSchedule {
  std::string proj_id;
  std::string proj_short_name;
  std::optional<IsoDateTime> last_recalc_date;  // the data date
  std::optional<std::string> clndr_id;
  std::optional<double> critical_drtn_hr_cnt;
  std::optional<std::string> critical_path_type;
  std::optional<std::string> version;
  std::optional<std::string> export_date;
  std::vector<XerTask> tasks;
  std::vector<XerRelationship> relationships;
  std::vector<XerCalendar> calendars;
  std::vector<XerWbsNode> wbs_nodes;
  std::vector<XerResource> resources;
  std::vector<XerResourceAssignment> resource_assignments;
  std::vector<XerActivityCodeType> activity_code_types;
  std::vector<XerActivityCodeValue> activity_code_values;
  std::vector<XerActivityCodeAssignment> activity_code_assignments;
  std::vector<XerBaseline> baselines;
  XerValidationResult validation;
};

// Reads an export and builds the schedule of the `project_index`-th project whose
// project_flag is set (counted from 0, file order). Fails with the errors of `read_xer` and
// `check_required_tables`, then XER_NO_PROJECTS, XER_NO_LOGIC (TASKPRED has no row),
// INVALID_PROJECT_INDEX, and INVALID_XER_FORMAT for a missing required column or a task_id of
// the project that is not an integer. Unreadable values are not errors.
std::expected<ParsedSchedule, core::AppError> parse_schedule(std::string_view bytes,
                                                             std::uint64_t project_index);

}  // namespace quorvelin::parser
