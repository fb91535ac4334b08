// Times run_engine's baseline comparison and risk inference on a stored period of N activities
// (default 100,000) with a primary baseline holding every activity. Each engine runs a few
// times; each run prints its wall time (load, engine, JSON text and the insert of the run),
// the stored duration_ms (the same without the insert) and the result's size. One more run
// of each prints the phases apart: load, input, engine, JSON value, JSON text.
//   scripts/bench run-engine-analytics [ACTIVITIES] [RUNS]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "core/uuid.hpp"
#include "db/connection.hpp"
#include "db/period_import.hpp"
#include "db/projects.hpp"
#include "core/json_writer.hpp"
#include "services/baseline_comparison_run.hpp"
#include "services/engine_orchestration.hpp"
#include "services/risk_inference_run.hpp"
#include "support/period_generator.hpp"

namespace {

using namespace quorvelin;

// The steady clock is used because a change of the system time can't move it, so a span is never
// negative.
double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs the engine `runs` times through the full service call with the same parameters, and prints
// one line per run. The first failing run ends the loop with false, which also keeps main from
// starting the measurements after it. Zero runs print nothing and count as success.
bool time_engine(const std::string& engine_name, const std::string& parameters,
                 const db::PeriodImport& stored, std::size_t runs) {
  for (std::size_t run = 0; run < runs; ++run) {
    const auto start = std::chrono::steady_clock::now();
    auto row = services::execute_engine(engine_name, stored.period.project_id, stored.period.id,
                                        parameters);
    // The time is taken before the row is checked and printed, so the cost of formatting stays out
    // of the figure.
    const double seconds = seconds_since(start);
    if (!row) {
      fmt::print(stderr, "{}: {}\n", engine_name, row.error().fmt());
      return false;
    }
    fmt::print(
        "{{\"name\":\"run_engine {}\",\"activities\":{},\"run\":{},\"seconds\":{:.3f},"
        "\"duration_ms\":{},\"result_bytes\":{}}}\n",
        engine_name, stored.activities.size(), run + 1, seconds, row->duration_ms,
        row->result.size());
  }
  return true;
}

// Times each phase of one run with `mark`, which takes the phase's name.
class PhaseClock {
 public:
  explicit PhaseClock(std::string engine_name) : engine_name_(std::move(engine_name)) {}
  // Prints the time since the previous mark, or since construction for the first one. The clock
  // restarts after the print, so writing the line isn't charged to the next phase.
  void mark(std::string_view phase) {
    fmt::print("{{\"name\":\"{} phase\",\"phase\":\"{}\",\"seconds\":{:.3f}}}\n",
               engine_name_, phase, seconds_since(start_));
    start_ = std::chrono::steady_clock::now();
  }

 private:
  std::string engine_name_;
  // Members are initialised in the order they are declared, so the clock starts once the name is
  // in place.
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// Calls the steps of a comparison one by one, each closed by a mark. `stored` must hold a
// baseline, as its id is read without a check. A failed load or input returns false before its
// mark, so no figure is printed for a phase that didn't finish.
bool time_comparison_phases(const db::PeriodImport& stored) {
  PhaseClock clock("baseline_comparison");
  auto rows = services::load_baseline_comparison_inputs(stored.period.id, stored.baseline->id);
  if (!rows) return false;
  clock.mark("load");
  // The rows are handed over here and must not be read afterwards.
  auto input = services::build_baseline_comparison_input(std::move(*rows));
  if (!input) return false;
  clock.mark("input");
  const auto result = engines::run_baseline_comparison(*input);
  clock.mark("engine");
  const auto value = engines::serialize_baseline_comparison_result(result);
  clock.mark("json value");
  const auto text = core::write_json(value);
  clock.mark("json text");
  // Input, result and JSON value live until the function returns, so freeing them falls into no
  // phase. Testing the text also gives the last step a result that is used.
  return !text.empty();
}

// Follows the same order as the comparison, but needs only the period's id to load its rows.
bool time_risk_phases(const db::PeriodImport& stored) {
  PhaseClock clock("risk_inference");
  auto rows = services::load_risk_inputs(stored.period.id);
  if (!rows) return false;
  clock.mark("load");
  auto input = services::build_risk_inference_input(std::move(*rows));
  if (!input) return false;
  clock.mark("input");
  const auto result = engines::run_risk_inference(*input);
  clock.mark("engine");
  const auto value = engines::serialize_risk_inference_result(result);
  clock.mark("json value");
  const auto text = core::write_json(value);
  clock.mark("json text");
  return !text.empty();
}

}  // namespace

int main(int argc, char** argv) {
  // strtoul gives 0 for text that isn't a number, so a mistyped count means no activities or no
  // runs, not the default.
  const std::size_t activities = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100000;
  const std::size_t runs = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 3;
  // The fresh UUID gives each start its own folder, so two benchmarks running at once don't share
  // a database.
  const auto folder = std::filesystem::temp_directory_path() /
                      fmt::format("quorvelin-bench-run-engine-{}", core::new_uuid_v4());
  if (!db::initialise(folder / "quorvelin.db")) {
    std::fprintf(stderr, "cannot open a database in %s\n", folder.string().c_str());
    return 1;
  }
  const db::ProjectRow project{core::new_uuid_v4(), "P1", "Benchmark", "2026-03-02T09:00:00+00:00",
                               "2026-03-02T09:00:00+00:00"};
  const db::PeriodImport stored = bench::generate_period_import(project.id, activities);
  {
    // The inner scope lets go of this connection before any timing begins.
    auto conn = db::get_connection();
    if (!conn || !db::write_period_import(**conn, stored, project)) {
      std::fprintf(stderr, "cannot store the period\n");
      return 1;
    }
  }
  // Doubled braces are literal ones for fmt: an id of `abc` gives {"baseline_id":"abc"}.
  const std::string baseline = fmt::format(R"({{"baseline_id":"{}"}})", stored.baseline->id);
  // The chain stops at the first false, yet the folder is still removed below and the exit code
  // reports the failure.
  const bool ok = time_engine("baseline_comparison", baseline, stored, runs) &&
                  time_engine("risk_inference", "{}", stored, runs) &&
                  time_comparison_phases(stored) && time_risk_phases(stored);
  std::filesystem::remove_all(folder);
  return ok ? 0 : 1;
}
