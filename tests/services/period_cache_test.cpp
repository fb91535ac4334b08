#include "services/period_cache.hpp"

#include <gtest/gtest.h>

#include "db/period_import.hpp"
#include "db/sample_rows.hpp"
#include "services/run_engine_request.hpp"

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

TEST(PeriodCache, LeastRecentlyUsedPeriodsGoFirstWithinTheBound) {
  const auto one = period_rows("one", "p", 10);
  const auto two = period_rows("two", "p", 10);
  const auto three = period_rows("ten", "q", 10);
  const std::size_t each = period_rows_bytes(*one);
  EXPECT_GT(each, 10 * sizeof(db::ActivityRow)) << "the activities' heap text counts too";

  PeriodCache cache(2 * each + each / 2);
  cache.keep(one, cache.drops());
  cache.keep(two, cache.drops());
  EXPECT_EQ(cache.find("one"), one);  // now the most recently used
  cache.keep(three, cache.drops());
  EXPECT_EQ(cache.find("two"), nullptr) << "the least recently used went";
  EXPECT_EQ(cache.find("one"), one);
  EXPECT_EQ(cache.find("ten"), three);
  EXPECT_EQ(cache.held_bytes(), 2 * each);

  cache.keep(period_rows("huge", "p", 100), cache.drops());
  EXPECT_EQ(cache.find("huge"), nullptr) << "larger than the whole bound: not kept";
  EXPECT_EQ(cache.find("one"), one) << "and nothing evicted for it";
}

TEST(PeriodCache, DroppingAProjectForgetsItsPeriodsAndRefusesLoadsBegunBefore) {
  PeriodCache cache(std::size_t{1} << 20);
  cache.keep(period_rows("one", "p", 1), cache.drops());
  cache.keep(period_rows("other", "q", 1), cache.drops());
  const auto drops_before_load = cache.drops();
  cache.drop_project("p");
  EXPECT_EQ(cache.find("one"), nullptr);
  EXPECT_NE(cache.find("other"), nullptr);

  // Rows read while the project was being deleted may be gone from the database.
  cache.keep(period_rows("late", "p", 1), drops_before_load);
  EXPECT_EQ(cache.find("late"), nullptr);
  cache.keep(period_rows("late", "p", 1), cache.drops());
  EXPECT_NE(cache.find("late"), nullptr);
}

TEST(LoadPeriodRows, ReadsAPeriodOnceAndForgetsItWithItsProject) {
  const auto project_id = testing::add_project();
  const auto period_id = testing::unique_id("period");
  auto import = db::sample::small_import(period_id, project_id);
  import.wbs_nodes[0].sort_order = 9;  // the root, written first, sorts last
  {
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
  EXPECT_EQ((*first)->wbs_nodes[0].id, import.wbs_nodes[1].id);
  EXPECT_EQ(load_period_rows(period_id).value(), *first) << "the same rows, not read again";

  const auto deleted =
      testing::call("delete_project", nlohmann::json{{"project_id", project_id}}.dump());
  ASSERT_TRUE(deleted.resolved) << deleted.json;
  EXPECT_EQ(load_period_rows(period_id).error(),
            core::AppError(core::ErrorCode::ENGINE_PERIOD_NOT_FOUND));
}

}  // namespace
}  // namespace quorvelin::services
