#pragma once
// Facts about a schedule that several engines (and the services that feed them) apply alike:
// the P6 codes of an activity's status and task type as a period stores them, and the float
// under which an activity counts as near-critical. Each is declared here once so the engines
// cannot drift apart.

#include <string_view>

namespace quorvelin::engines {

// P6 `status_code` values.
inline constexpr std::string_view status_not_started = "TK_NotStart";
inline constexpr std::string_view status_active = "TK_Active";
inline constexpr std::string_view status_complete = "TK_Complete";

// P6 `task_type` values the engines tell apart.
inline constexpr std::string_view task_type_task = "TT_Task";
inline constexpr std::string_view task_type_start_milestone = "TT_Mile";
inline constexpr std::string_view task_type_finish_milestone = "TT_FinMile";

// An activity whose total float is above zero and at most this many working hours is
// near-critical.
inline constexpr double near_critical_threshold_hours = 80.0;

}  // namespace quorvelin::engines
