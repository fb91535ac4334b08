#include "services/run_store.hpp"

#include <gtest/gtest.h>

#include "db/period_import.hpp"
#include "db/sample_rows.hpp"
#include "services/period_cache.hpp"
#include "services/run_engine_request.hpp"

namespace quorvelin::services {
namespace {

TEST(StoredRunCache, AStoredRunIsReadOnceKeptByItsIdAndForgottenWithItsProject) {
  const auto project_id = testing::add_project();
  const auto period_id = testing::unique_id("period");
  {
    auto conn = testing::locked_database();
    ASSERT_TRUE(db::write_period_import(*conn, db::sample::small_import(period_id, project_id)));
  }
  const auto answer = testing::run_engine("critical_path", project_id, period_id);
  ASSERT_TRUE(answer.resolved) << answer.json;
  const std::string run_id = nlohmann::json::parse(answer.json)["engine_run_id"];

  auto conn = testing::locked_database();
  const auto first = find_stored_run(*conn, run_id);
  ASSERT_TRUE(first && *first) << "kept when stored";
  EXPECT_EQ((**first)->id, run_id);
  EXPECT_EQ(*find_stored_run(*conn, run_id).value(), **first) << "the same row, not read again";
  EXPECT_EQ(find_stored_run(*conn, "no-such-run").value(), std::nullopt);

  drop_cached_periods(project_id);
  const auto reread = find_stored_run(*conn, run_id);
  ASSERT_TRUE(reread && *reread);
  EXPECT_NE(**reread, **first) << "read back from the database";
  EXPECT_EQ(***reread, ***first) << "the row as stored";
}

}  // namespace
}  // namespace quorvelin::services
