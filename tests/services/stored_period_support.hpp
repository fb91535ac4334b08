#pragma once
// Helpers of the engine run tests. The process's database is opened once, in a temporary
// folder, by the real start-up path (the connection slot is filled once per process); each
// test stores its own project and period under fresh ids, and runs engines through the
// dispatcher as the page does.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/engine_runs.hpp"
#include "db/period_import.hpp"
#include "engines/trending.hpp"

namespace quorvelin::services::test_support {

using Json = nlohmann::ordered_json;

struct Reply {
  bool dispatched = true;  // false: no command of that name in this build
  bool resolved = false;
  Json json;  // the reply record, or the error payload
};

// Opens the process's database on first use.
void open_process_database();

// A fresh id with a readable prefix.
std::string fresh_id(std::string_view prefix);

// Stores `rows` as a period of a new project named by rows.period.project_id.
void store_new_project_period(const db::PeriodImport& rows);

// Sends `command` with {"request": request} through the dispatcher and waits for the answer.
Reply invoke(std::string_view command, const Json& request);

// Sends run_engine; `parameters` is sent as the request's `parameters` text, or null.
Reply run_engine(std::string_view engine_name, const std::string& project_id,
                 const std::string& period_id, const std::optional<std::string>& parameters);

// The latest stored run of the engine for the project and period, or none.
std::optional<db::EngineRunRow> latest_run(const std::string& project_id,
                                           const std::string& period_id,
                                           const std::string& engine_name);

// The period's trend snapshot from the figures of these stored runs (none: no such run).
std::optional<engines::PeriodSnapshot> snapshot_of_runs(
    const db::PeriodRow& period, const std::vector<db::ActivityRow>& activities,
    const std::optional<db::EngineRunRow>& critical_path_run,
    const std::optional<db::EngineRunRow>& baseline_comparison_run);

// The keys of an object, in their written order.
std::vector<std::string> keys_of(const Json& object);

}  // namespace quorvelin::services::test_support
