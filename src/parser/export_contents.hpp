#pragma once
// A look into an export before anything of it is imported: one summary per project the file
// lists, counted from the raw tables without building any schedule, and the file-level
// warnings. It reads the bytes once with read_xer and keeps nothing of them.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "core/reply.hpp"

namespace quorvelin::parser {

struct XerProjectSummary {
  std::uint64_t index = 0;
  std::string project_id;
  std::string project_name;
  std::optional<std::string> data_date;
  std::uint32_t activity_count = 0;
  bool has_baseline = false;
  std::uint32_t calendar_count = 0;
  std::uint32_t relationship_count = 0;
  std::uint32_t wbs_node_count = 0;

  static constexpr auto fields() {
    using R = XerProjectSummary;
    return std::tuple{core::field("index", &R::index),
                      core::field("project_id", &R::project_id),
                      core::field("project_name", &R::project_name),
                      core::field("data_date", &R::data_date),
                      core::field("activity_count", &R::activity_count),
                      core::field("has_baseline", &R::has_baseline),
                      core::field("calendar_count", &R::calendar_count),
                      core::field("relationship_count", &R::relationship_count),
                      core::field("wbs_node_count", &R::wbs_node_count)};
  }
};

struct XerInspection {
  std::vector<XerProjectSummary> projects;
  std::vector<std::string> warnings;
};

// The summaries of the projects an export lists (PROJECT records with project_flag set) and
// its file-level warnings. Fails with the reader's errors, XER_MISSING_TABLE, XER_NO_PROJECTS
// or XER_NO_LOGIC (TASKPRED without rows).
std::expected<XerInspection, core::AppError> inspect_xer(std::string bytes);

}  // namespace quorvelin::parser
