/*
 * Turns the dates of a Schedule into output rows, one for each node in network.order, and adds
 * warnings about the run as a whole. A RowTexts has to be built first, since the rows draw their
 * ids and names from it. assemble then calls build_row node by node, notes beside each row which
 * predecessor drives it, and lets check_rows look over the full set. Row i belongs to node
 * network.order[i], and check_rows relies on this to find a row's calendar.
 */
#include "engines/cpm_internal.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "core/large_pages.hpp"

// The rows of a run: floats, flags, driving links and constraint effects, then the consistency
// and no-critical-path checks.

namespace quorvelin::engines::cpm_detail {
namespace {

constexpr double critical_float_hours = 0.01;
constexpr double consistency_hours = 0.01;

// Only work in progress can be flagged, and one offending link is enough.
bool out_of_sequence(const Network& network, std::uint32_t node) {
  if (network.nodes[node].status != ActivityStatus::Active) return false;
  for (const Link& link : network.incoming.of(node)) {
    const Node& predecessor = network.nodes[link.predecessor];
    if (link.type == RelationshipType::SF) {
      if (!predecessor.actual_start) return true;
    } else if (predecessor.status != ActivityStatus::Complete) {
      return true;
    }
  }
  return false;
}

// Measures, for each successor link, the hours left between this activity's own date plus lag and
// the successor's early date, and keeps the smallest. Gaps of 16 and 4 hours give 4. Without
// successors the total float is used instead. The early dates are those left after the
// as-late-as-possible step.
double free_float(const Network& network, const Schedule& schedule, std::uint32_t node,
                  double total_float) {
  std::optional<double> smallest;
  for (const Link& link : network.outgoing.of(node)) {
    const RelationshipType type = link.type;
    const bool from_finish = type == RelationshipType::FS || type == RelationshipType::FF;
    const bool to_start = type == RelationshipType::FS || type == RelationshipType::SS;
    const DateTime own = from_finish ? schedule.early[node].finish : schedule.early[node].start;
    const DateTime other =
        to_start ? schedule.early[link.successor].start : schedule.early[link.successor].finish;
    const WorkingTime& lag_calendar = *link.lag_calendar;
    const double value = lag_calendar.hours_between(lag_calendar.add(own, link.lag_hours), other);
    if (!smallest || value < *smallest) smallest = value;
  }
  // A negative gap becomes 0. So does a NaN, because std::max returns its first argument when the
  // comparison is false.
  return std::max(0.0, smallest.value_or(total_float));
}

DrivingLink driving_link(const Link& link, const RowTexts& texts) {
  return DrivingLink{texts.text(link.predecessor_id), texts.text(link.relationship_id), link.type,
                     link.lag_hours};
}

std::optional<ConstraintEffect> effect_of(const std::optional<DatedConstraint>& constraint) {
  if (!constraint) return std::nullopt;
  return constraint_effect(constraint->type, constraint->date);
}

// Appends the row of `node`; `rows` holds the rows of every earlier node and room for this one.
// It reads the node and the run's own structures only, never the input records, which lie in
// another order.
void build_row(std::vector<ScheduledActivity>& rows, const CpmInput& input, const Network& network,
               const Schedule& schedule, std::uint32_t node, RowTexts& texts) {
  ScheduledActivity& row = rows.emplace_back();
  const Node& activity = network.nodes[node];
  const WorkingTime& calendar = *activity.calendar;
  const bool complete = activity.status == ActivityStatus::Complete;
  row.activity_id = texts.text(activity.texts[0]);
  row.p6_task_id = texts.text(activity.texts[1]);
  row.task_code = texts.text(activity.texts[2]);
  row.task_name = texts.text(activity.texts[3]);
  row.status = activity.status;
  row.calendar_id = texts.calendar(activity);
  row.early_start = schedule.early[node].start;
  row.early_finish = schedule.early[node].finish;
  row.late_start = schedule.late[node].start;
  row.late_finish = schedule.late[node].finish;
  row.total_float_hours = complete ? 0.0 : calendar.hours_between(row.early_start, row.late_start);
  row.free_float_hours =
      complete ? 0.0 : free_float(network, schedule, node, row.total_float_hours);
  row.is_alap = activity.alap;
  row.has_mandatory_constraint = activity.mandatory;
  const double total_float = row.total_float_hours;
  // Complete and as-late-as-possible rows keep both flags at their defaults, as does a row whose
  // float is NaN. With a threshold of 40 hours, a float of -8 or 0.01 is critical, 24 is
  // near-critical and 41 is neither; the two flags exclude each other.
  if (!complete && !row.is_alap && !std::isnan(total_float)) {
    row.is_critical = total_float <= critical_float_hours;
    row.is_near_critical = !row.is_critical && total_float <= input.near_critical_threshold_hours;
  }
  row.is_out_of_sequence = out_of_sequence(network, node);
  const auto& start_driver = schedule.start_driver[node];
  const auto& final_driver = schedule.final_driver[node];
  const auto id_of = [&](std::uint32_t link) {
    return texts.view(network.links[link].relationship_id);
  };
  // The final driver is listed separately only when it adds something: it must differ from the
  // start driver both as a link and by relationship id. With no start driver it becomes the first
  // and only entry, which matches the choice of first driver in assemble.
  const bool second =
      final_driver && (!start_driver || (*final_driver != *start_driver &&
                                         id_of(*final_driver) != id_of(*start_driver)));
  row.driving_predecessors.reserve((start_driver ? 1 : 0) + (second ? 1 : 0));
  if (start_driver) {
    row.driving_predecessors.push_back(driving_link(network.links[*start_driver], texts));
  }
  if (second) {
    row.driving_predecessors.push_back(driving_link(network.links[*final_driver], texts));
  }
  row.constraint_applied = effect_of(activity.primary);
  row.secondary_constraint_applied = effect_of(activity.secondary);
}

// For a row that is not complete: its total float is the working hours from its early start to
// its late start on its own calendar, the start gap.
bool inconsistent(const ScheduledActivity& row, const WorkingTime& calendar) {
  const double start_gap = row.total_float_hours;
  const double finish_gap = calendar.hours_between(row.early_finish, row.late_finish);
  return std::abs(start_gap - finish_gap) > consistency_hours ||
         row.early_start > row.early_finish || row.late_start > row.late_finish ||
         (row.early_start <= row.late_start && row.total_float_hours < -consistency_hours) ||
         (row.early_start > row.late_start && row.total_float_hours > consistency_hours);
}

void check_rows(const Network& network, const std::vector<ScheduledActivity>& rows,
                std::vector<CpmWarning>& warnings) {
  std::vector<std::string> noted;
  bool any_critical = false;
  bool any_open = false;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const ScheduledActivity& row = rows[i];
    any_critical = any_critical || row.is_critical;
    if (row.status == ActivityStatus::Complete) continue;
    any_open = true;
    if (inconsistent(row, *network.nodes[network.order[i]].calendar)) {
      noted.push_back(row.activity_id);
    }
  }
  if (!noted.empty()) {
    // Sorting makes the ids come out in a stable order and lets std::unique drop repeats, so the
    // count in the message is of distinct ids. The message is built before the list is moved away.
    std::sort(noted.begin(), noted.end());
    noted.erase(std::unique(noted.begin(), noted.end()), noted.end());
    auto message = fmt::format(
        "{} activities have date/float inconsistencies. Check calendar arithmetic.", noted.size());
    warnings.push_back(
        counted_warning("CPM_DATE_INCONSISTENCY", std::move(message), std::move(noted)));
  }
  // A run with no rows, or with complete rows only, has nothing that could be critical and gets no
  // warning.
  if (!any_critical && any_open) {
    warnings.push_back(CpmWarning{
        "CPM_NO_CRITICAL_PATH",
        "No activities identified as critical. Check constraint and logic configuration.",
        {},
        0});
  }
}

}  // namespace

