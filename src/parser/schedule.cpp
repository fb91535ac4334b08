/*
 * Builds the schedule of one project from the bytes of an export. `parse_schedule` reads the raw
 * tables, picks the project by its index among the flagged ones, and passes that project's id to
 * the converters, which keep only the rows that belong to it. Tasks come first because the link
 * counts, the calendars and the task assignments all work from the converted tasks. The first
 * error ends the import and no partial schedule is returned. Validation runs once the other parts
 * of the schedule are filled in.
 */
#include "parser/schedule.hpp"

#include <algorithm>
#include <charconv>
#include <unordered_map>

#include <fmt/format.h>

#include "parser/reader.hpp"
#include "parser/types.hpp"

namespace quorvelin::parser {
namespace {

using Column = std::optional<std::size_t>;

core::AppError invalid_format(std::string detail) {
  return core::AppError(core::ErrorCode::INVALID_XER_FORMAT, std::move(detail));
}

// `RowCells::at` gives empty text for an empty cell, an absent column and a row that is too short,
// so all three end up as no value here.
std::optional<std::string> optional_text(std::string_view cell) {
  if (cell.empty()) return std::nullopt;
  return std::string(cell);
}

// The number of leading cells a row must be split into so that every present column can be read:
// the highest position plus one. Absent columns are ignored, so positions 2, absent and 5 give 6,
// and a list with no present column gives 0.
std::size_t width_of(std::initializer_list<Column> columns) {
  std::size_t width = 0;
  for (const Column column : columns)
    if (column) width = std::max(width, *column + 1);
  return width;
}

// The TASK columns, looked up once in the order of the task record.
struct TaskColumns {
  // A name the table lacks leaves its column absent, and its cells then read as empty text in
  // every row. This constructor reports nothing; `convert_tasks` checks the two columns it can't
  // do without.
  explicit TaskColumns(const XerTable& t)
      : task_id(t.column("task_id")),
        task_code(t.column("task_code")),
        task_name(t.column("task_name")),
        task_type(t.column("task_type")),
        status_code(t.column("status_code")),
        clndr_id(t.column("clndr_id")),
        wbs_id(t.column("wbs_id")),
        early_start_date(t.column("early_start_date")),
        early_end_date(t.column("early_end_date")),
        late_start_date(t.column("late_start_date")),
        late_end_date(t.column("late_end_date")),
        act_start_date(t.column("act_start_date")),
        act_end_date(t.column("act_end_date")),
        total_float_hr_cnt(t.column("total_float_hr_cnt")),
        free_float_hr_cnt(t.column("free_float_hr_cnt")),
        remain_drtn_hr_cnt(t.column("remain_drtn_hr_cnt")),
        target_drtn_hr_cnt(t.column("target_drtn_hr_cnt")),
        phys_complete_pct(t.column("phys_complete_pct")),
        cstr_type(t.column("cstr_type")),
        cstr_date(t.column("cstr_date")),
        cstr_type2(t.column("cstr_type2")),
        cstr_date2(t.column("cstr_date2")),
        driving_path_flag(t.column("driving_path_flag")),
        suspend_date(t.column("suspend_date")),
        resume_date(t.column("resume_date")),
        restart_date(t.column("restart_date")),
        reend_date(t.column("reend_date")),
        complete_pct_type(t.column("complete_pct_type")),
        target_start_date(t.column("target_start_date")),
        target_end_date(t.column("target_end_date")),
        proj_id(t.column("proj_id")),
        width(width_of({task_id,
                        task_code,
                        task_name,
                        task_type,
                        status_code,
                        clndr_id,
                        wbs_id,
                        early_start_date,
                        early_end_date,
                        late_start_date,
                        late_end_date,
                        act_start_date,
                        act_end_date,
                        total_float_hr_cnt,
                        free_float_hr_cnt,
                        remain_drtn_hr_cnt,
                        target_drtn_hr_cnt,
                        phys_complete_pct,
                        cstr_type,
                        cstr_date,
                        cstr_type2,
                        cstr_date2,
                        driving_path_flag,
                        suspend_date,
                        resume_date,
                        restart_date,
                        reend_date,
                        complete_pct_type,
                        target_start_date,
                        target_end_date,
                        proj_id})) {}

