#include "services/engine_loaders.hpp"

#include <deque>
#include <future>
#include <limits>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "engines/schedule_codes.hpp"
#include "services/engine_inputs.hpp"
#include "services/period_cache.hpp"
#include "services/stored_critical_path.hpp"

namespace quorvelin::services {
namespace {

using nlohmann::json;

constexpr double high_float_hours = 480.0;
constexpr std::size_t snapshots_building_at_once = 4;

// The value stored before any trend reads it: a date-time text read like a stored date.
std::optional<core::DateTime> json_datetime(const json& object, std::string_view key) {
  auto member = object.find(key);
  if (member == object.end() || !member->is_string()) return std::nullopt;
  return parse_stored_datetime(member->get_ref<const std::string&>());
}

// A JSON integer within the signed 64-bit range; floats (3.0 included) count as missing.
std::optional<std::int64_t> json_signed(const json& object, std::string_view key) {
  auto member = object.find(key);
  if (member == object.end()) return std::nullopt;
  if (member->is_number_unsigned()) {
    const auto value = member->get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(value);
  }
  if (member->is_number_integer()) return member->get<std::int64_t>();
  return std::nullopt;
}

const core::DateTime fallback_forecast = core::make_datetime(2000, 1, 1);

// What a snapshot takes from a stored critical-path run: none when its result does not read.
using CriticalPathRunFigures = std::optional<StoredCriticalPathFigures>;

// What a snapshot takes from a stored baseline-comparison run.
struct BaselineRunFigures {
  bool readable = false;
  std::optional<core::DateTime> baseline_completion_date;
  std::optional<std::int64_t> completion_variance_days;
};

CriticalPathRunFigures critical_path_run_figures(const db::EngineRunRow& run) {
  return read_stored_critical_path(run.result);
}

BaselineRunFigures baseline_run_figures(const db::EngineRunRow& run) {
  // Only the members the figures come from are built; the rest of the result (every
  // activity's comparison) is read past.
  const json::parser_callback_t figures_only = [](int depth, json::parse_event_t event,
                                                  const json& parsed) {
    return depth != 1 || event != json::parse_event_t::key || parsed == "summary" ||
           parsed == "baseline_completion_date" || parsed == "completion_variance_days";
  };
  const json value = json::parse(run.result, figures_only, false);
  BaselineRunFigures figures;
  if (value.is_discarded()) return figures;
  figures.readable = true;
  if (!value.is_object()) return figures;
  // A comparison result holds its figures in its summary; an object without one is read as
  // the figures themselves.
  const auto summary = value.find("summary");
  const json& source = summary != value.end() && summary->is_object() ? *summary : value;
  figures.baseline_completion_date = json_datetime(source, "baseline_completion_date");
  figures.completion_variance_days = json_signed(source, "completion_variance_days");
  return figures;
}

void apply_critical_path_run(const CriticalPathRunFigures* run, engines::PeriodSnapshot& snapshot) {
  snapshot.forecast_completion_date = snapshot.data_date;
  if (run == nullptr) return;
  snapshot.forecast_completion_date = fallback_forecast;
  if (!*run) return;
  const StoredCriticalPathFigures& figures = **run;
  snapshot.has_cpm = true;
  if (figures.project_finish_date) {
    snapshot.forecast_completion_date =
        parse_stored_datetime(*figures.project_finish_date).value_or(fallback_forecast);
  }
  snapshot.critical_path_duration_hours = figures.critical_path_duration_hours.value_or(0.0);
  snapshot.near_critical_count =
      static_cast<std::uint32_t>(figures.near_critical_count.value_or(0));
  snapshot.critical_path_float_hours = figures.first_path_float_hours.value_or(0.0);
}

void apply_baseline_run(const BaselineRunFigures* run, engines::PeriodSnapshot& snapshot) {
  if (run == nullptr || !run->readable) return;
  snapshot.has_baseline = true;
  snapshot.baseline_completion_date = run->baseline_completion_date;
  snapshot.completion_variance_days = run->completion_variance_days;
}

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
    if (complete && !row.actual_end_date) ++snapshot.missed_activities;
    if (!complete && row.predecessor_count == 0) ++snapshot.open_ended_predecessors;
    if (!complete && row.successor_count == 0) ++snapshot.open_ended_successors;
    logic_links += row.predecessor_count + row.successor_count;

