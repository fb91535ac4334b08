/*
 * Builds the period that benchmarks start from, either as a random layered network made row by row
 * or by generating an export text and sending it through the parser and the conversion.
 * generate_period picks the way from the environment, and both store_weekly_period and
 * stored_cpm_input go through it. The layered way draws its random values from one engine in a
 * fixed order, first the network, then floats and baseline shifts, so an added draw changes what
 * follows it. A period that cannot be parsed or turned into CPM input ends the program, while a
 * failed connection or write is printed and returned as nothing.
 */
#include "support/stored_period.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>

#include <fmt/format.h>

#include "core/time.hpp"
#include "core/uuid.hpp"
#include "db/connection.hpp"
#include "parser/schedule.hpp"
#include "services/critical_path_run.hpp"
#include "services/schedule_conversion.hpp"

namespace quorvelin::bench {
namespace {

// Layers are cut by this width both for the links and for the dates; the two must agree for an
// activity to start on the day of its layer.
constexpr std::size_t layer_width = 100;

std::string bench_date(int day_offset, int hour) {
  const core::DateTime start = core::make_datetime(2026, 3, 2);
  return core::format_iso_datetime(
      {start.day + std::chrono::days(day_offset), std::chrono::hours(hour)});
}

// Needs the period's ids and the finished activities, durations included. The engine is the
// caller's, so the draws here carry on after those of the network.
void add_schedule_dates_wbs_and_baseline(db::PeriodImport& in, std::mt19937_64& random) {
  auto pick = [&](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
  };
  const std::string& period_id = in.period.id;
  // The ten top nodes come first so that the other 1,000 can read their ids: node 10 goes under
  // node 0, node 27 under node 7.
  for (std::size_t w = 0; w < 1010; ++w) {
    const bool top = w < 10;
    in.wbs_nodes.push_back({core::new_uuid_v4(), period_id, std::to_string(w),
                            fmt::format("W{}", w), fmt::format("WBS node {}", w),
                            top ? std::nullopt : std::optional(in.wbs_nodes[w % 10].id),
                            top ? 1 : 2, static_cast<std::int64_t>(w)});
  }
  const std::string baseline_id = core::new_uuid_v4();
  db::BaselineRow& baseline = in.baseline.emplace();
  baseline.id = baseline_id;
  baseline.project_id = in.period.project_id;
  baseline.baseline_name = "Benchmark baseline";
  baseline.p6_baseline_project_id = "2";
  baseline.source_period_id = period_id;
  baseline.is_primary = true;
  baseline.locked_at = "2026-01-05T09:00:00+00:00";
  for (std::size_t a = 0; a < in.activities.size(); ++a) {
    db::ActivityRow& row = in.activities[a];
    const int start_day = static_cast<int>(a / layer_width);
    // Eight hours count as one day whatever the calendar. Activity 450 with 40 hours left starts
    // on day 4 and finishes on day 9; a complete one has no hours left and finishes on its start
    // day.
    const int finish_day =
        start_day + static_cast<int>(row.remaining_duration_hours.value_or(0) / 8);
    // Adding 10 skips the top nodes, so activities sit on the second level.
    row.wbs_node_id = in.wbs_nodes[10 + a % 1000].id;
    row.early_start_date = bench_date(start_day, 8);
    row.early_end_date = bench_date(finish_day, 16);
    row.late_start_date = row.early_start_date;
    row.late_end_date = row.early_end_date;
    // From -40 to 359 hours, drawn by itself and not worked out from the dates above.
    row.total_float_hours = static_cast<double>(pick(400)) - 40.0;
    row.free_float_hours = 0.0;
    // Leaves before the next draw, so the activities without a baseline copy use up no random
    // value for a shift.
    if (a % 20 == 0) continue;
    const int sooner = static_cast<int>(pick(10));
    in.baseline_activities.push_back(
        {core::new_uuid_v4(), baseline_id, row.p6_task_id, row.task_code, row.task_name,
         bench_date(start_day - sooner, 8), bench_date(finish_day - sooner, 16),
         row.original_duration_hours.value_or(0), row.task_type, row.calendar_id});
  }
}

db::PeriodImport layered_period(const std::string& project_id, std::size_t activity_count) {
  std::mt19937_64 random(42);
  auto chance = [&](double p) { return std::uniform_real_distribution<>(0, 1)(random) < p; };
  auto pick = [&](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
  };

  db::PeriodImport in;
  const std::string period_id = core::new_uuid_v4();
  in.period = {period_id, project_id, "2026-03-02T08:00:00", "2026-03-02T09:00:00+00:00", 1,
               "{}",      "hash"};
  const std::pair<const char*, double> calendars[] = {
      {"0111110", 8.0}, {"1111111", 10.0}, {"0111100", 9.0}};
  for (std::size_t c = 0; c < std::size(calendars); ++c) {
    in.calendars.push_back({core::new_uuid_v4(), period_id, std::to_string(c),
                            fmt::format("Calendar {}", c), c == 0, calendars[c].second,
                            calendars[c].first});
    for (int year = 2026; year < 2041; ++year) {
      for (int month = 1; month <= 12; ++month) {
        in.calendar_exceptions.push_back({core::new_uuid_v4(), in.calendars.back().id,
                                          fmt::format("{}-{:02}-{:02}", year, month, 3 + c), false,
                                          std::nullopt});
      }
    }
  }
  const char* constraint_codes[] = {"CS_MSO",  "CS_MEO",  "CS_MSOA",      "CS_MSOB",   "CS_MEOA",
                                    "CS_MEOB", "CS_ALAP", "CS_MANDSTART", "CS_MANDFIN"};
  for (std::size_t a = 0; a < activity_count; ++a) {
    db::ActivityRow row;
    row.id = core::new_uuid_v4();
    row.period_id = period_id;
    row.p6_task_id = std::to_string(10000 + a);
    row.task_code = fmt::format("A{:06}", a);
    row.task_name = fmt::format("Synthetic activity {} of the benchmark network", a);
    row.task_type = chance(0.02) ? "TT_FinMile" : "TT_Task";
    row.calendar_id = in.calendars[pick(in.calendars.size())].id;
    // 8 to 80 hours in steps of 8. A finish milestone gets 0 and makes no draw here, since pick
    // runs only on the task side of the choice.
    const double hours = row.task_type == "TT_Task" ? 8.0 * (1 + pick(10)) : 0.0;
    row.original_duration_hours = hours;
    row.remaining_duration_hours = hours;
    // Activities 0 to 199 are complete, 200 to 299 are active with half their hours left, and the
    // later ones have not started.
    const std::size_t layer = a / layer_width;
    if (layer < 2) {
      row.status_code = "TK_Complete";
      row.actual_start_date = "2026-02-02T08:00:00";
      row.actual_end_date = "2026-02-06T16:00:00";
      row.remaining_duration_hours = 0.0;
    } else if (layer == 2) {
      row.status_code = "TK_Active";
      row.actual_start_date = "2026-02-23T08:00:00";
      row.remaining_duration_hours = hours / 2;
    } else {
      row.status_code = "TK_NotStart";
    }
    if (chance(0.03)) {
      row.constraint_type = constraint_codes[pick(std::size(constraint_codes))];
      row.constraint_date = fmt::format("2026-{:02}-{:02}T08:00:00", 3 + pick(9), 1 + pick(28));
    }
    in.activities.push_back(std::move(row));
  }
  const char* types[] = {"PR_FS", "PR_FS", "PR_FS", "PR_FS", "PR_FS", "PR_SS", "PR_FF", "PR_SF"};
  // The first layer has no predecessors, so 100 activities or fewer give a network without links.
  for (std::size_t a = layer_width; a < activity_count; ++a) {
    const std::size_t links = chance(0.5) ? 2 : 1;
    const std::size_t layer_start = (a / layer_width) * layer_width;
    for (std::size_t l = 0; l < links; ++l) {
      // Goes back one to three layers, but not past the first. For activity 250 layer_start is
      // 200, so back is 1 or 2, and with 2 the predecessor is one of 0 to 99. Links run from an
      // earlier layer to a later one, which rules out cycles.
      const std::size_t back = 1 + pick(std::min<std::size_t>(3, layer_start / layer_width));
      const std::size_t predecessor = layer_start - back * layer_width + pick(layer_width);
      const double lag = chance(0.3) ? static_cast<double>(pick(33)) - 8.0 : 0.0;
      in.relationships.push_back({core::new_uuid_v4(), period_id, in.activities[predecessor].id,
                                  in.activities[a].id, types[pick(std::size(types))], lag});
      // The counts on both rows go up with each stored link, so two links that hit the same
      // predecessor count twice.
      ++in.activities[predecessor].successor_count;
      ++in.activities[a].predecessor_count;
    }
  }
  add_schedule_dates_wbs_and_baseline(in, random);
  return in;
}

db::PeriodImport imported_period(const std::string& project_id, std::size_t activity_count) {
  const std::string text = generate_xer({.activities = activity_count});
  auto parsed = parser::parse_schedule(text, 0);
  if (!parsed) {
    std::fprintf(stderr, "generated export unreadable: %s\n",
                 parsed.error().detail().value_or("").c_str());
    std::exit(1);
  }
  db::PeriodImport import = services::convert_schedule(*parsed, parsed->validation);
  services::place_period(import, project_id, 1);
  return import;
}

}  // namespace

XerShape shape_from_environment() {
  const char* text = std::getenv("QUORVELIN_BENCH_SHAPE");
  // An unset variable counts as "realistic", which is accepted, so text is not null where the
  // message below prints it.
  const auto shape = xer_shape_from_text(text ? text : "realistic");
  if (!shape) {
    std::fprintf(stderr, "QUORVELIN_BENCH_SHAPE must be realistic or chain, not %s\n", text);
    std::exit(2);
  }
  return *shape;
}

engines::CpmInput stored_cpm_input(std::size_t activity_count) {
  db::PeriodImport period = generate_period(core::new_uuid_v4(), activity_count);
  // Moves out the five parts a run needs; the WBS and the baseline are built too and dropped with
  // the rest of the period.
  auto input = services::build_cpm_input(
      {std::move(period.period), std::move(period.activities), std::move(period.relationships),
       std::move(period.calendars), std::move(period.calendar_exceptions)});
  if (!input) {
    std::fprintf(stderr, "%s\n", input.error().detail().value_or("").c_str());
    std::exit(1);
  }
  return std::move(*input);
}

db::PeriodImport generate_period(const std::string& project_id, std::size_t activity_count) {
  return shape_from_environment() == XerShape::chain ? layered_period(project_id, activity_count)
                                                     : imported_period(project_id, activity_count);
}

std::optional<std::string> store_weekly_period(const db::ProjectRow& project, int sequence,
                                               std::size_t activity_count) {
  // The period comes as update 1, and its sequence and data date are then overwritten: update 3
  // gets 14 days more, 2026-03-16T08:00. The dates of the activities stay as generated.
  db::PeriodImport import = generate_period(project.id, activity_count);
  import.period.period_sequence = sequence;
  import.period.data_date = core::format_iso_datetime(
      {core::make_datetime(2026, 3, 2, 8).day + std::chrono::days{7 * (sequence - 1)},
       std::chrono::hours{8}});
  auto conn = db::get_connection();
  if (!conn) {
    std::fprintf(stderr, "%s\n", conn.error().detail().value_or("").c_str());
    return std::nullopt;
  }
  // Later updates pass no project row, so they count on the first one having stored it.
  const auto first = sequence == 1 ? std::optional(project) : std::nullopt;
  if (auto written = db::write_period_import(**conn, import, first); !written) {
    std::fprintf(stderr, "%s\n", written.error().detail().value_or("").c_str());
    return std::nullopt;
  }
  return import.period.id;
}

}  // namespace quorvelin::bench
