// How long reading a request takes and how much memory it needs, for the largest argument the
// page sends (a PowerPoint file as a list of byte values), and the round trip of a command
// that does nothing through the dispatcher and the worker pool.
//
//   scripts/bench request-reading [file bytes, default 5000000] [round trips, default 20000]

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <vector>

#include "core/reply.hpp"
#include "core/request_reader.hpp"
#include "main/dispatcher.hpp"

namespace {

using namespace quorvelin;

// The names in fields() are the same as the keys main writes inside "request", so a renamed field
// has to change in both places.
struct ExportProbe {
  std::string project_id;
  std::vector<std::uint8_t> file_buffer;
  static constexpr std::string_view record_name = "ExportPptxRequest";
  static constexpr auto fields() {
    return std::tuple{core::field("project_id", &ExportProbe::project_id),
                      core::field("file_buffer", &ExportProbe::file_buffer)};
  }
};

struct Empty {
  std::string request_id;
  void write(core::ObjectWriter& out) const { out.field("request_id", request_id); }
};

std::expected<Empty, core::AppError> nothing() { return Empty{core::new_request_id()}; }

constexpr main::CommandEntry table[] = {{"nothing", main::command_task<&nothing>}};

long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // Linux reports ru_maxrss in KiB, and as a high-water mark it never falls, even after memory is
  // freed.
  return usage.ru_maxrss;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t bytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 5'000'000;
  const int round_trips = argc > 2 ? std::atoi(argv[2]) : 20'000;

  std::string payload = R"({"request":{"project_id":"p","file_buffer":[)";
  // 131 is odd, so i * 131 runs through all 256 byte values before repeating (0, 131, 6, 137,
  // ...), which mixes numbers of one, two and three digits.
  for (std::size_t i = 0; i < bytes; ++i) {
    if (i) payload += ',';
    payload += std::to_string((i * 131) % 256);
  }
  payload += "]}}";
  // Taken once the payload is complete: the growth printed below is only what reading needs beyond
  // the peak that building the text had already reached.
  const long rss_before = peak_rss_kib();
  const auto start = std::chrono::steady_clock::now();
  auto record = main::read_argument<ExportProbe>("export_pptx",
                                                 {shell::Payload::Kind::Json, payload});
  const double read_seconds = seconds_since(start);
  if (!record || record->file_buffer.size() != bytes) return 1;
  std::printf(
      "{\"measurement\":\"read_byte_list_request\",\"file_bytes\":%zu,\"payload_bytes\":%zu,"
      "\"seconds\":%.4f,\"peak_rss_growth_kib\":%ld}\n",
      bytes, payload.size(), read_seconds, peak_rss_kib() - rss_before);

  const auto trips_start = std::chrono::steady_clock::now();
  for (int i = 0; i < round_trips; ++i) {
    // One command is in flight at a time, so the figure is a latency, not a throughput. The
    // resolver refers to this local promise, so the wait has to stay inside the iteration.
    std::promise<void> answered;
    shell::Resolver resolver([&answered](bool, std::string) { answered.set_value(); });
    shell::Invocation invocation{"nothing", {}, std::move(resolver)};
    main::dispatch(table, invocation);
    answered.get_future().wait();
  }
  const double trips_seconds = seconds_since(trips_start);
  std::printf(
      "{\"measurement\":\"dispatch_round_trip\",\"round_trips\":%d,\"microseconds_each\":%.2f}\n",
      round_trips, 1e6 * trips_seconds / round_trips);
  // _Exit runs no static destructors or atexit handlers and need not flush stdio, so the buffered
  // lines are written out first.
  std::fflush(stdout);
  std::_Exit(0);
}
