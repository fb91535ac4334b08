/*
 * Computes early and late dates for a network of activities, together with the links that drive
 * them. schedule_network builds one Passes per run, which fills a single Schedule whose vectors
 * are indexed by node number. The forward pass reads early dates already stored for predecessors
 * and the backward pass reads late dates already stored for successors, so both depend on
 * network.order being topological. The project finish joins them: it comes from the forward
 * results and seeds the backward pass. Constraints are applied last to each open activity, so its
 * neighbours see the constrained dates.
 */
#include "engines/cpm_internal.hpp"

#include <algorithm>
#include <cmath>

// The passes of a run: early dates in topological order by status, the project finish, late
// dates in reverse order, then the as-late-as-possible step. Complete work keeps its actual
// dates; in-progress work keeps its actual start and resumes its remaining hours at the later
// of the data date and that start, then after its open predecessors; not-started work begins on
// working time after its predecessors and the data date.

namespace quorvelin::engines::cpm_detail {
namespace {

constexpr int start_search_dates = 3650;

// Seconds are floored away, so 07:30:59 gives 450 / 60 = 7.5 hours.
double tod_hours(DateTime value) {
  return static_cast<double>(std::chrono::floor<std::chrono::minutes>(value.time_of_day).count()) /
         60.0;
}

// A not-started activity begins on working time: a start on a non-working date, or at the end
// of a working date, moves to the next working date's midnight.
DateTime start_on_working_time(DateTime candidate, const WorkingTime& calendar) {
  core::Date day = candidate.day;
  // The working hours of a date are counted from midnight. On an 8-hour date a start at 08:00
  // leaves 8 - 8 = 0 hours and moves on, while 07:30 leaves 0.5 hours and stays. Midnight needs no
  // test, as nothing is used up yet.
  if (candidate.time_of_day != std::chrono::nanoseconds{0}) {
    const double hours = calendar.hours_on(day);
    if (hours > 0.0 && hours - std::min(hours, tod_hours(candidate)) <= 0.0) {
      day += std::chrono::days{1};
    }
  }
  // A date without working hours passes the test above and is moved here. The time of day survives
  // only when the date does not change.
  const core::Date taken = calendar.next_working_date(day, start_search_dates);
  return taken == candidate.day ? candidate : core::at_midnight(taken);
}

// A late finish on a non-working date moves back to the end of the previous working date.
DateTime finish_on_working_time(DateTime candidate, const WorkingTime& calendar) {
  const core::Date taken = calendar.previous_working_date(candidate.day, start_search_dates);
  if (taken == candidate.day) return candidate;
  // The end of a date is its working hours counted from midnight: 8 hours give 480 minutes, or
  // 08:00. A 24-hour date is capped at 23:59, because 1440 minutes would already be the next date.
  const double minutes = std::round(calendar.hours_on(taken) * 60.0);
  const auto clamped = minutes > 1439.0 ? 1439 : static_cast<int>(std::max(0.0, minutes));
  return DateTime{taken, std::chrono::minutes{clamped}};
}

// Fixes one end of the pair and derives the other from the duration. The Must types act like the
// NotEarlierThan types here and only push dates later; the Mandatory types replace the dates even
// when that moves them before what the predecessors allow. The NotLaterThan types take effect in
// the backward pass only.
DatePair apply_forward_constraint(ConstraintType type, DateTime date, DatePair early,
                                  double duration, const WorkingTime& calendar) {
  switch (type) {
    case ConstraintType::MustStartOn:
    case ConstraintType::StartNotEarlierThan:
      if (date > early.start) return {date, calendar.add(date, duration)};
      return early;
    case ConstraintType::MandatoryStart:
      return {date, calendar.add(date, duration)};
    case ConstraintType::MustFinishOn:
    case ConstraintType::FinishNotEarlierThan:
      if (date > early.finish) return {calendar.subtract(date, duration), date};
      return early;
    case ConstraintType::MandatoryFinish:
      return {calendar.subtract(date, duration), date};
    case ConstraintType::StartNotLaterThan:
    case ConstraintType::FinishNotLaterThan:
    case ConstraintType::AsLateAsPossible:
      return early;
  }
  return early;
}

// Unlike in the forward pass, the Must types replace the dates outright. A MustStartOn on the 10th
// with an early start on the 12th leaves the early start alone but sets the late start to the
// 10th, so working time between the two becomes negative float.
DatePair apply_backward_constraint(ConstraintType type, DateTime date, DatePair late,
                                   double duration, const WorkingTime& calendar) {
  switch (type) {
    case ConstraintType::MustStartOn:
    case ConstraintType::MandatoryStart:
      return {date, calendar.add(date, duration)};
    case ConstraintType::StartNotLaterThan:
      if (date < late.start) return {date, calendar.add(date, duration)};
      return late;
    case ConstraintType::MustFinishOn:
    case ConstraintType::MandatoryFinish:
      return {calendar.subtract(date, duration), date};
    case ConstraintType::FinishNotLaterThan:
      if (date < late.finish) return {calendar.subtract(date, duration), date};
      return late;
    case ConstraintType::StartNotEarlierThan:
    case ConstraintType::FinishNotEarlierThan:
    case ConstraintType::AsLateAsPossible:
      return late;
  }
  return late;
}

// The secondary constraint receives the dates the primary has already changed, so it has the last
// word when both fix a date.
template <typename Apply>
DatePair apply_constraints(const Node& node, DatePair dates, Apply apply) {
  for (const auto& constraint : {node.primary, node.secondary}) {
    if (constraint)
      dates = apply(constraint->type, constraint->date, dates, node.duration, *node.calendar);
  }
  return dates;
}

class Passes {
 public:
  Passes(const CpmInput& input, const Network& network) : input_(input), network_(network) {
    const std::size_t n = network.nodes.size();
    schedule_.early.resize(n);
    schedule_.late.resize(n);
    schedule_.start_driver.resize(n);
    schedule_.final_driver.resize(n);
  }

