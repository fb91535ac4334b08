// What the browser host gives back after load: starts the real host on loopback with a
// temporary data folder and imports a generated export of ACTIVITIES activities, then
//  1. STALLED clients each ask for the period's critical path (a reply of tens of MB at the
//     default size) and never read it; the host should cut them after its idle deadline (30 s)
//     and free their replies;
//  2. IDLE connections are opened, held a moment and closed; the host should hand what they
//     held back to the system.
// Prints one JSON line per phase with the host's resident memory (kB) before, at its highest
// and five seconds after, and the reply size for the first. Ends by itself, stopping the host;
// everything stops after five minutes whatever happens.
//   scripts/bench host-memory [ACTIVITIES] [STALLED] [IDLE] [HOST_BINARY]

#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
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
// The host's default idle deadline, with room for the cut to be seen.
constexpr auto beyond_idle_deadline = std::chrono::seconds(40);
constexpr auto settle_time = std::chrono::seconds(5);
std::atomic<pid_t> host_pid{-1};

// Samples the host's memory every 100 ms for `span`, giving the highest.
long highest_during(pid_t pid, Clock::duration span, long highest) {
  const auto until = Clock::now() + span;
  while (Clock::now() < until) {
    highest = std::max(highest, resident_kib(pid));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return std::max(highest, resident_kib(pid));
}

void print(const char* phase, int clients, long before, long highest, long after,
           std::size_t reply_bytes) {
  fmt::print(
      "{{\"benchmark\":\"host_memory\",\"phase\":\"{}\",\"clients\":{},\"reply_bytes\":{},"
      "\"rss_before_kb\":{},\"rss_highest_kb\":{},\"rss_after_kb\":{},\"kept_kb\":{}}}\n",
      phase, clients, reply_bytes, before, highest, after, after - before);
  std::fflush(stdout);
}

// Phase 1: the clients ask and never read. Gives false when the host kept a reply past the
// deadline (its connection still open).
bool stalled_replies(const HostProcess& host, int stalled, const std::string& request,
                     std::size_t reply_bytes) {
  const long before = resident_kib(host.pid);
  std::vector<int> clients;
  for (int at = 0; at < stalled; ++at) {
    const int client = connect_to(host.port);
    // A small receive buffer keeps the reply with the host (the system would take tens of MB).
    const int small = 64 * 1024;
    setsockopt(client, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    send_all(client, request_text(host, "POST", "/ipc/run_engine", request, "application/json"));
    clients.push_back(client);
  }
  const long highest = highest_during(host.pid, beyond_idle_deadline, before);
  std::this_thread::sleep_for(settle_time);
  const long after = resident_kib(host.pid);
  int kept = 0;
  for (const int client : clients) {
    // A cut connection ends once the little its kernel still holds has been read; one the host
    // kept goes quiet instead, and the read gives up.
    char chunk[65536];
    ssize_t got;
    while ((got = recv(client, chunk, sizeof chunk, 0)) > 0) {
    }
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) ++kept;
    close(client);
  }
  print("stalled_replies", stalled, before, highest, after, reply_bytes);
  if (kept > 0) std::fprintf(stderr, "host_memory: %d stalled replies were kept\n", kept);
  return kept == 0;
}

// Phase 2: a burst of idle connections.
void idle_burst(const HostProcess& host, int idle) {
  const long before = resident_kib(host.pid);
  std::vector<int> clients;
  for (int at = 0; at < idle; ++at) {
    const int client = connect_to(host.port);
    if (client >= 0) clients.push_back(client);
  }
  const long highest = highest_during(host.pid, std::chrono::seconds(2), before);
  for (const int client : clients) close(client);
  std::this_thread::sleep_for(settle_time);
  const long after = resident_kib(host.pid);
  print("idle_burst", static_cast<int>(clients.size()), before, highest, after, 0);
}

// Room for the idle connections, here and in the host, which inherits the limit.
void raise_file_limit() {
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) != 0) return;
  files.rlim_cur = files.rlim_max;
  setrlimit(RLIMIT_NOFILE, &files);
}

int run(std::size_t activities, int stalled, int idle, const std::string& binary) {
  raise_file_limit();
  const fs::path work = fs::temp_directory_path() / fmt::format("quorvelin-memory-{}", getpid());
  fs::create_directories(work / "data");
  fs::create_directories(work / "tmp");
  auto host = start_host_process(binary, work / "data", work / "tmp");
  if (!host) {
    std::fprintf(stderr, "host_memory: the host at %s did not start\n", binary.c_str());
    return 1;
  }
  host_pid = host->pid;

  const int page = connect_to(host->port, 120);
  const auto imported = import_xer(page, *host, generate_xer({.activities = activities}));
  if (!imported) {
    std::fprintf(stderr, "host_memory: %s\n", imported.error().c_str());
    stop_host_process(*host);
    return 1;
  }
  // Read once in full, so the run is stored and every later ask is answered from it.
  const std::string request = critical_path_request(*imported);
  const auto reply = exchange(page, *host, "POST", "/ipc/run_engine", request, "application/json");
  close(page);
  std::this_thread::sleep_for(settle_time);

  const bool cut = stalled_replies(*host, stalled, request, reply.body.size());
  idle_burst(*host, idle);
  stop_host_process(*host);
  std::error_code ignored;
  fs::remove_all(work, ignored);
  return cut && reply.status == 200 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t activities = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 50'000;
  const int stalled = argc > 2 ? std::atoi(argv[2]) : 6;
  const int idle = argc > 3 ? std::atoi(argv[3]) : 8000;
  const std::string binary = argc > 4 ? argv[4] : own_build_folder() + "/quorvelin";
  std::thread([] {
    std::this_thread::sleep_for(whole_run_limit);
    std::fprintf(stderr, "host_memory: stopped after five minutes\n");
    if (const pid_t pid = host_pid; pid > 0) kill(pid, SIGKILL);
    std::_Exit(1);
  }).detach();
  return run(activities, stalled, idle, binary);
}
