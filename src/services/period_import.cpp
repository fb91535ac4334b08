#include "services/period_import.hpp"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "core/import_progress.hpp"
#include "core/uuid.hpp"
#include "db/period_import.hpp"
#include "db/periods.hpp"
#include "db/projects.hpp"
#include "runtime/runtime.hpp"
#include "services/database_work.hpp"
#include "services/period_cache.hpp"
#include "services/schedule_conversion.hpp"

namespace quorvelin::services {
namespace {

// What the database step needs of the parse once the schedule has been converted.
struct ParsedProject {
  std::string proj_id;
  std::string proj_short_name;
  std::optional<parser::IsoDateTime> data_date;
};

// The project a new period joins, and the row to create when it is new.
struct ImportTarget {
  std::string project_id;
  std::optional<db::ProjectRow> new_project;
  bool duplicate_detected = false;
};

// A new project is made with its first period: its creation is that period's upload.
std::expected<ImportTarget, core::AppError> find_import_target(
    db::Connection& conn, const ParsedProject& parsed, const std::string& uploaded_at,
    const std::string& mode, const std::optional<std::string>& existing_project_id) {
  if (mode == add_period_mode) {
    if (!existing_project_id) {
      return std::unexpected(core::AppError(core::ErrorCode::PROJECT_NOT_FOUND));
    }
    auto project = db::projects::get_by_id(conn, *existing_project_id);
    if (!project) return std::unexpected(std::move(project.error()));
    return ImportTarget{*existing_project_id, std::nullopt, false};
  }
  auto stored = db::projects::get_by_p6_id(conn, parsed.proj_id);
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (*stored) return ImportTarget{(*stored)->id, std::nullopt, true};
  db::ProjectRow project{core::new_uuid_v4(), parsed.proj_id, parsed.proj_short_name, uploaded_at,
                         uploaded_at};
  std::string project_id = project.id;
  return ImportTarget{std::move(project_id), std::move(project), false};
}

// A stored data date is the file's "YYYY-MM-DDTHH:MM:SS" or, for a file without one, the
// upload time in RFC 3339; both begin with the same fixed-width form, so their first
// IsoDateTime::length characters compare as text in time order.
std::string_view comparable_date(std::string_view data_date) {
  return data_date.substr(0, parser::IsoDateTime::length);
}

// The warning for a period that would not be the newest in time, if it is one. A file without
// a data date is stored with its upload time, which is later than every stored period's.
std::expected<std::optional<std::string>, core::AppError> data_date_warning(
    db::Connection& conn, const std::string& project_id,
    const std::optional<parser::IsoDateTime>& data_date) {
  if (!data_date) return std::nullopt;
  auto periods = db::periods::list_for_project(conn, project_id);
  if (!periods) return std::unexpected(std::move(periods.error()));
  if (periods->empty()) return std::nullopt;
  const auto latest =
      std::max_element(periods->begin(), periods->end(), [](const auto& a, const auto& b) {
        return comparable_date(a.data_date) < comparable_date(b.data_date);
      });
  const std::string_view latest_date = comparable_date(latest->data_date);
  if (data_date->view() > latest_date) return std::nullopt;
  constexpr std::size_t date_length = 10;
  return fmt::format("Data date {} is not later than the latest stored period's data date {}",
                     data_date->view().substr(0, date_length), latest_date.substr(0, date_length));
}

// The database step, under the connection lock from start to end.
std::expected<ImportOutcome, core::AppError> store_period(
    db::Connection& conn, const ParsedProject& parsed, db::PeriodImport& import,
    const std::string& mode, const std::optional<std::string>& existing_project_id) {
  auto target =
      find_import_target(conn, parsed, import.period.upload_timestamp, mode, existing_project_id);
  if (!target) return std::unexpected(std::move(target.error()));
  auto sequence = db::periods::next_sequence(conn, target->project_id);
  if (!sequence) return std::unexpected(std::move(sequence.error()));
  ImportOutcome outcome{
      target->project_id, import.period.id, *sequence, target->duplicate_detected, {}};
  if (!target->new_project) {
    auto warning = data_date_warning(conn, target->project_id, parsed.data_date);
    if (!warning) return std::unexpected(std::move(warning.error()));
    if (*warning) outcome.warnings.push_back(std::move(**warning));
  }
  place_period(import, target->project_id, *sequence);
  if (auto written = db::write_period_import(conn, import, target->new_project); !written) {
    return std::unexpected(std::move(written.error()));
  }
  return outcome;
}

// The import's answer and its rows, handed back by the database step once written.
struct StoredPeriod {
  ImportOutcome outcome;
  db::PeriodImport import;
};

// Sorts `rows` by `key` as SQLite's walk of an index over (parent id, key) gives them: in key
// order (text compared bytewise), then in rowid order, which is the order they were written.
template <typename Row, typename Key>
void sort_as_index_walk(std::vector<Row>& rows, Key key) {
  std::stable_sort(rows.begin(), rows.end(),
                   [&](const Row& a, const Row& b) { return key(a) < key(b); });
}

// The rows of the written period as reading them back gives them. The reads have no ORDER BY
// but for WBS nodes: each walks the index SQLite picks for its key (activities by
// (period_id, task_type), relationships by (period_id, predecessor_activity_id), calendars
// by period_id, exceptions by calendar_id). A test compares them with a read.
PeriodRows period_rows_of(db::PeriodImport import) {
  sort_as_index_walk(import.activities,
                     [](const db::ActivityRow& a) -> const std::string& { return a.task_type; });
  sort_as_index_walk(import.relationships, [](const db::RelationshipRow& r) -> const std::string& {
    return r.predecessor_activity_id;
  });
  std::unordered_map<std::string_view, std::size_t> calendar_position;
  for (std::size_t i = 0; i < import.calendars.size(); ++i) {
    calendar_position.emplace(import.calendars[i].id, i);
  }
  sort_as_index_walk(import.calendar_exceptions, [&](const db::CalendarExceptionRow& e) {
    return calendar_position[e.calendar_id];
  });
  sort_as_index_walk(import.wbs_nodes, [](const db::WbsNodeRow& w) { return w.sort_order; });
  return PeriodRows{db::ScheduleInputs{std::move(import.period), std::move(import.activities),
                                       std::move(import.relationships), std::move(import.calendars),
                                       std::move(import.calendar_exceptions)},
                    std::move(import.wbs_nodes)};
}

}  // namespace

std::expected<ImportOutcome, core::AppError> import_period(
    parser::ParsedSchedule parsed, std::string mode,
    std::optional<std::string> existing_project_id) {
  ParsedProject project{parsed.proj_id, parsed.proj_short_name, parsed.last_recalc_date};
  // The parsed schedule goes with the conversion, so its memory is free before the write.
  auto import = runtime::run_blocking(
      [parsed = std::move(parsed)]() mutable -> std::expected<db::PeriodImport, core::AppError> {
        core::report_import_progress(core::ImportStage::converting, 0, 1);
        const parser::ParsedSchedule owned = std::move(parsed);
        return convert_schedule(owned, owned.validation);
      });
  if (!import) return std::unexpected(std::move(import.error()));
  const std::uint64_t drops_before_write = shared_period_cache().drops();
  auto stored = run_database_work(
      [project = std::move(project), import = std::move(*import), mode = std::move(mode),
       existing = std::move(existing_project_id)](
          db::Connection& conn) mutable -> std::expected<StoredPeriod, core::AppError> {
        auto outcome = store_period(conn, project, import, mode, existing);
        if (!outcome) return std::unexpected(std::move(outcome.error()));
        db::request_checkpoint();  // small imports too: together they would grow the log
        return StoredPeriod{std::move(*outcome), std::move(import)};
      });
  if (!stored) return std::unexpected(std::move(stored.error()));
  // The first open of the period then reads nothing back. Only memory is touched, on the
  // command's own thread, so nothing of it can outlive the process's stop.
  keep_period_rows(period_rows_of(std::move(stored->import)), drops_before_write);
  return std::move(stored->outcome);
}

}  // namespace quorvelin::services
