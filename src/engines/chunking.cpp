/*
 * Turns a flat list of activities into numbered segments ordered by earliest start. run_chunking
 * groups copies of the activities by a WBS path name or an activity code, splits groups when there
 * are few or one dominates, merges neighbours when there are many, then computes each segment's
 * figures. The steps change one vector of groups in place and their order matters: splitting sets
 * already_split, which the dominance check reads, and merging goes through absorb, which keeps the
 * earlier parts for the segment. No step leaves a group without activities, and the helpers that
 * read the first activity depend on that. Warnings arise only while the first groups are formed.
 */
#include "engines/chunking.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "core/json_record.hpp"
#include "engines/object_text.hpp"

namespace quorvelin::engines {
namespace {

// Both fallback names serve as ordinary group keys, so a real WBS node or code value with the same
// text would land in the same group.
constexpr std::string_view no_wbs_key = "No WBS Assigned";
constexpr std::string_view unassigned_key = "Unassigned";
// A path index past every path, so each activity's key is its path's last name.
constexpr std::size_t last_path_element = std::numeric_limits<std::size_t>::max();

// The comparison is strict: 5 groups are split further, 6 are left as they are.
constexpr std::size_t few_groups = 6;
constexpr std::size_t dominant_check_max_groups = 9;
// A share must exceed this value: a group with 40 of 100 remaining days stays whole, one with 41
// is split.
constexpr double dominant_share = 0.4;
constexpr std::size_t single_merge_target = 10;
// Groups holding fewer activities than this are single-activity groups.
constexpr std::size_t single_activity_limit = 2;
// This limit is higher than the one for single-activity groups, so 11 or 12 groups can remain when
// none of them holds just one activity.
constexpr std::size_t small_merge_target = 12;
constexpr std::size_t small_threshold_start = 3;
constexpr std::size_t small_threshold_max = 100;
constexpr std::size_t preferred_group_count = 8;

// mode_from_name accepts only the modes listed here, so a new enumerator must be added to this
// table as well as to grouping_mode_name. The error message spells out the names separately and
// has to be kept in step.
constexpr std::array<GroupingMode, 5> all_modes = {GroupingMode::WBS, GroupingMode::Discipline,
                                                   GroupingMode::Area, GroupingMode::Phase,
                                                   GroupingMode::Contractor};

// ---- configuration -------------------------------------------------------------------------

std::expected<GroupingMode, std::string> mode_from_name(std::string_view name) {
  for (const GroupingMode mode : all_modes) {
    // The match is exact and case-sensitive: "WBS" is accepted, "wbs" is not.
    if (grouping_mode_name(mode) == name) return mode;
  }
  return std::unexpected(fmt::format(
      "unknown variant `{}`, expected one of `WBS`, `Discipline`, `Area`, `Phase`, `Contractor`",
      name));
}

std::expected<GroupingMode, std::string> read_grouping_mode(const core::JsonValue& value) {
  if (const auto* name = std::get_if<std::string>(&value.value)) return mode_from_name(*name);
  // Besides a plain string, an object with exactly one member is accepted if its value is null, as
  // in {"WBS": null}. The name is checked before the payload, so an unknown name is reported even
  // when the payload is wrong too. An object with no members or several gets the type error at the
  // end.
  if (const auto* members = std::get_if<core::JsonMembers>(&value.value);
      members && members->size() == 1) {
    const auto& [name, payload] = members->front();
    auto mode = mode_from_name(name);
    if (!mode) return mode;
    if (!std::holds_alternative<std::nullptr_t>(payload.value))
      return std::unexpected(core::invalid_type_message(payload, "unit variant"));
    return mode;
  }
  return std::unexpected(core::invalid_type_message(value, "enum GroupingMode"));
}

// The member's type picks between this overload and the one for the optional level, so a config
// member of another type needs an overload of its own. The target is assigned only after a
// successful read.
std::expected<void, std::string> read_config_member(const core::JsonValue& value,
                                                    GroupingMode& mode) {
  auto read = read_grouping_mode(value);
  if (!read) return std::unexpected(std::move(read.error()));
  mode = *read;
  return {};
}

std::expected<void, std::string> read_config_member(const core::JsonValue& value,
                                                    std::optional<std::uint32_t>& level) {
  auto read = core::read_json_optional_u32(value);
  if (!read) return std::unexpected(std::move(read.error()));
  level = *read;
  return {};
}

// ---- grouping ------------------------------------------------------------------------------

std::string_view wbs_key(const ChunkActivity& activity, std::size_t path_index) {
  const auto& path = activity.wbs_path;
  if (path.empty()) return no_wbs_key;
  // A path too short for the index gives its last name instead of being dropped: for A > B, index
  // 1 and index 4 both give B. The returned view points into the activity or a constant, so it
  // must not outlive the activity.
  return path_index < path.size() ? path[path_index] : path.back();
}

// Groups in first-seen order of their key; labels are the keys.
template <typename KeyOf>
std::vector<ChunkGroup> group_by_key(const std::vector<ChunkActivity>& activities, KeyOf key_of) {
  std::vector<ChunkGroup> groups;
  std::unordered_map<std::string, std::size_t> index_of_key;
  for (const ChunkActivity& activity : activities) {
    std::string key(key_of(activity));
    // The map takes its own copy of the key, which is why the key can be moved into the label
    // afterwards. It stores positions rather than pointers because the groups vector reallocates
    // as it grows.
    auto [it, inserted] = index_of_key.try_emplace(key, groups.size());
    if (inserted) {
      groups.emplace_back();
      groups.back().label = std::move(key);
    }
    // The activity is copied, so groups do not depend on the input list. A group is created only
    // when an activity needs it, so none starts out empty.
    groups[it->second].activities.push_back(activity);
  }
  return groups;
}

std::vector<ChunkGroup> group_by_wbs(const std::vector<ChunkActivity>& activities,
                                     std::size_t path_index) {
  return group_by_key(activities, [path_index](const ChunkActivity& activity) {
    return wbs_key(activity, path_index);
  });
}

std::size_t distinct_wbs_keys(const std::vector<ChunkActivity>& activities,
                              std::size_t path_index) {
  // The set holds views into the activities' paths, so counting a level copies no names.
  std::unordered_set<std::string_view> keys;
  for (const ChunkActivity& activity : activities) keys.insert(wbs_key(activity, path_index));
  return keys.size();
}

// The level whose distinct key count is closest to 8 (ties to the shallower level).
std::uint32_t automatic_level(const std::vector<ChunkActivity>& activities) {
  std::size_t deepest = 0;
  for (const ChunkActivity& activity : activities) {
    deepest = std::max(deepest, activity.wbs_path.size());
  }
  // Level 1 is also the answer when every path is empty, as the loop then does not run.
  std::uint32_t best_level = 1;
  std::size_t best_distance = std::numeric_limits<std::size_t>::max();
  for (std::size_t level = 1; level <= deepest; ++level) {
    const std::size_t count = distinct_wbs_keys(activities, level - 1);
    // The sizes are unsigned, so the smaller is taken from the larger to avoid wrapping below
    // zero.
    const std::size_t distance = count > preferred_group_count ? count - preferred_group_count
                                                               : preferred_group_count - count;
    // The strict comparison is what favours the shallower level: counts of 3, 6 and 10 give
    // distances 5, 2 and 2, and level 2 is kept.
    if (distance < best_distance) {
      best_distance = distance;
      best_level = static_cast<std::uint32_t>(level);
    }
  }
  return best_level;
}

std::size_t path_index_of_level(std::uint32_t level) {
  // Levels count from 1 and path indexes from 0. Level 0 stands for the last name of each path and
  // must be handled first, since it has no index below it.
  return level == 0 ? last_path_element : level - 1;
}

// One level below the first group label found in its own activities' paths; index 1 when
// no label is a WBS name.
std::size_t split_index(const std::vector<ChunkGroup>& groups) {
  for (const ChunkGroup& group : groups) {
    for (const ChunkActivity& activity : group.activities) {
      const auto& path = activity.wbs_path;
      // For a group labelled B with the path A > B > C the hit is at index 1, so the result is 2
      // and the split goes by C. The first match decides the index for all groups, including those
      // whose labels sit at another depth.
      const auto hit = std::find(path.begin(), path.end(), group.label);
      if (hit != path.end()) return static_cast<std::size_t>(hit - path.begin()) + 1;
    }
  }
  return 1;
}

// Replaces groups[pos] by its sub-groups when it splits; returns how many groups now stand
// where it stood.
std::size_t split_in_place(std::vector<ChunkGroup>& groups, std::size_t pos,
                           std::size_t path_index) {
  auto parts = split_group_by_wbs_level(groups[pos].activities, path_index);
  // An empty result means the activities share one key at this level; the group then stays
  // unmarked and counts as one.
  if (parts.empty()) return 1;
  for (ChunkGroup& part : parts) part.already_split = true;
  const std::size_t count = parts.size();
  // The parts hold copies of the activities, so the old group can be erased before they are
  // inserted. Both calls invalidate references into groups, so callers must not use one across
  // this function.
  groups.erase(groups.begin() + static_cast<std::ptrdiff_t>(pos));
  groups.insert(groups.begin() + static_cast<std::ptrdiff_t>(pos),
                std::make_move_iterator(parts.begin()), std::make_move_iterator(parts.end()));
  return count;
}

double remaining_sum(const std::vector<ChunkActivity>& activities) {
  double sum = 0.0;
  for (const ChunkActivity& activity : activities) sum += activity.remaining_duration;
  return sum;
}

// Least float, ignoring values that are not numbers; +infinity when none is a number.
double least_float(const std::vector<ChunkActivity>& activities) {
  double least = std::numeric_limits<double>::infinity();
  for (const ChunkActivity& activity : activities) {
    // Skipping NaN here keeps it out of the severity and the segment. When no number is left, the
    // result is infinity, which float_severity_for rates as Healthy.
    if (!std::isnan(activity.total_float)) least = std::min(least, activity.total_float);
  }
  return least;
}

core::Date earliest_start(const std::vector<ChunkActivity>& activities) {
  // The group must hold at least one activity, as the first one supplies the starting value.
  core::Date earliest = activities.front().early_start;
  for (const ChunkActivity& activity : activities)
    earliest = std::min(earliest, activity.early_start);
  return earliest;
}

void split_few_groups(std::vector<ChunkGroup>& groups) {
  if (groups.size() >= few_groups) return;
  // The index is taken once, before any split, because the labels change as groups are replaced.
  const std::size_t path_index = split_index(groups);
  // Advancing by the returned count steps over the new parts, so none is split twice in this pass:
  // if the first of 2 groups becomes 3, the position goes from 0 to 3, where the second group now
  // stands.
  for (std::size_t pos = 0; pos < groups.size();) pos += split_in_place(groups, pos, path_index);
}

void split_dominant_groups(std::vector<ChunkGroup>& groups, double total_remaining) {
  // Writing the test as a negated comparison also turns away NaN, and a zero total never reaches
  // the division below.
  if (groups.empty() || groups.size() > dominant_check_max_groups || !(total_remaining > 0.0)) {
    return;
  }
  const std::size_t path_index = split_index(groups);
  for (std::size_t pos = 0; pos < groups.size();) {
    const ChunkGroup& group = groups[pos];
    // Parts made by split_few_groups are passed over even when one still holds more than the
    // share, so a group is split at most once in a run.
    if (!group.already_split &&
        remaining_sum(group.activities) / total_remaining > dominant_share) {
      pos += split_in_place(groups, pos, path_index);
    } else {
      ++pos;
    }
  }
}

void sort_by_earliest_start(std::vector<ChunkGroup>& groups) {
  // The sort is stable, so groups starting on the same day keep their earlier order and the
  // segment numbers are repeatable.
  std::stable_sort(groups.begin(), groups.end(), [](const ChunkGroup& a, const ChunkGroup& b) {
    return earliest_start(a.activities) < earliest_start(b.activities);
  });
}

// Merges the first group holding fewer than `size_limit` activities with its next neighbour
// (its previous one when it is last); false when no group is that small.
bool merge_first_small_group(std::vector<ChunkGroup>& groups, std::size_t size_limit) {
  const auto small = std::find_if(groups.begin(), groups.end(), [size_limit](const ChunkGroup& g) {
    return g.activities.size() < size_limit;
  });
  if (small == groups.end()) return false;
  const auto pos = static_cast<std::size_t>(small - groups.begin());
  // At least two groups are needed, because a lone small group at position 0 would wrap to a huge
  // index; the callers ensure this by checking the count first. The lower of the pair always
  // absorbs the higher: with 11 groups, position 4 takes in 5, while the last one, position 10, is
  // taken in by 9.
  const std::size_t lower = pos + 1 < groups.size() ? pos : pos - 1;
  groups[lower].absorb(groups[lower + 1]);
  groups.erase(groups.begin() + static_cast<std::ptrdiff_t>(lower + 1));
  return true;
}

void merge_single_activity_groups(std::vector<ChunkGroup>& groups) {
  if (groups.size() <= single_merge_target) return;
  // Sorting first makes neighbours in the vector neighbours in time. Merging keeps that order, as
  // the absorbing group already has the earlier start.
  sort_by_earliest_start(groups);
  // The loop ends at 10 groups or when no single-activity group is left, whichever comes first, so
  // more than 10 can remain.
  while (groups.size() > single_merge_target &&
         merge_first_small_group(groups, single_activity_limit)) {
  }
}

void merge_small_groups(std::vector<ChunkGroup>& groups) {
  // Raising the limit step by step merges the smallest groups first: those under 3 activities,
  // then under 4, up to under 100. If the remaining groups all hold 100 or more, the count can
  // stay above 12.
  for (std::size_t threshold = small_threshold_start;
       groups.size() > small_merge_target && threshold <= small_threshold_max; ++threshold) {
    sort_by_earliest_start(groups);
    while (groups.size() > small_merge_target && merge_first_small_group(groups, threshold)) {
    }
  }
}

PreMergeSegment pre_merge_segment_of(const ChunkGroup& group) {
  return PreMergeSegment{.label = group.label,
                         .activities = group.activities,
                         .remaining_duration_days = remaining_sum(group.activities),
                         .total_float_days = least_float(group.activities)};
}

bool label_listed(const std::vector<PreMergeSegment>& segments, const std::string& label) {
  return std::any_of(segments.begin(), segments.end(),
                     [&label](const PreMergeSegment& s) { return s.label == label; });
}

std::string merged_label(const ChunkGroup& target, const ChunkGroup& other) {
  const auto& target_path = target.activities.front().wbs_path;
  const auto& other_path = other.activities.front().wbs_path;
  // The overload with both end iterators stops at the shorter path, so paths of different lengths,
  // or empty ones, are fine. Only the first activity of each group is compared.
  const auto [target_end, other_end] =
      std::mismatch(target_path.begin(), target_path.end(), other_path.begin(), other_path.end());
  if (target_end != target_path.begin()) {
    const std::string& deepest_common = *(target_end - 1);
    // A name equal to the root says too little to serve as a label. P > A > B and P > A > C give
    // A, while P > A and P > D share only P and get both labels joined by a slash.
    if (deepest_common != target_path.front()) return deepest_common;
  }
  return fmt::format("{} / {}", target.label, other.label);
}

// The number is padded to three digits but not cut: 7 gives seg-007 and 1000 gives seg-1000.
std::string segment_id_for(std::size_t position) { return fmt::format("seg-{:03}", position); }

double weighted_percent_complete(const std::vector<ChunkActivity>& activities) {
  double weight = 0.0;
  double weighted = 0.0;
  double plain = 0.0;
  for (const ChunkActivity& activity : activities) {
    weight += activity.original_duration;
    weighted += activity.original_duration * activity.percent_complete;
    plain += activity.percent_complete;
  }
  // Original durations are the weights: 10 days at 50 and 30 days at 100 give 3500 / 40 = 87.5.
  // When the durations add up to nothing, as with zero-length activities, the plain mean avoids
  // dividing by zero.
  if (weight > 0.0) return weighted / weight;
  return plain / static_cast<double>(activities.size());
}

// The least (or greatest) baseline date when every activity has one.
std::optional<core::Date> baseline_bound(const std::vector<ChunkActivity>& activities,
                                         std::optional<core::Date> ChunkActivity::*field,
                                         bool least) {
  std::optional<core::Date> bound;
  for (const ChunkActivity& activity : activities) {
    const auto& date = activity.*field;
    // One missing date discards the whole bound, so a segment does not show a baseline span drawn
    // from only some of its activities.
    if (!date) return std::nullopt;
    if (!bound || (least ? *date < *bound : *date > *bound)) bound = date;
  }
  return bound;
}

ChunkSegment segment_of(ChunkGroup group, std::size_t position) {
  const auto& activities = group.activities;
  ChunkSegment segment;
  segment.segment_id = segment_id_for(position);
  segment.label = std::move(group.label);
  segment.remaining_duration_days = remaining_sum(activities);
  segment.total_float_days = least_float(activities);
  segment.float_severity = float_severity_for(segment.total_float_days);
  segment.earliest_start = earliest_start(activities);
  segment.latest_finish = activities.front().early_finish;
  for (const ChunkActivity& activity : activities) {
    segment.latest_finish = std::max(segment.latest_finish, activity.early_finish);
  }
  segment.baseline_start = baseline_bound(activities, &ChunkActivity::baseline_start, true);
  segment.baseline_finish = baseline_bound(activities, &ChunkActivity::baseline_finish, false);
  segment.percent_complete = weighted_percent_complete(activities);
  segment.is_merged = group.is_merged;
  segment.pre_merge_segments = std::move(group.pre_merge_segments);
  // The activities are moved last because every figure above reads them through the reference
  // taken at the top.
  segment.activities = std::move(group.activities);
  return segment;
}

// Groups by WBS at the configured or automatic level, warning about unassigned activities.
std::vector<ChunkGroup> wbs_groups(const std::vector<ChunkActivity>& activities,
                                   std::optional<std::uint32_t> level,
                                   std::vector<ChunkingWarning>& warnings) {
  const auto without_wbs = std::count_if(activities.begin(), activities.end(),
                                         [](const ChunkActivity& a) { return a.wbs_path.empty(); });
  if (without_wbs > 0) {
    warnings.push_back(
        {"CHUNK_NO_WBS",
         fmt::format("{} critical path activities have no WBS assignment.", without_wbs)});
  }
  // A configured level of 0 is not the same as no level: 0 groups by each path's last name, while
  // an absent level lets automatic_level choose.
  const std::uint32_t chosen = level ? *level : automatic_level(activities);
  return group_by_wbs(activities, path_index_of_level(chosen));
}

std::vector<ChunkGroup> initial_groups(const std::vector<ChunkActivity>& activities,
                                       const ChunkingConfig& config,
                                       std::vector<ChunkingWarning>& warnings) {
  if (config.grouping_mode == GroupingMode::WBS) {
    return wbs_groups(activities, config.wbs_grouping_level, warnings);
  }
  const std::string code_type(grouping_mode_name(config.grouping_mode));
  // One activity with this code type is enough to keep code grouping; those without it are
  // gathered under the unassigned key.
  const bool any_coded = std::any_of(activities.begin(), activities.end(), [&](const auto& a) {
    return a.activity_codes.contains(code_type);
  });
  if (!any_coded) {
    warnings.push_back(
        {"CHUNK_NO_CODES",
         fmt::format("No {} codes found in this schedule. Showing WBS grouping.", code_type)});
    // The fallback ignores any configured WBS level and lets the level be chosen automatically. It
    // can add the missing-WBS warning to the one just pushed.
    return wbs_groups(activities, std::nullopt, warnings);
  }
  return group_by_key(activities, [&code_type](const ChunkActivity& activity) -> std::string_view {
    const auto it = activity.activity_codes.find(code_type);
    return it == activity.activity_codes.end() ? unassigned_key : std::string_view(it->second);
  });
}

}  // namespace

// These names are both the spelling accepted in the configuration and the key looked up in
// activity_codes, so changing one affects parsing and grouping alike.
std::string_view grouping_mode_name(GroupingMode mode) {
  switch (mode) {
    case GroupingMode::WBS:
      return "WBS";
    case GroupingMode::Discipline:
      return "Discipline";
    case GroupingMode::Area:
      return "Area";
    case GroupingMode::Phase:
      return "Phase";
    case GroupingMode::Contractor:
      return "Contractor";
  }
  return "WBS";
}

std::expected<ChunkingConfig, std::string> parse_chunking_config(std::string_view text) {
  auto document = core::parse_json_document(text);
  if (!document) return std::unexpected(std::move(document.error()));
  ChunkingConfig config;
  // Reading starts from a default-constructed config, and the generic lambda lets the type of each
  // member select its read_config_member overload.
  auto read = core::read_json_record(
      *document, "ChunkingConfig", config,
      [](const core::JsonValue& value, auto& member) { return read_config_member(value, member); });
  if (!read) return std::unexpected(std::move(read.error()));
  return config;
}

std::string_view enum_text(FloatSeverity severity) {
  switch (severity) {
    case FloatSeverity::Critical:
      return "Critical";
    case FloatSeverity::High:
      return "High";
    case FloatSeverity::Moderate:
      return "Moderate";
    case FloatSeverity::Low:
      return "Low";
    case FloatSeverity::Healthy:
      return "Healthy";
  }
  return "Healthy";
}

FloatSeverity float_severity_for(double total_float_days) {
  if (total_float_days <= 0.0) return FloatSeverity::Critical;
  if (total_float_days <= 5.0) return FloatSeverity::High;
  if (total_float_days <= 15.0) return FloatSeverity::Moderate;
  // This bound excludes its own value, unlike the three above: 15.0 is Moderate and 29.9 is Low,
  // but 30.0 is already Healthy.
  if (total_float_days < 30.0) return FloatSeverity::Low;
  return FloatSeverity::Healthy;
}

void ChunkGroup::absorb(const ChunkGroup& other) {
  // The snapshot of this group must be taken before its label and activities change below. A group
  // that was merged before already has a list and continues it, so its combined form is not
  // recorded as a part.
  std::vector<PreMergeSegment> merged =
      pre_merge_segments ? std::move(*pre_merge_segments)
                         : std::vector<PreMergeSegment>{pre_merge_segment_of(*this)};
  merged.push_back(pre_merge_segment_of(other));
  // Parts of an already merged group follow that group itself, except those whose label is already
  // listed. If A absorbs C, which was merged from D and E, the list becomes A, C, D, E.
  if (other.pre_merge_segments) {
    for (const PreMergeSegment& segment : *other.pre_merge_segments) {
      if (!label_listed(merged, segment.label)) merged.push_back(segment);
    }
  }
  label = merged_label(*this, other);
  // The other group must be a different object, since a vector cannot insert a range of its own
  // elements. The first activity stays first, so later merges still compare this group's original
  // path.
  activities.insert(activities.end(), other.activities.begin(), other.activities.end());
  is_merged = true;
  pre_merge_segments = std::move(merged);
}

std::vector<ChunkGroup> split_group_by_wbs_level(const std::vector<ChunkActivity>& activities,
                                                 std::size_t path_index) {
  auto groups = group_by_wbs(activities, path_index);
  // Fewer than two groups would only repeat the input under another label, so an empty list tells
  // the caller to leave the group alone.
  if (groups.size() < 2) return {};
  return groups;
}

ChunkingResult run_chunking(const std::vector<ChunkActivity>& activities,
                            const ChunkingConfig& config) {
  ChunkingResult result;
  if (activities.empty()) return result;

  auto groups = initial_groups(activities, config, result.warnings);
  split_few_groups(groups);
  // Each activity is in exactly one group, so the sum over the input is also the sum over the
  // groups, and splitting does not change it.
  split_dominant_groups(groups, remaining_sum(activities));
  merge_single_activity_groups(groups);
  merge_small_groups(groups);
  // The merge steps sort only when there are too many groups, so with 10 or fewer this is the
  // first sort. It must come before the numbering.
  sort_by_earliest_start(groups);

  result.segments.reserve(groups.size());
  for (std::size_t pos = 0; pos < groups.size(); ++pos) {
    // Positions are passed from 1, so the group that starts earliest becomes seg-001. Each group
    // is moved from here and must not be read afterwards.
    result.segments.push_back(segment_of(std::move(groups[pos]), pos + 1));
  }
  return result;
}

std::string ChunkingResult::serialize() const { return result_text(*this); }

}  // namespace quorvelin::engines
