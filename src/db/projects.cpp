#include "db/projects.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "db/row_fields.hpp"

namespace quorvelin::db {
namespace {

constexpr std::string_view select_rows = select_sql<ProjectRow, "FROM projects WHERE ">;

constexpr std::string_view list_all_sql =
    "SELECT p.id, p.project_name, p.last_accessed_at,\n"
    "       COALESCE(pc.cnt, 0) AS period_count,\n"
    "       latest.data_date AS latest_data_date\n"
    "FROM projects p\n"
    "LEFT JOIN (\n"
    "    SELECT project_id, COUNT(*) AS cnt FROM periods GROUP BY project_id\n"
    ") pc ON pc.project_id = p.id\n"
    "LEFT JOIN (\n"
    "    SELECT project_id, data_date\n"
    "    FROM periods\n"
    "    WHERE (project_id, period_sequence) IN (\n"
    "        SELECT project_id, MAX(period_sequence) FROM periods GROUP BY project_id\n"
    "    )\n"
    ") latest ON latest.project_id = p.id\n"
    "ORDER BY p.last_accessed_at DESC";

// A deletion is done in two parts, so that its answer does not wait for the hundreds of
// thousands of schedule rows a large project holds (each row costs a dozen index updates; a
// 100 MB project takes seconds whatever the order).
//
// The answered part, one transaction: the project row and every row that a command can reach
// by its own id or by the project's (periods, baselines, cost periods and items, the answers of
// engine runs, scenarios, actions and their history, lock snapshots, chat messages, backup
// slides), which are few. Foreign keys are off for this one transaction, so removing the periods
// and baselines does not cascade into their schedule rows; those stay behind, reachable only
// through a period or baseline id that no longer exists, so no reader can meet them. Before the
// commit SQLite's own foreign-key check runs over every table of the answered part: a row of
// another project that still points at a removed row (an action created in one of its periods,
// say) fails the deletion exactly as the cascade would have, and it is rolled back whole.
//
// The rows left behind: the schedule rows of periods that are gone (calendars and exceptions,
// WBS nodes, activities, relationships, activity codes, resources and their assignments), the
// activities of baselines that are gone, and the engine runs of periods, cost periods and
// projects that are gone. No command names a run by its own id (each is found through its
// project and period), and a run's result runs to tens of MB: freeing the pages of a project's
// runs took most of a large deletion's answer. sweep_deleted_rows removes them in slices after
// the answer, with foreign keys on, children before their parents, so that at every commit each
// row left still leads, through its own parents, to a period or baseline id that no row has.
// That is how a slice, and start-up after a crash, finds what is left.
constexpr std::array<std::string_view, 12> delete_reachable_rows = {
    "DELETE FROM projects WHERE id = ?1",
    "DELETE FROM engine_run_answers WHERE engine_run_id IN (SELECT id FROM engine_runs"
    " WHERE project_id = ?1 OR period_id IN (SELECT id FROM periods WHERE project_id = ?1)"
    " OR cost_period_id IN (SELECT id FROM cost_periods WHERE project_id = ?1))",
    "DELETE FROM scenarios WHERE base_period_id IN (SELECT id FROM periods WHERE project_id = ?1)"
    " OR engine_run_id IN (SELECT id FROM engine_runs WHERE project_id = ?1"
    " OR period_id IN (SELECT id FROM periods WHERE project_id = ?1)"
    " OR cost_period_id IN (SELECT id FROM cost_periods WHERE project_id = ?1))",
    "DELETE FROM cost_items WHERE cost_period_id IN "
    "(SELECT id FROM cost_periods WHERE project_id = ?1)",
    "DELETE FROM cost_periods WHERE project_id = ?1",
    "DELETE FROM action_status_history WHERE action_id IN "
    "(SELECT id FROM actions WHERE project_id = ?1)",
    "DELETE FROM actions WHERE project_id = ?1",
    "DELETE FROM lock_snapshots WHERE project_id = ?1"
    " OR period_id IN (SELECT id FROM periods WHERE project_id = ?1)",
    "DELETE FROM chat_messages WHERE project_id = ?1",
    "DELETE FROM backup_slides WHERE project_id = ?1",
    "DELETE FROM baselines WHERE project_id = ?1",
    "DELETE FROM periods WHERE project_id = ?1"};

constexpr std::array<std::string_view, 11> tables_kept_whole = {
    "periods",      "baselines", "cost_periods",          "cost_items",     "engine_run_answers",
    "scenarios",    "actions",   "action_status_history", "lock_snapshots", "chat_messages",
    "backup_slides"};

// Switches foreign-key enforcement off for one transaction and back on when dropped. SQLite
// ignores the switch inside a transaction, so it must outlive the transaction it serves.
class ForeignKeysOff {
 public:
  static std::expected<ForeignKeysOff, core::AppError> begin(Connection& conn) {
    if (auto off = execute(conn, "Delete transaction start failed: ", "PRAGMA foreign_keys=OFF");
        !off) {
      return std::unexpected(std::move(off.error()));
    }
    return ForeignKeysOff(conn);
  }
  ForeignKeysOff(ForeignKeysOff&& other) noexcept : conn_(std::exchange(other.conn_, nullptr)) {}
  ForeignKeysOff& operator=(ForeignKeysOff&&) = delete;
  ~ForeignKeysOff() {
    if (conn_) (void)conn_->execute_batch("PRAGMA foreign_keys=ON");
  }