  Schedule run() {
    for (const std::uint32_t node : network_.order) forward(node);
    schedule_.project_finish = project_finish();
    backward_start_ = schedule_.project_finish;
    // Only an earlier must-finish-by date matters, and it moves just the seed of the late dates.
    // With a computed finish on the 20th and a limit on the 15th, late dates count back from the
    // 15th while project_finish stays on the 20th.
    if (input_.use_must_finish_by && input_.must_finish_by &&
        *input_.must_finish_by < backward_start_) {
      backward_start_ = *input_.must_finish_by;
    }
    for (auto it = network_.order.rbegin(); it != network_.order.rend(); ++it) backward(*it);
    // This must follow both passes: it needs final late dates, and running it earlier would let a
    // deferred activity push its successors and the project finish.
    for (const std::uint32_t node : network_.order) defer_as_late_as_possible(node);
    return std::move(schedule_);
  }

 private:
  // An as-late-as-possible activity that has not started takes its late dates, but only when
  // they lie later: with negative float its late start lies before its predecessors finish and
  // before the data date. Started work keeps its actual start, complete work its actual dates.
  void defer_as_late_as_possible(std::uint32_t node) {
    const Node& activity = network_.nodes[node];
    if (activity.status != ActivityStatus::NotStarted || !activity.alap) return;
    if (schedule_.late[node].start > schedule_.early[node].start) {
      schedule_.early[node] = schedule_.late[node];
    }
  }

  void forward(std::uint32_t node) {
    const Node& activity = network_.nodes[node];
    DatePair early;
    switch (activity.status) {
      case ActivityStatus::Complete:
        early.start = activity.actual_start.value_or(input_.data_date);
        early.finish = activity.actual_finish.value_or(early.start);
        break;
      case ActivityStatus::Active:
        early = forward_in_progress(node, activity);
        break;
      case ActivityStatus::NotStarted:
        early = forward_not_started(node, activity);
        break;
    }
    schedule_.early[node] = early;
  }

  // Lag runs on the link's own calendar, not the activity's; backward_open subtracts it on the
  // same one.
  DateTime lagged(const Link& link, DateTime from) const {
    return link.lag_calendar->add(from, link.lag_hours);
  }

  // The remaining work resumes at the data date, or at the actual start when the work started
  // later than that, then after its open predecessors: its early finish is never before its
  // early start.
  DatePair forward_in_progress(std::uint32_t node, const Node& activity) const {
    const DateTime start = activity.actual_start.value_or(input_.data_date);
    DateTime resume = std::max(input_.data_date, start);
    if (!input_.progress_override) {
      for (const Link& link : network_.incoming.of(node)) {
        const RelationshipType type = link.type;
        if (type != RelationshipType::FS && type != RelationshipType::SS) continue;
        if (network_.nodes[link.predecessor].status == ActivityStatus::Complete) continue;
        const DateTime from = type == RelationshipType::FS
                                  ? schedule_.early[link.predecessor].finish
                                  : schedule_.early[link.predecessor].start;
        resume = std::max(resume, lagged(link, from));
      }
    }
    // The finish counts from the resume point, not from the start. Work begun on the 1st with 16
    // hours left and a data date on the 10th finishes 16 working hours after the 10th, yet keeps
    // its start on the 1st.
    const DatePair early{start, activity.calendar->add(resume, activity.remaining_hours)};
    return apply_constraints(activity, early, apply_forward_constraint);
  }

