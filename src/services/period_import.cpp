#include "services/period_import.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <stop_token>
#include <string_view>
#include <system_error>
#include <thread>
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
  auto latest = latest_stored_data_date(conn, project_id);
  if (!latest) return std::unexpected(std::move(latest.error()));
  if (!*latest) return std::nullopt;
  const std::string_view latest_date = comparable_date(**latest);
  if (data_date->view() > latest_date) return std::nullopt;
  constexpr std::size_t date_length = 10;
  return fmt::format("Data date {} is not later than the latest stored period's data date {}",
                     data_date->view().substr(0, date_length), latest_date.substr(0, date_length));
}

// The import's rows as its own converting thread makes them, part by part, for the write that
// runs meanwhile. The converting thread never needs the connection, so the write may wait for
// it while it holds the connection.
class ConvertingFeed final : public db::PeriodImportFeed {
 public:
  explicit ConvertingFeed(const parser::ParsedSchedule& parsed)
      : activity_count_(parsed.tasks.size()), bounds_(listed_row_bounds(parsed)) {}

  // What the converting thread fills, and the write reads once a part is ready.
  db::PeriodImport& import() { return import_; }

  // The converting thread's side: `part` is complete.
  void converted(db::PeriodPart part) {
    const std::uint64_t rows = db::listed_rows(import_, part);
    std::lock_guard lock(mutex_);
    bounds_[index(part)] = rows;
    ready_parts_ = index(part) + 1;
    changed_.notify_all();
  }

  // The converting thread's side: the first `made` activities are complete.
  void activities_made(std::size_t made) {
    std::lock_guard lock(mutex_);
    activities_made_ = made;
    changed_.notify_all();
  }

  // The converting thread's side: it stopped before its last part.
  void failed(core::AppError error) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(error);
    changed_.notify_all();
  }

  // The write's side: the period belongs to this project under this number. Its baseline is
  // placed when it is ready, since until then the converting thread may still be making it.
  void place(const std::string& project_id, std::int64_t period_sequence) {
    place_period_row(import_.period, project_id, period_sequence);
    project_id_ = project_id;
  }

  std::expected<void, core::AppError> ready(db::PeriodPart part) override {
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return ready_parts_ > index(part) || failure_; });
      if (ready_parts_ <= index(part)) return std::unexpected(*failure_);
    }
    if (part == db::PeriodPart::baseline && import_.baseline) {
      import_.baseline->project_id = project_id_;
    }
    return {};
  }

  std::expected<std::size_t, core::AppError> rows_ready(db::PeriodPart part,
                                                        std::size_t written) override {
    const bool sliced = part == db::PeriodPart::activities;
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] {
      return ready_parts_ > index(part) || (sliced && activities_made_ > written) || failure_;
    });
    if (ready_parts_ > index(part)) return db::listed_rows(import_, part);
    if (sliced && activities_made_ > written) return activities_made_;
    return std::unexpected(*failure_);
  }

  std::uint64_t listed_rows_bound() override {
    std::lock_guard lock(mutex_);
    return std::accumulate(bounds_.begin(), bounds_.end(), std::uint64_t{0});
  }

  std::size_t activity_count() override { return activity_count_; }

 private:
  static std::size_t index(db::PeriodPart part) { return static_cast<std::size_t>(part); }

  db::PeriodImport import_;
  std::string project_id_;  // the write's own
  const std::size_t activity_count_;
  std::mutex mutex_;
  std::condition_variable changed_;
  PartRowBounds bounds_;  // a part's exact rows once it is ready
  std::size_t ready_parts_ = 0;
  std::size_t activities_made_ = 0;  // before their part is complete
  std::optional<core::AppError> failure_;
};

// Converts `parsed` into the feed's import on a thread of the import's own, beside the write,
// and frees the parsed schedule there once the conversion is done. A stop requested (the write
// ended early) ends it at the next part.
std::jthread start_converting(std::shared_ptr<ConvertingFeed> feed, parser::ParsedSchedule parsed) {
  return std::jthread([feed = std::move(feed),
                       parsed = std::move(parsed)](std::stop_token stop) mutable {
    try {
      core::report_import_progress(core::ImportStage::converting, 0, 1);
      const parser::ParsedSchedule owned = std::move(parsed);
      convert_schedule_in_parts(owned, owned.validation, feed->import(),
                                {[&](db::PeriodPart part) {
                                   feed->converted(part);
                                   return !stop.stop_requested();
                                 },
                                 [&](std::size_t made) { feed->activities_made(made); }});
    } catch (...) {
      feed->failed(core::database_error("Blocking task failed: " +
                                        runtime::detail::failure_text(std::current_exception())));
    }
  });
}