 private:
  explicit ForeignKeysOff(Connection& conn) : conn_(&conn) {}
  Connection* conn_;
};

// Fails as a cascade would when a kept table still points at a removed row.
std::expected<void, core::AppError> check_tables_kept_whole(Connection& conn) {
  for (const std::string_view table : tables_kept_whole) {
    auto statement = Statement::prepare(conn, Wording::single("Delete project: "),
                                        fmt::format("PRAGMA foreign_key_check({})", table));
    if (!statement) return std::unexpected(std::move(statement.error()));
    auto dangling = statement->step();
    if (!dangling) return std::unexpected(std::move(dangling.error()));
    if (*dangling) {
      return std::unexpected(core::database_error("Delete project: FOREIGN KEY constraint failed"));
    }
  }
  return {};
}

// One kind of row left behind: `find_key` answers one parent id (a period's, a baseline's...)
// that rows still carry and no parent has; `steps` change or remove at most ?2 rows under key
// ?1, children first, so that no statement outlasts its slice: the sweep's rows per statement,
// or fewer for large rows.
struct LeftRows {
  std::string find_key;
  std::vector<std::string_view> steps;
  std::int64_t most_rows_per_step = std::numeric_limits<std::int64_t>::max();
};

// The first value of `column` in `table` that `parent` has no id for, one index seek per
// distinct value (the column leads an index of the table).
std::string find_key_without_parent(std::string_view table, std::string_view column,
                                    std::string_view parent) {
  return fmt::format(
      "WITH RECURSIVE seen(key) AS (SELECT (SELECT MIN({1}) FROM {0}) UNION ALL "
      "SELECT (SELECT MIN({1}) FROM {0} WHERE {1} > seen.key) FROM seen "
      "WHERE seen.key IS NOT NULL) "
      "SELECT key FROM seen WHERE key IS NOT NULL AND NOT EXISTS "
      "(SELECT 1 FROM {2} WHERE id = seen.key) LIMIT 1",
      table, column, parent);
}

const std::vector<LeftRows>& left_row_kinds() {
  static const std::vector<LeftRows> kinds = [] {
    const std::vector<std::string_view> period_steps = {
        "DELETE FROM relationships WHERE rowid IN "
        "(SELECT rowid FROM relationships WHERE period_id = ?1 LIMIT ?2)",
        "DELETE FROM resource_assignments WHERE rowid IN "
        "(SELECT rowid FROM resource_assignments WHERE period_id = ?1 LIMIT ?2)",
        "DELETE FROM activity_code_assignments WHERE activity_id IN "
        "(SELECT id FROM activities WHERE period_id = ?1 LIMIT ?2)",
        "DELETE FROM activities WHERE rowid IN "
        "(SELECT rowid FROM activities WHERE period_id = ?1 LIMIT ?2)",
        "DELETE FROM activity_code_values WHERE rowid IN (SELECT v.rowid "
        "FROM activity_code_types t JOIN activity_code_values v "
        "ON v.activity_code_type_id = t.id WHERE t.period_id = ?1 LIMIT ?2)",
        "DELETE FROM activity_code_types WHERE rowid IN "
        "(SELECT rowid FROM activity_code_types WHERE period_id = ?1 LIMIT ?2)",
        "DELETE FROM resources WHERE rowid IN "
        "(SELECT rowid FROM resources WHERE period_id = ?1 LIMIT ?2)",
        "DELETE FROM calendar_exceptions WHERE rowid IN (SELECT e.rowid FROM calendars c "
        "JOIN calendar_exceptions e ON e.calendar_id = c.id WHERE c.period_id = ?1 LIMIT ?2)",
        "DELETE FROM calendars WHERE rowid IN "
        "(SELECT rowid FROM calendars WHERE period_id = ?1 LIMIT ?2)",
        // WBS nodes point at each other: a node is cut from its parent before any node goes,
        // so that the foreign key never refuses a part of them.
        "UPDATE wbs_nodes SET parent_id = NULL WHERE rowid IN (SELECT rowid FROM wbs_nodes "
        "WHERE period_id = ?1 AND parent_id IS NOT NULL LIMIT ?2)",
        "DELETE FROM wbs_nodes WHERE rowid IN "
        "(SELECT rowid FROM wbs_nodes WHERE period_id = ?1 LIMIT ?2)"};
    std::vector<LeftRows> all;
    for (const std::string_view table :
         {"relationships", "resource_assignments", "activities", "activity_code_types", "resources",
          "calendars", "wbs_nodes"}) {
      all.push_back({find_key_without_parent(table, "period_id", "periods"), period_steps});
    }
    all.push_back({find_key_without_parent("baseline_activities", "baseline_id", "baselines"),
                   {"DELETE FROM baseline_activities WHERE rowid IN "
                    "(SELECT rowid FROM baseline_activities WHERE baseline_id = ?1 LIMIT ?2)"}});
    // One run a statement: a result of tens of MB is hundreds of pages to free.
    all.push_back({find_key_without_parent("engine_runs", "period_id", "periods"),
                   {"DELETE FROM engine_runs WHERE rowid IN "
                    "(SELECT rowid FROM engine_runs WHERE period_id = ?1 LIMIT ?2)"},
                   1});
    all.push_back({find_key_without_parent("engine_runs", "cost_period_id", "cost_periods"),
                   {"DELETE FROM engine_runs WHERE rowid IN "
                    "(SELECT rowid FROM engine_runs WHERE cost_period_id = ?1 LIMIT ?2)"},
                   1});
    all.push_back({find_key_without_parent("engine_runs", "project_id", "projects"),
                   {"DELETE FROM engine_runs WHERE rowid IN "
                    "(SELECT rowid FROM engine_runs WHERE project_id = ?1 LIMIT ?2)"},
                   1});
    return all;
  }();
  return kinds;
}

constexpr std::string_view sweep_context = "Remove deleted rows: ";
// Small enough that one statement takes a few milliseconds.
constexpr std::int64_t sweep_rows_per_statement = 250;

// Removes at most `limit` rows of one key left behind; answers how many went (0: none left).
std::expected<std::int64_t, core::AppError> sweep_once(Connection& conn, std::int64_t limit) {
  for (const auto& kind : left_row_kinds()) {
    auto finder = Statement::prepare(conn, Wording::single(sweep_context), kind.find_key);
    if (!finder) return std::unexpected(std::move(finder.error()));
    auto key = read_first<std::string>(*finder, [](const Statement& s) { return s.text(0); });
    if (!key) return std::unexpected(std::move(key.error()));
    if (!*key) continue;
    for (const std::string_view step : kind.steps) {
      auto done =
          execute_bound(conn, sweep_context, step, **key, std::min(limit, kind.most_rows_per_step));
      if (!done) return std::unexpected(std::move(done.error()));
      if (conn.changes() > 0) return conn.changes();
    }
  }
  return 0;
}

SqlResult<ProjectListEntry> list_entry(const Statement& statement) {
  RowReader r(statement);
  ProjectListEntry entry{r.text(), r.text(), r.text(), r.int64(), r.optional_text()};
  return r.done(std::move(entry));
}

}  // namespace

SqlResult<ProjectRow> ProjectRow::from_row(const Statement& statement) {
  return read_fields<ProjectRow>(statement);
}

namespace projects {

std::expected<std::optional<ProjectRow>, core::AppError> get_by_p6_id(Connection& conn,
                                                                      const std::string& p6_id) {
  return query_first<ProjectRow>(conn, "get_by_p6_id",
                                 std::string(select_rows) + "p6_project_id = ?1", p6_id);
}

std::expected<ProjectRow, core::AppError> get_by_id(Connection& conn, const std::string& id) {
  return query_by_id<ProjectRow>(conn, "Select project {}: ", std::string(select_rows) + "id = ?1",
                                 id, core::ErrorCode::PROJECT_NOT_FOUND);
}

std::expected<std::vector<ProjectListEntry>, core::AppError> list_all(Connection& conn) {
  auto statement = Statement::prepare(conn, "list_all", list_all_sql);
  if (!statement) return std::unexpected(std::move(statement.error()));
  return read_all<ProjectListEntry>(*statement, list_entry);
}

std::expected<void, core::AppError> insert(Connection& conn, const ProjectRow& row) {
  auto statement = Statement::prepare(
      conn, Wording::single("Insert project failed: "),
      "INSERT INTO projects (id, p6_project_id, project_name, created_at, last_accessed_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5)");
  if (!statement) return std::unexpected(std::move(statement.error()));
  auto bound = statement->bind_all(row.id, row.p6_project_id, row.project_name, row.created_at,
                                   row.last_accessed_at);
  if (!bound) return bound;
  return statement->execute();
}

std::expected<std::int64_t, core::AppError> update_last_accessed(Connection& conn,
                                                                 const std::string& id,
                                                                 const std::string& timestamp) {
  auto statement = Statement::prepare(conn, Wording::single("Update last_accessed: "),
                                      "UPDATE projects SET last_accessed_at = ?1 WHERE id = ?2");
  if (!statement) return std::unexpected(std::move(statement.error()));
  if (auto bound = statement->bind_all(timestamp, id); !bound) {
    return std::unexpected(bound.error());
  }
  if (auto done = statement->execute(); !done) return std::unexpected(done.error());
  return conn.changes();
}

std::expected<void, core::AppError> delete_by_id(Connection& conn, const std::string& id) {
  auto unenforced = ForeignKeysOff::begin(conn);
  if (!unenforced) return std::unexpected(std::move(unenforced.error()));
  auto transaction = Transaction::begin(conn, "Delete transaction start failed: ");
  if (!transaction) return std::unexpected(std::move(transaction.error()));
  for (const std::string_view sql : delete_reachable_rows) {
    if (auto done = execute_bound(conn, "Delete project: ", sql, id); !done) return done;
    if (sql == delete_reachable_rows.front() && conn.changes() == 0) {
      return std::unexpected(core::AppError(core::ErrorCode::PROJECT_NOT_FOUND));
    }
  }
  if (auto whole = check_tables_kept_whole(conn); !whole) return whole;
  return transaction->commit("Delete transaction commit failed: ");
}

std::expected<bool, core::AppError> sweep_deleted_rows(Connection& conn,
                                                       std::chrono::milliseconds budget) {
  const auto started = std::chrono::steady_clock::now();
  auto transaction = Transaction::begin(conn, sweep_context);
  if (!transaction) return std::unexpected(std::move(transaction.error()));
  bool rows_left = true;
  do {
    auto removed = sweep_once(conn, sweep_rows_per_statement);
    if (!removed) return std::unexpected(std::move(removed.error()));
    rows_left = *removed > 0;
  } while (rows_left && std::chrono::steady_clock::now() - started < budget);
  if (auto committed = transaction->commit(sweep_context); !committed) {
    return std::unexpected(std::move(committed.error()));
  }
  return rows_left;
}

}  // namespace projects
}  // namespace quorvelin::db
