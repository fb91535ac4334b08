// Parser benchmark: `xer FILE` reads the file, runs read_xer, then parse_schedule for project
// index 0, and prints one line: {"bytes","seconds","mb_per_s","projects","activities",
// "relationships","calendars","wbs_nodes","warnings","error"}. `seconds` is the wall time of
// parse_schedule, which reads the whole file itself.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "core/json_writer.hpp"
#include "parser/reader.hpp"
#include "parser/schedule.hpp"

namespace {

// Opening in binary mode keeps the offset found at the end equal to the number of bytes that can
// be read back. An empty file succeeds with an empty string.
bool read_file(const char* path, std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  in.seekg(0, std::ios::end);
  bytes.resize(static_cast<std::size_t>(in.tellg()));
  in.seekg(0);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(in);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quorvelin;
  std::string bytes;
  // The argument count is tested first, so argv[1] is only opened when exactly one argument was
  // given.
  if (argc != 2 || !read_file(argv[1], bytes)) {
    std::fputs("usage: xer FILE   (a readable XER export)\n", stderr);
    return 2;
  }
  nlohmann::ordered_json line{{"bytes", bytes.size()}};
  std::size_t projects = 0;
  // This pass stays outside the timed span and only supplies the project count, which remains 0 if
  // the file cannot be read.
  if (const auto file = parser::read_xer(bytes)) projects = file->projects.size();

  // A steady clock is used so that a change of system time cannot distort the measured span.
  const auto started = std::chrono::steady_clock::now();
  const auto schedule = parser::parse_schedule(bytes, 0);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  line["seconds"] = seconds;
  // Megabytes are decimal: 25,000,000 bytes in 0.5 seconds gives 50.
  line["mb_per_s"] = static_cast<double>(bytes.size()) / 1e6 / seconds;
  line["projects"] = projects;
  line["activities"] = schedule ? schedule->tasks.size() : 0;
  line["relationships"] = schedule ? schedule->relationships.size() : 0;
  line["calendars"] = schedule ? schedule->calendars.size() : 0;
  line["wbs_nodes"] = schedule ? schedule->wbs_nodes.size() : 0;
  line["warnings"] = nlohmann::ordered_json::array();
  if (schedule)
    for (const auto& warning : schedule->validation.warnings)
      line["warnings"].push_back(warning.warning_type);
  // Both branches are wrapped as JSON values because the conditional needs one common type. A
  // failed parse still prints its line and exits with 0.
  line["error"] = schedule ? nlohmann::ordered_json(nullptr)
                           : nlohmann::ordered_json(std::string(schedule.error().name()));
  std::printf("%s\n", core::write_json(line).c_str());
  return 0;
}
