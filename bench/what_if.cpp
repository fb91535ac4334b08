// Times a what-if run of ten modifications on a synthetic schedule of N activities (default
// 100,000): the base critical path, run_what_if (validation, copy, application, the second
// critical-path run, the comparison), the result's JSON value and its text, and the stored text
// written directly. "total" is the base run, the what-if run and the direct text. One JSON line
// per measurement, the median of five runs.
//
// Usage: scripts/bench what-if [ACTIVITIES]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/json_writer.hpp"
#include "engines/what_if.hpp"

namespace {

using namespace quorvelin;
using engines::ModificationTarget;
using M = engines::ModificationType;
using Clock = std::chrono::steady_clock;

double elapsed_ms(Clock::time_point since) {
  return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

engines::WorkCalendar weekdays(double hours) {
  engines::WorkCalendar calendar;
  for (std::size_t weekday = 1; weekday <= 5; ++weekday) calendar.week[weekday] = {hours, true};
  calendar.standard_workday_hours = hours;
  return calendar;
}

// 100 lanes of chained activities; every tenth activity also feeds the next lane, so the
// network has width and cross logic. Durations cycle through 0 to 40 hours.
engines::CpmInput lanes(std::size_t activity_count) {
  engines::CpmInput input;
  input.default_calendar_id = "five";
  input.calendars["five"] = weekdays(8.0);
  input.calendars["ten"] = weekdays(10.0);
  input.data_date = core::make_datetime(2024, 3, 4);
  constexpr std::size_t lane_count = 100;
  for (std::size_t i = 0; i < activity_count; ++i) {
    engines::CpmActivity activity;
    activity.id = fmt::format("A{}", i);
    activity.p6_task_id = std::to_string(i);
    activity.task_code = fmt::format("T{}", i);
    activity.task_name = fmt::format("Activity {}", i);
    activity.calendar_id = i % 3 == 0 ? "ten" : "five";
    activity.remaining_duration_hours = 8.0 * static_cast<double>(i % 6);
    activity.original_duration_hours = activity.remaining_duration_hours;
    input.activities.push_back(std::move(activity));
    if (i >= lane_count) {
      input.relationships.push_back({fmt::format("R{}", i), fmt::format("A{}", i - lane_count),
                                     fmt::format("A{}", i), 0.0, engines::RelationshipType::FS});
    }
    if (i % 10 == 0 && i + lane_count + 1 < activity_count) {
      input.relationships.push_back({fmt::format("X{}", i), fmt::format("A{}", i),
                                     fmt::format("A{}", i + lane_count + 1), 4.0,
                                     engines::RelationshipType::SS});
    }
  }
  return input;
}

engines::Modification on(int number, M kind, std::string activity) {
  return {fmt::format("m{}", number),
          std::move(kind),
          {ModificationTarget::SingleActivity{std::move(activity)}},
          "bench"};
}

engines::ScenarioDefinition ten_modifications(std::size_t activity_count) {
  const auto id = [&](std::size_t fraction) {
    return fmt::format("A{}", activity_count * fraction / 10);
  };
  const core::DateTime later = core::make_datetime(2024, 6, 3);
  return {
      "bench",
      std::nullopt,
      "period",
      {on(1, {M::SetDuration{80}}, id(1)), on(2, {M::AdjustDuration{16}}, id(2)),
       on(3, {M::AdjustDurationByPercent{50}}, id(3)),
       on(4, {M::AddRelationship{id(1), id(4), engines::RelationshipType::FS, 8}}, id(1)),
       on(5, {M::RemoveRelationship{fmt::format("R{}", activity_count / 2)}}, id(5)),
       on(6, {M::ChangeRelationshipLag{fmt::format("R{}", activity_count * 6 / 10), 24}}, id(6)),
       on(7,
          {M::AddActivity{"NEW",
                          "New work",
                          40,
                          std::nullopt,
                          {{id(7), engines::RelationshipType::FS, 0}},
                          {}}},
          id(7)),
       on(8, {M::ChangeCalendarAssignment{"ten"}}, id(8)),
       on(9, {M::AddCalendarException{"five", later.day, false, 0}}, id(9)),
       on(10, {M::SetConstraint{engines::ConstraintType::StartNotEarlierThan, later}},
          fmt::format("A{}", activity_count - 1))},
      engines::ScenarioType::Compound};
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t activity_count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100000;
  const engines::CpmInput input = lanes(activity_count);
  const engines::ScenarioDefinition scenario = ten_modifications(activity_count);

  std::vector<double> base_ms, what_if_ms, value_ms, text_ms, direct_ms, cpm_text_ms;
  std::size_t deltas = 0, text_bytes = 0;
  engines::WhatIfPerformance stages;
  for (int run = 0; run < 5; ++run) {
    Clock::time_point start = Clock::now();
    auto base = engines::run_critical_path(input);
    base_ms.push_back(elapsed_ms(start));
    if (!base) {
      std::fprintf(stderr, "base run failed: %s\n", base.error().display().c_str());
      return 1;
    }
    start = Clock::now();
    auto result = engines::run_what_if(input, scenario, *base);
    what_if_ms.push_back(elapsed_ms(start));
    if (!result) {
      std::fprintf(stderr, "what-if failed: %s\n", result.error().fmt_debug().c_str());
      return 1;
    }
    start = Clock::now();
    const nlohmann::json value = result->serialize();
    value_ms.push_back(elapsed_ms(start));
    start = Clock::now();
    const std::string text = core::write_json(value);
    text_ms.push_back(elapsed_ms(start));
    start = Clock::now();
    const auto direct = result->serialize_text();
    direct_ms.push_back(elapsed_ms(start));
    start = Clock::now();
    const auto cpm_text = result->modified_cpm_result.serialize();
    cpm_text_ms.push_back(elapsed_ms(start));
    deltas = result->delta.activity_deltas.size();
    text_bytes = text.size();
    stages = result->performance;
  }
  const auto line = [&](const char* stage, double ms) {
    std::printf("%s\n", fmt::format(R"({{"benchmark":"what_if","activities":{},"modifications":{},)"
                                    R"("stage":"{}","ms":{:.1f}}})",
                                    activity_count, scenario.modifications.size(), stage, ms)
                            .c_str());
  };
  line("base_critical_path", median(base_ms));
  line("run_what_if", median(what_if_ms));
  line("result_json_value", median(value_ms));
  line("result_json_text", median(text_ms));
  line("result_text_direct", median(direct_ms));
  line("of_which_critical_path_text", median(cpm_text_ms));
  line("total", median(base_ms) + median(what_if_ms) + median(direct_ms));
  std::printf("%s\n",
              fmt::format(R"({{"benchmark":"what_if","activities":{},"activity_deltas":{},)"
                          R"("result_bytes":{},"validation_ms":{},"clone_ms":{},)"
                          R"("modification_ms":{},"cpm_ms":{},"delta_ms":{}}})",
                          activity_count, deltas, text_bytes, stages.validation_ms, stages.clone_ms,
                          stages.modification_ms, stages.cpm_ms, stages.delta_ms)
                  .c_str());
  return 0;
}
