#include "services/run_store.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <iterator>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "core/time.hpp"
#include "db/baselines.hpp"
#include "db/connection.hpp"
#include "db/periods.hpp"
#include "runtime/runtime.hpp"
#include "services/database_work.hpp"
#include "services/engine_parameters.hpp"
#include "services/trend_figures.hpp"

namespace quorvelin::services {
namespace {

using MaybeStoredRun = std::expected<std::optional<SharedRun>, core::AppError>;

constexpr std::size_t default_run_bound_bytes = std::size_t{256} << 20;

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

// Where the value of the top-level member `key` of a compact JSON object lies in `text`, as
// [begin, end); none when the object has no such member. Strings are stepped over whole, so a
// key or a bracket inside a text is never taken for one of the object's own.
struct Span {
  std::size_t begin = 0;
  std::size_t end = 0;
};
std::optional<Span> top_level_member_value(std::string_view text, std::string_view key) {
  int depth = 0;
  std::optional<std::size_t> value_begin;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (c == '"') {
      const std::size_t opening = at;
      while (++at < text.size() && text[at] != '"') {
        if (text[at] == '\\') ++at;
      }
      if (at >= text.size()) return std::nullopt;
      const bool is_the_key = depth == 1 && !value_begin && at + 1 < text.size() &&
                              text[at + 1] == ':' &&
                              text.substr(opening + 1, at - opening - 1) == key;
      if (is_the_key) value_begin = ++at + 1;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      // The object's own end closes its last member's value.
      if (value_begin && depth == 1) return Span{*value_begin, at};
      --depth;
    } else if (c == ',' && value_begin && depth == 1) {
      return Span{*value_begin, at};
    }
  }
  return std::nullopt;
}

// The two results are the same but perhaps for the value of their top-level member
// `clock_member` (byte for byte when it is empty or either lacks it).
bool same_result(std::string_view stored, std::string_view fresh, std::string_view clock_member) {
  if (stored == fresh) return true;
  if (clock_member.empty()) return false;
  const auto in_stored = top_level_member_value(stored, clock_member);
  const auto in_fresh = top_level_member_value(fresh, clock_member);
  if (!in_stored || !in_fresh) return false;
  return stored.substr(0, in_stored->begin) == fresh.substr(0, in_fresh->begin) &&
         stored.substr(in_stored->end) == fresh.substr(in_fresh->end);
}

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

StoredRun store_run(db::EngineRunRow row, RunInputs inputs, std::string_view clock_member) {
  return run_bulk_database_work(
      [row = std::move(row), inputs,
       clock_member = std::string(clock_member)](db::Connection& conn) mutable -> StoredRun {
        if (inputs == RunInputs::changing) {
          const EngineRun request{row.project_id, *row.period_id, row.parameters};
          auto stored = latest_run_of_request(conn, request, row.engine_name);
          if (!stored) return std::unexpected(std::move(stored.error()));
          if (*stored && same_result((**stored)->result, row.result, clock_member)) {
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

DroppedValues drop_stored_runs(const std::string& project_id) {
  DroppedValues dropped = stored_run_cache().drop_project(project_id);
  std::ranges::move(trend_figures_cache().drop_project(project_id), std::back_inserter(dropped));
  latest_runs().drop_project(project_id);
  return dropped;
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
