/*
 * Writes one imported period to the database inside a single transaction: a new project if there
 * is one, the period row, its schedule lists, its codes and resources, and an optional baseline.
 * `write_period_import` drives the steps, and each list goes through `insert_rows`, which runs one
 * prepared statement per row. The lists may still be filling while they are written, so a shared
 * PartGate asks the feed how far a list may be read and corrects the progress total as it goes.
 * Rows follow the ones whose ids they carry, so the order of the steps matters. The first error
 * stops the chain before the commit and is returned.
 */
#include "db/period_import.hpp"

#include "core/import_progress.hpp"

namespace quorvelin::db {
namespace {

// Lets each part of a fed import be written only once it is ready, and keeps the progress's
// total at what the feed knows by then. Without a feed every part is ready from the start.
class PartGate {
 public:
  // Keeps the pointer and the reference without owning them, so the feed and the meter must
  // outlive the gate.
  PartGate(PeriodImportFeed* feed, core::ImportRowMeter& meter) : feed_(feed), meter_(meter) {}

  // For what is read as a whole instead of row by row: the period row, and whether there is a
  // baseline at all. An error of the feed goes back unchanged and leaves the total as it was.
  std::expected<void, core::AppError> open(PeriodPart part) {
    if (!feed_) return {};
    if (auto ready = feed_->ready(part); !ready) return ready;
    // Asked after the part is ready, because the feed may know more rows by now than when the
    // total was last set.
    meter_.revise_total(feed_->listed_rows_bound());
    return {};
  }

  // How many of the part's `rows` can be written, once more than `written` can or the part is
  // complete. A fed list's size is never read here: it may still be growing.
  template <typename Row>
  std::expected<std::size_t, core::AppError> rows_ready(PeriodPart part, std::size_t written,
                                                        const std::vector<Row>& rows) {
    // The full size at once. When insert_rows asks again at the end of the list it gets the same
    // number, which is its signal to stop.
    if (!feed_) return rows.size();
    auto ready = feed_->rows_ready(part, written);
    if (ready) meter_.revise_total(feed_->listed_rows_bound());
    return ready;
  }

