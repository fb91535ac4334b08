/*
 * Brings a database's schema up to the newest step this program knows. run_migrations makes sure
 * the schema_version table exists, reads the highest number recorded there and hands each later
 * script, in order, to apply. That runs the script and records its number in one transaction, so
 * the recorded version and the schema move together. The final schema is the sum of all scripts:
 * migration_5, for example, drops two indexes that migration_1 creates, and a new database goes
 * through both. The first failure ends the run and is returned as an SqlError.
 */
#include "db/migrations.hpp"

#include <algorithm>
#include <cstdint>

#include "core/log.hpp"

namespace quorvelin::db {
namespace {

constexpr std::string_view log_target = "quorvelin::db::migrations";

// Holds one row per applied migration. Because version is the primary key, the same number cannot
// be recorded twice. applied_at is filled by its default, in UTC, since apply inserts the version
// alone. The table cannot be created by a numbered migration, because its contents decide which
// migrations run; IF NOT EXISTS lets the statement run at every start instead.
constexpr std::string_view create_schema_version = R"sql(
CREATE TABLE IF NOT EXISTS schema_version (
    version INTEGER PRIMARY KEY,
    applied_at TEXT NOT NULL DEFAULT (datetime('now'))
);
)sql";

// Tables 1 to 23 with their indexes. activities.wbs_node_id is nullable: a schedule whose
// activities name no WBS node must still import.
constexpr std::string_view migration_1 = R"sql(
-- Projects and their periods (one period per imported XER export)
CREATE TABLE IF NOT EXISTS projects (
    id TEXT PRIMARY KEY,
    p6_project_id TEXT NOT NULL,
    project_name TEXT NOT NULL,
    created_at TEXT NOT NULL,
    last_accessed_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_projects_p6id ON projects(p6_project_id);

CREATE TABLE IF NOT EXISTS periods (
    id TEXT PRIMARY KEY,
    project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
    data_date TEXT NOT NULL,
    upload_timestamp TEXT NOT NULL,
    period_sequence INTEGER NOT NULL,
    validation_summary TEXT NOT NULL,
    raw_xer_hash TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_periods_project ON periods(project_id, period_sequence);

-- Baselines carried in the XER file
CREATE TABLE IF NOT EXISTS baselines (
    id TEXT PRIMARY KEY,
    project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
    baseline_name TEXT NOT NULL,
    p6_baseline_project_id TEXT NOT NULL,
    source_period_id TEXT REFERENCES periods(id),
    is_primary INTEGER NOT NULL DEFAULT 0,
    locked_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_baselines_project ON baselines(project_id);

CREATE TABLE IF NOT EXISTS baseline_activities (
    id TEXT PRIMARY KEY,
    baseline_id TEXT NOT NULL REFERENCES baselines(id) ON DELETE CASCADE,
    p6_task_id TEXT NOT NULL,
    task_code TEXT NOT NULL,
    task_name TEXT NOT NULL,
    target_start_date TEXT NOT NULL,
    target_end_date TEXT NOT NULL,
    target_duration_hours REAL NOT NULL,
    task_type TEXT NOT NULL,
    calendar_id_ref TEXT
);
CREATE INDEX IF NOT EXISTS idx_baseline_activities_baseline ON baseline_activities(baseline_id);
CREATE INDEX IF NOT EXISTS idx_baseline_activities_task ON baseline_activities(p6_task_id);

-- The schedule of a period
CREATE TABLE IF NOT EXISTS calendars (
    id TEXT PRIMARY KEY,
    period_id TEXT NOT NULL REFERENCES periods(id) ON DELETE CASCADE,
    p6_calendar_id TEXT NOT NULL,
    calendar_name TEXT NOT NULL,
    is_default INTEGER NOT NULL DEFAULT 0,
    standard_workday_hours REAL NOT NULL,
    working_days_pattern TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_calendars_period ON calendars(period_id);

CREATE TABLE IF NOT EXISTS calendar_exceptions (
    id TEXT PRIMARY KEY,
    calendar_id TEXT NOT NULL REFERENCES calendars(id) ON DELETE CASCADE,
    exception_date TEXT NOT NULL,
    is_working INTEGER NOT NULL,
    working_hours REAL
);
CREATE INDEX IF NOT EXISTS idx_cal_exceptions_calendar ON calendar_exceptions(calendar_id);

CREATE TABLE IF NOT EXISTS wbs_nodes (
    id TEXT PRIMARY KEY,
    period_id TEXT NOT NULL REFERENCES periods(id) ON DELETE CASCADE,
    p6_wbs_id TEXT NOT NULL,
    wbs_code TEXT NOT NULL,
    wbs_name TEXT NOT NULL,
    parent_id TEXT REFERENCES wbs_nodes(id),
    wbs_level INTEGER NOT NULL,
    sort_order INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_wbs_period ON wbs_nodes(period_id);

CREATE TABLE IF NOT EXISTS activities (
    id TEXT PRIMARY KEY,
    period_id TEXT NOT NULL REFERENCES periods(id) ON DELETE CASCADE,
    p6_task_id TEXT NOT NULL,
    task_code TEXT NOT NULL,
    task_name TEXT NOT NULL,
    task_type TEXT NOT NULL,
    status_code TEXT NOT NULL,
    calendar_id TEXT REFERENCES calendars(id),
    wbs_node_id TEXT REFERENCES wbs_nodes(id),
    early_start_date TEXT,
    early_end_date TEXT,
    late_start_date TEXT,
    late_end_date TEXT,
    actual_start_date TEXT,
    actual_end_date TEXT,
    total_float_hours REAL,
    free_float_hours REAL,
    remaining_duration_hours REAL,
    original_duration_hours REAL,
    physical_percent_complete REAL,
    constraint_type TEXT,
    constraint_date TEXT,
    driving_path_flag INTEGER,
    predecessor_count INTEGER NOT NULL DEFAULT 0,
    successor_count INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_activities_period ON activities(period_id);
CREATE INDEX IF NOT EXISTS idx_activities_period_status ON activities(period_id, status_code);
CREATE INDEX IF NOT EXISTS idx_activities_period_float ON activities(period_id, total_float_hours);
CREATE INDEX IF NOT EXISTS idx_activities_period_type ON activities(period_id, task_type);
CREATE INDEX IF NOT EXISTS idx_activities_p6task ON activities(p6_task_id, period_id);
CREATE INDEX IF NOT EXISTS idx_activities_wbs ON activities(wbs_node_id);
CREATE INDEX IF NOT EXISTS idx_activities_calendar ON activities(calendar_id);

CREATE TABLE IF NOT EXISTS relationships (
    id TEXT PRIMARY KEY,
    period_id TEXT NOT NULL REFERENCES periods(id) ON DELETE CASCADE,
    predecessor_activity_id TEXT NOT NULL REFERENCES activities(id) ON DELETE CASCADE,
    successor_activity_id TEXT NOT NULL REFERENCES activities(id) ON DELETE CASCADE,
    relationship_type TEXT NOT NULL,
    lag_hours REAL NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_rel_period ON relationships(period_id);
CREATE INDEX IF NOT EXISTS idx_rel_successor ON relationships(period_id, successor_activity_id);
CREATE INDEX IF NOT EXISTS idx_rel_predecessor ON relationships(period_id, predecessor_activity_id);

-- Activity codes
CREATE TABLE IF NOT EXISTS activity_code_types (
    id TEXT PRIMARY KEY,
    period_id TEXT NOT NULL REFERENCES periods(id) ON DELETE CASCADE,
    p6_actv_code_type_id TEXT NOT NULL,
    code_type_name TEXT NOT NULL,
    sort_order INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_code_types_period ON activity_code_types(period_id);

CREATE TABLE IF NOT EXISTS activity_code_values (
    id TEXT PRIMARY KEY,
    activity_code_type_id TEXT NOT NULL REFERENCES activity_code_types(id) ON DELETE CASCADE,
    p6_actv_code_id TEXT NOT NULL,
    code_value TEXT NOT NULL,
    code_description TEXT,
    sort_order INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_code_values_type ON activity_code_values(activity_code_type_id);

CREATE TABLE IF NOT EXISTS activity_code_assignments (
    id TEXT PRIMARY KEY,
    activity_id TEXT NOT NULL REFERENCES activities(id) ON DELETE CASCADE,
    activity_code_value_id TEXT NOT NULL REFERENCES activity_code_values(id) ON DELETE CASCADE,
    UNIQUE(activity_id, activity_code_value_id)
);
CREATE INDEX IF NOT EXISTS idx_code_assign_activity ON activity_code_assignments(activity_id);
CREATE INDEX IF NOT EXISTS idx_code_assign_value ON activity_code_assignments(activity_code_value_id);

-- Resources
CREATE TABLE IF NOT EXISTS resources (
    id TEXT PRIMARY KEY,
    period_id TEXT NOT NULL REFERENCES periods(id) ON DELETE CASCADE,
    p6_resource_id TEXT NOT NULL,
    resource_name TEXT NOT NULL,
    resource_type TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_resources_period ON resources(period_id);

CREATE TABLE IF NOT EXISTS resource_assignments (
    id TEXT PRIMARY KEY,
    period_id TEXT NOT NULL REFERENCES periods(id) ON DELETE CASCADE,
    activity_id TEXT NOT NULL REFERENCES activities(id) ON DELETE CASCADE,
    resource_id TEXT NOT NULL REFERENCES resources(id) ON DELETE CASCADE,
    budgeted_units REAL,
    actual_units REAL,
    remaining_units REAL,
    budgeted_cost REAL
);
CREATE INDEX IF NOT EXISTS idx_resassign_period ON resource_assignments(period_id);
CREATE INDEX IF NOT EXISTS idx_resassign_activity ON resource_assignments(activity_id);

-- Cost data
CREATE TABLE IF NOT EXISTS cost_periods (
    id TEXT PRIMARY KEY,
    project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
    upload_timestamp TEXT NOT NULL,
    period_label TEXT,
    validation_summary TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_cost_periods_project ON cost_periods(project_id);

CREATE TABLE IF NOT EXISTS cost_items (
    id TEXT PRIMARY KEY,
    cost_period_id TEXT NOT NULL REFERENCES cost_periods(id) ON DELETE CASCADE,
    wbs_code TEXT NOT NULL,
    wbs_mapped INTEGER NOT NULL DEFAULT 0,
    budget_at_completion REAL NOT NULL,
    planned_value_by_period TEXT NOT NULL,
    actual_cost REAL NOT NULL,
    earned_value REAL NOT NULL,
    forecast_final_cost REAL NOT NULL,
    contingency REAL,
    variance_category TEXT
);
CREATE INDEX IF NOT EXISTS idx_cost_items_period ON cost_items(cost_period_id);

-- Engine runs and what-if scenarios
CREATE TABLE IF NOT EXISTS engine_runs (
    id TEXT PRIMARY KEY,
    project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
    period_id TEXT REFERENCES periods(id) ON DELETE CASCADE,
    cost_period_id TEXT REFERENCES cost_periods(id) ON DELETE CASCADE,
    engine_name TEXT NOT NULL,
    parameters TEXT NOT NULL,
    result TEXT NOT NULL,
    executed_at TEXT NOT NULL,
    duration_ms INTEGER NOT NULL,
    calendar_context TEXT
);
CREATE INDEX IF NOT EXISTS idx_engine_runs_lookup ON engine_runs(project_id, period_id, engine_name);

CREATE TABLE IF NOT EXISTS scenarios (
    id TEXT PRIMARY KEY,
    engine_run_id TEXT NOT NULL REFERENCES engine_runs(id) ON DELETE CASCADE,
    base_period_id TEXT NOT NULL REFERENCES periods(id) ON DELETE CASCADE,
    description TEXT NOT NULL,
    modifications TEXT NOT NULL,
    created_at TEXT NOT NULL,
    is_visible INTEGER NOT NULL DEFAULT 1
);

-- Actions and their status history
CREATE TABLE IF NOT EXISTS actions (
    id TEXT PRIMARY KEY,
    project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
    action_text TEXT NOT NULL,
    source_panel TEXT,
    source_data_reference TEXT,
    owner TEXT,
    target_date TEXT,
    priority INTEGER NOT NULL,
    current_status TEXT NOT NULL DEFAULT 'New',
    created_by TEXT NOT NULL,
    created_period_id TEXT REFERENCES periods(id),
    closed_period_id TEXT REFERENCES periods(id),
    closed_at TEXT
);
CREATE INDEX IF NOT EXISTS idx_actions_project_status ON actions(project_id, current_status);

CREATE TABLE IF NOT EXISTS action_status_history (
    id TEXT PRIMARY KEY,
    action_id TEXT NOT NULL REFERENCES actions(id) ON DELETE CASCADE,
    previous_status TEXT,
    new_status TEXT NOT NULL,
    changed_at TEXT NOT NULL,
    period_id TEXT REFERENCES periods(id),
    change_reason TEXT
);
CREATE INDEX IF NOT EXISTS idx_action_history ON action_status_history(action_id);

-- Panel locks, chat and preferences
CREATE TABLE IF NOT EXISTS lock_snapshots (
    id TEXT PRIMARY KEY,
    project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
    panel_number INTEGER NOT NULL,
    period_id TEXT NOT NULL REFERENCES periods(id) ON DELETE CASCADE,
    snapshot_data TEXT NOT NULL,
    scenario_visible INTEGER NOT NULL DEFAULT 0,
    locked_at TEXT NOT NULL,
    is_active INTEGER NOT NULL DEFAULT 1
);
CREATE INDEX IF NOT EXISTS idx_locks_project_panel ON lock_snapshots(project_id, panel_number, is_active);

CREATE TABLE IF NOT EXISTS chat_messages (
    id TEXT PRIMARY KEY,
    project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
    panel_number INTEGER NOT NULL,
    message_sequence INTEGER NOT NULL,
    role TEXT NOT NULL,
    content TEXT NOT NULL,
    classification TEXT,
    function_calls TEXT,
    created_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_chat_project_panel ON chat_messages(project_id, panel_number, message_sequence);

CREATE TABLE IF NOT EXISTS preferences (
    id TEXT PRIMARY KEY,
    project_id TEXT,
    preference_key TEXT NOT NULL,
    preference_value TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    UNIQUE(project_id, preference_key)
);
CREATE INDEX IF NOT EXISTS idx_prefs_lookup ON preferences(project_id, preference_key);
)sql";

// The index begins with project_id, so it serves both a project's slides in sort order and the
// look-up SQLite makes when a project is deleted and the cascade removes its slides.
// locked_snapshot may be NULL and is_locked starts at 0, so a slide can be stored without a
// snapshot.
constexpr std::string_view migration_2 = R"sql(
-- Backup slides belong to a project, not to a period
CREATE TABLE IF NOT EXISTS backup_slides (
    id TEXT PRIMARY KEY,
    project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
    sort_order INTEGER NOT NULL,
    layout_type TEXT NOT NULL,
    title TEXT,
    chart_type TEXT NOT NULL,
    chart_config TEXT NOT NULL,
    narrative TEXT,
    is_locked INTEGER NOT NULL DEFAULT 0,
    locked_snapshot TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_backup_slides_project ON backup_slides(project_id, sort_order);
)sql";

// A deleted parent row makes SQLite look up the rows that reference it, through an index whose
// first column is the referencing one or else by reading the whole table. Without these,
// deleting a project read every other project's relationships once per deleted activity (a
// 20,000-activity project took minutes beside a few others).
constexpr std::string_view migration_3 = R"sql(
CREATE INDEX IF NOT EXISTS idx_rel_predecessor_activity ON relationships(predecessor_activity_id);
CREATE INDEX IF NOT EXISTS idx_rel_successor_activity ON relationships(successor_activity_id);
CREATE INDEX IF NOT EXISTS idx_wbs_parent ON wbs_nodes(parent_id);
CREATE INDEX IF NOT EXISTS idx_resassign_resource ON resource_assignments(resource_id);
CREATE INDEX IF NOT EXISTS idx_baselines_source_period ON baselines(source_period_id);
CREATE INDEX IF NOT EXISTS idx_engine_runs_period ON engine_runs(period_id);
CREATE INDEX IF NOT EXISTS idx_engine_runs_cost_period ON engine_runs(cost_period_id);
CREATE INDEX IF NOT EXISTS idx_scenarios_engine_run ON scenarios(engine_run_id);
CREATE INDEX IF NOT EXISTS idx_scenarios_base_period ON scenarios(base_period_id);
CREATE INDEX IF NOT EXISTS idx_actions_created_period ON actions(created_period_id);
CREATE INDEX IF NOT EXISTS idx_actions_closed_period ON actions(closed_period_id);
CREATE INDEX IF NOT EXISTS idx_action_history_period ON action_status_history(period_id);
CREATE INDEX IF NOT EXISTS idx_locks_period ON lock_snapshots(period_id);
)sql";

// A stored run that answers a request again counts as that request's latest run: the time of
// its latest answer, one row per run that has answered after its own computation. The latest
// run of a period's engine is found in the index, whose executed_at is read without walking
// each candidate's result (the column lies behind it in the row).
constexpr std::string_view migration_4 = R"sql(
CREATE TABLE IF NOT EXISTS engine_run_answers (
    engine_run_id TEXT PRIMARY KEY REFERENCES engine_runs(id) ON DELETE CASCADE,
    answered_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_engine_runs_latest
    ON engine_runs(project_id, period_id, engine_name, executed_at);
)sql";

// Two indexes on period_id alone that the indexes beginning with period_id already serve: every
// import paid for keeping them up to date (about a tenth of a large period's write), and no
// query needs them. Each read of a period's activities or relationships keeps the index it
// walked before (activities by (period_id, task_type), relationships by (period_id,
// predecessor_activity_id)), so their rows come in the same order; the counts, the sweep
// after a deletion and the foreign-key look-ups now search the relationships by
// (period_id, predecessor_activity_id) instead.
constexpr std::string_view migration_5 = R"sql(
DROP INDEX IF EXISTS idx_activities_period;
DROP INDEX IF EXISTS idx_rel_period;
)sql";

// Statement and Transaction report an AppError while this code returns SqlError, so the failure's
// detail text is carried over and the error code is dropped. An AppError without a detail still
// becomes an error, with an empty text, and is not mistaken for success. execute_batch needs no
// such conversion: it already returns an SqlResult.
SqlError sql_error(const core::AppError& error) { return SqlError{error.detail().value_or("")}; }

// Gives the highest recorded number, not the count of rows. With 1, 2 and 3 recorded the answer is
// 3; a table holding only 5 would answer 5, and migrations 1 to 4 would then be skipped. The
// schema_version table must exist before this is called, or the prepare fails.
SqlResult<std::int64_t> current_version(Connection& conn) {
  // MAX over an empty table yields one row holding NULL, not no row at all. COALESCE turns that
  // NULL into 0, the version of a new database, so that the loop in run_migrations begins with
  // migration 1.
  auto statement = Statement::prepare(conn, Wording::single(""),
                                      "SELECT COALESCE(MAX(version), 0) FROM schema_version");
  if (!statement) return std::unexpected(sql_error(statement.error()));
  auto row = read_first<std::int64_t>(*statement, [](const Statement& s) { return s.int64(0); });
  if (!row) return std::unexpected(sql_error(row.error()));
  // The aggregate always produces a row, so the 0 here only satisfies the optional that read_first
  // returns; the case of an empty table is already settled in the SQL.
  return row->value_or(0);
}

SqlResult<void> apply(Connection& conn, std::int64_t number, std::string_view script) {
  // Logged before the transaction begins, so this line shows that a migration was attempted, not
  // that it succeeded. After a failure the same number appears again at the next attempt.
  core::log::info(log_target, "Applying migration {}", number);
  // Begun before the script so that its statements and the version row share one commit. Without
  // it each statement would commit by itself, and a stop between script and record would leave a
  // changed schema under the old version number; the next start would then run the script a second
  // time.
  auto transaction = Transaction::begin(conn, "");
  if (!transaction) return std::unexpected(sql_error(transaction.error()));
  // A failing script returns here, before its number is recorded and before the commit, so the
  // version stays where it was and the same migration is tried at the next run.
  if (auto done = conn.execute_batch(script); !done) return done;
  // Prepared only after the script has succeeded, and executed in the same transaction. Recording
  // the number is what makes later runs skip this migration, so it must never be committed ahead
  // of the changes it stands for.
  auto record = Statement::prepare(conn, Wording::single(""),
                                   "INSERT INTO schema_version (version) VALUES (?1)");
  if (!record) return std::unexpected(sql_error(record.error()));
  // SQLite counts parameters from 1, so index 1 is the ?1 of the INSERT.
  if (auto bound = record->bind(1, number); !bound)
    return std::unexpected(sql_error(bound.error()));
  if (auto done = record->execute(); !done) return std::unexpected(sql_error(done.error()));
  // Only this commit makes the schema changes and the version row permanent. It can fail by
  // itself, for instance when the disk is full, so its result is checked before the migration is
  // reported as applied.
  if (auto committed = transaction->commit(""); !committed) {
    return std::unexpected(sql_error(committed.error()));
  }
  return {};
}

}  // namespace

// The position fixes the number: migration n stands at index n - 1, so migration_1 is entry 0 and
// migration_5 is entry 4. A new script goes at the end, with the array size raised to match.
// Entries must not be reordered, removed or inserted in between, because databases have recorded
// these numbers and would skip or repeat the wrong script. Editing a script that a database has
// already applied does not change that database; a correction needs a new migration, as
// migration_5 is for the indexes of migration_1.
const std::array<std::string_view, 5> MIGRATIONS = {migration_1, migration_2, migration_3,
                                                    migration_4, migration_5};

// Works on new, older and current databases alike, and can be called at every start. A new one
// begins at 0 and gets all five scripts; one at version 3 gets 4 and 5; one at 5 gets none. Each
// migration commits separately, so if 5 fails after 4 succeeded, 4 stays applied, the error is
// returned, and the next call resumes at 5.
SqlResult<void> run_migrations(Connection& conn) {
  // Has to come first, since current_version reads this table. It runs outside the migrations'
  // transactions, so the table remains even when migration 1 then fails.
  if (auto created = conn.execute_batch(create_schema_version); !created) return created;
  auto version = current_version(conn);
  if (!version) return std::unexpected(std::move(version.error()));
  // Converted to the signed type of the version, so that the comparison in the loop does not mix
  // signed and unsigned values and std::max gets two arguments of one type.
  const auto last = static_cast<std::int64_t>(MIGRATIONS.size());
  for (std::int64_t number = 1; number <= last; ++number) {
    // The version was read once, before the loop, and stays unchanged while migrations are
    // applied. At version 3 the numbers 1 to 3 are skipped and 4 and 5 run. A database at version
    // 7, beyond the last script here, skips all of them and is accepted as it is.
    if (number <= *version) continue;
    // number starts at 1, so the index never falls below 0: migration 4 is read from
    // MIGRATIONS[3]. Stopping at the first failure keeps the order, because a later script may
    // depend on tables or indexes of an earlier one, as migration_3 does on the tables of
    // migration_1.
    if (auto applied = apply(conn, number, MIGRATIONS[number - 1]); !applied) return applied;
  }
  // version still holds the value from before the loop, so the larger of the two is the version
  // reached: from 3 with five scripts it logs 5, and for a database already at 7 it logs 7.
  core::log::info(log_target, "Database at version {}", std::max(*version, last));
  return {};
}

}  // namespace quorvelin::db
