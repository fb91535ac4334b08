// Every read of a row type answers exactly the row's declared fields, in their order: a trace
// on the connection takes the column names SQLite gives each answered row, and each read's are
// held against its row's field names. A column left out, added, misspelt or moved (so that a
// value lands in the field beside its own) shows up here even where the types would still read.

#include <sqlite3.h>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/record_fields.hpp"
#include "db/actions.hpp"
#include "db/backup_slides.hpp"
#include "db/baselines.hpp"
#include "db/chat_messages.hpp"
#include "db/cost_periods.hpp"
#include "db/engine_runs.hpp"
#include "db/lock_snapshots.hpp"
#include "db/period_import.hpp"
#include "db/periods.hpp"
#include "db/preferences.hpp"
#include "db/projects.hpp"
#include "db/schedule.hpp"
#include "db/wbs_codes.hpp"
#include "sample_rows.hpp"
#include "support/temp_database.hpp"
#include "test_support.hpp"

namespace quorvelin::db {
namespace {

using Names = std::vector<std::string>;

// The column names of each statement that answered a row while it was attached.
class ColumnTrace {
 public:
  // SQLite keeps the address of this object and passes it back for each row, so the object must
  // stay where it is while attached. A connection holds one trace at a time: registering another
  // replaces this one.
  explicit ColumnTrace(Connection& conn) : handle_(conn.handle()) {
    sqlite3_trace_v2(handle_, SQLITE_TRACE_ROW, &ColumnTrace::on_row, this);
  }
  // Detaches before the object goes away, since a later row would otherwise call back into a
  // destroyed set.
  ~ColumnTrace() { sqlite3_trace_v2(handle_, 0, nullptr, nullptr); }
  // A copy would share the handle, and its destructor would switch off the trace of the original.
  // Declaring these also rules out implicit moves.
  ColumnTrace(const ColumnTrace&) = delete;
  ColumnTrace& operator=(const ColumnTrace&) = delete;

  // What was answered since the last call, the row counts of the counted lists left out.
  std::set<Names> take() {
    // Empties the set while handing it over, so that each read is judged by its own statements and
    // not by those of the read before.
    std::set<Names> seen = std::exchange(seen_, {});
    seen.erase(Names{"COUNT(*)"});
    return seen;
  }

 private:
  // Static because SQLite takes a plain function pointer; the object arrives as the second
  // argument. For a row event the third argument is the statement that has just produced the row.
  static int on_row(unsigned, void* self, void* statement, void*) {
    auto* answering = static_cast<sqlite3_stmt*>(statement);
    Names names;
    for (int i = 0; i < sqlite3_column_count(answering); ++i) {
      names.emplace_back(sqlite3_column_name(answering, i));
    }
    // A list of ten rows calls this ten times with the same names and still leaves one entry. Two
    // statements with different columns leave two.
    static_cast<ColumnTrace*>(self)->seen_.insert(std::move(names));
    return 0;
  }

