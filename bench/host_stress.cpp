// The browser host under idle and slow connections: starts the real host on loopback with a
// temporary data folder, imports a small generated export, then holds IDLE connections that
// send nothing and SLOW clients that send one header byte a second, while the page's kind of
// request (list_projects, then run_engine critical_path on the imported period) is sent ROUNDS
// times on one kept-alive connection. Prints one JSON line per request kind with the p50 and
// p99 latency and the errors (a status other than 200, no answer within 10 s, or a held
// connection the host dropped). Ends by itself: the host is stopped at the end, and everything
// stops after five minutes whatever happens.
//   scripts/bench host-stress [IDLE] [SLOW] [ROUNDS] [HOST_BINARY]

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "support/host_process.hpp"
#include "support/xer_generator.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quorvelin::bench;
using Clock = std::chrono::steady_clock;

constexpr auto whole_run_limit = std::chrono::minutes(5);
std::atomic<pid_t> host_pid{-1};

struct Latencies {
  std::vector<double> ms;
  int errors = 0;
  double percentile(double share) {
    if (ms.empty()) return 0;
    std::sort(ms.begin(), ms.end());
    return ms[std::min(ms.size() - 1, static_cast<std::size_t>(share * ms.size()))];
  }
};

void print(const char* name, Latencies& figures, int idle, int slow) {
  fmt::print(
      "{{\"benchmark\":\"host_stress\",\"name\":\"{}\",\"idle\":{},\"slow\":{},\"requests\":{},"
      "\"p50_ms\":{:.1f},\"p99_ms\":{:.1f},\"errors\":{}}}\n",
      name, idle, slow, figures.ms.size(), figures.percentile(0.5), figures.percentile(0.99),
      figures.errors);
}

int run(int idle, int slow, int rounds, const std::string& binary) {
  const fs::path work = fs::temp_directory_path() / fmt::format("quorvelin-stress-{}", getpid());
  fs::create_directories(work / "data");
  fs::create_directories(work / "tmp");
  auto host = start_host_process(binary, work / "data", work / "tmp");
  if (!host) {
    std::fprintf(stderr, "host_stress: the host at %s did not start\n", binary.c_str());
    return 1;
  }
  host_pid = host->pid;

  int page = connect_to(host->port);
  const auto imported = import_xer(page, *host, generate_xer({.activities = 300}));
  if (!imported) {
    std::fprintf(stderr, "host_stress: %s\n", imported.error().c_str());
    stop_host_process(*host);
    return 1;
  }
  const std::string run_engine_body = critical_path_request(*imported);

  std::vector<int> held;
  for (int at = 0; at < idle + slow; ++at) held.push_back(connect_to(host->port));
  std::vector<int> slow_clients(held.begin() + idle, held.end());
  std::atomic<bool> done{false};
  std::atomic<int> dropped{0};
  // A header that would take minutes to finish at one byte a second.
  const std::string slow_header = fmt::format("GET / HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nX-Pad: {}",
                                              host->port, std::string(600, 'a'));
  std::thread trickle([&] {
    for (std::size_t at = 0; !done && at < slow_header.size(); ++at) {
      for (int& client : slow_clients) {
        if (client >= 0 && !send_all(client, std::string_view(slow_header).substr(at, 1))) {
          ++dropped;
          client = -1;  // counted once; still closed with the others at the end
        }
      }
      for (int tick = 0; tick < 10 && !done; ++tick) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    }
  });
  std::this_thread::sleep_for(std::chrono::seconds(2));  // every held connection is in by now

  Latencies list, engine, all;
  for (int round = 0; round < rounds; ++round) {
    for (auto [latencies, target, body] :
         {std::tuple{&list, "/ipc/list_projects", std::string("{}")},
          std::tuple{&engine, "/ipc/run_engine", run_engine_body}}) {
      const auto start = Clock::now();
      const auto answer = exchange(page, *host, "POST", target, body, "application/json");
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      if (answer.status != 200) {
        ++latencies->errors;
        ++all.errors;
        // The page's next request goes on a fresh connection, as a browser's would.
        close(page);
        page = connect_to(host->port);
        continue;
      }
      latencies->ms.push_back(ms);
      all.ms.push_back(ms);
    }
  }
  done = true;
  trickle.join();
  // A held connection the host dropped: its next byte or its read shows it.
  for (int at = 0; at < idle; ++at) {
    char byte;
    if (held[at] < 0 || recv(held[at], &byte, 1, MSG_DONTWAIT) == 0) ++dropped;
  }
  all.errors += dropped;

  print("list_projects", list, idle, slow);
  print("run_engine", engine, idle, slow);
  print("all", all, idle, slow);
  if (dropped > 0)
    std::fprintf(stderr, "host_stress: %d held connections were dropped\n", dropped.load());
  for (const int client : held) close(client);
  close(page);
  stop_host_process(*host);
  std::error_code ignored;
  fs::remove_all(work, ignored);
  return all.errors == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const int idle = argc > 1 ? std::atoi(argv[1]) : 300;
  const int slow = argc > 2 ? std::atoi(argv[2]) : 80;
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 100;
  const std::string binary = argc > 4 ? argv[4] : own_build_folder() + "/quorvelin";
  std::thread([] {
    std::this_thread::sleep_for(whole_run_limit);
    std::fprintf(stderr, "host_stress: stopped after five minutes\n");
    if (const pid_t pid = host_pid; pid > 0) kill(pid, SIGKILL);
    std::_Exit(1);
  }).detach();
  return run(idle, slow, rounds, binary);
}
