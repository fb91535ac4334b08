// Import benchmark: `import FILE` runs the command bodies of validate_xer and import_project on
// FILE (project index 0) into a fresh database in a temporary data folder, then adds 19
// periods of a generated 1,000-activity export of the same P6 project (the generator's and
// the benchmark files' project id) and times load_project on its 20 periods. One line per
// measurement: {"measure","seconds",...}; a failing command prints its error code and detail in
// "error".
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <expected>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "commands/file.hpp"
#include "commands/storage.hpp"
#include "core/json_writer.hpp"
#include "db/connection.hpp"
#include "main/setup.hpp"
#include "shell/runtime.hpp"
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

void print(const Json& line) { std::printf("%s\n", core::write_json(line).c_str()); }

std::filesystem::path fresh_data_folder() {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "quorvelin-bench-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return {};
  return pattern;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || !std::filesystem::is_regular_file(argv[1])) {
    std::fputs("usage: import FILE   (an XER export)\n", stderr);
    return 2;
  }
  const std::string file = argv[1];
  const auto data_folder = fresh_data_folder();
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
    (void)shell::run_blocking([]() -> std::expected<void, core::AppError> {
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

  std::error_code ignored;
  std::filesystem::remove_all(data_folder, ignored);
  return 0;
}
