/*
 * Checks an import in two separate steps: one over the table names, one over the parsed schedule.
 * The schedule step first gathers the known task, WBS and calendar ids, then counts the tasks and
 * links that match each condition and turns the counts into warnings. Warnings are appended as the
 * checks run, so the order of the calls is the order of the output.
 */
#include "parser/validation.hpp"

#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "parser/schedule.hpp"

namespace quorvelin::parser {
namespace {

using IdSet = std::unordered_set<std::string_view>;

template <typename Items, typename Predicate>
std::uint32_t count_if(const Items& items, Predicate predicate) {
  std::uint32_t count = 0;
  for (const auto& item : items)
    if (predicate(item)) ++count;
  return count;
}

// A zero count adds nothing, so callers pass their counts on untested. The `format_string` type
// ties `message` to a single 32-bit count, which fills its placeholder.
void add_warning(XerValidationResult& result, std::string_view type, std::uint32_t count,
                 fmt::format_string<std::uint32_t> message) {
  if (count == 0) return;
  result.warnings.push_back(
      XerValidationWarning{std::string(type), count, fmt::format(message, std::uint32_t{count})});
}

}  // namespace

nlohmann::ordered_json XerValidationWarning::serialize() const {
  return nlohmann::ordered_json{
      {"warning_type", warning_type}, {"count", count}, {"message", message}};
}

nlohmann::ordered_json XerValidationError::serialize() const {
  nlohmann::ordered_json out{{"error_type", error_type}, {"message", message}};
  // The key is written even without a position, so readers find null rather than a missing field.
  // Both branches build a JSON value because the conditional needs one common type.
  out["position"] = position ? nlohmann::ordered_json(*position) : nlohmann::ordered_json(nullptr);
  return out;
}

std::expected<void, core::AppError> check_required_tables(
    const std::vector<std::string>& table_names) {
  // The list order decides which table is reported: with TASK and CALENDAR both missing, only TASK
  // is named. Names must match exactly, including case.
  for (const std::string_view required : {"PROJECT", "TASK", "TASKPRED", "CALENDAR"}) {
    if (std::find(table_names.begin(), table_names.end(), required) != table_names.end()) continue;
    // An empty list would leave a gap in the message, so it reads "none" instead.
    const std::string present =
        table_names.empty() ? "none" : fmt::format("{}", fmt::join(table_names, ", "));
    return std::unexpected(core::AppError(
        core::ErrorCode::XER_MISSING_TABLE,
        fmt::format("Required table %T {} not found. Tables present: {}.", required, present)));
  }
  return {};
}

XerValidationResult validate_schedule(const ParsedSchedule& schedule) {
  // The sets hold views into the strings of `schedule`, not copies, so they are valid only while
  // those strings stay unchanged. Repeated ids collapse into one entry.
  IdSet task_ids, wbs_ids, calendar_ids;
  for (const auto& task : schedule.tasks) task_ids.insert(task.task_id);
  for (const auto& node : schedule.wbs_nodes) wbs_ids.insert(node.wbs_id);
  for (const auto& calendar : schedule.calendars) calendar_ids.insert(calendar.clndr_id);
  const auto& tasks = schedule.tasks;
  const auto& links = schedule.relationships;

  XerValidationResult result;
  // The emptiness guards only save work: an empty list would count 0 and add no warning anyway.
  if (!tasks.empty()) {
    add_warning(result, "MISSING_PREDECESSORS",
                count_if(tasks, [](const XerTask& t) { return t.predecessor_count == 0; }),
                "{} activities have no predecessor relationships");
    add_warning(result, "MISSING_SUCCESSORS",
                count_if(tasks, [](const XerTask& t) { return t.successor_count == 0; }),
                "{} activities have no successor relationships");
    add_warning(result, "MISSING_CALENDAR",
                count_if(tasks,
                         [&](const XerTask& t) {
                           // An id that matches no calendar in the schedule counts the same as an
                           // absent one. The presence test must come first, since the lookup
                           // dereferences the optional.
                           return !t.clndr_id || !calendar_ids.contains(*t.clndr_id);
                         }),
                "{} activities have no calendar assignment");
    add_warning(result, "ORPHAN_ACTIVITIES",
                count_if(tasks,
                         [&](const XerTask& t) {
                           // A blank WBS id is not counted; only an id that is given and matches
                           // no node is.
                           return !t.wbs_id.empty() && !wbs_ids.contains(t.wbs_id);
                         }),
                "{} activities reference a WBS node not in this export");
  }
  if (!links.empty()) {
    // Each end of a link is tested separately, so a link with both ends unknown counts once here
    // and once under DANGLING_SUCCESSORS.
    add_warning(
        result, "DANGLING_PREDECESSORS",
        count_if(links,
                 [&](const XerRelationship& r) { return !task_ids.contains(r.pred_task_id); }),
        "{} relationships reference a predecessor not in this export");
    add_warning(
        result, "DANGLING_SUCCESSORS",
        count_if(links, [&](const XerRelationship& r) { return !task_ids.contains(r.task_id); }),
        "{} relationships reference a successor not in this export");
  }
  // Pushed directly because its count is 0, which `add_warning` would drop.
  if (schedule.baselines.empty())
    result.warnings.push_back(
        XerValidationWarning{"NO_BASELINE", 0, "No baseline project found in this XER file"});
  if (!tasks.empty()) {
    add_warning(result, "SUSPENDED_ACTIVITIES",
                count_if(tasks,
                         [](const XerTask& t) {
                           // Compares the two dates with each other, not with today. Suspended on
                           // 10 March with a resume date of 5 March counts; a resume equal to the
                           // suspend date does not.
                           return t.suspend_date &&
                                  (!t.resume_date || *t.resume_date < *t.suspend_date);
                         }),
                "{} activities are currently suspended");
  }
  if (!links.empty()) {
    // Compares only the project ids, so a link counted here may also be counted as dangling.
    add_warning(
        result, "CROSS_PROJECT_RELATIONSHIPS",
        count_if(links, [](const XerRelationship& r) { return r.pred_proj_id != r.proj_id; }),
        "{} cross-project relationships detected. These link to activities outside the "
        "selected project.");
  }
  if (!tasks.empty()) {
    add_warning(result, "NEGATIVE_FLOAT",
                count_if(tasks,
                         [](const XerTask& t) {
                           // An activity without a float value is skipped, and a float of exactly
                           // 0 is not negative.
                           return t.total_float_hr_cnt && *t.total_float_hr_cnt < 0.0;
                         }),
                "{} activities have negative float");
    add_warning(result, "HIGH_FLOAT",
                count_if(tasks,
                         [](const XerTask& t) {
                           // 352 hours is 44 days of 8 hours, whatever calendar the activity uses.
                           // Exactly 352 does not count.
                           return t.total_float_hr_cnt && *t.total_float_hr_cnt > 352.0;
                         }),
                "{} activities have float exceeding 44 working days");
  }
  // `is_valid` and `errors` keep their defaults; the findings go into `warnings` alone.
  return result;
}

}  // namespace quorvelin::parser
