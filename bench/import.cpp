// Import benchmark: `import FILE` first times the three stages of an import of FILE (project
// index 0) one by one, into a database of their own: reading and parsing, converting, writing.
// It then runs the command bodies of validate_xer and import_project on FILE into a fresh
// database in a temporary data folder, adds 19 periods of a generated 1,000-activity export of
// the same P6 project (the generator's and the benchmark files' project id), times
// load_project on its 20 periods, and finally delete_project, waiting for the space to be
// given back and printing the sizes of the database file and its write-ahead log, and the
// longest time a small command waited for the connection meanwhile. One line per
// measurement: {"measure","seconds",...}; a failing command prints its error code and detail in
// "error".
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "commands/file.hpp"
#include "commands/storage.hpp"
#include "core/json_writer.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"
#include "db/connection.hpp"
#include "db/period_import.hpp"
#include "main/setup.hpp"
#include "parser/schedule.hpp"
#include "runtime/runtime.hpp"
#include "services/schedule_conversion.hpp"
#include "services/upload_file.hpp"
#include "support/xer_generator.hpp"

namespace {

using namespace quorvelin;
using Json = nlohmann::ordered_json;

constexpr int load_periods = 20;
constexpr int load_runs = 10;

template <typename Run>
double seconds_of(Run run) {
  const auto started = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

template <typename Result>
Json error_of(const Result& result) {
  if (result) return nullptr;
  return fmt::format("{} {}", result.error().name(), result.error().detail().value_or(""));
}

void print(const Json& line) {
  std::printf("%s\n", core::write_json(line).c_str());
  std::fflush(stdout);
}

std::filesystem::path fresh_data_folder() {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "quorvelin-bench-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return {};
  return pattern;
}

std::uintmax_t size_or_zero(const std::filesystem::path& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  return error ? 0 : size;
}

// The stages of import_project, each timed on its own, into `database` (a file of its own).
bool time_import_stages(const std::string& file, const std::filesystem::path& database) {
  std::expected<services::FileContents, core::AppError> contents =
      std::unexpected(core::database_error("not run"));
  std::expected<parser::ParsedSchedule, core::AppError> parsed =
      std::unexpected(core::database_error("not run"));
  const double parse_seconds = seconds_of([&] {
    contents = services::read_upload_file(file);
    if (contents) parsed = parser::parse_schedule(contents->bytes, 0);
  });
  print({{"measure", "import stage: read and parse"},
         {"seconds", parse_seconds},
         {"error", error_of(parsed)}});
  if (!parsed) return false;
  db::PeriodImport import;
  const double convert_seconds =
      seconds_of([&] { import = services::convert_schedule(*parsed, parsed->validation); });
  print({{"measure", "import stage: convert"}, {"seconds", convert_seconds}, {"error", nullptr}});
  auto conn = db::open_database(database);
  if (!conn) {
    print({{"measure", "import stage: write"}, {"error", error_of(conn)}});
    return false;
  }
  const std::string now = core::utc_timestamp_now();
  const db::ProjectRow project{core::new_uuid_v4(), parsed->proj_id, parsed->proj_short_name, now,
                               now};
  services::place_period(import, project.id, 1);
  std::expected<void, core::AppError> written;
  const double write_seconds =
      seconds_of([&] { written = db::write_period_import(*conn, import, project); });
  print({{"measure", "import stage: write"},
         {"seconds", write_seconds},
         {"rows", import.activities.size() + import.relationships.size() +
                      import.activity_code_assignments.size() + import.resource_assignments.size() +
                      import.baseline_activities.size()},
         {"error", error_of(written)}});
  return written.has_value();
}

// Deletes the project, then waits (at most a minute) until its rows are gone, the freed pages
// are given back and the write-ahead log is empty again, and prints the file sizes and the
// longest wait of a look at what is left meanwhile.
void time_delete(const std::string& project_id, const std::filesystem::path& data_folder) {
  std::expected<commands::DeleteProjectResponse, core::AppError> deleted =
      std::unexpected(core::database_error("not run"));
  const auto database = data_folder / "com.quorvelin.desktop" / "quorvelin.db";
  const auto log = std::filesystem::path(database.string() + "-wal");
  const std::uintmax_t before = size_or_zero(database) + size_or_zero(log);
  const double delete_seconds =
      seconds_of([&] { deleted = commands::delete_project({project_id}); });
  print({{"measure", "delete_project"},
         {"seconds", delete_seconds},
         {"database_bytes_before", before},
         {"error", error_of(deleted)}});
  const auto started = std::chrono::steady_clock::now();
  // The database holds no other project, so once the deletion is finished no schedule row, no
  // engine run and no free page is left.
  auto settled = [&] {
    auto left = runtime::run_blocking([]() -> std::expected<std::int64_t, core::AppError> {
      auto conn = db::get_connection();
      if (!conn) return std::unexpected(conn.error());
      auto statement = db::Statement::prepare(
          **conn, "left",
          "SELECT (SELECT freelist_count FROM pragma_freelist_count)"
          " + EXISTS (SELECT 1 FROM calendars) + EXISTS (SELECT 1 FROM calendar_exceptions)"
          " + EXISTS (SELECT 1 FROM wbs_nodes) + EXISTS (SELECT 1 FROM activities)"
          " + EXISTS (SELECT 1 FROM relationships) + EXISTS (SELECT 1 FROM activity_code_types)"
          " + EXISTS (SELECT 1 FROM activity_code_values)"
          " + EXISTS (SELECT 1 FROM activity_code_assignments)"
          " + EXISTS (SELECT 1 FROM resources) + EXISTS (SELECT 1 FROM resource_assignments)"
          " + EXISTS (SELECT 1 FROM baseline_activities) + EXISTS (SELECT 1 FROM engine_runs)");
      if (!statement) return std::unexpected(statement.error());
      auto row = statement->step();
      if (!row) return std::unexpected(row.error());
      auto count = statement->int64(0);
      if (!count) return std::unexpected(core::database_error(count.error().message));
      return *count;
    });
    return left && *left == 0 && size_or_zero(log) == 0;
  };
  // Each look waits for the connection like any other command would.
  double longest_wait = 0;
  auto timed_settled = [&] {
    bool done = false;
    longest_wait = std::max(longest_wait, seconds_of([&] { done = settled(); }));
    return done;
  };
  while (!timed_settled() && std::chrono::steady_clock::now() - started < std::chrono::minutes(1)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  print({{"measure", "space given back after delete_project"},
         {"seconds",
          std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count()},
         {"database_bytes", size_or_zero(database)},
         {"log_bytes", size_or_zero(log)},
         {"longest_wait_seconds", longest_wait},
         {"error", nullptr}});
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || !std::filesystem::is_regular_file(argv[1])) {
    std::fputs("usage: import FILE   (an XER export)\n", stderr);
    return 2;
  }
  const std::string file = argv[1];
  const auto data_folder = fresh_data_folder();
  if (!time_import_stages(file, data_folder / "stages.db")) return 1;
  ::setenv("XDG_DATA_HOME", data_folder.c_str(), 1);
  if (auto ready = main::setup("com.quorvelin.desktop"); !ready) {
    std::fprintf(stderr, "import: %s\n", ready.error().c_str());
    return 1;
  }

  std::expected<commands::ValidateXerResponse, core::AppError> validated =
      std::unexpected(core::database_error("not run"));
  const double validate_seconds = seconds_of([&] {
    validated = commands::validate_xer({file, std::filesystem::path(file).filename().string()});
  });
  print({{"measure", "validate_xer"},
         {"seconds", validate_seconds},
         {"bytes", validated ? validated->file_size_bytes : 0},
         {"error", error_of(validated)}});

  std::expected<commands::ImportProjectResponse, core::AppError> imported =
      std::unexpected(core::database_error("not run"));
  const double import_seconds = seconds_of([&] {
    imported = commands::import_project({file, 0, std::nullopt, std::nullopt});
  });
  print({{"measure", "import_project"},
         {"seconds", import_seconds},
         {"activities", imported ? imported->activity_count : 0},
         {"relationships", imported ? imported->relationship_count : 0},
         {"error", error_of(imported)}});
  if (!imported) return 1;
  // The copy of the period's pages from the write-ahead log into the database file, which the
  // command queues behind its answer: waiting for it here keeps it out of the figures below.
  const double checkpoint_seconds = seconds_of([] {
    (void)runtime::run_blocking([]() -> std::expected<void, core::AppError> {
      auto conn = db::get_connection();
      if (!conn) return std::unexpected(conn.error());
      return db::checkpoint_log(**conn);
    });
  });
  print({{"measure", "checkpoint after import_project"}, {"seconds", checkpoint_seconds}});

  const auto small = data_folder / "periods.xer";
  {
    const std::string text = bench::generate_xer({.activities = 1000});
    std::ofstream(small, std::ios::binary)
        .write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  const std::string project_id = imported->project_id;
  for (int period = 1; period < load_periods; ++period) {
    auto added = commands::import_project({small.string(), 0, "add_period", project_id});
    if (!added) {
      print({{"measure", "load_project"}, {"error", error_of(added)}});
      return 1;
    }
  }
  double best = 1e9;
  double total = 0;
  std::size_t periods = 0;
  for (int run = 0; run < load_runs; ++run) {
    std::expected<commands::LoadProjectResponse, core::AppError> loaded =
        std::unexpected(core::database_error("not run"));
    const double seconds = seconds_of([&] { loaded = commands::load_project({project_id}); });
    if (!loaded) {
      print({{"measure", "load_project"}, {"error", error_of(loaded)}});
      return 1;
    }
    periods = loaded->periods.size();
    best = std::min(best, seconds);
    total += seconds;
  }
  print({{"measure", "load_project"},
         {"seconds", total / load_runs},
         {"best_seconds", best},
         {"periods", periods},
         {"runs", load_runs},
         {"error", nullptr}});

  time_delete(project_id, data_folder);

  std::error_code ignored;
  std::filesystem::remove_all(data_folder, ignored);
  return 0;
}
