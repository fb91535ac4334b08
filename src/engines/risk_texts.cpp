/*
 * Turns the rule that raised a risk, together with its activity and trigger figure, into two
 * sentences: a description and a recommended action. One switch picks the wording, and small
 * helpers first reduce the figures to whole days, plain hours or a percentage. Some rules quote
 * the activity's own fields and others the trigger, whose unit depends on the rule. No state is
 * kept between calls, and a missing float, remaining duration or trigger is quoted as 0. A
 * separate neutral wording serves risks without a known rule.
 */
#include "engines/risk_texts.hpp"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

// The words of every risk: each rule's description and recommended action, with the figures
// they quote (working days from hours, whole days, hours in shortest digits, percentages).

namespace quorvelin::engines {
namespace {

// Rounds half away from zero and keeps the sign: -20 hours at 8 a day is -2.5, quoted as -3. The
// negated comparison also catches a NaN day length, which a test for "at most 0" would let through
// to the division.
std::int64_t working_days(std::optional<double> hours, double hours_per_day) {
  if (!hours || !(hours_per_day > 0.0)) return 0;
  return round_half_away(*hours / hours_per_day);
}

// For triggers that are already in days, so no day length is needed. Part days are dropped, not
// rounded as in working_days: 2.9 is quoted as 2.
std::int64_t whole_days(std::optional<double> trigger) {
  return whole_toward_zero(trigger.value_or(0.0));
}

// Shortest digits that read back to the same value, never an exponent: 8 or 4.5.
std::string hours_text(double hours) {
  // Fixed notation spells out every place: the largest double has 309 digits before the point and
  // the smallest needs 324 decimals. 400 characters hold either, so the conversion cannot run out
  // of room and its error code is not read.
  char buffer[400];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, hours, std::chars_format::fixed);
  // to_chars writes no terminating null, so the end of the text must come from result.ptr.
  return std::string(buffer, result.ptr);
}

// Growth of 20 hours on an original 80 gives 25. A missing original duration counts as 1 hour, so
// growth of 12 hours then reads as 1200 percent, while one that is present but 0, negative or NaN
// gives 0.
std::int64_t growth_percent(std::optional<double> growth, std::optional<double> original) {
  const double base = original.value_or(1.0);
  if (!(base > 0.0)) return 0;
  return round_half_away(growth.value_or(0.0) / base * 100.0);
}

}  // namespace

