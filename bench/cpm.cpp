// Times run_critical_path and the result's JSON text on two networks of each size:
//  - "layered": random layers of mixed relationship types with lags, a 5-day and a 7-day
//    calendar with holidays, some constraints and some progress;
//  - "stored period": the realistic generator's period as a run over the stored period reads
//    it (support/stored_period.hpp).
// Activities, relationships and calendars carry 36-character ids like the UUIDs the database
// holds, since hashing and copying ids is a large part of a run. Prints one JSON line per
// network and size (medians of five runs, the fastest beside them):
// {"benchmark":"cpm","network":"layered","activities":N,...,"ms":median,...,"json_ms":median}.
//
// Usage: bench_cpm [SIZE...]   (default 1000 10000 100000)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "engines/critical_path.hpp"
#include "support/stored_period.hpp"

namespace {

using namespace quorvelin;
using engines::CpmInput;

// A random id in the lower-case hyphenated form of a version 4 UUID.
std::string stored_id(std::mt19937& random) {
  std::uniform_int_distribution<unsigned> hex_digit(0, 15);
  // Starting from 36 hyphens leaves the loop just the 32 digit places to fill; the four separators
  // are the ones it skips.
  std::string id(36, '-');
  for (std::size_t i = 0; i < id.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) continue;
    id[i] = "0123456789abcdef"[hex_digit(random)];
  }
  // Index 14 opens the third group, where a UUID carries its version number, so the random digit
  // there is replaced after the fill.
  id[14] = '4';
  return id;
}

// Any working_days other than 7 gives a week that works on weekdays 1 to 5, with 0 and 6 off. Days
// off still carry the hours and are told apart by the flag alone.
engines::WorkCalendar calendar_with_holidays(int working_days, double hours, std::mt19937& random) {
  engines::WorkCalendar calendar;
  for (int weekday = 0; weekday < 7; ++weekday) {
    const bool works = working_days == 7 || (weekday >= 1 && weekday <= 5);
    calendar.week[static_cast<std::size_t>(weekday)] = {hours, works};
  }
  calendar.standard_workday_hours = hours;
  std::uniform_int_distribution<int> day_of_year(0, 364);
  const core::Date first = core::make_datetime(2024, 1, 1).day;
  for (int year = 0; year < 15; ++year) {
    for (int holiday = 0; holiday < 12; ++holiday) {
      // Twelve days are drawn for each of 15 blocks of 365 days, the last possible one 5474 days
      // after the first. Two equal draws share a key, so a block can hold fewer than twelve
      // holidays, and some fall on weekends.
      calendar.exceptions[first + std::chrono::days{365 * year + day_of_year(random)}] = {0.0,
                                                                                          false};
    }
  }
  return calendar;
}

