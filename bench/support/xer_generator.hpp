#pragma once
// A deterministic generator of synthetic P6 XER exports for benchmarks and tests. The same
// options always give the same bytes. An export holds one project of `activities` activities
// with a WBS tree, three calendars with CALDATA and holiday exceptions, FS/SS/FF/SF
// relationships with leads and lags, resources with assignments, activity codes and, when
// asked, a baseline project (project_flag N, orig_proj_id naming the project) with its own
// copy of every activity. Rows carry the full P6 column sets, so sizes are those of real
// exports (about 1.09 kB per activity with a baseline: 91,900 activities stay just under
// 100,000,000 bytes).
//
// Two shapes of network:
// - `realistic` (the default): five stages of two waves of work packages; each package runs
//   a few parallel chains between its predecessors' finish milestones and its own, with a few
//   cross links between chains and packages. Every package takes 45 to 85 working days
//   whatever its size, so the project spans 2 to 5 years at any size. Progress and actual
//   dates run up to a data date about a third of the way in; the calendars carry public
//   holidays for every year of the span; the baseline planned a little earlier.
// - `chain`: one long chain with short back links, whose span grows with the activity count
//   (about 300 years at 20,000 activities); kept so figures can be compared with it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvelin::bench {

enum class XerShape { realistic, chain };

struct XerGeneratorOptions {
  std::size_t activities = 1000;
  bool with_baseline = true;
  std::uint64_t seed = 42;
  XerShape shape = XerShape::realistic;
};

// "realistic" or "chain"; nullopt for any other text.
std::optional<XerShape> xer_shape_from_text(std::string_view text);

// The project's P6 id in every generated export, and its baseline's.
inline constexpr std::string_view generated_project_id = "1000";
inline constexpr std::string_view generated_baseline_id = "1001";

std::string generate_xer(const XerGeneratorOptions& options);

}  // namespace quorvelin::bench
