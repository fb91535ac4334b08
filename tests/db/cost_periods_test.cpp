/*
 * Stores cost periods and cost items with raw SQL and checks what the repository reads make of
 * them. The fixture writes the sample import first, because the cost periods belong to project p.
 * The reads are then tried for full rows, an empty period, an unknown id and a value of the wrong
 * type.
 */
#include "db/cost_periods.hpp"

#include <gtest/gtest.h>

#include "db/period_import.hpp"
#include "sample_rows.hpp"
#include "support/error_of.hpp"
#include "support/temp_database.hpp"
#include "test_support.hpp"

namespace quorvelin::db {
namespace {

using test::detail_of;

class cost_periods_repo : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(write_period_import(db.conn(), sample::small_import(), sample::project("p")));
  }
  testing::TempDatabase db;
};

TEST_F(cost_periods_repo, periods_and_items_read_as_stored) {
  // cp2 is inserted before cp1, so finding cp1 at index 0 below shows that the list does not
  // simply follow storage order.
  test::run(
      db.conn(),
      "INSERT INTO cost_periods VALUES ('cp2', 'p', '2026-02-01', NULL, '{}');"
      "INSERT INTO cost_periods VALUES ('cp1', 'p', '2026-01-01', 'Jan', '{}');"
      "INSERT INTO cost_items VALUES ('i1', 'cp1', 'W.1', 1, 100, '[]', 50, 40.5, 120, NULL, NULL);"
      "INSERT INTO cost_items VALUES ('i2', 'cp1', 'W.2', 0, 1.5, '[]', 0, 0, 2, 3, 'over');");
  const std::vector<CostItemRow> items = {
      {"i1", "cp1", "W.1", true, 100.0, "[]", 50.0, 40.5, 120.0, std::nullopt, std::nullopt},
      {"i2", "cp1", "W.2", false, 1.5, "[]", 0.0, 0.0, 2.0, 3.0, "over"}};
  EXPECT_EQ(list_cost_items(db.conn(), "cp1").value(), items);
  EXPECT_TRUE(list_cost_items(db.conn(), "cp2").value().empty());
  auto listed = list_cost_periods(db.conn(), "p").value();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0], (CostPeriodRow{"cp1", "p", "2026-01-01", "Jan", "{}"}));
  EXPECT_EQ(listed[1].period_label, std::nullopt);
  EXPECT_EQ(cost_periods::get_by_id(db.conn(), "cp2").value().id, "cp2");
  EXPECT_EQ(testing::error_of(cost_periods::get_by_id(db.conn(), "nobody")),
            core::AppError(core::ErrorCode::ENGINE_COST_PERIOD_NOT_FOUND));
  test::run(db.conn(), "UPDATE cost_items SET actual_cost = 'lots' WHERE id = 'i2'");
  // rfind with start position 0 returns 0 just when the text begins with the prefix, so the
  // wording after it stays open.
  EXPECT_EQ(detail_of(list_cost_items(db.conn(), "cp1")).rfind("Read list_cost_items: ", 0), 0u);
}

}  // namespace
}  // namespace quorvelin::db
