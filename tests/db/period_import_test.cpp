/*
 * Checks that a period import is stored whole or not at all, and that the schedule, activity code
 * and baseline reads return what was stored. Tests work on temporary databases of their own: they
 * write the sample import, sometimes altered, and then read it back or count rows with SQL. A
 * project must be passed along with its first period or be stored already, because the period
 * refers to it. Raw SQL updates after the import put in odd values, such as text in a number
 * column, to show how the reads treat them.
 */
#include "db/period_import.hpp"

#include <gtest/gtest.h>

#include "db/baselines.hpp"
#include "db/connection.hpp"
#include "db/schedule.hpp"
#include "db/wbs_codes.hpp"
#include "sample_rows.hpp"
#include "support/error_of.hpp"
#include "support/temp_database.hpp"
#include "test_support.hpp"

namespace quorvelin::db {
namespace {

using test::count;
using test::detail_of;

// Counts cannot be negative, so a total of 0 proves that each listed table is empty. A table that
// the import starts to fill has to be added to the list, or rows left in it would go unnoticed.
std::int64_t rows_of_any_period_table(Connection& conn) {
  std::int64_t total = 0;
  for (const char* table :
       {"projects", "periods", "calendars", "calendar_exceptions", "wbs_nodes", "activities",
        "relationships", "activity_code_types", "activity_code_values", "activity_code_assignments",
        "resources", "resource_assignments", "baselines", "baseline_activities"}) {
    total += count(conn, std::string("SELECT COUNT(*) FROM ") + table);
  }
  return total;
}

TEST(write_period_import, whole_period_reads_back_row_for_row) {
  testing::TempDatabase db;
  const auto import = sample::small_import();
  ASSERT_TRUE(write_period_import(db.conn(), import, sample::project("p")));

  // The list comparisons below include order, so the reads must return rows in the order the
  // sample import holds them.
  auto inputs = load_schedule_inputs(db.conn(), "per").value();
  EXPECT_EQ(inputs.period, import.period);
  EXPECT_EQ(inputs.activities, import.activities);
  EXPECT_EQ(inputs.relationships, import.relationships);
  EXPECT_EQ(inputs.calendars, import.calendars);
  EXPECT_EQ(inputs.calendar_exceptions, import.calendar_exceptions);
  EXPECT_FALSE(inputs.activities[1].wbs_node_id) << "an activity without a WBS node imports";
  EXPECT_EQ(count(db.conn(), "SELECT COUNT(*) FROM activities WHERE driving_path_flag IS NULL"), 0);

  EXPECT_EQ(wbs_nodes::list_for_period(db.conn(), "per").value(), import.wbs_nodes);
  EXPECT_EQ(baselines::get_by_id(db.conn(), "b-per").value(), *import.baseline);
  EXPECT_EQ(baseline_activities::list_for_baseline(db.conn(), "b-per").value(),
            import.baseline_activities);
  // Both conditions must hold on one row: the cost is stored, and the missing actual units stay
  // NULL instead of turning into 0.
  EXPECT_EQ(count(db.conn(),
                  "SELECT COUNT(*) FROM resource_assignments WHERE actual_units IS "
                  "NULL AND budgeted_cost = 500.0"),
            1);
}

TEST(write_period_import, without_baseline_or_optional_lists) {
  testing::TempDatabase db;
  // Types, values and assignments of codes are cleared together, as are resources and their
  // assignments, so no row is left that refers to a missing one.
  auto import = sample::small_import();
  import.baseline.reset();
  import.activity_code_types.clear();
  import.activity_code_values.clear();
  import.activity_code_assignments.clear();
  import.resources.clear();
  import.resource_assignments.clear();
  ASSERT_TRUE(write_period_import(db.conn(), import, sample::project("p")));
  EXPECT_EQ(count(db.conn(), "SELECT COUNT(*) FROM baselines"), 0);
  EXPECT_EQ(count(db.conn(), "SELECT COUNT(*) FROM baseline_activities"), 0);
  EXPECT_EQ(count(db.conn(), "SELECT COUNT(*) FROM activities"), 2);
}

// Each failure names its step and row, and leaves nothing of the period or its new project.
TEST(write_period_import, failure_writes_nothing_and_names_the_row) {
  // spoil is a plain function pointer, so the lambdas in the table cannot capture anything. Each
  // one damages an otherwise good import.
  struct Case {
    const char* name;
    void (*spoil)(PeriodImport&);
    const char* detail;
  };
  // The details show that foreign keys are checked at each insert, not at commit: with the nodes
  // swapped, ROOT.1 fails although its parent follows right after it. Callers therefore have to
  // list parents first.
  const Case cases[] = {
      {"child WBS node before its parent",
       [](PeriodImport& in) { std::swap(in.wbs_nodes[0], in.wbs_nodes[1]); },
       "Insert wbs_node ROOT.1 failed: FOREIGN KEY constraint failed"},
      {"same code value twice on one activity",
       [](PeriodImport& in) {
         in.activity_code_assignments.push_back(in.activity_code_assignments[0]);
         // With an id of its own the copy does not clash on the primary key, so the repeated pair
         // of activity and code value is what gets refused.
         in.activity_code_assignments[1].id = "ca2";
       },
       "Insert code_assignment for activity a1-per failed: UNIQUE constraint failed: "
       "activity_code_assignments.activity_id, activity_code_assignments.activity_code_value_id"},
      {"relationship to an unknown activity",
       [](PeriodImport& in) { in.relationships[0].successor_activity_id = "ghost"; },
       "Insert relationship r1-per failed: FOREIGN KEY constraint failed"},
      {"activity on an unknown calendar",
       [](PeriodImport& in) { in.activities[0].calendar_id = "ghost"; },
       "Insert activity A-a1-per failed: FOREIGN KEY constraint failed"},
      {"duplicate calendar id", [](PeriodImport& in) { in.calendars[1].id = in.calendars[0].id; },
       "Insert calendar Seven day failed: UNIQUE constraint failed: calendars.id"},
      {"baseline activity of the last list",
       [](PeriodImport& in) { in.baseline_activities.push_back(in.baseline_activities[0]); },
       "Insert baseline_activity A-a1 failed: UNIQUE constraint failed: baseline_activities.id"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a new database, so the count of 0 rows speaks for this case alone.
    testing::TempDatabase db;
    auto import = sample::small_import();
    c.spoil(import);
    auto written = write_period_import(db.conn(), import, sample::project("p"));
    EXPECT_EQ(detail_of(written), c.detail);
    EXPECT_EQ(rows_of_any_period_table(db.conn()), 0);
    // Autocommit is on only while no transaction is open, so this shows that the failed write
    // ended its own and left the connection ready for the next.
    EXPECT_TRUE(db.conn().autocommit());
  }
}

// A large period commits into the log only (no connection checkpoints by itself), whether the
// write is stored or refused, and reaches the file once the log is checkpointed.
TEST(write_period_import, large_period_reaches_the_file_after_the_checkpoint) {
  testing::TempDatabase db;
  auto import = sample::small_import();
  // The size is part of the id, which keeps the ids unique. The sample has 2 activities, so the
  // loop adds bulk2 to bulk10000 and stops at 10001.
  while (import.activities.size() <= 10000) {
    import.activities.push_back(
        sample::activity("bulk" + std::to_string(import.activities.size()), "per"));
  }
  auto refused = import;
  // Spoiling the last activity makes the write fail after 10000 others were inserted, so there is
  // much to undo. The good import then uses the same ids, which would clash with any rows left
  // behind.
  refused.activities.back().calendar_id = "ghost";
  EXPECT_EQ(detail_of(write_period_import(db.conn(), refused, sample::project("p"))),
            "Insert activity " + refused.activities.back().task_code +
                " failed: FOREIGN KEY constraint failed");

  ASSERT_TRUE(write_period_import(db.conn(), import, sample::project("p")));
  ASSERT_TRUE(checkpoint_log(db.conn()));
  // Counting through a second connection on the same path avoids relying on what the first one
  // holds in memory.
  auto reopened = open_database(db.path());
  ASSERT_TRUE(reopened);
  EXPECT_EQ(count(*reopened, "SELECT COUNT(*) FROM activities"),
            static_cast<std::int64_t>(import.activities.size()));
}

TEST(write_period_import, period_of_an_existing_project) {
  testing::TempDatabase db;
  ASSERT_TRUE(write_period_import(db.conn(), sample::small_import("one"), sample::project("p")));
  auto second = sample::small_import("two");
  second.period.period_sequence = 2;
  // With no project passed, no project row is written and p from the first import is used, so the
  // count stays at 1.
  ASSERT_TRUE(write_period_import(db.conn(), second));
  EXPECT_EQ(count(db.conn(), "SELECT COUNT(*) FROM projects"), 1);
  // The project nobody is neither passed nor stored, so the period row itself is refused.
  auto unknown = sample::small_import("three", "nobody");
  EXPECT_EQ(detail_of(write_period_import(db.conn(), unknown)),
            "Insert period failed: FOREIGN KEY constraint failed");
}

TEST(schedule_reads, stored_values_follow_the_reading_rules) {
  testing::TempDatabase db;
  ASSERT_TRUE(write_period_import(db.conn(), sample::small_import(), sample::project("p")));
  // These are values the import's own types would not produce: a flag of 2, a whole number for the
  // lag and a missing driving path flag.
  test::run(db.conn(),
            "UPDATE calendars SET is_default = 2 WHERE id = 'c2-per';"
            "UPDATE relationships SET lag_hours = 8;"
            "UPDATE activities SET driving_path_flag = 2 WHERE id = 'a1-per';"
            "UPDATE activities SET driving_path_flag = NULL WHERE id = 'a2-per';");
  auto inputs = load_schedule_inputs(db.conn(), "per").value();
  // A flag other than 0 reads as true, so 2 counts as set.
  EXPECT_TRUE(inputs.calendars[1].is_default);
  EXPECT_DOUBLE_EQ(inputs.relationships[0].lag_hours, 8.0);
  EXPECT_EQ(inputs.activities[0].driving_path_flag, std::optional<bool>(true));
  // NULL stays apart from false, so an unknown driving path is not taken for a negative answer.
  EXPECT_EQ(inputs.activities[1].driving_path_flag, std::nullopt);
  // c2-per now reads as default too, yet the lookup still answers c1-per.
  EXPECT_EQ(calendars::get_default(db.conn(), "per").value()->id, "c1-per");

  test::run(db.conn(), "UPDATE calendars SET is_default = 0");
  // With no flag set the lookup returns nothing; it does not fall back to some calendar.
  EXPECT_EQ(calendars::get_default(db.conn(), "per").value(), std::nullopt);

  // The second value is 2^32, whose low 32 bits are all 0. Cutting it short would turn it into a
  // plain false, so the read must report it as out of range.
  const std::pair<const char*, const char*> broken[] = {
      {"UPDATE relationships SET lag_hours = 'soon'", "Read list_for_period: "},
      {"UPDATE calendar_exceptions SET is_working = 4294967296 WHERE id = 'x2-per'",
       "Read list_for_calendar: Integer 4294967296 out of range at index: 3"},
  };
  for (const auto& [sql, detail] : broken) {
    SCOPED_TRACE(sql);
    // The damage of the first statement would still be there for the second and could hide its
    // error, so each gets a new database.
    testing::TempDatabase fresh;
    ASSERT_TRUE(write_period_import(fresh.conn(), sample::small_import(), sample::project("p")));
    test::run(fresh.conn(), sql);
    // On a mismatch the comparison prints only positions, so the full detail is added to the
    // message.
    EXPECT_EQ(detail_of(load_schedule_inputs(fresh.conn(), "per")).rfind(detail, 0), 0u)
        << detail_of(load_schedule_inputs(fresh.conn(), "per"));
  }
}

TEST(schedule_reads, unknown_period_is_not_found_and_empty_period_is_empty) {
  testing::TempDatabase db;
  EXPECT_EQ(testing::error_of(load_schedule_inputs(db.conn(), "nobody")),
            core::AppError(core::ErrorCode::ENGINE_PERIOD_NOT_FOUND));
  auto empty = sample::small_import();
  // The new value is built in full from a copy of the period before it is assigned, so reading
  // empty on the right is fine. The braces follow the field order of PeriodImport and must change
  // with it.
  empty = PeriodImport{empty.period, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, std::nullopt, {}};
  ASSERT_TRUE(write_period_import(db.conn(), empty, sample::project("p")));
  auto inputs = load_schedule_inputs(db.conn(), "per").value();
  EXPECT_TRUE(inputs.activities.empty());
  EXPECT_TRUE(inputs.calendars.empty());
  EXPECT_TRUE(inputs.calendar_exceptions.empty());
}

TEST(chunking_inputs, code_values_by_type_name_per_requested_activity) {
  testing::TempDatabase db;
  auto import = sample::small_import();
  // A second type with the same name, and a value of a type of another period.
  import.activity_code_types.push_back({"ct2", "per", "6", "Phase", 2});
  import.activity_code_values.push_back({"cv3", "ct2", "60", "Commission", std::nullopt, 3});
  import.activity_code_assignments.push_back({"ca2", "a1-per", "cv3"});
  import.activity_code_assignments.push_back({"ca3", "a2-per", "cv2-per"});
  ASSERT_TRUE(write_period_import(db.conn(), import, sample::project("p")));
  test::run(db.conn(), "UPDATE activity_code_types SET period_id = 'per' WHERE id = 'ct2'");

  // a1-per is asked for twice and ghost does not exist. The result has one entry per distinct id,
  // so four requests give three entries, with an empty one for ghost.
  auto codes =
      load_activity_codes(db.conn(), "per", {"a1-per", "a2-per", "ghost", "a1-per"}).value();
  // The size has to be checked before the subscripts, since operator[] on a map adds a missing
  // entry and would hide that it was absent.
  ASSERT_EQ(codes.size(), 3u);
  // Both code types are named Phase and the inner map is keyed by that name, so a1-per can keep
  // only one of its two values.
  EXPECT_EQ(codes["a1-per"].at("Phase"), "Commission") << "the value read last wins";
  EXPECT_EQ(codes["a2-per"].at("Phase"), "Build");
  EXPECT_TRUE(codes["ghost"].empty());
  EXPECT_TRUE(load_activity_codes(db.conn(), "per", {}).value().empty());
}

TEST(baselines, primary_lookup_and_not_found) {
  testing::TempDatabase db;
  ASSERT_TRUE(write_period_import(db.conn(), sample::small_import(), sample::project("p")));
  EXPECT_EQ(find_primary_baseline(db.conn(), "p").value(), "b-per");
  test::run(db.conn(), "UPDATE baselines SET is_primary = 0");
  EXPECT_EQ(find_primary_baseline(db.conn(), "p").value(), std::nullopt);
  // As with the calendar flag, 2 counts as set, so the baseline is found again.
  test::run(db.conn(), "UPDATE baselines SET is_primary = 2");
  EXPECT_EQ(find_primary_baseline(db.conn(), "p").value(), "b-per");
  EXPECT_EQ(testing::error_of(baselines::get_by_id(db.conn(), "nobody")),
            core::AppError(core::ErrorCode::BASELINE_NOT_FOUND));
  // A fraction cannot be read as a flag. It must give an error in both reads, not be rounded to 1.
  test::run(db.conn(), "UPDATE baselines SET is_primary = 1.5");
  EXPECT_EQ(detail_of(baselines::get_by_id(db.conn(), "b-per")).rfind("Select baseline b-per: ", 0),
            0u);
  // The prefix names list_for_project, so the primary lookup goes through that list, and an
  // unreadable row makes it fail where a missing primary would give an empty result.
  EXPECT_EQ(detail_of(find_primary_baseline(db.conn(), "p")).rfind("Read list_for_project: ", 0),
            0u);
}

}  // namespace
}  // namespace quorvelin::db