// One generator feeds the choices in a fixed order, so the same count and seed rebuild the same
// network. Adding, dropping or moving a draw changes what comes after it, and figures from before
// and after no longer compare.
CpmInput layered_network(std::size_t activity_count, std::uint32_t seed) {
  std::mt19937 random(seed);
  CpmInput input;
  const std::string five = stored_id(random);
  const std::string seven = stored_id(random);
  input.default_calendar_id = five;
  input.calendars[five] = calendar_with_holidays(5, 8.0, random);
  input.calendars[seven] = calendar_with_holidays(7, 10.0, random);
  input.data_date = core::make_datetime(2024, 3, 4);

  // Layers hold at least 10 activities, and from 2000 activities on there are about 200 layers:
  // 1000 activities make 100 layers of 10, 100000 make 200 layers of 500.
  const std::size_t width = std::max<std::size_t>(10, activity_count / 200);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::uniform_int_distribution<int> duration_days(0, 10);
  for (std::size_t i = 0; i < activity_count; ++i) {
    engines::CpmActivity activity;
    activity.id = stored_id(random);
    activity.p6_task_id = std::to_string(100000 + i);
    activity.task_code = fmt::format("A{}", i);
    activity.task_name = fmt::format("Activity {}", i);
    activity.calendar_id = unit(random) < 0.7 ? five : seven;
    activity.remaining_duration_hours = 8.0 * duration_days(random);
    // A drawn duration of zero, about one in eleven, makes the activity a milestone, so tasks here
    // have at least 8 hours remaining.
    activity.task_type = activity.remaining_duration_hours == 0.0
                             ? engines::TaskType::FinishMilestone
                             : engines::TaskType::Task;
    const std::size_t layer = i / width;
    if (layer < 3) {
      // A single roll splits the first three layers into about half complete, 30% active and 20%
      // untouched. It ignores relationships, so an activity can be complete while its predecessor
      // has not started.
      const double roll = unit(random);
      if (roll < 0.5) {
        activity.status = engines::ActivityStatus::Complete;
        activity.actual_start = core::make_datetime(2024, 1, 8);
        activity.actual_finish = core::make_datetime(2024, 2, 1);
      } else if (roll < 0.8) {
        activity.status = engines::ActivityStatus::Active;
        activity.actual_start = core::make_datetime(2024, 2, 12);
      }
    }
    if (unit(random) < 0.03) {
      activity.constraint_type =
          static_cast<engines::ConstraintType>(std::uniform_int_distribution<int>(0, 8)(random));
      // The constraint moves five calendar days per layer from the data date, to stay near where
      // the work might fall: layer 10 gets 23 April 2024.
      activity.constraint_date = core::at_midnight(core::make_datetime(2024, 3, 4).day +
                                                   std::chrono::days{static_cast<int>(layer) * 5});
    }
    input.activities.push_back(std::move(activity));
  }

  const std::size_t relationship_count = activity_count * 3 / 2;
  // FS fills five of the eight slots, so a uniform pick gives it 5/8 of the relationships and each
  // other type 1/8. The range of type_pick has to follow the length of this array.
  const engines::RelationshipType types[] = {
      engines::RelationshipType::FS, engines::RelationshipType::FS, engines::RelationshipType::FS,
      engines::RelationshipType::FS, engines::RelationshipType::FS, engines::RelationshipType::SS,
      engines::RelationshipType::FF, engines::RelationshipType::SF};
  std::uniform_int_distribution<int> type_pick(0, 7);
  std::uniform_int_distribution<int> lag_pick(-8, 24);
  // With no more activities than one layer holds there is no later layer to link to, and the
  // modulo below would divide by zero or wrap. Such a network gets no relationships.
  for (std::size_t r = 0; r < relationship_count && activity_count > width; ++r) {
    // The successor lies in layer 1 or later and the predecessor one to three whole layers before
    // it, which rules out cycles. With width 10, successor 57 is in layer 5; going back 2 picks a
    // predecessor from 30 to 39.
    const std::size_t successor = width + random() % (activity_count - width);
    const std::size_t layer = successor / width;
    const std::size_t back = 1 + random() % std::min<std::size_t>(layer, 3);
    const std::size_t predecessor = (layer - back) * width + random() % width;
    engines::CpmRelationship relationship;
    relationship.id = stored_id(random);
    relationship.predecessor_id = input.activities[predecessor].id;
    relationship.successor_id = input.activities[successor].id;
    relationship.relationship_type = types[type_pick(random)];
    relationship.lag_hours = unit(random) < 0.3 ? static_cast<double>(lag_pick(random)) : 0.0;
    input.relationships.push_back(std::move(relationship));
  }
  return input;
}

// Times in milliseconds of one kind of work. Both readers need at least one run added first.
struct Figures {
  std::vector<double> runs;

  void add(std::chrono::steady_clock::time_point start) {
    runs.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
  }
  double median() {
    // Sorting in place changes the order of runs but not what fastest() finds, so the two may be
    // called in either order, as the arguments of one printf are. Of five runs, index 2 is the
    // middle one.
    std::sort(runs.begin(), runs.end());
    return runs[runs.size() / 2];
  }
  double fastest() { return *std::min_element(runs.begin(), runs.end()); }
};

bool measure(const char* network, const CpmInput& input) {
  Figures cpm, json;
  std::size_t critical = 0;
  std::size_t json_bytes = 0;
  std::uint64_t cpm_ms = 0;
  for (int run = 0; run < 5; ++run) {
    auto start = std::chrono::steady_clock::now();
    const auto result = engines::run_critical_path(input);
    // The clock is read inside add, so it comes straight after the timed call and before the error
    // check.
    cpm.add(start);
    if (!result) {
      std::fprintf(stderr, "%s\n", result.error().display().c_str());
      return false;
    }
    critical = result->critical_path.size();
    cpm_ms = result->statistics.forward_pass_duration_ms;  // of the last run
    start = std::chrono::steady_clock::now();
    const auto text = result->serialize();
    json.add(start);
    if (!text) {
      std::fprintf(stderr, "%s\n", text.error().c_str());
      return false;
    }
    json_bytes = text->size();
  }
  std::printf(
      "{\"benchmark\":\"cpm\",\"network\":\"%s\",\"activities\":%zu,\"relationships\":%zu,"
      "\"critical_path\":%zu,\"ms\":%.2f,\"min_ms\":%.2f,\"run_cpm_ms\":%llu,"
      "\"json_ms\":%.2f,\"json_min_ms\":%.2f,\"json_bytes\":%zu}\n",
      network, input.activities.size(), input.relationships.size(), critical, cpm.median(),
      cpm.fastest(), static_cast<unsigned long long>(cpm_ms), json.median(), json.fastest(),
      json_bytes);
  std::fflush(stdout);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::size_t> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::strtoull(argv[i], nullptr, 10));
  if (sizes.empty()) sizes = {1000, 10000, 100000};
  for (const std::size_t size : sizes) {
    // The fixed seed keeps runs of the program comparable. The first failure ends the program with
    // status 1, leaving larger sizes unmeasured.
    if (!measure("layered", layered_network(size, 42))) return 1;
    if (!measure("stored period", bench::stored_cpm_input(size))) return 1;
  }
  return 0;
}
