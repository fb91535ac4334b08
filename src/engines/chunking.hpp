#pragma once
// Chunking: cuts a period's critical-path activities into a handful of chart segments.
//
// Activities are grouped by one WBS level or by the value of one activity code type; too few
// groups (or one group holding more than 40% of the remaining work) are split one WBS level
// further down, too many are merged with their neighbours in start order until at most 10
// (single activities) or 12 remain. Durations and floats are working days of 8 hours;
// `percent_complete` is a fraction from 0 to 1; dates are calendar dates. The engine never
// fails: missing codes and missing WBS assignments are warnings in the result.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/record_fields.hpp"
#include "core/time.hpp"

namespace quorvelin::engines {

enum class GroupingMode { WBS, Discipline, Area, Phase, Contractor };

// "WBS", "Discipline", ...; for the code modes also the activity code type looked up.
std::string_view grouping_mode_name(GroupingMode mode);

struct ChunkingConfig {
  GroupingMode grouping_mode = GroupingMode::WBS;
  // 1 is the top level, 0 each path's last element; absent: chosen automatically.
  std::optional<std::uint32_t> wbs_grouping_level;

  static constexpr auto fields() {
    return std::tuple{core::field("grouping_mode", &ChunkingConfig::grouping_mode),
                      core::field("wbs_grouping_level", &ChunkingConfig::wbs_grouping_level)};
  }
};

// Reads a configuration text: an object {grouping_mode, wbs_grouping_level} (other keys
// ignored) or the array [grouping_mode, wbs_grouping_level]. The mode is one of the five
// case-sensitive names, or an object holding that name as its only key with a null value.
// Fails with the reader's message on anything else (missing or repeated mode, level outside
// 0..4294967295, trailing text).
std::expected<ChunkingConfig, std::string> parse_chunking_config(std::string_view text);

struct ChunkActivity {
  std::string activity_id;
  std::string activity_name;
  std::string wbs_id;
  std::vector<std::string> wbs_path;  // top level first; empty without a WBS node
  double remaining_duration = 0.0;
  double original_duration = 0.0;
  double total_float = 0.0;
  core::Date early_start{};
  core::Date early_finish{};
  core::Date late_start{};
  core::Date late_finish{};
  std::optional<core::Date> baseline_start;
  std::optional<core::Date> baseline_finish;
  double percent_complete = 0.0;
  std::map<std::string, std::string> activity_codes;  // code type name -> code value

  static constexpr auto fields() {
    using R = ChunkActivity;
    return std::tuple{core::field("activity_id", &R::activity_id),
                      core::field("activity_name", &R::activity_name),
                      core::field("wbs_id", &R::wbs_id),
                      core::field("wbs_path", &R::wbs_path),
                      core::field("remaining_duration", &R::remaining_duration),
                      core::field("original_duration", &R::original_duration),
                      core::field("total_float", &R::total_float),
                      core::field("early_start", &R::early_start),
                      core::field("early_finish", &R::early_finish),
                      core::field("late_start", &R::late_start),
                      core::field("late_finish", &R::late_finish),
                      core::field("baseline_start", &R::baseline_start),
                      core::field("baseline_finish", &R::baseline_finish),
                      core::field("percent_complete", &R::percent_complete),
                      core::field("activity_codes", &R::activity_codes)};
  }
};

struct PreMergeSegment {
  std::string label;
  std::vector<ChunkActivity> activities;
  double remaining_duration_days = 0.0;
  double total_float_days = 0.0;

  static constexpr auto fields() {
    using R = PreMergeSegment;
    return std::tuple{core::field("label", &R::label), core::field("activities", &R::activities),
                      core::field("remaining_duration_days", &R::remaining_duration_days),
                      core::field("total_float_days", &R::total_float_days)};
  }
};

// Working record of the engine; every group holds at least one activity.
struct ChunkGroup {
  std::string label;
  std::vector<ChunkActivity> activities;
  std::optional<std::vector<PreMergeSegment>> pre_merge_segments;
  bool is_merged = false;
  bool already_split = false;

  // Merges `other` (the group at the higher position) into this one: records both as
  // pre-merge segments, relabels from the first activities' common WBS ancestor, appends
  // `other`'s activities.
  void absorb(const ChunkGroup& other);
};

enum class FloatSeverity { Critical, High, Moderate, Low, Healthy };

std::string_view enum_text(FloatSeverity severity);
// At most 0 days Critical, 5 High, 15 Moderate, below 30 Low, else (NaN too) Healthy.
FloatSeverity float_severity_for(double total_float_days);

struct ChunkSegment {
  std::string segment_id;
  std::string label;
  std::vector<ChunkActivity> activities;
  double remaining_duration_days = 0.0;
  double total_float_days = 0.0;
  FloatSeverity float_severity = FloatSeverity::Healthy;
  core::Date earliest_start{};
  core::Date latest_finish{};
  std::optional<core::Date> baseline_start;
  std::optional<core::Date> baseline_finish;
  double percent_complete = 0.0;
  bool is_merged = false;
  std::optional<std::vector<PreMergeSegment>> pre_merge_segments;

  static constexpr auto fields() {
    using R = ChunkSegment;
    return std::tuple{core::field("segment_id", &R::segment_id),
                      core::field("label", &R::label),
                      core::field("activities", &R::activities),
                      core::field("remaining_duration_days", &R::remaining_duration_days),
                      core::field("total_float_days", &R::total_float_days),
                      core::field("float_severity", &R::float_severity),
                      core::field("earliest_start", &R::earliest_start),
                      core::field("latest_finish", &R::latest_finish),
                      core::field("baseline_start", &R::baseline_start),
                      core::field("baseline_finish", &R::baseline_finish),
                      core::field("percent_complete", &R::percent_complete),
                      core::field("is_merged", &R::is_merged),
                      core::field("pre_merge_segments", &R::pre_merge_segments)};
  }
};

struct ChunkingWarning {
  std::string code;
  std::string message;

  static constexpr auto fields() {
    using R = ChunkingWarning;
    return std::tuple{core::field("code", &R::code), core::field("message", &R::message)};
  }
};

struct ChunkingResult {
  std::vector<ChunkSegment> segments;
  std::vector<ChunkingWarning> warnings;

  static constexpr auto fields() {
    using R = ChunkingResult;
    return std::tuple{core::field("segments", &R::segments), core::field("warnings", &R::warnings)};
  }

  // The stored form: compact JSON text, objects with their keys in ascending order, dates as
  // "%Y-%m-%d", absent values as null. Writing it cannot fail.
  std::string serialize() const;
};

// Groups `activities` (critical-path order) as `config` asks; never fails.
ChunkingResult run_chunking(const std::vector<ChunkActivity>& activities,
                            const ChunkingConfig& config);

// The sub-groups of `activities` by their WBS name at the 0-based `path_index` (a shorter path
// gives its last name), or an empty list when they all fall into one.
std::vector<ChunkGroup> split_group_by_wbs_level(const std::vector<ChunkActivity>& activities,
                                                 std::size_t path_index);

}  // namespace quorvelin::engines
