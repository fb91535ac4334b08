/*
 * Gathers the rows behind two engines: the earned-value rows through one connection the caller
 * already holds, and one trend snapshot per period through look-ups that take the connection
 * themselves. For the trend, read_period fetches a period's activity rows and latest runs on the
 * calling thread, then a helper thread turns them into figures and hands them to period_snapshot.
 * That function sets the data date first, since the critical-path step copies it as the default
 * forecast, then applies the baseline figures and counts the activities. Query errors go back to
 * the caller, while a period with an unreadable data date is merely left out.
 */
#include "services/engine_loaders.hpp"

#include <deque>
#include <future>
#include <utility>

#include <fmt/format.h>

#include "engines/schedule_codes.hpp"
#include "services/database_work.hpp"
#include "services/engine_inputs.hpp"
#include "services/period_cache.hpp"
#include "services/trend_figures.hpp"

namespace quorvelin::services {
namespace {

// The comparison is strict: an activity with exactly 480 hours of float is not counted as high.
constexpr double high_float_hours = 480.0;
// The size is checked after each push, so a fifth build can be under way while the oldest is
// awaited.
constexpr std::size_t snapshots_building_at_once = 4;

const core::DateTime fallback_forecast = core::make_datetime(2000, 1, 1);

// A null run and a run without figures both leave has_cpm unset, but their forecasts differ: the
// data date for the first, the fallback date for the second. Figures that lack a finish date, or
// hold an unreadable one, still set has_cpm and keep the fallback date.
void apply_critical_path_run(const CriticalPathRunFigures* run, engines::PeriodSnapshot& snapshot) {
  snapshot.forecast_completion_date = snapshot.data_date;
  if (run == nullptr) return;
  snapshot.forecast_completion_date = fallback_forecast;
  if (!run->figures) return;
  const StoredCriticalPathFigures& figures = *run->figures;
  snapshot.has_cpm = true;
  if (figures.project_finish_date) {
    snapshot.forecast_completion_date =
        parse_stored_datetime(*figures.project_finish_date).value_or(fallback_forecast);
  }
  snapshot.critical_path_duration_hours = figures.critical_path_duration_hours.value_or(0.0);
  // This count comes from the stored run; the one in float_distribution is counted from the
  // activity rows, so the two can differ.
  snapshot.near_critical_count =
      static_cast<std::uint32_t>(figures.near_critical_count.value_or(0));
  snapshot.critical_path_float_hours = figures.first_path_float_hours.value_or(0.0);
}

// Without a readable run the snapshot's baseline members keep their initial values, so
// has_baseline must be checked before the variance is used.
void apply_baseline_run(const BaselineRunFigures* run, engines::PeriodSnapshot& snapshot) {
  if (run == nullptr || !run->readable) return;
  snapshot.has_baseline = true;
  snapshot.baseline_completion_date = run->baseline_completion_date;
  snapshot.completion_variance_days = run->completion_variance_days;
}

// Fills the activity list and the totals in one pass. Completed activities count towards the float
// figures and the logic density too; only the open-end counts leave them out.
void count_activities(const std::vector<db::ActivityRow>& activities,
                      engines::PeriodSnapshot& snapshot) {
  snapshot.activities.reserve(activities.size());
  std::int64_t logic_links = 0;
  std::uint32_t with_float = 0;
  double float_sum = 0.0;
  engines::FloatDistribution& distribution = snapshot.float_distribution;
  for (const auto& row : activities) {
    snapshot.activities.push_back(
        {row.total_float_hours, row.p6_task_id, row.task_code, row.task_name, row.status_code,
         row.early_end_date ? parse_stored_datetime(*row.early_end_date) : std::nullopt,
         row.actual_end_date ? parse_stored_datetime(*row.actual_end_date) : std::nullopt});
    const bool complete = row.status_code == engines::status_complete;
    if (complete) ++snapshot.complete_count;
    // Only a NULL finish counts here; a stored date that cannot be read becomes none in the list
    // above but is not counted as missed.
    if (complete && !row.actual_end_date) ++snapshot.missed_activities;
    if (!complete && row.predecessor_count == 0) ++snapshot.open_ended_predecessors;
    if (!complete && row.successor_count == 0) ++snapshot.open_ended_successors;
    // A link between two of the rows counts at both ends: for a chain A to B to C the sum is 1 + 2
    // + 1 = 4, which gives a density of 4 / 3.
    logic_links += row.predecessor_count + row.successor_count;

    // Rows without a float stay out of the distribution and its average: floats of -8, 0, 500 and
    // NULL average 492 / 3 = 164, though activity_count is 4.
    if (!row.total_float_hours) continue;
    const double total_float = *row.total_float_hours;
    ++with_float;
    float_sum += total_float;
    // The four classes exclude each other and are tested in ascending order, so a float equal to
    // the near-critical threshold is near critical, not positive.
    if (total_float < 0.0) {
      ++distribution.negative_count;
      ++snapshot.negative_float_count;
    } else if (total_float == 0.0) {
      ++distribution.zero_count;
    } else if (total_float <= engines::near_critical_threshold_hours) {
      ++distribution.near_critical_count;
    } else {
      ++distribution.positive_count;
    }
    if (total_float > high_float_hours) ++snapshot.high_float_count;
    distribution.max_positive_float_hours =
        std::max(distribution.max_positive_float_hours, total_float);
    distribution.min_float_hours = std::min(distribution.min_float_hours, total_float);
  }
  snapshot.activity_count = static_cast<std::uint32_t>(activities.size());
  if (!activities.empty()) {
    snapshot.logic_density =
        static_cast<double>(logic_links) / static_cast<double>(activities.size());
  }
  if (with_float > 0) distribution.average_float_hours = float_sum / with_float;
}

}  // namespace

std::expected<EarnedValueRows, core::AppError> load_earned_value_inputs(
    db::Connection& conn, const std::string& cost_period_id, const std::string& project_id) {
  EarnedValueRows rows;
  auto cost_period = db::cost_periods::get_by_id(conn, cost_period_id);
  if (!cost_period) return std::unexpected(std::move(cost_period.error()));
  rows.cost_period = std::move(*cost_period);
  auto items = db::list_cost_items(conn, cost_period_id);
  if (!items) return std::unexpected(std::move(items.error()));
  rows.cost_items = std::move(*items);
  auto latest = db::periods::get_latest(conn, project_id);
  if (!latest) return std::unexpected(std::move(latest.error()));
  // The query can succeed and still find no period, in which case wbs_nodes stays empty and the
  // load goes on.
  if (*latest) {
    auto wbs_nodes = db::wbs_nodes::list_for_period(conn, (*latest)->id);
    if (!wbs_nodes) return std::unexpected(std::move(wbs_nodes.error()));
    rows.wbs_nodes = std::move(*wbs_nodes);
  }
  auto cost_periods = db::list_cost_periods(conn, project_id);
  if (!cost_periods) return std::unexpected(std::move(cost_periods.error()));
  for (auto& other : *cost_periods) {
    // The requested period is already in rows, so taking it again here would count it twice.
    if (other.id == cost_period_id) continue;
    auto other_items = db::list_cost_items(conn, other.id);
    if (!other_items) return std::unexpected(std::move(other_items.error()));
    rows.other_cost_periods.push_back({std::move(other), std::move(*other_items)});
  }
  return rows;
}

namespace {

// The period's activity rows: those of its cached rows when it has been loaded, else read under
// a hold of their own.
std::expected<std::shared_ptr<const std::vector<db::ActivityRow>>, core::AppError>
period_activities(const std::string& period_id) {
  if (auto cached = find_cached_period_rows(period_id)) {
    // This pointer aims at the activities inside the cached rows but shares ownership of the whole
    // entry, so the rows stay alive without a copy even if the cache lets go of them.
    return std::shared_ptr<const std::vector<db::ActivityRow>>(cached,
                                                               &cached->schedule.activities);
  }
  auto activities = run_bulk_database_work([period_id](db::Connection& conn) {
    return db::activities::list_for_period(conn, period_id);
  });
  if (!activities) return std::unexpected(std::move(activities.error()));
  return std::make_shared<const std::vector<db::ActivityRow>>(std::move(*activities));
}

// What a period's snapshot is built from, as read under the connection lock.
struct PeriodReads {
  std::shared_ptr<const std::vector<db::ActivityRow>> activities;
  LatestTrendRuns runs;
};

std::expected<PeriodReads, core::AppError> read_period(const std::string& project_id,
                                                       const std::string& period_id) {
  auto activities = period_activities(period_id);
  if (!activities) return std::unexpected(std::move(activities.error()));
  auto runs = latest_trend_runs(project_id, period_id);
  if (!runs) return std::unexpected(std::move(runs.error()));
  return PeriodReads{std::move(*activities), std::move(*runs)};
}

}  // namespace

std::optional<engines::PeriodSnapshot> period_snapshot(
    const db::PeriodRow& period, const std::vector<db::ActivityRow>& activities,
    const CriticalPathRunFigures* critical_path, const BaselineRunFigures* baseline) {
  // The data date is checked before anything is counted, as the snapshot and its default forecast
  // both depend on it.
  const auto data_date = parse_stored_datetime(period.data_date);
  if (!data_date) return std::nullopt;
  engines::PeriodSnapshot snapshot;
  snapshot.period_id = period.id;
  snapshot.period_sequence = static_cast<std::uint32_t>(period.period_sequence);
  snapshot.period_label = fmt::format("Period {}", period.period_sequence);
  snapshot.data_date = *data_date;
  apply_critical_path_run(critical_path, snapshot);
  apply_baseline_run(baseline, snapshot);
  count_activities(activities, snapshot);
  return snapshot;
}

std::expected<std::vector<engines::PeriodSnapshot>, core::AppError> load_trending_inputs(
    const std::string& project_id, const std::vector<db::PeriodRow>& periods) {
  // Reading a period's stored results is most of its snapshot's cost, so each run's figures
  // are read once and kept, and the snapshots are built on helper threads, a few at a time,
  // while the next periods' rows are looked up. The look-ups take the connection one short
  // slice at a time, here, so a small command waits behind one of them at most; results are
  // read outside the lock. A failed look-up returns at once; the futures still building are
  // joined as they drop.
  std::deque<std::future<std::optional<engines::PeriodSnapshot>>> building;
  std::vector<engines::PeriodSnapshot> snapshots;
  // Taking the oldest build first keeps the snapshots in the order of the periods, whichever
  // thread finishes first. An exception thrown in a build is rethrown here by get.
  const auto collect_oldest = [&] {
    auto snapshot = building.front().get();
    building.pop_front();
    if (snapshot) snapshots.push_back(std::move(*snapshot));
  };
  for (const auto& period : periods) {
    auto reads = read_period(project_id, period.id);
    if (!reads) return std::unexpected(std::move(reads.error()));
    // The period is captured by reference, which holds because the futures of std::async wait for
    // their threads when destroyed, so no build outlives this call. The reads are moved in, so
    // each thread owns its rows.
    building.push_back(std::async(std::launch::async, [&period, reads = std::move(*reads)] {
      const PeriodRunFigures figures = figures_of(reads.runs);
      return period_snapshot(period, *reads.activities, figures.critical_path.get(),
                             figures.baseline.get());
    }));
    if (building.size() > snapshots_building_at_once) collect_oldest();
  }
  while (!building.empty()) collect_oldest();
  return snapshots;
}

}  // namespace quorvelin::services