// Runs `write` while the feed's import is converted beside it, and returns once both are done:
// every part is made (or the conversion stopped) and the parsed schedule is gone.
template <typename Write>
auto write_while_converting(std::shared_ptr<ConvertingFeed> feed, parser::ParsedSchedule parsed,
                            Write write) -> decltype(write()) {
  std::jthread converting;
  try {
    converting = start_converting(std::move(feed), std::move(parsed));
  } catch (const std::system_error& failure) {
    return std::unexpected(
        core::database_error(std::string("Blocking task failed: ") + failure.what()));
  }
  return write();
}

// The database step, under the connection lock from start to end. The period's rows are
// written as the feed makes them.
std::expected<ImportOutcome, core::AppError> store_period(
    db::Connection& conn, const ParsedProject& parsed, ConvertingFeed& feed,
    const std::string& mode, const std::optional<std::string>& existing_project_id) {
  if (auto ready = feed.ready(db::PeriodPart::period); !ready) {
    return std::unexpected(std::move(ready.error()));
  }
  const db::PeriodRow& period = feed.import().period;
  auto target =
      find_import_target(conn, parsed, period.upload_timestamp, mode, existing_project_id);
  if (!target) return std::unexpected(std::move(target.error()));
  auto sequence = db::periods::next_sequence(conn, target->project_id);
  if (!sequence) return std::unexpected(std::move(sequence.error()));
  ImportOutcome outcome{target->project_id, period.id, *sequence, target->duplicate_detected, {}};
  if (!target->new_project) {
    auto warning = data_date_warning(conn, target->project_id, parsed.data_date);
    if (!warning) return std::unexpected(std::move(warning.error()));
    if (*warning) outcome.warnings.push_back(std::move(**warning));
  }
  feed.place(target->project_id, *sequence);
  if (auto written = db::write_period_import(conn, feed.import(), target->new_project, &feed);
      !written) {
    return std::unexpected(std::move(written.error()));
  }
  return outcome;
}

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

std::expected<std::optional<std::string>, core::AppError> latest_stored_data_date(
    db::Connection& conn, const std::string& project_id) {
  auto periods = db::periods::list_for_project(conn, project_id);
  if (!periods) return std::unexpected(std::move(periods.error()));
  if (periods->empty()) return std::nullopt;
  const auto latest =
      std::max_element(periods->begin(), periods->end(), [](const auto& a, const auto& b) {
        return comparable_date(a.data_date) < comparable_date(b.data_date);
      });
  return std::move(latest->data_date);
}

std::expected<ImportOutcome, core::AppError> import_period(
    parser::ParsedSchedule parsed, std::string mode,
    std::optional<std::string> existing_project_id) {
  ParsedProject project{parsed.proj_id, parsed.proj_short_name, parsed.last_recalc_date};
  auto feed = std::make_shared<ConvertingFeed>(parsed);
  const std::uint64_t drops_before_write = shared_period_cache().drops();
  auto stored = write_while_converting(feed, std::move(parsed), [&] {
    return run_bulk_database_work(
        [project = std::move(project), feed, mode = std::move(mode),
         existing = std::move(existing_project_id)](db::Connection& conn) {
          auto outcome = store_period(conn, project, *feed, mode, existing);
          // Small imports too: together they would grow the log.
          if (outcome) db::request_checkpoint();
          return outcome;
        });
  });
  if (!stored) return stored;
  // The first open of the period then reads nothing back. The answer does not wait for it: a
  // look for the period that comes first keeps the rows itself.
  const std::string period_id = stored->period_id;
  keep_period_rows_later(
      period_id, [feed = std::move(feed)] { return period_rows_of(std::move(feed->import())); },
      drops_before_write);
  return stored;
}

}  // namespace quorvelin::services
