#include "services/run_store.hpp"

#include <future>
#include <limits>
#include <mutex>
#include <unordered_map>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/time.hpp"
#include "db/baselines.hpp"
#include "db/connection.hpp"
#include "db/periods.hpp"
#include "runtime/runtime.hpp"
#include "services/database_work.hpp"
#include "services/engine_inputs.hpp"
#include "services/engine_parameters.hpp"

namespace quorvelin::services {
namespace {

using nlohmann::json;
using MaybeStoredRun = std::expected<std::optional<SharedRun>, core::AppError>;

constexpr std::size_t default_run_bound_bytes = std::size_t{256} << 20;
// A run's figures take about 100 bytes: room for tens of thousands of runs, more than trends read.
constexpr std::size_t trend_figures_bound_bytes = std::size_t{8} << 20;

constexpr std::string_view critical_path_engine = "critical_path";
constexpr std::string_view baseline_comparison_engine = "baseline_comparison";

// The trend's figures of stored runs, in a cache of their own; never destroyed, like the
// stored runs' cache.
using FiguresCache = LruCache<CriticalPathRunFigures, BaselineRunFigures>;
FiguresCache& trend_figures_cache() {
  static FiguresCache* cache = new FiguresCache(trend_figures_bound_bytes);
  return *cache;
}

// Keeps a run read or stored since `drops_before` (stored_run_cache().drops() read before).
void keep_stored_run(const SharedRun& run, std::uint64_t drops_before) {
  stored_run_cache().keep<db::EngineRunRow>(run->id, run->project_id, run, drops_before);
}

// The run last found or recorded the latest of each project, period and engine, so that a run
// answering again while it is the latest already costs no look-up. Only the run store writes
// engine_runs rows, and each insert forgets its key (under the connection lock, like the
// look-ups), so an entry is never older than the table; a project's entries go with its
// stored runs.
class LatestRuns {
 public:
  static std::string key_of(const db::EngineRunRow& run) {
    return run.project_id + '\0' + run.period_id.value_or("") + '\0' + run.engine_name;
  }
  bool is_latest(const db::EngineRunRow& run) {
    std::lock_guard lock(mutex_);
    const auto found = latest_.find(key_of(run));
    return found != latest_.end() && found->second == run.id;
  }
  void set(const db::EngineRunRow& run) {
    std::lock_guard lock(mutex_);
    latest_.insert_or_assign(key_of(run), run.id);
  }
  // A run newly stored for the same key is the latest until an answer says otherwise.
  void forget(const db::EngineRunRow& run) {
    std::lock_guard lock(mutex_);
    latest_.erase(key_of(run));
  }
  void drop_project(const std::string& project_id) {
    std::lock_guard lock(mutex_);
    std::erase_if(latest_,
                  [&](const auto& entry) { return entry.first.starts_with(project_id + '\0'); });
  }

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, std::string> latest_;
};

LatestRuns& latest_runs() {
  static LatestRuns* latest = new LatestRuns;
  return *latest;
}

// Makes the stored run that answers a request again the latest run of its project, period and
// engine, so that every reader of "latest" (the trend, and any engine reading earlier runs)
// reads the run that answered last rather than the one computed last. The time of the answer
// lives in a small table of its own rather than in a column of engine_runs: a column added to
// that table lies behind each row's result, and ordering by it would walk every candidate's
// result (tens of MB each); the stored runs also stay as they were written. Nothing is written
// when the run is the latest already, so looking again at an unchanged project costs no disk.
std::expected<void, core::AppError> record_answer(db::Connection& conn,
                                                  const db::EngineRunRow& run) {
  if (!run.period_id || latest_runs().is_latest(run)) return {};
  auto latest =
      db::engine_runs::get_latest_id(conn, run.project_id, *run.period_id, run.engine_name);
  if (!latest) return std::unexpected(std::move(latest.error()));
  if (*latest != run.id) {
    auto recorded = db::engine_runs::record_answer(conn, run.id, core::utc_timestamp_now());
    if (!recorded) return recorded;
  }
  latest_runs().set(run);
  return {};
}

// The run stored last for exactly this request, or none.
MaybeStoredRun latest_run_of_request(db::Connection& conn, const EngineRun& run,
                                     const std::string& engine_name) {
  auto id = db::engine_runs::get_latest_id_for_request(conn, run.project_id, run.period_id,
                                                       engine_name, run.parameters);
  if (!id) return std::unexpected(std::move(id.error()));
  if (!*id) return std::nullopt;
  return find_stored_run(conn, **id);
}

// The stored run, recorded as the latest answer of its request.
MaybeStoredRun answering(db::Connection& conn, MaybeStoredRun stored) {
  if (!stored || !*stored) return stored;
  if (auto recorded = record_answer(conn, ***stored); !recorded) {
    return std::unexpected(std::move(recorded.error()));
  }
  return stored;
}

// ENGINE_PERIOD_NOT_FOUND in place of a failed insert when the period has gone.
core::AppError insert_failure(db::Connection& conn, const db::EngineRunRow& row,
                              core::AppError failure) {
  if (!row.period_id) return failure;
  auto period = db::periods::get_by_id(conn, *row.period_id);
  if (!period && period.error().code() == core::ErrorCode::ENGINE_PERIOD_NOT_FOUND) {
    return std::move(period.error());
  }
  return failure;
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

// A date-time text read like a stored date.
std::optional<core::DateTime> json_datetime(const json& object, std::string_view key) {
  auto member = object.find(key);
  if (member == object.end() || !member->is_string()) return std::nullopt;
  return parse_stored_datetime(member->get_ref<const std::string&>());
}

// The figures of this kind of a stored run: kept, else read from its result and kept.
template <typename Figures, typename Read>
std::shared_ptr<const Figures> figures_of(const SharedRun& run, Read read) {
  return trend_figures_cache()
      .find_or_make<Figures>(run->id,
                             [&]() -> std::expected<MadeValue<Figures>, core::AppError> {
                               return MadeValue<Figures>{read(*run), run->project_id};
                             })
      .value_or(nullptr);
}

template <typename Figures>
std::expected<LatestRunFigures<Figures>, core::AppError> latest_figures(
    db::Connection& conn, const std::string& project_id, const std::string& period_id,
    std::string_view engine_name) {
  auto id = db::engine_runs::get_latest_id(conn, project_id, period_id, std::string(engine_name));
  if (!id) return std::unexpected(std::move(id.error()));
  LatestRunFigures<Figures> latest;
  if (!*id) return latest;
  latest.kept = trend_figures_cache().find<Figures>(**id);
  if (latest.kept) return latest;
  auto run = find_stored_run(conn, **id);
  if (!run) return std::unexpected(std::move(run.error()));
  latest.run = run->value_or(nullptr);
  return latest;
}

template <typename Figures, typename Read>
std::shared_ptr<const Figures> kept_or_read(const LatestRunFigures<Figures>& latest, Read read) {
  if (latest.kept || !latest.run) return latest.kept;
  return figures_of<Figures>(latest.run, read);
}

// The computations in flight, by request.
class RequestsInFlight {
 public:
  StoredRun share(const std::string& key, const std::function<StoredRun()>& compute) {
    std::promise<StoredRun> promise;
    {
      std::unique_lock lock(mutex_);
      if (auto running = computing_.find(key); running != computing_.end()) {
        auto answer = running->second;
        lock.unlock();
        return answer.get();
      }
      computing_.emplace(key, promise.get_future().share());
    }
    // Whatever happens, the request stops being in flight; a waiter of a computation that
    // threw gets its exception.
    struct Done {
      RequestsInFlight& requests;
      const std::string& key;
      ~Done() {
        std::lock_guard lock(requests.mutex_);
        requests.computing_.erase(key);
      }
    } done{*this, key};
    try {
      StoredRun answer = compute();
      promise.set_value(answer);
      return answer;
    } catch (...) {
      promise.set_exception(std::current_exception());
      throw;
    }
  }

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, std::shared_future<StoredRun>> computing_;
};

}  // namespace

// The cache is never destroyed, like the pools whose closures use it: a closure still running
// as the process ends must not find its cache gone.
RunCache& stored_run_cache() {
  static RunCache* cache =
      new RunCache(cache_bound_setting("QUORVELIN_RUN_CACHE_BYTES", default_run_bound_bytes));
  return *cache;
}

std::expected<std::optional<SharedRun>, core::AppError> find_reusable_run(
    RunInputs inputs, std::string_view engine_name, const EngineRun& run) {
  if (inputs == RunInputs::changing) return std::nullopt;
  std::optional<std::string> baseline_id;
  if (inputs == RunInputs::period_and_baseline) {
    auto named = parse_baseline_id_param(run.parameters);
    // Unreadable parameters are the engine step's to refuse.
    if (!named) return std::nullopt;
    baseline_id = std::move(*named);
  }
  return run_database_work(
      [run, engine_name = std::string(engine_name),
       baseline_id = std::move(baseline_id)](db::Connection& conn) -> MaybeStoredRun {
        if (baseline_id) {
          auto baseline = db::baselines::get_by_id(conn, *baseline_id);
          if (!baseline && baseline.error().code() == core::ErrorCode::BASELINE_NOT_FOUND) {
            return std::nullopt;
          }
          if (!baseline) return std::unexpected(std::move(baseline.error()));
        }
        return answering(conn, latest_run_of_request(conn, run, engine_name));
      });
}

StoredRun store_run(db::EngineRunRow row, RunInputs inputs) {
  return run_database_work(
      [row = std::move(row), inputs](db::Connection& conn) mutable -> StoredRun {
        if (inputs == RunInputs::changing) {
          const EngineRun request{row.project_id, *row.period_id, row.parameters};
          auto stored = latest_run_of_request(conn, request, row.engine_name);
          if (!stored) return std::unexpected(std::move(stored.error()));
          if (*stored && (**stored)->result == row.result) {
            auto answer = answering(conn, std::move(stored));
            if (!answer) return std::unexpected(std::move(answer.error()));
            return std::move(**answer);
          }
        }
        const std::uint64_t drops_before_insert = stored_run_cache().drops();
        if (auto done = db::engine_runs::insert(conn, row); !done) {
          if (inputs == RunInputs::changing) return std::unexpected(std::move(done.error()));
          return std::unexpected(insert_failure(conn, row, std::move(done.error())));
        }
        auto shared = std::make_shared<const db::EngineRunRow>(std::move(row));
        keep_stored_run(shared, drops_before_insert);
        latest_runs().forget(*shared);
        return shared;
      });
}

// The trend, which the page asks for right after these runs, then finds their figures read.
SharedRun answered(SharedRun run) {
  if (run->engine_name == critical_path_engine) {
    runtime::post_blocking(
        [run] { (void)figures_of<CriticalPathRunFigures>(run, read_critical_path_figures); });
  } else if (run->engine_name == baseline_comparison_engine) {
    runtime::post_blocking(
        [run] { (void)figures_of<BaselineRunFigures>(run, read_baseline_figures); });
  }
  return run;
}

StoredRun share_identical_request(std::string_view engine_name, const EngineRun& run,
                                  const std::function<StoredRun()>& compute) {
  static RequestsInFlight* requests = new RequestsInFlight;
  std::string key(engine_name);
  for (const std::string* part : {&run.project_id, &run.period_id, &run.parameters}) {
    key += '\0';
    key += *part;
  }
  return requests->share(key, compute);
}

std::expected<std::optional<SharedRun>, core::AppError> find_stored_run(db::Connection& conn,
                                                                        const std::string& run_id) {
  RunCache& cache = stored_run_cache();
  if (auto cached = cache.find<db::EngineRunRow>(run_id)) return cached;
  const std::uint64_t drops_before_read = cache.drops();
  auto row = db::engine_runs::get_by_id(conn, run_id);
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::nullopt;
  auto shared = std::make_shared<const db::EngineRunRow>(std::move(**row));
  keep_stored_run(shared, drops_before_read);
  return shared;
}

void drop_stored_runs(const std::string& project_id) {
  stored_run_cache().drop_project(project_id);
  trend_figures_cache().drop_project(project_id);
  latest_runs().drop_project(project_id);
}

CriticalPathRunFigures read_critical_path_figures(const db::EngineRunRow& run) {
  return {read_stored_critical_path(run.result)};
}

BaselineRunFigures read_baseline_figures(const db::EngineRunRow& run) {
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

std::expected<LatestTrendRuns, core::AppError> latest_trend_runs(const std::string& project_id,
                                                                 const std::string& period_id) {
  return run_database_work([project_id, period_id](db::Connection& conn)
                               -> std::expected<LatestTrendRuns, core::AppError> {
    auto path =
        latest_figures<CriticalPathRunFigures>(conn, project_id, period_id, critical_path_engine);
    if (!path) return std::unexpected(std::move(path.error()));
    auto baseline =
        latest_figures<BaselineRunFigures>(conn, project_id, period_id, baseline_comparison_engine);
    if (!baseline) return std::unexpected(std::move(baseline.error()));
    return LatestTrendRuns{std::move(*path), std::move(*baseline)};
  });
}

PeriodRunFigures figures_of(const LatestTrendRuns& runs) {
  return {kept_or_read(runs.critical_path, read_critical_path_figures),
          kept_or_read(runs.baseline, read_baseline_figures)};
}

std::expected<std::vector<std::string>, core::AppError> periods_without_run(
    const std::string& project_id, std::vector<std::string> period_ids,
    std::string_view engine_name) {
  return run_database_work(
      [project_id, period_ids = std::move(period_ids), engine_name = std::string(engine_name)](
          db::Connection& conn) -> std::expected<std::vector<std::string>, core::AppError> {
        std::vector<std::string> without;
        for (const auto& period_id : period_ids) {
          auto id = db::engine_runs::get_latest_id(conn, project_id, period_id, engine_name);
          if (!id) return std::unexpected(std::move(id.error()));
          if (!*id) without.push_back(period_id);
        }
        return without;
      });
}

}  // namespace quorvelin::services