  Column task_id, task_code, task_name, task_type, status_code, clndr_id, wbs_id, early_start_date,
      early_end_date, late_start_date, late_end_date, act_start_date, act_end_date,
      total_float_hr_cnt, free_float_hr_cnt, remain_drtn_hr_cnt, target_drtn_hr_cnt,
      phys_complete_pct, cstr_type, cstr_date, cstr_type2, cstr_date2, driving_path_flag,
      suspend_date, resume_date, restart_date, reend_date, complete_pct_type, target_start_date,
      target_end_date, proj_id;
  // Must stay declared after the columns: members are initialised in declaration order, and
  // `width_of` reads all of them.
  std::size_t width;
};

// The task id of a row as the plain decimal text of its integer.
std::expected<std::string, core::AppError> task_id_text(std::string_view cell, std::size_t row) {
  const std::string_view text = trim(cell);
  if (text.empty())
    return std::unexpected(invalid_format(
        fmt::format("Table TASK, row {}, field task_id: expected integer, got empty field", row)));
  // `std::from_chars` accepts a leading minus but not a leading plus, so one plus is taken off
  // first. The untouched `text` is kept for the sign check and the error message.
  std::string_view digits = text;
  if (digits.front() == '+') digits.remove_prefix(1);
  std::int64_t value = 0;
  // Without this check "+-5" would lose its plus and then be read as -5. It also rejects a lone
  // "+", which leaves no digits.
  const bool sign_then_digit = !digits.empty() && (digits.front() != '-' || text.front() != '+');
  // A number too large for 64 bits sets `error`, and trailing characters leave `end` short of the
  // last one, so "12a" is rejected instead of being read as 12.
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (!sign_then_digit || error != std::errc{} || end != digits.data() + digits.size())
    return std::unexpected(invalid_format(
        fmt::format("Table TASK, row {}, field task_id: expected integer, got '{}'", row, text)));
  // Writing the number back gives one spelling for each value: "0042", "+42" and " 42" all become
  // "42".
  return std::to_string(value);
}

// Only the task id can make a row fail. The other cells are copied as text or go through parsers
// whose missing result is stored as no value. `row` serves the error message alone.
std::expected<XerTask, core::AppError> convert_task(const TaskColumns& c, const RowCells& cells,
                                                    std::size_t row) {
  auto task_id = task_id_text(cells.at(c.task_id), row);
  if (!task_id) return std::unexpected(std::move(task_id.error()));
  XerTask task;
  task.task_id = std::move(*task_id);
  task.task_code = unescape_newlines(cells.at(c.task_code));
  task.task_name = unescape_newlines(cells.at(c.task_name));
  task.task_type = std::string(cells.at(c.task_type));
  task.status_code = std::string(cells.at(c.status_code));
  task.clndr_id = optional_text(cells.at(c.clndr_id));
  task.wbs_id = std::string(cells.at(c.wbs_id));
  task.early_start_date = parse_xer_datetime(cells.at(c.early_start_date));
  task.early_end_date = parse_xer_datetime(cells.at(c.early_end_date));
  task.late_start_date = parse_xer_datetime(cells.at(c.late_start_date));
  task.late_end_date = parse_xer_datetime(cells.at(c.late_end_date));
  task.act_start_date = parse_xer_datetime(cells.at(c.act_start_date));
  task.act_end_date = parse_xer_datetime(cells.at(c.act_end_date));
  task.total_float_hr_cnt = parse_float(cells.at(c.total_float_hr_cnt));
  task.free_float_hr_cnt = parse_float(cells.at(c.free_float_hr_cnt));
  task.remain_drtn_hr_cnt = parse_float(cells.at(c.remain_drtn_hr_cnt));
  task.target_drtn_hr_cnt = parse_float(cells.at(c.target_drtn_hr_cnt));
  task.phys_complete_pct = parse_float(cells.at(c.phys_complete_pct));
  task.cstr_type = optional_text(cells.at(c.cstr_type));
  task.cstr_date = parse_xer_datetime(cells.at(c.cstr_date));
  task.cstr_type2 = optional_text(cells.at(c.cstr_type2));
  task.cstr_date2 = parse_xer_datetime(cells.at(c.cstr_date2));
  // An empty cell leaves the flag unset, so a flag that was not given stays distinct from one that
  // was read as false.
  if (const std::string_view flag = cells.at(c.driving_path_flag); !flag.empty())
    task.driving_path_flag = parse_flag(flag);
  task.suspend_date = parse_xer_datetime(cells.at(c.suspend_date));
  task.resume_date = parse_xer_datetime(cells.at(c.resume_date));
  task.restart_date = parse_xer_datetime(cells.at(c.restart_date));
  task.reend_date = parse_xer_datetime(cells.at(c.reend_date));
  task.complete_pct_type = optional_text(cells.at(c.complete_pct_type));
  task.target_start_date = parse_xer_datetime(cells.at(c.target_start_date));
  task.target_end_date = parse_xer_datetime(cells.at(c.target_end_date));
  task.proj_id = std::string(cells.at(c.proj_id));
  return task;
}

std::expected<std::vector<XerTask>, core::AppError> convert_tasks(const XerTable& table,
                                                                  std::string_view proj_id) {
  const TaskColumns columns(table);
  // Both checks must come before the loop, which dereferences `columns.proj_id` without testing
  // it. They also run when the table has no rows.
  if (!columns.task_id)
    return std::unexpected(invalid_format("TASK table missing required field: task_id"));
  if (!columns.proj_id)
    return std::unexpected(invalid_format("TASK table missing required field: proj_id"));
  std::vector<XerTask> tasks;
  // Sized for the rows of all projects, which is an upper bound, so the vector never reallocates
  // while it is filled.
  tasks.reserve(table.rows.size());
  RowCells cells;
  for (std::size_t row = 0; row < table.rows.size(); ++row) {
    // Other projects' rows cost one split up to their proj_id and one comparison.
    cells.load(table.rows[row], *columns.proj_id + 1);
    // A row too short to reach proj_id reads as empty text here, so it is skipped unless the
    // project's own id is empty.
    if (cells.at(columns.proj_id) != proj_id) continue;
    // The first split stopped at proj_id, so any column to its right would read as empty without
    // this second, wider one.
    cells.load(table.rows[row], columns.width);
    auto task = convert_task(columns, cells, row);
    // One bad task id ends the whole import, but only for the chosen project, since other rows
    // were skipped above. The row number in the message counts from 0 over all rows of the table,
    // not just this project's.
    if (!task) return std::unexpected(std::move(task.error()));
    tasks.push_back(std::move(*task));
  }
  return tasks;
}

std::string relationship_type(std::string_view cell) {
  // "PR_FS" becomes "FS", a bare "PR_" becomes empty text, and text without the prefix is kept as
  // it is.
  if (cell.size() >= 3 && cell.starts_with("PR_")) cell.remove_prefix(3);
  return std::string(cell);
}

std::expected<std::vector<XerRelationship>, core::AppError> convert_relationships(
    const XerTable& table, std::string_view proj_id) {
  // Only the two task ids and proj_id are required. Without the others a link still converts: its
  // type and predecessor project are empty and its lag is 0.
  const Column pred = table.column("pred_task_id"), succ = table.column("task_id"),
               type = table.column("pred_type"), lag = table.column("lag_hr_cnt"),
               pred_proj = table.column("pred_proj_id"), proj = table.column("proj_id");
  if (!pred)
    return std::unexpected(invalid_format("TASKPRED table missing required field: pred_task_id"));
  if (!succ)
    return std::unexpected(invalid_format("TASKPRED table missing required field: task_id"));
  if (!proj)
    return std::unexpected(invalid_format("TASKPRED table missing required field: proj_id"));
  const std::size_t width = width_of({pred, succ, type, lag, pred_proj, proj});
  std::vector<XerRelationship> relationships;
  relationships.reserve(table.rows.size());
  RowCells cells;
  for (const auto& row : table.rows) {
    cells.load(row, width);
    // The filter looks at proj_id alone, so a link whose pred_proj_id names another project is
    // kept.
    if (cells.at(proj) != proj_id) continue;
    // The values are matched to the fields of `XerRelationship` by position. Five of them are
    // strings, so swapping two, such as predecessor and successor, would still compile. An
    // unreadable lag counts as 0.
    relationships.push_back(
        XerRelationship{std::string(cells.at(pred)), std::string(cells.at(succ)),
                        relationship_type(cells.at(type)), parse_float(cells.at(lag)).value_or(0.0),
                        std::string(cells.at(pred_proj)), std::string(cells.at(proj))});
  }
  return relationships;
}

// Counts all links once into two maps, then looks each task up, instead of scanning the links for
// every task. With links 10 to 20 and 10 to 30, task 10 gets two successors and no predecessors,
// and tasks 20 and 30 get one predecessor each. Repeated links count each time, and a link counts
// for a task even if its other end is not in `tasks`.
void count_links(std::vector<XerTask>& tasks, const std::vector<XerRelationship>& relationships) {
  // The keys are views of the id strings inside `relationships`, which must not change while these
  // maps are in use.
  std::unordered_map<std::string_view, std::uint32_t> as_successor, as_predecessor;
  as_successor.reserve(relationships.size());
  as_predecessor.reserve(relationships.size());
  for (const auto& link : relationships) {
    ++as_successor[link.task_id];
    ++as_predecessor[link.pred_task_id];
  }
  // Uses `find` because the maps are const here and a task without links must give 0 without
  // adding an entry.
  const auto count_of = [](const auto& counts, std::string_view id) -> std::uint32_t {
    const auto hit = counts.find(id);
    return hit == counts.end() ? 0 : hit->second;
  };
  for (auto& task : tasks) {
    task.predecessor_count = count_of(as_successor, task.task_id);
    task.successor_count = count_of(as_predecessor, task.task_id);
  }
}

// Runs a converter only when its table has fields; a table the file lacks gives no records.
template <typename Records, typename Convert>
std::expected<void, core::AppError> convert_if_present(const XerTable& table, Records& out,
                                                       Convert convert) {
  // The fields decide, not the rows: a table with field names but no rows still reaches its
  // converter, so a missing required column is reported even then.
  if (table.fields.empty()) return {};
  auto records = convert(table);
  // On failure `out` keeps what it held before; it is replaced only by a complete set of records.
  if (!records) return std::unexpected(std::move(records.error()));
  out = std::move(*records);
  return {};
}

// Needs `schedule.tasks` to be filled already, because the two task assignment tables are filtered
// by those tasks' ids. Within this function the activity code types must come before the code
// values, which are filtered by type.
std::expected<void, core::AppError> convert_project_tables(const XerFile& file,
                                                           std::string_view proj_id,
                                                           ParsedSchedule& schedule) {
  if (auto done =
          convert_if_present(file.projwbs, schedule.wbs_nodes,
                             [&](const XerTable& t) { return convert_wbs_nodes(t, proj_id); });
      !done)
    return done;
  if (auto done = convert_if_present(file.rsrc, schedule.resources,
                                     [](const XerTable& t) { return convert_resources(t); });
      !done)
    return done;
  // Built once and shared by the resource assignments here and the activity code assignments at
  // the end.
  IdSet task_ids;
  task_ids.reserve(schedule.tasks.size());
  for (const auto& task : schedule.tasks) task_ids.insert(task.task_id);
  if (auto done = convert_if_present(
          file.taskrsrc, schedule.resource_assignments,
          [&](const XerTable& t) { return convert_resource_assignments(t, task_ids); });
      !done)
    return done;
  if (auto done = convert_if_present(
          file.actvtype, schedule.activity_code_types,
          [&](const XerTable& t) { return convert_activity_code_types(t, proj_id); });
      !done)
    return done;
  // Read from the types just converted, so it holds only types this project may use. If the file
  // has no ACTVTYPE table the set is empty and every code value is dropped.
  IdSet type_ids;
  for (const auto& type : schedule.activity_code_types) type_ids.insert(type.actv_code_type_id);
  if (auto done = convert_if_present(
          file.actvcode, schedule.activity_code_values,
          [&](const XerTable& t) { return convert_activity_code_values(t, type_ids); });
      !done)
    return done;
  return convert_if_present(
      file.taskactv, schedule.activity_code_assignments,
      [&](const XerTable& t) { return convert_activity_code_assignments(t, task_ids); });
}

}  // namespace

std::expected<ParsedSchedule, core::AppError> parse_schedule(std::string_view bytes,
                                                             std::uint64_t project_index) {
  // `file` has to live until the end of the function: the raw rows are views into `bytes` or into
  // its decoded lines, and `project` and `proj_id` refer to its project list.
  auto file = read_xer(bytes);
  if (!file) return std::unexpected(std::move(file.error()));
  if (auto tables = check_required_tables(file->table_names); !tables)
    return std::unexpected(std::move(tables.error()));

  // Pointers into `file->projects`, valid because that vector is not changed afterwards. With
  // flags set, unset, set, index 1 picks the third project of the file.
  std::vector<const XerProject*> choices;
  for (const auto& project : file->projects)
    if (project.project_flag) choices.push_back(&project);
  // The order of these checks decides which error is reported when several apply: no projects,
  // then no logic, then a bad index.
  if (choices.empty()) return std::unexpected(core::AppError(core::ErrorCode::XER_NO_PROJECTS));
  // This looks at the links of the whole file. A chosen project without links of its own passes
  // and gets an empty relationship list.
  if (file->taskpred.rows.empty())
    return std::unexpected(core::AppError(core::ErrorCode::XER_NO_LOGIC));
  // Guards the subscript below: with two choices, indexes 0 and 1 pass and 2 fails.
  if (project_index >= choices.size())
    return std::unexpected(core::AppError(core::ErrorCode::INVALID_PROJECT_INDEX));
  const XerProject& project = *choices[project_index];
  const std::string_view proj_id = project.proj_id;

  ParsedSchedule schedule;
  auto tasks = convert_tasks(file->task, proj_id);
  if (!tasks) return std::unexpected(std::move(tasks.error()));
  schedule.tasks = std::move(*tasks);
  auto relationships = convert_relationships(file->taskpred, proj_id);
  if (!relationships) return std::unexpected(std::move(relationships.error()));
  schedule.relationships = std::move(*relationships);
  // Needs both lists complete, and comes before validation so that the checks receive tasks with
  // their counts filled in.
  count_links(schedule.tasks, schedule.relationships);

  // The distinct calendar ids the chosen project's tasks refer to; a task without a calendar adds
  // nothing.
  IdSet used_calendars;
  for (const auto& task : schedule.tasks)
    if (task.clndr_id) used_calendars.insert(*task.clndr_id);
  // Passed to the calendar conversion by reference; its size afterwards is the count given to the
  // warning at the end.
  CalendarFallbacks fallbacks;
  auto calendars = convert_calendars(file->calendar, proj_id, used_calendars, fallbacks);
  if (!calendars) return std::unexpected(std::move(calendars.error()));
  schedule.calendars = std::move(*calendars);

  if (auto done = convert_project_tables(*file, proj_id, schedule); !done)
    return std::unexpected(std::move(done.error()));
  // Reads the raw TASK table again, because `schedule.tasks` holds only the chosen project's rows
  // while baseline activities belong to other project ids.
  schedule.baselines = convert_baseline_activities(file->projects, proj_id, file->task);

  schedule.proj_id = project.proj_id;
  schedule.proj_short_name = project.proj_short_name;
  schedule.last_recalc_date = project.last_recalc_date;
  schedule.critical_path_type = project.critical_path_type;
  schedule.clndr_id = project.clndr_id;
  schedule.critical_drtn_hr_cnt = project.critical_drtn_hr_cnt;
  schedule.version = file->header.version;
  schedule.export_date = file->header.export_date;

  // Comes after the other fields are set, since it is given the whole schedule. The fallback
  // warning must follow it, because this assignment replaces the entire validation result.
  schedule.validation = validate_schedule(schedule);
  caldata_fallback_warning(schedule.validation, static_cast<std::uint32_t>(fallbacks.size()));
  return schedule;
}

}  // namespace quorvelin::parser
