/*
 * Exercises the cache of period rows, first on small caches built by the tests and then through
 * the loaders that share one cache in the process. A caller notes the cache's drop count before it
 * reads rows and hands it over when keeping them, which lets the cache refuse rows read before
 * their project was dropped. The later tests compare shared pointers, so equality there means the
 * very same object came back and not merely equal rows. The last test goes through the stored
 * database and the delete_project command.
 */
#include "services/period_cache.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "db/period_import.hpp"
#include "db/sample_rows.hpp"
#include "services/critical_path_run.hpp"
#include "services/run_engine_request.hpp"
#include "support/error_of.hpp"

namespace quorvelin::services {
namespace {

// Rows of one period with `activities` activities whose ids are long enough to own heap text.
SharedPeriodRows period_rows(const std::string& period_id, const std::string& project_id,
                             std::size_t activities) {
  PeriodRows rows;
  rows.schedule.period.id = period_id;
  rows.schedule.period.project_id = project_id;
  for (std::size_t index = 0; index < activities; ++index) {
    db::ActivityRow activity;
    activity.id = period_id + "-activity-" + std::to_string(index) + "-with-a-long-id";
    rows.schedule.activities.push_back(std::move(activity));
  }
  return std::make_shared<const PeriodRows>(std::move(rows));
}

// Keeps the rows under their period's id with their project.
void keep(PeriodCache& cache, const SharedPeriodRows& rows, std::uint64_t drops_before_load) {
  const auto& period = rows->schedule.period;
  cache.keep<PeriodRows>(period.id, period.project_id, rows, drops_before_load);
}

// Gives a null pointer when the period is not held. A hit also counts as a use and so changes
// which period is evicted next.
SharedPeriodRows find(PeriodCache& cache, const std::string& period_id) {
  return cache.find<PeriodRows>(period_id);
}

TEST(PeriodCache, LeastRecentlyUsedPeriodsGoFirstWithinTheBound) {
  const auto one = period_rows("one", "p", 10);
  const auto two = period_rows("two", "p", 10);
  const auto ten = period_rows("ten", "q", 10);
  const std::size_t each = entry_bytes(*one);
  EXPECT_GT(each, 10 * sizeof(db::ActivityRow)) << "the activities' heap text counts too";

  // Room for two and a half entries: two fit, and a third forces one out. The three ids have the
  // same length, which keeps the entries equal in size.
  PeriodCache cache(2 * each + each / 2);
  keep(cache, one, cache.drops());
  keep(cache, two, cache.drops());
  // Without this look "one", kept first, would be the oldest and would be evicted in place of
  // "two".
  EXPECT_EQ(find(cache, "one"), one);  // now the most recently used
  keep(cache, ten, cache.drops());
  EXPECT_EQ(find(cache, "two"), nullptr) << "the least recently used went";
  EXPECT_EQ(find(cache, "one"), one);
  EXPECT_EQ(find(cache, "ten"), ten);
  EXPECT_EQ(cache.held_bytes(), 2 * each);

  // A hundred activities against a bound of about twenty-five. Making room by eviction could never
  // succeed, so the entry must be turned away before others are removed.
  keep(cache, period_rows("huge", "p", 100), cache.drops());
  EXPECT_EQ(find(cache, "huge"), nullptr) << "larger than the whole bound: not kept";
  EXPECT_EQ(find(cache, "one"), one) << "and nothing evicted for it";
}

TEST(PeriodCache, DroppingAProjectForgetsItsRowsAndRefusesLoadsBegunBefore) {
  PeriodCache cache(std::size_t{1} << 20);
  keep(cache, period_rows("one", "p", 1), cache.drops());
  keep(cache, period_rows("other", "q", 1), cache.drops());
  // Taken before the drop, as a loader would do before it starts reading.
  const auto drops_before_load = cache.drops();
  cache.drop_project("p");
  EXPECT_EQ(find(cache, "one"), nullptr);
  EXPECT_NE(find(cache, "other"), nullptr);

  // Rows read while the project was being deleted may be gone from the database.
  keep(cache, period_rows("late", "p", 1), drops_before_load);
  EXPECT_EQ(find(cache, "late"), nullptr);
  // The same project is accepted again once the count is taken after the drop: the refusal
  // concerns the old load, not the project id.
  keep(cache, period_rows("late", "p", 1), cache.drops());
  EXPECT_NE(find(cache, "late"), nullptr);
}

TEST(KeepPeriodRowsLater, AFirstLookKeepsTheRowsItselfAndTheyAreMadeOnce) {
  std::atomic<int> made = 0;
  const std::string period_id = "kept-later";  // stored nowhere: a read would not find it
  keep_period_rows_later(
      period_id,
      [&] {
        ++made;
        // Slower than a look that follows at once, so that the look comes before the queued
        // job is done.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return *period_rows(period_id, "kept-later-project", 3);
      },
      shared_period_cache().drops());
  const auto found = find_cached_period_rows(period_id);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->schedule.activities.size(), 3u);
  const auto loaded = load_period_rows(period_id);
  ASSERT_TRUE(loaded) << loaded.error().detail().value_or("");
  EXPECT_EQ(*loaded, found) << "kept, not read back";
  // Making the rows takes 50 ms, so 100 ms leaves a queued job time to make them a second time if
  // it were going to, and the count below would then show 2.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(made, 1);
  // The shared cache outlives this test, so its entry is removed by project.
  drop_cached_periods("kept-later-project");
}

TEST(LoadPeriodRows, ReadsAPeriodItsCpmInputAndItsBaselineOnceAndForgetsThemWithTheirProject) {
  const auto project_id = testing::add_project();
  const auto period_id = testing::unique_id("period");
  auto import = db::sample::small_import(period_id, project_id);
  import.wbs_nodes[0].sort_order = 9;  // the root, written first, sorts last
  {
    // The guard keeps the shared database locked, so it is confined to this block and released
    // before the loaders read.
    auto conn = testing::locked_database();
    ASSERT_TRUE(db::write_period_import(*conn, import));
  }

  const auto first = load_period_rows(period_id);
  ASSERT_TRUE(first) << first.error().detail().value_or("");
  EXPECT_EQ((*first)->schedule.period, import.period);
  EXPECT_EQ((*first)->schedule.activities.size(), import.activities.size());
  EXPECT_EQ((*first)->schedule.relationships, import.relationships);
  EXPECT_EQ((*first)->schedule.calendars, import.calendars);
  ASSERT_EQ((*first)->wbs_nodes.size(), 2u);
  // The child was written second but comes first, because the root's sort order was raised to 9:
  // nodes are read by sort order, not in the order written.
  EXPECT_EQ((*first)->wbs_nodes[0].id, import.wbs_nodes[1].id);
  EXPECT_EQ(load_period_rows(period_id).value(), *first) << "the same rows, not read again";
  const auto input = load_cpm_input(period_id);
  ASSERT_TRUE(input) << input.error().detail().value_or("");
  EXPECT_EQ((*input)->activities.size(), import.activities.size());
  EXPECT_EQ(load_cpm_input(period_id).value(), *input) << "built once";
  const auto baseline = load_baseline_rows(import.baseline->id);
  ASSERT_TRUE(baseline) << baseline.error().detail().value_or("");
  EXPECT_EQ((*baseline)->baseline, *import.baseline);
  EXPECT_EQ((*baseline)->baseline_activities, import.baseline_activities);
  EXPECT_EQ(load_baseline_rows(import.baseline->id).value(), *baseline);
  EXPECT_EQ(testing::error_of(load_baseline_rows("nobody")),
            core::AppError(core::ErrorCode::BASELINE_NOT_FOUND));

  // Deleting through the command, and not with plain SQL, brings in whatever the command does to
  // the cache.
  const auto deleted =
      testing::call("delete_project", nlohmann::json{{"project_id", project_id}}.dump());
  ASSERT_TRUE(deleted.resolved) << deleted.json;
  // Rows left in the cache would still be found here although the database no longer has them, so
  // these errors show that the cached period, CPM input and baseline were forgotten too.
  EXPECT_EQ(testing::error_of(load_period_rows(period_id)),
            core::AppError(core::ErrorCode::ENGINE_PERIOD_NOT_FOUND));
  EXPECT_EQ(testing::error_of(load_cpm_input(period_id)),
            core::AppError(core::ErrorCode::ENGINE_PERIOD_NOT_FOUND));
  EXPECT_EQ(testing::error_of(load_baseline_rows(import.baseline->id)),
            core::AppError(core::ErrorCode::BASELINE_NOT_FOUND));
}

}  // namespace
}  // namespace quorvelin::services
