/*
 * Checks how engine runs are stored and found again: by id, as the latest for a project, period
 * and engine, and by the exact parameters of a request. The fixture stores project p and period
 * per first, since runs refer to them. Rows built by one helper go in through insert, and the
 * lookups must give back the same rows. Refused and very large inserts are covered as well.
 */
#include "db/engine_runs.hpp"

#include <gtest/gtest.h>

#include "db/connection.hpp"
#include "db/period_import.hpp"
#include "sample_rows.hpp"
#include "support/temp_database.hpp"
#include "test_support.hpp"

namespace quorvelin::db {
namespace {

using test::detail_of;

// Id, engine and time are all that vary, so a second call with the same arguments builds the row
// to compare a lookup with.
EngineRunRow run(const std::string& id, const std::string& engine, const std::string& at) {
  return EngineRunRow{id,   "p",         "per", std::nullopt, engine,
                      "{}", "{\"r\":1}", at,    12,           std::nullopt};
}

class engine_runs_repo : public ::testing::Test {
 protected:
  void SetUp() override {
    auto import = sample::small_import();
    import.baseline.reset();
    ASSERT_TRUE(write_period_import(db.conn(), import, sample::project("p")));
  }
  testing::TempDatabase db;
};

TEST_F(engine_runs_repo, latest_run_is_chosen_by_executed_at_for_an_exact_key) {
  EXPECT_EQ(engine_runs::get_latest(db.conn(), "p", "per", "critical_path").value(), std::nullopt);
  // late is stored before early, so a lookup that took the last insert would return early. other
  // is the newest of the three, so one that ignored the engine would return it.
  ASSERT_TRUE(
      engine_runs::insert(db.conn(), run("late", "critical_path", "2026-03-02T00:00:00+00:00")));
  ASSERT_TRUE(
      engine_runs::insert(db.conn(), run("early", "critical_path", "2026-03-01T00:00:00+00:00")));
  ASSERT_TRUE(
      engine_runs::insert(db.conn(), run("other", "risk_inference", "2026-03-03T00:00:00+00:00")));
  EXPECT_EQ(engine_runs::get_latest(db.conn(), "p", "per", "critical_path").value(),
            run("late", "critical_path", "2026-03-02T00:00:00+00:00"));
  EXPECT_EQ(engine_runs::get_latest_id(db.conn(), "p", "per", "critical_path").value(), "late");
  EXPECT_EQ(engine_runs::get_by_id(db.conn(), "early").value(),
            run("early", "critical_path", "2026-03-01T00:00:00+00:00"));
  EXPECT_EQ(engine_runs::get_by_id(db.conn(), "nobody").value(), std::nullopt);
  // A capital C is enough to miss: engine names match exactly, including case.
  EXPECT_EQ(engine_runs::get_latest(db.conn(), "p", "per", "Critical_path").value(), std::nullopt);
  EXPECT_EQ(engine_runs::get_latest(db.conn(), "q", "per", "critical_path").value(), std::nullopt);
}

TEST_F(engine_runs_repo, run_of_a_request_is_the_one_stored_last_with_those_exact_parameters) {
  auto with_parameters = [](const std::string& id, const std::string& parameters) {
    // The three runs share one time, so it cannot decide between first and again; the order of
    // storing has to.
    auto row = run(id, "what_if", "2026-03-01T00:00:00+00:00");
    row.parameters = parameters;
    return row;
  };
  ASSERT_TRUE(engine_runs::insert(db.conn(), with_parameters("first", R"({"s":1})")));
  ASSERT_TRUE(engine_runs::insert(db.conn(), with_parameters("spaced", R"({"s": 1})")));
  ASSERT_TRUE(engine_runs::insert(db.conn(), with_parameters("again", R"({"s":1})")));
  const auto latest = [&](const std::string& parameters) {
    auto found =
        engine_runs::get_latest_id_for_request(db.conn(), "p", "per", "what_if", parameters)
            .value();
    // No run here has the id none, so it can stand for an empty result.
    return found.value_or("none");
  };
  EXPECT_EQ(latest(R"({"s":1})"), "again");
  EXPECT_EQ(latest(R"({"s": 1})"), "spaced") << "the text byte for byte, not its meaning";
  EXPECT_EQ(latest("{}"), "none");
}

TEST_F(engine_runs_repo, run_for_unknown_project_is_refused_and_stores_nothing) {
  auto row = run("x", "critical_path", "t");
  row.project_id = "nobody";
  // This refusal depends on foreign keys being enforced on the connection.
  EXPECT_EQ(detail_of(engine_runs::insert(db.conn(), row)),
            "Insert engine_run failed: FOREIGN KEY constraint failed");
  EXPECT_EQ(test::count(db.conn(), "SELECT COUNT(*) FROM engine_runs"), 0);
  // 1.5 goes into the column where run() puts the whole number 12. The typed read must report it,
  // not round it.
  test::run(db.conn(),
            "INSERT INTO engine_runs VALUES ('r', 'p', 'per', NULL, 'e', '{}', '{}', "
            "'t', 1.5, NULL)");
  EXPECT_EQ(
      detail_of(engine_runs::get_latest(db.conn(), "p", "per", "e")).rfind("Read get_latest: ", 0),
      0u);
}

// A result of several MB commits into the log only, whether the insert is stored or refused,
// and the row reaches the file once the log is checkpointed.
TEST_F(engine_runs_repo, large_result_is_stored_whole_and_reaches_the_file_after_checkpoint) {
  auto large = run("big", "critical_path", "2026-03-04T00:00:00+00:00");
  // 6 * 1024 * 1024 is 6291456 digits, 6291458 bytes with the brackets.
  large.result = "[" + std::string(6 * 1024 * 1024, '7') + "]";
  ASSERT_TRUE(engine_runs::insert(db.conn(), large));
  EXPECT_EQ(engine_runs::get_latest(db.conn(), "p", "per", "critical_path").value(), large);

  auto refused = large;
  // A new id keeps the stored row from clashing with this one, which leaves the unknown project as
  // the reason for the refusal.
  refused.id = "refused";
  refused.project_id = "nobody";
  EXPECT_EQ(detail_of(engine_runs::insert(db.conn(), refused)),
            "Insert engine_run failed: FOREIGN KEY constraint failed");

  ASSERT_TRUE(checkpoint_log(db.conn()));
  // The row is read through a second connection, which has its own view of the database instead of
  // the first one's cached pages.
  auto reopened = open_database(db.path());
  ASSERT_TRUE(reopened);
  EXPECT_EQ(engine_runs::get_latest(*reopened, "p", "per", "critical_path").value(), large);
}

}  // namespace
}  // namespace quorvelin::db
