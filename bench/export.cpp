// How long the PowerPoint export takes and how much memory it needs for a large deck, from
// the request text as the page sends it (the file as a list of byte values) to the written
// file: request reading, the command body and the reply.
//
//   scripts/bench export [file bytes, default 50000000] [folder, default a new temporary one]
//
// The bytes are spread over 0..255 like those of a compressed deck, so the request text is
// about 3.6 times the file. Memory figures are the process's high-water mark (VmHWM) before
// the command, once the request text exists, and after it; the difference is what the
// command itself needed.

#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "commands/export.hpp"
#include "main/dispatcher.hpp"

namespace {

using namespace quorvelin;

long high_water_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

// The request text for `bytes` pseudo-random byte values, built at its exact size so that
// building it leaves no spare memory behind.
std::string export_request(std::size_t bytes, const std::string& folder) {
  const std::string head = R"({"request":{"project_id":"bench","output_directory":")" + folder +
                           R"(","filename":"bench-deck","file_buffer":[)";
  const std::string tail = "]}}";
  std::size_t size = head.size() + tail.size() + (bytes ? bytes - 1 : 0);
  std::mt19937 first(42);
  for (std::size_t i = 0; i < bytes; ++i) {
    const unsigned value = first() & 0xff;
    size += value < 10 ? 1 : value < 100 ? 2 : 3;
  }
  std::string text;
  text.reserve(size);
  text += head;
  std::mt19937 again(42);
  char digits[4];
  for (std::size_t i = 0; i < bytes; ++i) {
    if (i) text += ',';
    const int length =
        std::snprintf(digits, sizeof digits, "%u", static_cast<unsigned>(again() & 0xff));
    text.append(digits, static_cast<std::size_t>(length));
  }
  text += tail;
  return text;
}

}  // namespace

std::filesystem::path new_temporary_folder() {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "quorvelin-bench-XXXXXX").string();
  if (!mkdtemp(pattern.data())) {
    std::perror("mkdtemp");
    std::exit(1);
  }
  return pattern;
}

int main(int argc, char** argv) {
  const std::size_t bytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 50'000'000;
  const bool own_folder = argc <= 2;
  const std::filesystem::path folder = own_folder ? new_temporary_folder() : argv[2];

  std::string text = export_request(bytes, folder.string());
  const std::size_t text_bytes = text.size();
  const long before_kib = high_water_kib();

  bool resolved = false;
  std::string answer;
  shell::Resolver resolver([&](bool ok, std::string json) {
    resolved = ok;
    answer = std::move(json);
  });
  shell::Invocation invocation{
      "export_pptx", {shell::Payload::Kind::Json, std::move(text)}, std::move(resolver)};
  const auto start = std::chrono::steady_clock::now();
  if (auto body = main::bind_command<&commands::export_pptx>(std::move(invocation))) body();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const long after_kib = high_water_kib();

  const auto written = folder / "bench-deck.pptx";
  std::error_code ignored;
  const bool complete = resolved && std::filesystem::file_size(written, ignored) == bytes;
  if (own_folder) std::filesystem::remove_all(folder, ignored);
  if (!complete) {
    std::fprintf(stderr, "export failed: %s\n", answer.c_str());
    return 1;
  }
  std::printf(
      "{\"measurement\":\"export_pptx\",\"file_bytes\":%zu,\"request_text_bytes\":%zu,"
      "\"seconds\":%.4f,\"high_water_before_kib\":%ld,\"high_water_after_kib\":%ld,"
      "\"command_growth_kib\":%ld,\"command_growth_per_file_byte\":%.2f}\n",
      bytes, text_bytes, seconds, before_kib, after_kib, after_kib - before_kib,
      static_cast<double>(after_kib - before_kib) * 1024.0 / static_cast<double>(bytes));
  return 0;
}