RowTexts::RowTexts(const CpmInput& input, const Network& network)
    : block_(bytes_needed(input, network)) {
  // The records are read in their own order, which the index order is not.
  constexpr std::uint32_t none = UINT32_MAX;
  std::vector<std::uint32_t> entry_of(input.activities.size(), none);
  for (std::uint32_t entry = 0; entry < network.entries.size(); ++entry) {
    // The record number comes from pointer subtraction, so every entry must point into
    // input.activities itself and not at a copy. Records without an entry keep the marker and are
    // skipped below.
    entry_of[static_cast<std::size_t>(network.entries[entry].activity - input.activities.data())] =
        entry;
  }
  entries_.resize(network.entries.size());
  for (std::size_t record = 0; record < input.activities.size(); ++record) {
    if (entry_of[record] == none) continue;
    const CpmActivity& activity = input.activities[record];
    entries_[entry_of[record]] = {add(activity.id), add(activity.p6_task_id),
                                  add(activity.task_code), add(activity.task_name)};
  }
  relationship_ids_.reserve(input.relationships.size());
  for (const CpmRelationship& relationship : input.relationships) {
    relationship_ids_.push_back(add(relationship.id));
  }
}

// This must cover at least what the constructor adds: four texts for each entry and the id of
// every relationship. Calendar keys are counted as well.
std::size_t RowTexts::bytes_needed(const CpmInput& input, const Network& network) {
  std::size_t bytes = 0;
  for (const auto& [key, calendar] : input.calendars) bytes += key.size();
  for (const Entry& entry : network.entries) {
    const CpmActivity& activity = *entry.activity;
    bytes += activity.id.size() + activity.p6_task_id.size() + activity.task_code.size() +
             activity.task_name.size();
  }
  for (const CpmRelationship& relationship : input.relationships) {
    bytes += relationship.id.size();
  }
  return bytes;
}

TracedCpmOutput assemble(const CpmInput& input, Network& network, const Schedule& schedule,
                         RowTexts& texts) {
  TracedCpmOutput traced;
  CpmOutput& output = traced.output;
  output.scheduled_activities.reserve(network.order.size());
  // The advice comes after the reserve, when the address is known, and before the first row is
  // written. The reserve also keeps the rows from moving to another block as they are appended.
  core::advise_large_pages(output.scheduled_activities.data(),
                           network.order.size() * sizeof(ScheduledActivity));
  traced.first_driver_rows.reserve(network.order.size());
  std::optional<DateTime> project_start;
  for (const std::uint32_t node : network.order) {
    build_row(output.scheduled_activities, input, network, schedule, node, texts);
    const auto& first_driver =
        schedule.start_driver[node] ? schedule.start_driver[node] : schedule.final_driver[node];
    // This is a node number, and trace_rows uses it directly as a row number, so a node's number
    // must equal its position in network.order. Rows without any driver get no_row, which ends a
    // trace.
    traced.first_driver_rows.push_back(first_driver ? network.links[*first_driver].predecessor
                                                    : TracedCpmOutput::no_row);
    if (!project_start || schedule.early[node].start < *project_start) {
      project_start = schedule.early[node].start;
    }
  }
  // The checks append to network.warnings, so they must run before that list is moved into the
  // output.
  check_rows(network, output.scheduled_activities, network.warnings);
  output.warnings = std::move(network.warnings);
  output.project_finish_date = schedule.project_finish;
  output.project_start_date = project_start.value_or(input.data_date);
  return traced;
}

}  // namespace quorvelin::engines::cpm_detail