 private:
  // Null means the import was complete before writing began; both methods test this first.
  PeriodImportFeed* feed_;
  core::ImportRowMeter& meter_;
};

// One prepared statement reused for every row of a list: bind, step, reset. The rows outlive
// the statement, so their texts are bound without copies. A failing row is reported with
// `row_context`, whose "{}" takes the row's label.
template <typename Row, typename Bind, typename Label>
std::expected<void, core::AppError> insert_rows(Connection& conn, PartGate& gate, PeriodPart part,
                                                std::string_view prepare_context,
                                                std::string_view row_context, std::string_view sql,
                                                const std::vector<Row>& rows, Bind bind,
                                                Label label) {
  // Prepared before the gate is asked, so a statement that can't be prepared is reported even when
  // the list is empty. The row wording is given twice, for the two later stages of the statement.
  auto statement = Statement::prepare(
      conn,
      Wording{std::string(prepare_context), std::string(row_context), std::string(row_context)},
      sql);
  if (!statement) return std::unexpected(std::move(statement.error()));
  // Zero makes the first turn ask the gate before any row is touched, so an empty list ends
  // without reading `rows[0]`.
  std::size_t ready = 0;
  // The loop has no condition of its own; it ends at the gate's answer. If a feed answers 3, then
  // 5, then 5, rows 0 to 2 are written, the gate is asked at index 3, rows 3 and 4 are written,
  // and the second 5 at index 5 ends the list.
  for (std::size_t index = 0;; ++index) {
    if (index == ready) {
      auto more = gate.rows_ready(part, index, rows);
      if (!more) return std::unexpected(std::move(more.error()));
      ready = *more;
      // No growth means the part is complete. This relies on the gate's promise: a feed that
      // repeated a count while rows were still to come would cut the list short, and the count
      // must not fall below `index`, as the test is for equality.
      if (index == ready) return {};
    }
    // The row is bound without copies, so a feed that is still appending must not move the
    // elements already released.
    const Row& row = rows[index];
    // Set before binding, so that a failure of either the bind or the execute names this row: a
    // calendar called Standard gives "Insert calendar Standard failed: ".
    statement->set_label(label(row));
    if (auto bound = bind(*statement, row); !bound) return bound;
    if (auto done = statement->execute(); !done) return done;
    // Counted after the execute succeeded, so a failing row isn't included. The call is static,
    // which is why no meter is passed in.
    core::ImportRowMeter::row_written();
  }
}

// A single statement outside insert_rows, so it doesn't advance the progress; `listed_rows`
// answers 0 for this part to match.
std::expected<void, core::AppError> insert_period(Connection& conn, const PeriodRow& p) {
  return execute_bound(conn, "Insert period failed: ",
                       "INSERT INTO periods (id, project_id, data_date, upload_timestamp, "
                       "period_sequence, validation_summary, raw_xer_hash)\n"
                       "         VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                       p.id, p.project_id, p.data_date, p.upload_timestamp, p.period_sequence,
                       p.validation_summary, p.raw_xer_hash);
}

// Like the period row, the baseline's own row isn't counted in the progress, while its activities
// are.
std::expected<void, core::AppError> insert_baseline(Connection& conn, const BaselineRow& b) {
  return execute_bound(conn, "Insert baseline failed: ",
                       "INSERT INTO baselines (id, project_id, baseline_name, "
                       "p6_baseline_project_id, source_period_id, is_primary, locked_at)\n"
                       "         VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                       b.id, b.project_id, b.baseline_name, b.p6_baseline_project_id,
                       b.source_period_id, b.is_primary, b.locked_at);
}

// Calendars and WBS nodes come before the activities that carry their ids, and activities before
// the relationships that join them. Each list is finished before the next is asked for, so a feed
// must be able to complete the parts in this order.
std::expected<void, core::AppError> insert_schedule(Connection& conn, PartGate& gate,
                                                    const PeriodImport& in) {
  if (auto done = insert_rows(
          conn, gate, PeriodPart::calendars,
          "Prepare insert calendars: ", "Insert calendar {} failed: ",
          "INSERT INTO calendars (id, period_id, p6_calendar_id, calendar_name, is_default, "
          "standard_workday_hours, working_days_pattern)\n"
          "         VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
          in.calendars,
          [](Statement& s, const CalendarRow& c) {
            // The arguments must stand in the order of the column list above. Two swapped fields
            // of the same type would still compile and land in each other's columns.
            return s.bind_all_borrowed(c.id, c.period_id, c.p6_calendar_id, c.calendar_name,
                                       c.is_default, c.standard_workday_hours,
                                       c.working_days_pattern);
          },
          [](const CalendarRow& c) { return std::string_view(c.calendar_name); });
      !done) {
    return done;
  }
  // These rows carry a calendar id and no period id. The label is the date, which several
  // calendars may share, so an error doesn't by itself tell which calendar was meant.
  if (auto done = insert_rows(
          conn, gate, PeriodPart::calendar_exceptions,
          "Prepare insert calendar_exceptions: ", "Insert calendar_exception for date {} failed: ",
          "INSERT INTO calendar_exceptions (id, calendar_id, exception_date, is_working, "
          "working_hours)\n"
          "         VALUES (?1, ?2, ?3, ?4, ?5)",
          in.calendar_exceptions,
          [](Statement& s, const CalendarExceptionRow& e) {
            return s.bind_all_borrowed(e.id, e.calendar_id, e.exception_date, e.is_working,
                                       e.working_hours);
          },
          [](const CalendarExceptionRow& e) { return std::string_view(e.exception_date); });
      !done) {
    return done;
  }
  // Rows are written in list order; nothing here sorts parents ahead of the children that name
  // them in `parent_id`.
  if (auto done = insert_rows(
          conn, gate, PeriodPart::wbs_nodes,
          "Prepare insert wbs_nodes: ", "Insert wbs_node {} failed: ",
          "INSERT INTO wbs_nodes (id, period_id, p6_wbs_id, wbs_code, wbs_name, parent_id, "
          "wbs_level, sort_order)\n"
          "         VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
          in.wbs_nodes,
          [](Statement& s, const WbsNodeRow& w) {
            return s.bind_all_borrowed(w.id, w.period_id, w.p6_wbs_id, w.wbs_code, w.wbs_name,
                                       w.parent_id, w.wbs_level, w.sort_order);
          },
          [](const WbsNodeRow& w) { return std::string_view(w.wbs_code); });
      !done) {
    return done;
  }
  // The column names come from `activity_columns`, so a change there needs the 25 placeholders and
  // the bind list below changed with it. The joined SQL is a temporary that lives until
  // insert_rows returns, long enough for the view passed in.
  if (auto done = insert_rows(
          conn, gate, PeriodPart::activities,
          "Prepare insert activities: ", "Insert activity {} failed: ",
          "INSERT INTO activities (" + std::string(activity_columns) +
              ")\n         VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, "
              "?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, ?23, ?24, ?25)",
          in.activities,
          [](Statement& s, const ActivityRow& a) {
            return s.bind_all_borrowed(
                a.id, a.period_id, a.p6_task_id, a.task_code, a.task_name, a.task_type,
                a.status_code, a.calendar_id, a.wbs_node_id, a.early_start_date, a.early_end_date,
                a.late_start_date, a.late_end_date, a.actual_start_date, a.actual_end_date,
                a.total_float_hours, a.free_float_hours, a.remaining_duration_hours,
                a.original_duration_hours, a.physical_percent_complete, a.constraint_type,
                a.constraint_date, a.driving_path_flag, a.predecessor_count, a.successor_count);
          },
          [](const ActivityRow& a) { return std::string_view(a.task_code); });
      !done) {
    return done;
  }
  return insert_rows(
      conn, gate, PeriodPart::relationships,
      "Prepare insert relationships: ", "Insert relationship {} failed: ",
      "INSERT INTO relationships (id, period_id, predecessor_activity_id, successor_activity_id, "
      "relationship_type, lag_hours)\n"
      "         VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
      in.relationships,
      [](Statement& s, const RelationshipRow& r) {
        return s.bind_all_borrowed(r.id, r.period_id, r.predecessor_activity_id,
                                   r.successor_activity_id, r.relationship_type, r.lag_hours);
      },
      [](const RelationshipRow& r) { return std::string_view(r.id); });
}

// Two chains: code types, their values, then assignments of values to activities; and resources,
// then their assignments. Both kinds of assignment carry activity ids, so this has to run after
// insert_schedule.
std::expected<void, core::AppError> insert_codes_and_resources(Connection& conn, PartGate& gate,
                                                               const PeriodImport& in) {
  if (auto done = insert_rows(
          conn, gate, PeriodPart::activity_code_types,
          "Prepare insert code_types: ", "Insert code_type {} failed: ",
          "INSERT INTO activity_code_types (id, period_id, p6_actv_code_type_id, code_type_name, "
          "sort_order)\n"
          "         VALUES (?1, ?2, ?3, ?4, ?5)",
          in.activity_code_types,
          [](Statement& s, const ActivityCodeTypeRow& t) {
            return s.bind_all_borrowed(t.id, t.period_id, t.p6_actv_code_type_id, t.code_type_name,
                                       t.sort_order);
          },
          [](const ActivityCodeTypeRow& t) { return std::string_view(t.code_type_name); });
      !done) {
    return done;
  }
  // A value has no period id of its own; it belongs to a period through its code type.
  if (auto done = insert_rows(
          conn, gate, PeriodPart::activity_code_values,
          "Prepare insert code_values: ", "Insert code_value {} failed: ",
          "INSERT INTO activity_code_values (id, activity_code_type_id, p6_actv_code_id, "
          "code_value, code_description, sort_order)\n"
          "         VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
          in.activity_code_values,
          [](Statement& s, const ActivityCodeValueRow& v) {
            return s.bind_all_borrowed(v.id, v.activity_code_type_id, v.p6_actv_code_id,
                                       v.code_value, v.code_description, v.sort_order);
          },
          [](const ActivityCodeValueRow& v) { return std::string_view(v.code_value); });
      !done) {
    return done;
  }
  // The label is the activity's id, not the assignment's own, as the error wording says.
  if (auto done = insert_rows(
          conn, gate, PeriodPart::activity_code_assignments,
          "Prepare insert code_assignments: ", "Insert code_assignment for activity {} failed: ",
          "INSERT INTO activity_code_assignments (id, activity_id, activity_code_value_id)\n"
          "         VALUES (?1, ?2, ?3)",
          in.activity_code_assignments,
          [](Statement& s, const ActivityCodeAssignmentRow& a) {
            return s.bind_all_borrowed(a.id, a.activity_id, a.activity_code_value_id);
          },
          [](const ActivityCodeAssignmentRow& a) { return std::string_view(a.activity_id); });
      !done) {
    return done;
  }
  if (auto done = insert_rows(
          conn, gate, PeriodPart::resources,
          "Prepare insert resources: ", "Insert resource {} failed: ",
          "INSERT INTO resources (id, period_id, p6_resource_id, resource_name, resource_type)\n"
          "         VALUES (?1, ?2, ?3, ?4, ?5)",
          in.resources,
          [](Statement& s, const ResourceRow& r) {
            return s.bind_all_borrowed(r.id, r.period_id, r.p6_resource_id, r.resource_name,
                                       r.resource_type);
          },
          [](const ResourceRow& r) { return std::string_view(r.resource_name); });
      !done) {
    return done;
  }
  return insert_rows(
      conn, gate, PeriodPart::resource_assignments,
      "Prepare insert resource_assignments: ", "Insert resource_assignment {} failed: ",
      "INSERT INTO resource_assignments (id, period_id, activity_id, resource_id, budgeted_units, "
      "actual_units, remaining_units, budgeted_cost)\n"
      "         VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
      in.resource_assignments,
      [](Statement& s, const ResourceAssignmentRow& a) {
        return s.bind_all_borrowed(a.id, a.period_id, a.activity_id, a.resource_id,
                                   a.budgeted_units, a.actual_units, a.remaining_units,
                                   a.budgeted_cost);
      },
      [](const ResourceAssignmentRow& a) { return std::string_view(a.id); });
}

std::expected<void, core::AppError> insert_baseline_with_activities(Connection& conn,
                                                                    PartGate& gate,
                                                                    const PeriodImport& in) {
  // Must come before `in.baseline` is looked at: with a feed, whether there is a baseline may not
  // be settled until the part is ready.
  if (auto ready = gate.open(PeriodPart::baseline); !ready) return ready;
  // No baseline is a success, and any `baseline_activities` are then left unwritten; `listed_rows`
  // counts 0 for the same case.
  if (!in.baseline) return {};
  if (auto done = insert_baseline(conn, *in.baseline); !done) return done;
  // Follows the baseline row because each activity carries its id. The gate is asked about the
  // same part again, now row by row.
  return insert_rows(
      conn, gate, PeriodPart::baseline,
      "Prepare insert baseline_activities: ", "Insert baseline_activity {} failed: ",
      "INSERT INTO baseline_activities (id, baseline_id, p6_task_id, task_code, task_name,\n"
      "         target_start_date, target_end_date, target_duration_hours, task_type, "
      "calendar_id_ref)\n"
      "         VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
      in.baseline_activities,
      [](Statement& s, const BaselineActivityRow& b) {
        return s.bind_all_borrowed(b.id, b.baseline_id, b.p6_task_id, b.task_code, b.task_name,
                                   b.target_start_date, b.target_end_date, b.target_duration_hours,
                                   b.task_type, b.calendar_id_ref);
      },
      [](const BaselineActivityRow& b) { return std::string_view(b.task_code); });
}

// The rows the import's progress counts, of every part.
std::uint64_t all_listed_rows(const PeriodImport& in) {
  std::uint64_t rows = 0;
  // Relies on the enumerators running from 0 without gaps and on `baseline` being the last; a part
  // added after it would be missing from the total.
  for (int part = 0; part <= static_cast<int>(PeriodPart::baseline); ++part) {
    rows += listed_rows(in, static_cast<PeriodPart>(part));
  }
  return rows;
}

}  // namespace

// How many rows of a part advance the progress, which for two parts differs from the rows written.
// It reads the list sizes directly, so it suits an import whose lists are no longer growing.
std::uint64_t listed_rows(const PeriodImport& in, PeriodPart part) {
  switch (part) {
    case PeriodPart::period:
      return 0;
    case PeriodPart::calendars:
      return in.calendars.size();
    case PeriodPart::calendar_exceptions:
      return in.calendar_exceptions.size();
    case PeriodPart::wbs_nodes:
      return in.wbs_nodes.size();
    case PeriodPart::activities:
      return in.activities.size();
    case PeriodPart::relationships:
      return in.relationships.size();
    case PeriodPart::activity_code_types:
      return in.activity_code_types.size();
    case PeriodPart::activity_code_values:
      return in.activity_code_values.size();
    case PeriodPart::activity_code_assignments:
      return in.activity_code_assignments.size();
    case PeriodPart::resources:
      return in.resources.size();
    case PeriodPart::resource_assignments:
      return in.resource_assignments.size();
    case PeriodPart::baseline:
      return in.baseline ? in.baseline_activities.size() : 0;
  }
  // Reached for a value that matches no enumerator above. Leaving out a `default` lets the
  // compiler warn when a new part isn't handled.
  return 0;
}

// Without a feed, `import` must be complete on entry. With one, its parts are read as the feed
// releases them, so `import` has to stay alive and be filled during the call.
std::expected<void, core::AppError> write_period_import(
    Connection& conn, const PeriodImport& import, const std::optional<ProjectRow>& new_project,
    PeriodImportFeed* feed) {
  // Declared before the transaction, so it is destroyed after it, on early returns too.
  const WideCache cache(conn);
  auto transaction = Transaction::begin(conn, "Transaction start failed: ");
  if (!transaction) return std::unexpected(std::move(transaction.error()));
  // With a feed this is a first bound that the gate revises later. Without one it is final: 10
  // calendars, 200 activities and nothing else give 210, the period row adding none.
  core::ImportRowMeter meter(feed ? feed->listed_rows_bound() : all_listed_rows(import));
  PartGate gate(feed, meter);
  // Comes first because the period row carries the project's id. It doesn't wait for the gate,
  // since the project is handed in whole and not through the feed.
  if (new_project) {
    if (auto done = projects::insert(conn, *new_project); !done) return done;
  }
  if (auto ready = gate.open(PeriodPart::period); !ready) return ready;
  if (auto done = insert_period(conn, import.period); !done) return done;
  if (auto done = insert_schedule(conn, gate, import); !done) return done;
  if (auto done = insert_codes_and_resources(conn, gate, import); !done) return done;
  if (auto done = insert_baseline_with_activities(conn, gate, import); !done) return done;
  // Reached when every step has succeeded. A failing commit is the result of the whole import,
  // even though all rows were already counted as written.
  return transaction->commit("Transaction commit failed: ");
}

}  // namespace quorvelin::db
