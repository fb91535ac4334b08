#pragma once
// A deterministic generator of synthetic P6 XER exports for benchmarks and tests. The same
// options always give the same bytes. An export holds one project of `activities` activities
// with a WBS tree, three calendars with CALDATA and holiday exceptions, FS/SS/FF/SF
// relationships with leads and lags, resources with assignments, activity codes and, when
// asked, a baseline project (project_flag N, orig_proj_id naming the project) with its own
// copy of every activity. Rows carry the full P6 column sets, so sizes are those of real
// exports (about 1.2 kB per activity with a baseline).

#include <cstddef>
#include <cstdint>
#include <string>

namespace quorvelin::bench {

struct XerGeneratorOptions {
  std::size_t activities = 1000;
  bool with_baseline = true;
  std::uint64_t seed = 42;
};

// The project's P6 id in every generated export, and its baseline's.
inline constexpr std::string_view generated_project_id = "1000";
inline constexpr std::string_view generated_baseline_id = "1001";

std::string generate_xer(const XerGeneratorOptions& options);

}  // namespace quorvelin::bench
