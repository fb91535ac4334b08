// The baseline comparison and the risk inference over every project of the real P6 exports,
// each imported as the page imports it.

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/baselines.hpp"
#include "db/connection.hpp"
#include "db/sample_rows.hpp"
#include "services/stored_period_support.hpp"
#include "support/real_exports.hpp"

namespace quorvelin::services {
namespace {

using test_support::Json;
using test_support::Reply;

struct ImportedPeriod {
  std::string name;  // file and project index
  std::string project_id;
  std::string period_id;
};

// The first baseline of the project, primary ones first, or none.
std::optional<std::string> baseline_of(const std::string& project_id) {
  auto conn = db::get_connection();
  if (!conn) return std::nullopt;
  auto baselines = db::baselines::list_for_project(**conn, project_id);
  if (!baselines || baselines->empty()) return std::nullopt;
  for (const auto& baseline : *baselines) {
    if (baseline.is_primary) return baseline.id;
  }
  return baselines->front().id;
}

TEST(AnalyticsRunsOnRealExports, BothEnginesRunOnEveryImportedProject) {
  QUORVELIN_NEEDS_REAL_EXPORTS();
  std::vector<ImportedPeriod> periods;
  for (const auto& file : testing::real_export_files()) {
    for (std::uint64_t index = 0;; ++index) {
      const Reply imported =
          test_support::invoke("import_project", {{"file_path", file.string()},
                                                  {"project_index", index},
                                                  {"import_mode", nullptr},
                                                  {"existing_project_id", nullptr}});
      ASSERT_TRUE(imported.dispatched) << "import_project is not dispatched";
      // An export that does not import (or has no more projects) is not this test's concern.
      if (!imported.resolved) break;
      periods.push_back({file.filename().string() + " #" + std::to_string(index),
                         imported.json["project_id"], imported.json["period_id"]});
    }
  }
  ASSERT_FALSE(periods.empty()) << "no real export imported";

  // A project without a baseline of its own is compared with a small stored one: the
  // comparison then still reads every activity of the imported period.
  const auto fallback =
      db::sample::small_import(test_support::fresh_id("period"), test_support::fresh_id("project"));
  test_support::store_new_project_period(fallback);

  std::size_t own_baselines = 0;
  for (const auto& period : periods) {
    SCOPED_TRACE(period.name);
    const auto risk = test_support::run_engine("risk_inference", period.project_id,
                                               period.period_id, std::nullopt);
    ASSERT_TRUE(risk.resolved) << risk.json.dump();
    EXPECT_EQ(risk.json["result"]["warnings"][0]["code"], "RISK_NO_CPM");

    const auto own = baseline_of(period.project_id);
    if (own) ++own_baselines;
    const std::string baseline_id = own.value_or(fallback.baseline->id);
    const auto comparison =
        test_support::run_engine("baseline_comparison", period.project_id, period.period_id,
                                 Json{{"baseline_id", baseline_id}}.dump());
    ASSERT_TRUE(comparison.resolved) << comparison.json.dump();
    EXPECT_EQ(comparison.json["result"]["summary"]["baseline_id"], baseline_id);
  }
  RecordProperty("imported_projects", static_cast<int>(periods.size()));
  RecordProperty("projects_with_own_baseline", static_cast<int>(own_baselines));
}

}  // namespace
}  // namespace quorvelin::services