  sqlite3* handle_;
  // Gathers one entry per distinct list of column names since the last take().
  std::set<Names> seen_;
};

// Copies the names into strings in declaration order, so that they can be compared directly with
// what the trace recorded.
template <typename Row>
Names declared_fields() {
  const auto names = core::field_names<Row>();
  return Names(names.begin(), names.end());
}

// The three overloads tell whether a successful read produced a row. This matters because without
// a row SQLite reports no row event, and there would be no names to compare.
template <typename Row>
bool answered(const std::vector<Row>& rows) {
  return !rows.empty();
}
template <typename Row>
bool answered(const std::optional<Row>& row) {
  return row.has_value();
}
// Taken by reads that return a bare row. For them a missing row is already an error, so success
// alone means that there was one. Vectors and optionals prefer the more specialised overloads
// above.
template <typename Row>
bool answered(const Row&) {
  return true;
}

// Hides the differing result types behind one bool, so that reads of every row type fit into a
// single vector.
struct Read {
  std::string name;
  Names declared;
  std::function<bool(Connection&)> run;  // true when it succeeded with at least one row
};

// Row has to be named at the call because it cannot be deduced from the lambda. It decides which
// declared fields the read is held against.
template <typename Row, typename Call>
Read read_of(std::string name, Call call) {
  return {std::move(name), declared_fields<Row>(), [call](Connection& conn) {
            auto rows = call(conn);
            return rows.has_value() && answered(*rows);
          }};
}

// One row, at least, in every table a read below answers from.
void fill(Connection& conn) {
  // A failed ASSERT here only leaves this function, so the caller has to check for it. The import
  // also supplies the ids c1-per, a1-per and b-per that the reads ask for.
  ASSERT_TRUE(write_period_import(conn, sample::small_import(), sample::project("p")));
  // The status Open is what lets list_open answer this action as well. The history entry names the
  // same action id, act.
  ASSERT_TRUE(
      actions::insert(conn,
                      ActionRow{{"p", "Chase", "2", std::nullopt, "Ann", "2026-04-01", 1},
                                "act",
                                "Open",
                                "me",
                                "per",
                                std::nullopt,
                                std::nullopt},
                      {"h-act", "act", std::nullopt, "Open", "t", "per", "Action created"}));
  // The 3 here and the 2 in the chat message below have to match the arguments that get_active and
  // list_for_panel are called with.
  ASSERT_TRUE(lock_snapshots::insert(conn, {"lock", "p", 3, "per", "{}", true, "t", true}));
  ASSERT_TRUE(chat_messages::insert(
      conn, {"msg", "p", 2, 1, "user", "Why?", std::nullopt, std::nullopt, "t"}));
  ASSERT_TRUE(backup_slides::insert(conn, {"slide", "p", 1, "single", "Title", "bar", "{}",
                                           std::nullopt, false, std::nullopt, "t", "t"}));
  ASSERT_TRUE(preferences::upsert(conn, {"pref", "p", "theme", "dark", "t"}));
  // A preference without a project, needed by the read that passes std::nullopt.
  ASSERT_TRUE(preferences::upsert(conn, {"global", std::nullopt, "units", "h", "t"}));
  // Project p, period per and the type cpm are the three values that engine_runs::get_latest looks
  // up.
  ASSERT_TRUE(engine_runs::insert(
      conn, {"run", "p", "per", std::nullopt, "cpm", "{}", "{}", "t", 5, std::nullopt}));
  // The cost period has to exist before the item that refers to it by cp.
  test::run(conn, "INSERT INTO cost_periods VALUES ('cp', 'p', 't', 'Jan', '{}')");
  test::run(conn,
            "INSERT INTO cost_items VALUES ('ci', 'cp', 'ROOT.1', 1, 10, '[]', 1, 1, 10, NULL, "
            "NULL)");
}

// A new read is checked only once it has an entry here and a row to answer with in fill. The
// preferences list appears twice, so that both the project's rows and the global ones are
// compared.
std::vector<Read> every_read() {
  return {
      read_of<ProjectRow>("projects::get_by_id",
                          [](Connection& c) { return projects::get_by_id(c, "p"); }),
      read_of<ProjectRow>("projects::get_by_p6_id",
                          [](Connection& c) { return projects::get_by_p6_id(c, "P-p"); }),
      read_of<ProjectListEntry>("projects::list_all",
                                [](Connection& c) { return projects::list_all(c); }),
      read_of<PeriodRow>("periods::list_for_project",
                         [](Connection& c) { return periods::list_for_project(c, "p"); }),
      read_of<PeriodRow>("periods::get_by_id",
                         [](Connection& c) { return periods::get_by_id(c, "per"); }),
      read_of<PeriodRow>("periods::get_latest",
                         [](Connection& c) { return periods::get_latest(c, "p"); }),
      read_of<BaselineRow>("baselines::list_for_project",
                           [](Connection& c) { return baselines::list_for_project(c, "p"); }),
      read_of<BaselineRow>("baselines::get_by_id",
                           [](Connection& c) { return baselines::get_by_id(c, "b-per"); }),
      read_of<BaselineActivityRow>(
          "baseline_activities::list_for_baseline",
          [](Connection& c) { return baseline_activities::list_for_baseline(c, "b-per"); }),
      read_of<CalendarRow>("calendars::get_default",
                           [](Connection& c) { return calendars::get_default(c, "per"); }),
      read_of<CalendarRow>("calendars::list_for_period",
                           [](Connection& c) { return calendars::list_for_period(c, "per"); }),
      read_of<CalendarExceptionRow>(
          "calendar_exceptions::list_for_calendar",
          [](Connection& c) { return calendar_exceptions::list_for_calendar(c, "c1-per"); }),
      read_of<ActivityRow>("activities::list_for_period",
                           [](Connection& c) { return activities::list_for_period(c, "per"); }),
      read_of<RelationshipRow>(
          "relationships::list_for_period",
          [](Connection& c) { return relationships::list_for_period(c, "per"); }),
      read_of<WbsNodeRow>("wbs_nodes::list_for_period",
                          [](Connection& c) { return wbs_nodes::list_for_period(c, "per"); }),
      read_of<ActivityCodeTypeRow>("list_code_types",
                                   [](Connection& c) { return list_code_types(c, "per"); }),
      read_of<ActivityCodeValueRow>(
          "list_assignments_for_activity",
          [](Connection& c) { return list_assignments_for_activity(c, "a1-per"); }),
      read_of<ActionRow>("actions::list_for_project",
                         [](Connection& c) { return actions::list_for_project(c, "p"); }),
      read_of<ActionRow>("actions::list_open",
                         [](Connection& c) { return actions::list_open(c, "p"); }),
      read_of<ActionRow>("actions::get_by_id",
                         [](Connection& c) { return actions::get_by_id(c, "act"); }),
      read_of<LockSnapshotRow>("lock_snapshots::get_active",
                               [](Connection& c) { return lock_snapshots::get_active(c, "p", 3); }),
      read_of<LockSnapshotRow>(
          "lock_snapshots::get_all_active",
          [](Connection& c) { return lock_snapshots::get_all_active(c, "p"); }),
      read_of<ChatMessageRow>(
          "chat_messages::list_for_panel",
          [](Connection& c) { return chat_messages::list_for_panel(c, "p", 2); }),
      read_of<BackupSlideRow>("backup_slides::get_by_id",
                              [](Connection& c) { return backup_slides::get_by_id(c, "slide"); }),
      read_of<BackupSlideRow>("backup_slides::list_by_project",
                              [](Connection& c) { return backup_slides::list_by_project(c, "p"); }),
      read_of<PreferenceRow>("preferences::list_for_project, a project's",
                             [](Connection& c) { return preferences::list_for_project(c, "p"); }),
      read_of<PreferenceRow>(
          "preferences::list_for_project, the global ones",
          [](Connection& c) { return preferences::list_for_project(c, std::nullopt); }),
      read_of<EngineRunRow>("engine_runs::get_by_id",
                            [](Connection& c) { return engine_runs::get_by_id(c, "run"); }),
      read_of<EngineRunRow>(
          "engine_runs::get_latest",
          [](Connection& c) { return engine_runs::get_latest(c, "p", "per", "cpm"); }),
      read_of<CostPeriodRow>("cost_periods::get_by_id",
                             [](Connection& c) { return cost_periods::get_by_id(c, "cp"); }),
      read_of<CostPeriodRow>("list_cost_periods",
                             [](Connection& c) { return list_cost_periods(c, "p"); }),
      read_of<CostItemRow>("list_cost_items",
                           [](Connection& c) { return list_cost_items(c, "cp"); }),
  };
}

// Lists of names compare in order, so columns id, b, a fail against the fields id, a, b even if
// all three are text and would load without an error.
TEST(row_selects, every_read_answers_exactly_its_rows_declared_fields_in_order) {
  testing::TempDatabase db;
  // Stops the test when fill has failed, since reads on a half-filled database would only add
  // misleading failures.
  ASSERT_NO_FATAL_FAILURE(fill(db.conn()));
  // Attached after fill, so that statements run while inserting leave no names behind. Declared
  // after db, it is also destroyed first, while the connection is still open.
  ColumnTrace trace(db.conn());
  for (const Read& read : every_read()) {
    EXPECT_TRUE(read.run(db.conn())) << read.name << " failed or answered no row";
    // The set must hold exactly this one entry. A read that answers rows from a second statement
    // with other columns fails, apart from the row counts that take() drops, and so does a read
    // without rows.
    EXPECT_EQ(trace.take(), std::set<Names>{read.declared}) << read.name;
  }
}

}  // namespace
}  // namespace quorvelin::db
