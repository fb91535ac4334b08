/*
 * Summarises the projects of an export straight from its raw tables. inspect_xer reads the bytes,
 * rejects a file without the required tables, listed projects or links, then counts four tables
 * once by project, so that filling a summary takes only lookups. The counts and project pointers
 * refer into the parsed file and `bytes`, which stay alive for the whole call; the returned
 * summaries hold their own strings.
 */
#include "parser/export_contents.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "parser/reader.hpp"
#include "parser/validation.hpp"

namespace quorvelin::parser {
namespace {

using ProjectCounts = std::unordered_map<std::string_view, std::uint32_t>;

// The rows of one table counted by their project cell, with whether the table has a proj_id
// field at all.
struct TableCounts {
  bool has_column = false;
  std::uint32_t all_rows = 0;
  ProjectCounts by_project;

  std::uint32_t of(std::string_view project_id) const {
    // find, unlike operator[], adds no entry for an unknown project, so this can stay const.
    auto found = by_project.find(project_id);
    return found == by_project.end() ? 0 : found->second;
  }
};

TableCounts count_by_project(const XerTable& table) {
  TableCounts counts;
  counts.all_rows = static_cast<std::uint32_t>(table.rows.size());
  const auto column = table.column("proj_id");
  counts.has_column = column.has_value();
  // has_column being false tells the caller to use all_rows or 0 instead of `by_project`, which
  // stays empty.
  if (!column) return counts;
  RowCells cells;
  for (const auto& row : table.rows) {
    // Splitting stops once the proj_id cell is reached: at column 1, two pieces are enough.
    cells.load(row, *column + 1);
    // Rows with a blank project cell gather under "", which is how shared calendars are counted.
    ++counts.by_project[cells.at(column)];
  }
  return counts;
}

bool is_baseline_of_any(const std::vector<XerProject>& projects, std::string_view project_id) {
  // A project has a baseline when some project names it in orig_proj_id.
  return std::any_of(projects.begin(), projects.end(), [&](const XerProject& project) {
    return project.orig_proj_id && *project.orig_proj_id == project_id;
  });
}

}  // namespace

std::expected<XerInspection, core::AppError> inspect_xer(std::string bytes) {
  auto file = read_xer(bytes);
  if (!file) return std::unexpected(std::move(file.error()));
  if (auto tables = check_required_tables(file->table_names); !tables) {
    return std::unexpected(std::move(tables.error()));
  }
  std::vector<const XerProject*> listed;
  for (const auto& project : file->projects) {
    if (project.project_flag) listed.push_back(&project);
  }
  if (listed.empty()) return std::unexpected(core::AppError(core::ErrorCode::XER_NO_PROJECTS));
  if (file->taskpred.rows.empty()) {
    return std::unexpected(core::AppError(core::ErrorCode::XER_NO_LOGIC));
  }

  const TableCounts tasks = count_by_project(file->task);
  const TableCounts links = count_by_project(file->taskpred);
  const TableCounts calendars = count_by_project(file->calendar);
  const TableCounts wbs_nodes = count_by_project(file->projwbs);
  auto project_or_all = [](const TableCounts& counts, std::string_view id) {
    return counts.has_column ? counts.of(id) : counts.all_rows;
  };

  XerInspection inspection;
  inspection.projects.reserve(listed.size());
  // Summed in 64 bits, as the 32-bit counts of several projects could overflow together.
  std::uint64_t activity_total = 0;
  for (const auto* project : listed) {
    const std::string_view id = project->proj_id;
    XerProjectSummary summary;
    // The size before the push gives 0, 1, 2 in listed order, not the position in the file's
    // project list.
    summary.index = inspection.projects.size();
    summary.project_id = project->proj_id;
    summary.project_name = project->proj_short_name;
    if (project->last_recalc_date) summary.data_date = project->last_recalc_date->str();
    // Without a proj_id field no task can be placed in a project.
    summary.activity_count = tasks.has_column ? tasks.of(id) : 0;
    // Searches all projects, since the one naming this id may itself be unlisted.
    summary.has_baseline = is_baseline_of_any(file->projects, id);
    // Calendars without a project are shared by every project.
    summary.calendar_count = !calendars.has_column ? calendars.all_rows
                             : id.empty()          ? calendars.of(id)
                                                   : calendars.of(id) + calendars.of("");
    summary.relationship_count = project_or_all(links, id);
    summary.wbs_node_count = project_or_all(wbs_nodes, id);
    activity_total += summary.activity_count;
    inspection.projects.push_back(std::move(summary));
  }

  const bool any_baseline =
      std::any_of(inspection.projects.begin(), inspection.projects.end(),
                  [](const XerProjectSummary& summary) { return summary.has_baseline; });
  if (!any_baseline) inspection.warnings.emplace_back("No baseline project found in this XER file");
  const std::uint64_t link_total = links.all_rows;
  // A single activity needs no link, so the check starts at 2. 9 links for 10 activities warn; 10
  // for 10 do not.
  if (activity_total >= 2 && link_total < activity_total) {
    inspection.warnings.push_back(
        fmt::format("Only {} relationships for {} activities. Logic density is below 1.0.",
                    link_total, activity_total));
  }
  return inspection;
}

}  // namespace quorvelin::parser
