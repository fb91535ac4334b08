// The critical path of one real export imported again and again: every import makes fresh
// UUIDs for its rows, and none of them may change the result.

#include <algorithm>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

#include <gtest/gtest.h>

#include "db/connection.hpp"
#include "db/schedule.hpp"
#include "services/stored_period_support.hpp"
#include "support/real_exports.hpp"

namespace quorvelin::services {
namespace {

using test_support::Json;
using test_support::Reply;

// Each stored id of the period named by what the file gave it: task codes for activities,
// the two codes, the type and the lag for relationships, P6 ids for calendars.
std::unordered_map<std::string, std::string> file_names_of(const std::string& period_id) {
  // An empty map is returned when the connection or the load fails. Nothing is renamed then, and
  // the comparison fails on the fresh UUIDs instead of passing unnoticed.
  auto conn = db::get_connection();
  if (!conn) return {};
  auto rows = db::load_schedule_inputs(**conn, period_id);
  if (!rows) return {};
  std::unordered_map<std::string, std::string> names;
  // Activities go first, because a link's name is built from the names of its two ends. A link
  // without lag reads like "link task A > task B PR_FS 0.000000".
  for (const auto& activity : rows->activities) names[activity.id] = "task " + activity.task_code;
  for (const auto& relationship : rows->relationships) {
    names[relationship.id] = "link " + names[relationship.predecessor_activity_id] + " > " +
                             names[relationship.successor_activity_id] + " " +
                             relationship.relationship_type + " " +
                             std::to_string(relationship.lag_hours);
  }
  for (const auto& calendar : rows->calendars) {
    names[calendar.id] = "calendar " + calendar.p6_calendar_id;
  }
  return names;
}

// Walks objects and arrays recursively and replaces a string only when the whole of it is a known
// id. Object keys and ids inside longer texts stay as they are.
void rename_ids(Json& value, const std::unordered_map<std::string, std::string>& names) {
  if (value.is_structured()) {
    for (auto& member : value) rename_ids(member, names);
  } else if (value.is_string()) {
    if (const auto found = names.find(value.get<std::string>()); found != names.end()) {
      value = found->second;
    }
  }
}

TEST(CriticalPathOnReimports, TheSameExportAlwaysGivesTheSameResult) {
  QUORVELIN_NEEDS_REAL_EXPORTS();
  const auto file = testing::real_exports_dir() / "six-day-week-p6-8.2.xer";
  std::vector<std::string> results;
  for (int import = 0; import < 10; ++import) {
    const Reply imported =
        test_support::invoke("import_project", {{"file_path", file.string()},
                                                {"project_index", 0},
                                                {"import_mode", nullptr},
                                                {"existing_project_id", nullptr}});
    ASSERT_TRUE(imported.resolved) << imported.json.dump();
    const std::string period_id = imported.json["period_id"];
    const Reply run = test_support::run_engine("critical_path", imported.json["project_id"],
                                               period_id, std::nullopt);
    ASSERT_TRUE(run.resolved) << run.json.dump();
    Json result = run.json["result"];
    // Without this, ten empty paths would agree with each other and prove nothing.
    ASSERT_FALSE(result["critical_path"].empty());
    // Timings vary from run to run, so they are set to a fixed value before the texts are
    // compared.
    result["statistics"]["forward_pass_duration_ms"] = 0;
    result["statistics"]["total_duration_ms"] = 0;
    // Each import needs its own map, since its ids exist only in its own period.
    rename_ids(result, file_names_of(period_id));
    // The indented form puts values on separate lines, which keeps the excerpt in a failure
    // message readable.
    results.push_back(result.dump(1));
  }
  for (std::size_t i = 1; i < results.size(); ++i) {
    // Stops at the end of the shorter text, so when one is the start of the other no differing
    // character is found. The equality below therefore compares the whole texts, and this position
    // only places the excerpt.
    const auto [differs, _] =
        std::mismatch(results[i].begin(), results[i].end(), results[0].begin(), results[0].end());
    const auto at = static_cast<std::size_t>(differs - results[i].begin());
    // Shows up to 600 characters from 300 before the difference: at 1000 it starts at 700, at 120
    // it starts at 0, since the unsigned subtraction would wrap.
    EXPECT_TRUE(results[i] == results[0]) << "import " << i + 1 << " differs from the first here:\n"
                                          << results[i].substr(at < 300 ? 0 : at - 300, 600);
  }
}

}  // namespace
}  // namespace quorvelin::services