    if (!row.total_float_hours) continue;
    const double total_float = *row.total_float_hours;
    ++with_float;
    float_sum += total_float;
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
  if (*latest) {
    auto wbs_nodes = db::wbs_nodes::list_for_period(conn, (*latest)->id);
    if (!wbs_nodes) return std::unexpected(std::move(wbs_nodes.error()));
    rows.wbs_nodes = std::move(*wbs_nodes);
  }
  auto cost_periods = db::list_cost_periods(conn, project_id);
  if (!cost_periods) return std::unexpected(std::move(cost_periods.error()));
  for (auto& other : *cost_periods) {
    if (other.id == cost_period_id) continue;
    auto other_items = db::list_cost_items(conn, other.id);
    if (!other_items) return std::unexpected(std::move(other_items.error()));
    rows.other_cost_periods.push_back({std::move(other), std::move(*other_items)});
  }
  return rows;
}

namespace {

// The snapshot of a period from its activities and the figures of its two latest runs (null
// for a period without such a run).
std::optional<engines::PeriodSnapshot> snapshot_of(const db::PeriodRow& period,
                                                   const std::vector<db::ActivityRow>& activities,
                                                   const CriticalPathRunFigures* critical_path,
                                                   const BaselineRunFigures* baseline) {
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

template <typename Figures>
using SharedFigures = std::shared_ptr<const Figures>;

std::string figures_key(std::string_view engine_name, std::string_view run_id) {
  return fmt::format("{} figures:{}", engine_name, run_id);
}

// The figures of one stored run, kept beside the stored runs once read from its result (a run
// never changes, so neither do its figures): either kept already, or to be read from the run
// (on a helper thread, since that is where the time goes); neither for a period without it.
template <typename Figures>
struct RunFigures {
  std::string key;
  SharedFigures<Figures> kept;
  SharedRun run;

  // The figures, read from the run and kept when they were not already; null without a run.
  template <typename Read>
  SharedFigures<Figures> get(Read read) const {
    if (kept || !run) return kept;
    auto make = [&]() -> std::expected<MadeValue<Figures>, core::AppError> {
      return MadeValue<Figures>{read(*run), run->project_id};
    };
    const auto bytes = [](const Figures&) { return sizeof(Figures); };
    return find_or_make<Figures>(stored_run_cache(), key, make, bytes).value_or(nullptr);
  }
};

// The figures of the latest run of the engine for the period, as kept, or its run to read
// them from.
template <typename Figures>
std::expected<RunFigures<Figures>, core::AppError> latest_run_figures(
    db::Connection& conn, const std::string& project_id, const std::string& period_id,
    const std::string& engine_name) {
  auto id = db::engine_runs::get_latest_id(conn, project_id, period_id, engine_name);
  if (!id) return std::unexpected(std::move(id.error()));
  RunFigures<Figures> figures;
  if (!*id) return figures;
  figures.key = figures_key(engine_name, **id);
  if (auto kept = stored_run_cache().find(figures.key)) {
    figures.kept = std::static_pointer_cast<const Figures>(kept);
    return figures;
  }
  auto run = find_stored_run(conn, **id);
  if (!run) return std::unexpected(std::move(run.error()));
  figures.run = run->value_or(nullptr);
  return figures;
}

// The period's activity rows: those of its cached rows when it has been loaded, else read.
std::expected<std::shared_ptr<const std::vector<db::ActivityRow>>, core::AppError>
period_activities(db::Connection& conn, const std::string& period_id) {
  if (auto cached = find_cached_period_rows(period_id)) {
    return std::shared_ptr<const std::vector<db::ActivityRow>>(cached, &cached->schedule.activities);
  }
  auto activities = db::activities::list_for_period(conn, period_id);
  if (!activities) return std::unexpected(std::move(activities.error()));
  return std::make_shared<const std::vector<db::ActivityRow>>(std::move(*activities));
}

}  // namespace

bool trend_reads(std::string_view engine_name) {
  return engine_name == "critical_path" || engine_name == "baseline_comparison";
}

void keep_trend_figures(const SharedRun& run) {
  const std::string key = figures_key(run->engine_name, run->id);
  if (run->engine_name == "critical_path") {
    (void)RunFigures<CriticalPathRunFigures>{key, nullptr, run}.get(critical_path_run_figures);
  } else if (run->engine_name == "baseline_comparison") {
    (void)RunFigures<BaselineRunFigures>{key, nullptr, run}.get(baseline_run_figures);
  }
}

std::optional<engines::PeriodSnapshot> build_period_snapshot(
    const db::PeriodRow& period, const std::vector<db::ActivityRow>& activities,
    const std::optional<db::EngineRunRow>& critical_path_run,
    const std::optional<db::EngineRunRow>& baseline_comparison_run) {
  std::optional<CriticalPathRunFigures> critical_path;
  if (critical_path_run) critical_path = critical_path_run_figures(*critical_path_run);
  std::optional<BaselineRunFigures> baseline;
  if (baseline_comparison_run) baseline = baseline_run_figures(*baseline_comparison_run);
  return snapshot_of(period, activities, critical_path ? &*critical_path : nullptr,
                     baseline ? &*baseline : nullptr);
}

std::expected<std::vector<engines::PeriodSnapshot>, core::AppError> load_trending_inputs(
    db::Connection& conn, const std::string& project_id,
    const std::vector<db::PeriodRow>& periods) {
  // Reading a period's stored results is most of its snapshot's cost, so each run's figures
  // are read once and kept, and each snapshot is built on a helper thread while the next
  // periods' rows are read, a few at a time. A failed read returns at once; the
  // futures still building are joined as they drop.
  std::deque<std::future<std::optional<engines::PeriodSnapshot>>> building;
  std::vector<engines::PeriodSnapshot> snapshots;
  const auto collect_oldest = [&] {
    auto snapshot = building.front().get();
    building.pop_front();
    if (snapshot) snapshots.push_back(std::move(*snapshot));
  };
  for (const auto& period : periods) {
    auto activities = period_activities(conn, period.id);
    if (!activities) return std::unexpected(std::move(activities.error()));
    auto critical_path =
        latest_run_figures<CriticalPathRunFigures>(conn, project_id, period.id, "critical_path");
    if (!critical_path) return std::unexpected(std::move(critical_path.error()));
    auto baseline =
        latest_run_figures<BaselineRunFigures>(conn, project_id, period.id, "baseline_comparison");
    if (!baseline) return std::unexpected(std::move(baseline.error()));
    building.push_back(std::async(
        std::launch::async, [&period, activities = std::move(*activities),
                             critical_path = std::move(*critical_path),
                             baseline = std::move(*baseline)] {
          const auto path_figures = critical_path.get(critical_path_run_figures);
          const auto baseline_figures = baseline.get(baseline_run_figures);
          return snapshot_of(period, *activities, path_figures.get(), baseline_figures.get());
        }));
    if (building.size() > snapshots_building_at_once) collect_oldest();
  }
  while (!building.empty()) collect_oldest();
  return snapshots;
}

}  // namespace quorvelin::services