// The trigger is read in hours for DurationGrowth, FloatDeterioration and NegativeLag, and in days
// for the two baseline variances and FinishSlippage; the other rules ignore it. The switch has no
// default, so a compiler that warns about unhandled enumerators will point out a new rule that
// still lacks words.
RiskTexts risk_texts(RiskCode code, const RiskActivityInput& a, std::optional<double> trigger,
                     double hours_per_day) {
  const std::string& tc = a.task_code;
  switch (code) {
    // The figure is the activity's float with its sign kept, so -24 hours at 8 a day reads
    // "negative float of -3 working days".
    case RiskCode::NegativeFloat:
      return {fmt::format("Activity {} has negative float of {} working days{}.", tc,
                          working_days(a.total_float_hours, hours_per_day),
                          a.is_critical ? " and is on the critical path" : ""),
              fmt::format("Investigate critical path delay on {}. Review predecessor logic and "
                          "resource availability.",
                          tc)};
    case RiskCode::CriticalPath:
      return {fmt::format("Activity {} is on the critical path with zero float.", tc),
              fmt::format("Monitor {} closely. Any slippage on this activity will delay project "
                          "completion.",
                          tc)};
    // Rounding can hide a small float: 3 hours at 8 a day is quoted as 0 working days although
    // some float is left.
    case RiskCode::NearCritical:
      return {fmt::format("Activity {} has {} working days of float and is near-critical.", tc,
                          working_days(a.total_float_hours, hours_per_day)),
              fmt::format("{} is close to becoming critical. Review float consumption and consider "
                          "mitigation.",
                          tc)};
    case RiskCode::HighFloat: {
      const std::int64_t days = working_days(a.total_float_hours, hours_per_day);
      return {fmt::format("Activity {} has {} working days of float.", tc, days),
              fmt::format("{} has {} working days of float. Verify that the activity is correctly "
                          "linked in the schedule logic.",
                          tc, days)};
    }
    case RiskCode::FinishVariance:
      return {fmt::format("Activity {} finish has slipped {} days from baseline.", tc,
                          whole_days(trigger)),
              fmt::format("{} has slipped {} days from baseline. Investigate cause and assess "
                          "recovery options.",
                          tc, whole_days(trigger))};
    case RiskCode::StartVariance:
      return {fmt::format("Activity {} start has slipped {} days from baseline.", tc,
                          whole_days(trigger)),
              fmt::format("{} start slipped {} days from baseline. Investigate cause and assess "
                          "recovery options.",
                          tc, whole_days(trigger))};
    // The growth stays in hours with its decimals while the percentage is whole: 12.5 hours on an
    // original 80 reads "12.5 hours (16%)", from 15.625.
    case RiskCode::DurationGrowth: {
      const std::string hours = hours_text(trigger.value_or(0.0));
      const std::int64_t percent = growth_percent(trigger, a.original_duration_hours);
      return {fmt::format("Activity {} duration increased by {} hours ({}%) from baseline.", tc,
                          hours, percent),
              fmt::format("{} duration increased by {} hours ({}%) from baseline. Investigate "
                          "whether scope or productivity has changed.",
                          tc, hours, percent)};
    }
    // The sentence already says "lost", so the sign is dropped: a trigger of -16 hours at 8 a day
    // reads as 2 days lost.
    case RiskCode::FloatDeterioration: {
      const std::int64_t days = working_days(std::abs(trigger.value_or(0.0)), hours_per_day);
      return {fmt::format("Activity {} lost {} working days of float since last period.", tc, days),
              fmt::format("{} lost {} working days of float since last period. Assess whether this "
                          "trend will bring the activity onto the critical path.",
                          tc, days)};
    }
    case RiskCode::FinishSlippage:
      return {fmt::format("Activity {} finish date moved {} days later since last period.", tc,
                          whole_days(trigger)),
              fmt::format("{} finish date moved {} days later since last period. Determine whether "
                          "slippage will continue.",
                          tc, whole_days(trigger))};
    case RiskCode::BecameCritical:
      return {fmt::format("Activity {} was not critical last period but is now on the critical "
                          "path.",
                          tc),
              fmt::format("{} was not critical last period but is now. Understand what changed and "
                          "whether the critical path has shifted.",
                          tc)};
    case RiskCode::BecameNearCritical:
      return {fmt::format("Activity {} was not near-critical last period but is now near-critical.",
                          tc),
              fmt::format("{} was not near-critical last period but is now. Float is reducing. "
                          "Monitor closely.",
                          tc)};
    case RiskCode::OpenStart:
      return {fmt::format("Activity {} has no predecessors.", tc),
              fmt::format("{} has no predecessors. It may be starting at the wrong time. Add logic "
                          "ties or confirm the start date.",
                          tc)};
    case RiskCode::OpenFinish:
      return {fmt::format("Activity {} has no successors.", tc),
              fmt::format("{} has no successors. It does not drive the schedule completion. Add "
                          "logic ties or confirm this is intentional.",
                          tc)};
    case RiskCode::OutOfSequence:
      return {fmt::format("Activity {} has started out of sequence.", tc),
              fmt::format("{} has started out of sequence. Verify that predecessor constraints are "
                          "still valid or update the logic.",
                          tc)};
    case RiskCode::CriticalFanOut:
      return {fmt::format("Activity {} is on the critical path with {} successors.", tc,
                          a.successor_count),
              fmt::format("{} has {} successors on the critical path. A delay here affects {} "
                          "downstream activities.",
                          tc, a.successor_count, a.successor_count)};
    // A lead is a lag below zero. Its size is quoted without the sign and stays in hours, so a lag
    // of -16 reads "a lead of 16 hours".
    case RiskCode::NegativeLag: {
      const std::string hours = hours_text(std::abs(trigger.value_or(0.0)));
      return {fmt::format("A relationship to activity {} contains a lead of {} hours.", tc, hours),
              fmt::format("Relationship to {} contains a lead of {} hours. Leads mask dependency "
                          "risk. Consider replacing with an FS link to a new activity.",
                          tc, hours)};
    }
    // Quotes the remaining duration from the activity, not the trigger, so both sentences shrink
    // as work progresses.
    case RiskCode::LongDuration: {
      const std::int64_t days = working_days(a.remaining_duration_hours, hours_per_day);
      return {fmt::format("Activity {} has remaining duration of {} working days.", tc, days),
              fmt::format("{} has remaining duration of {} working days. Consider breaking into "
                          "smaller activities for better progress visibility.",
                          tc, days)};
    }
    case RiskCode::HardConstraint: {
      // The two branches differ in type, so the result is a temporary string. Binding it to a
      // const reference keeps it alive to the end of this case, which covers both format calls. A
      // known constraint is shown as its raw code, such as CS_MSO.
      const std::string& constraint = a.constraint_type ? *a.constraint_type : "unknown";
      return {fmt::format("Activity {} has a hard constraint ({}).", tc, constraint),
              fmt::format("{} has a hard constraint ({}). Hard constraints override schedule logic "
                          "and may hide real delays.",
                          tc, constraint)};
    }
  }
  // Each enumerator returns above, so only a value cast from outside the enum gets here, and it
  // yields two empty texts.
  return {};
}

// Quotes nothing but the task code, so it needs neither a trigger nor a day length.
RiskTexts unknown_rule_texts(const RiskActivityInput& activity) {
  return {fmt::format("Risk identified on activity {}.", activity.task_code),
          fmt::format("Review activity {}.", activity.task_code)};
}

}  // namespace quorvelin::engines
