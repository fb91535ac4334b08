// run_engine "what_if" with a scenario of ten modifications on a stored synthetic period of N
// activities (default 100,000), the period kept in memory after the first run: the whole
// command (scenario reading, load, the base and the modified critical paths, the comparison,
// the result text, the stored row, the reply), and run_what_if (with the stages it times itself)
// and the result text apart. One JSON line per measurement, the median of the runs.
//
// Usage: scripts/bench what-if [ACTIVITIES] [RUNS]

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "commands/engine.hpp"
#include "core/json_writer.hpp"
#include "core/reply.hpp"
#include "core/uuid.hpp"
#include "db/connection.hpp"
#include "engines/what_if.hpp"
#include "services/critical_path_run.hpp"
#include "support/stored_period.hpp"

namespace {

using namespace quorvelin;
using engines::ModificationTarget;
using M = engines::ModificationType;
using Clock = std::chrono::steady_clock;

double elapsed_ms(Clock::time_point since) {
  return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

engines::Modification on(int number, M kind, const std::string& activity_id) {
  return {fmt::format("m{}", number),
          std::move(kind),
          {ModificationTarget::SingleActivity{activity_id}},
          "bench"};
}

// Ten modifications of different kinds spread over the work not started yet (a completed
// activity's duration cannot change).
engines::ScenarioDefinition ten_modifications(const db::PeriodImport& period) {
  std::vector<const db::ActivityRow*> open;
  for (const db::ActivityRow& row : period.activities)
    if (row.status_code == "TK_NotStart") open.push_back(&row);
  const auto id = [&](std::size_t tenth) { return open[open.size() * tenth / 10]->id; };
  const std::string& calendar = period.calendars.front().id;
  const core::DateTime later = core::make_datetime(2026, 6, 1, 8);
  return {"bench",
          std::nullopt,
          period.period.id,
          {on(1, {M::SetDuration{80}}, id(3)), on(2, {M::AdjustDuration{16}}, id(4)),
           on(3, {M::AdjustDurationByPercent{50}}, id(5)),
           on(4, {M::AddRelationship{id(3), id(6), engines::RelationshipType::FS, 8}}, id(3)),
           on(5, {M::RemoveRelationship{period.relationships[period.relationships.size() / 2].id}},
              id(5)),
           on(6, {M::ChangeRelationshipLag{period.relationships.back().id, 24}}, id(6)),
           on(7,
              {M::AddActivity{"NEW",
                              "New work",
                              40,
                              std::nullopt,
                              {{id(7), engines::RelationshipType::FS, 0}},
                              {}}},
              id(7)),
           on(8, {M::ChangeCalendarAssignment{calendar}}, id(8)),
           on(9, {M::AddCalendarException{calendar, later.day, false, 0}}, id(9)),
           on(10, {M::SetConstraint{engines::ConstraintType::StartNotEarlierThan, later}},
              open.back()->id)},
          engines::ScenarioType::Compound};
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t activity_count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100000;
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const auto folder = std::filesystem::temp_directory_path() /
                      fmt::format("quorvelin-bench-what-if-{}", core::new_uuid_v4());
  if (auto opened = db::initialise(folder / "quorvelin.db"); !opened) {
    std::fprintf(stderr, "%s\n", opened.error().detail().value_or("").c_str());
    return 1;
  }
  const db::ProjectRow project{core::new_uuid_v4(), "P1", "Benchmark", "2026-03-02T09:00:00+00:00",
                               "2026-03-02T09:00:00+00:00"};
  const db::PeriodImport period = bench::generate_period(project.id, activity_count);
  {
    auto conn = db::get_connection();
    if (auto written = db::write_period_import(**conn, period, project); !written) {
      std::fprintf(stderr, "%s\n", written.error().detail().value_or("").c_str());
      return 1;
    }
  }
  engines::ScenarioDefinition scenario = ten_modifications(period);
  // Each run names its scenario apart, so it computes again rather than being answered by the
  // stored run of the same request; the period is loaded by the first run only.
  const auto parameters_of_run = [&](int run) {
    scenario.name = fmt::format("bench {}", run);
    return R"({"scenario":)" + scenario.serialize() + "}";
  };

  // The stages run_what_if times itself, in whole milliseconds.
  const char* const stage_names[] = {"validation", "copy", "modification", "modified CPM",
                                     "comparison"};
  std::vector<double> whole_ms, what_if_ms, text_ms, stage_ms[std::size(stage_names)];
  std::size_t result_bytes = 0, deltas = 0;
  for (int run = 0; run < runs; ++run) {
    Clock::time_point start = Clock::now();
    auto reply =
        commands::run_engine({"what_if", project.id, period.period.id, parameters_of_run(run)});
    if (!reply) {
      std::fprintf(stderr, "%s\n", reply.error().detail().value_or("failed").c_str());
      return 1;
    }
    const std::string text = core::write_reply(*reply);
    whole_ms.push_back(elapsed_ms(start));
    result_bytes = reply->result->size();

    auto input = services::load_cpm_input(period.period.id);
    auto base = engines::run_critical_path(**input);
    start = Clock::now();
    auto result = engines::run_what_if(**input, scenario, *base);
    what_if_ms.push_back(elapsed_ms(start));
    if (!result) return 1;
    deltas = result->delta.activity_deltas.size();
    const engines::WhatIfPerformance& stages = result->performance;
    const std::uint64_t stage_values[] = {stages.validation_ms, stages.clone_ms,
                                          stages.modification_ms, stages.cpm_ms, stages.delta_ms};
    for (std::size_t i = 0; i < std::size(stage_names); ++i) {
      stage_ms[i].push_back(static_cast<double>(stage_values[i]));
    }
    start = Clock::now();
    auto result_text = result->serialize_text();
    text_ms.push_back(elapsed_ms(start));
  }
  const auto line = [&](const char* stage, double ms) {
    fmt::print(R"({{"benchmark":"what_if","stage":"{}","activities":{},"modifications":{},)"
               R"("activity_deltas":{},"result_bytes":{},"ms":{:.1f}}})"
               "\n",
               stage, activity_count, scenario.modifications.size(), deltas, result_bytes, ms);
  };
  line("run_engine what_if (whole command, reply written)", median(whole_ms));
  line("run_what_if", median(what_if_ms));
  for (std::size_t i = 0; i < std::size(stage_names); ++i) {
    line(fmt::format("run_what_if: {}", stage_names[i]).c_str(), median(stage_ms[i]));
  }
  line("WhatIfResult::serialize_text", median(text_ms));
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return 0;
}