  DatePair forward_not_started(std::uint32_t node, const Node& activity) {
    const WorkingTime& calendar = *activity.calendar;
    DateTime start = input_.data_date;
    std::optional<std::uint32_t> start_driver;
    std::optional<DateTime> finish;
    std::optional<std::uint32_t> finish_driver;
    for (const Link& link : network_.incoming.of(node)) {
      switch (link.type) {
        case RelationshipType::FS:
        case RelationshipType::SS: {
          const bool from_finish = link.type == RelationshipType::FS;
          const DateTime t = lagged(link, from_finish ? schedule_.early[link.predecessor].finish
                                                      : schedule_.early[link.predecessor].start);
          // The comparison is strict, so a link that only ties with the data date is no driver,
          // and the first of several equal links is kept. The recorded number is later used to
          // look the link up in network.links.
          if (t > start) {
            start = t;
            start_driver = link.kept;
          }
          break;
        }
        case RelationshipType::FF:
        case RelationshipType::SF: {
          const bool from_finish = link.type == RelationshipType::FF;
          const DateTime t = lagged(link, from_finish ? schedule_.early[link.predecessor].finish
                                                      : schedule_.early[link.predecessor].start);
          if (!finish || t > *finish) {
            finish = t;
            finish_driver = link.kept;
          }
          break;
        }
      }
    }
    const double duration = activity.duration;
    DatePair early;
    early.start = start_on_working_time(start, calendar);
    std::optional<std::uint32_t> final_driver = start_driver;
    if (finish && calendar.add(early.start, duration) < *finish) {
      // The max stops the finish bound from pulling the start earlier than the other links allow.
      // Counted in working hours, 8 hours of work from hour 0 with a finish bound at hour 20
      // starts at hour 12, and the finish link becomes the final driver.
      early.start = std::max(early.start, calendar.subtract(*finish, duration));
      final_driver = finish_driver;
    }
    early.finish = calendar.add(early.start, duration);
    if (finish && early.finish < *finish) early.finish = *finish;
    schedule_.start_driver[node] = start_driver;
    schedule_.final_driver[node] = final_driver;
    return apply_constraints(activity, early, apply_forward_constraint);
  }

  // Only nodes without outgoing links compete; an empty network yields the data date.
  DateTime project_finish() const {
    std::optional<DateTime> latest;
    for (const std::uint32_t node : network_.order) {
      if (!network_.outgoing.empty_for(node)) continue;
      if (!latest || schedule_.early[node].finish > *latest) latest = schedule_.early[node].finish;
    }
    return latest.value_or(input_.data_date);
  }

  // The late dates of all successors must already be stored. Complete work gets the same actual
  // dates and fallbacks as in the forward pass, so its early and late dates agree.
  void backward(std::uint32_t node) {
    const Node& activity = network_.nodes[node];
    DatePair late;
    if (activity.status == ActivityStatus::Complete) {
      late.start = activity.actual_start.value_or(input_.data_date);
      late.finish = activity.actual_finish.value_or(late.start);
    } else {
      late = backward_open(node, activity);
    }
    schedule_.late[node] = late;
  }

  DatePair backward_open(std::uint32_t node, const Node& activity) const {
    const WorkingTime& calendar = *activity.calendar;
    std::optional<DateTime> finish;
    std::optional<DateTime> start;
    for (const Link& link : network_.outgoing.of(node)) {
      const RelationshipType type = link.type;
      const bool to_start = type == RelationshipType::FS || type == RelationshipType::SS;
      const DateTime t = link.lag_calendar->subtract(
          to_start ? schedule_.late[link.successor].start : schedule_.late[link.successor].finish,
          link.lag_hours);
      // FS and FF links limit this activity's finish, SS and SF links its start, and the earliest
      // limit of each kind wins. An FS successor with late start at hour 40 and a 4-hour lag
      // limits the finish to hour 36.
      auto& bound = (type == RelationshipType::FS || type == RelationshipType::FF) ? finish : start;
      if (!bound || t < *bound) bound = t;
    }
    const double duration = activity.duration;
    DatePair late;
    late.finish = finish_on_working_time(finish.value_or(backward_start_), calendar);
    late.start = calendar.subtract(late.finish, duration);
    // A tighter start limit pulls the start back and the finish after it. The finish is never
    // moved later than the one found above, which the successors or the backward seed already
    // limit.
    if (start && *start < late.start) {
      late.start = *start;
      const DateTime bounded_finish = calendar.add(*start, duration);
      if (bounded_finish < late.finish) late.finish = bounded_finish;
    }
    return apply_constraints(activity, late, apply_backward_constraint);
  }

  const CpmInput& input_;
  const Network& network_;
  Schedule schedule_;
  DateTime backward_start_;
};

}  // namespace

Schedule schedule_network(const CpmInput& input, const Network& network) {
  return Passes(input, network).run();
}

}  // namespace quorvelin::engines::cpm_detail
