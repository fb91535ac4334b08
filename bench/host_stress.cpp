// The browser host under idle and slow connections: starts the real host on loopback with a
// temporary data folder, imports a small generated export, then holds IDLE connections that
// send nothing and SLOW clients that send one header byte a second, while the page's kind of
// request (list_projects, then run_engine critical_path on the imported period) is sent ROUNDS
// times on one kept-alive connection. Prints one JSON line per request kind with the p50 and
// p99 latency and the errors (a status other than 200, no answer within 10 s, or a held
// connection the host dropped). Ends by itself: the host is stopped at the end, and everything
// stops after five minutes whatever happens.
//   scripts/bench host-stress [IDLE] [SLOW] [ROUNDS] [HOST_BINARY]
//
// With --engine-load it measures instead how long a quick command waits while slow ones fill
// the host: RUNS clients each keep one run_engine critical_path in flight (each request names
// a parameter of its own, so each one computes) on a generated export of ACTIVITIES, while
// list_chart_catalogue (which needs nothing but its argument) and get_preferences (one small
// database read) are timed ROUNDS times each. One JSON line per quick command with its p50, p99
// and largest latency, and one with the engine runs answered meanwhile.
//   scripts/bench host-stress --engine-load [RUNS] [ACTIVITIES] [ROUNDS] [HOST_BINARY]
//
// With --after-import it imports FILE, then times the first commands that follow it
// (save_preference, a small write, then get_preferences and list_projects), and prints the
// size of the write-ahead log 5 s later.
//   scripts/bench host-stress --after-import FILE [HOST_BINARY]

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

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

// The data and temporary folders of one run, removed at its end.
struct WorkFolder {
  fs::path path = fs::temp_directory_path() / fmt::format("quorvelin-stress-{}", getpid());
  WorkFolder() {
    fs::create_directories(path / "data");
    fs::create_directories(path / "tmp");
  }
  ~WorkFolder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

std::optional<HostProcess> start_host_in(const std::string& binary, const WorkFolder& work) {
  auto host = start_host_process(binary, work.path / "data", work.path / "tmp");
  if (!host) {
    std::fprintf(stderr, "host_stress: the host at %s did not start\n", binary.c_str());
    return std::nullopt;
  }
  host_pid = host->pid;
  return host;
}

// Uploads and imports `xer`; gives the import's reply, or stops the host when it failed.
std::optional<nlohmann::json> import_export(int page, HostProcess& host, const std::string& xer) {
  auto imported = import_xer(page, host, xer);
  if (!imported) {
    std::fprintf(stderr, "host_stress: %s\n", imported.error().c_str());
    stop_host_process(host);
    return std::nullopt;
  }
  return std::move(*imported);
}

std::optional<nlohmann::json> import_generated(int page, HostProcess& host,
                                               std::size_t activities) {
  return import_export(page, host, generate_xer({.activities = activities}));
}

struct TimedAnswer {
  Answer answer;
  double ms = 0;
};

// One command on the page's connection, with how long its answer took.
TimedAnswer timed_command(int page, const HostProcess& host, std::string_view target,
                          std::string_view body) {
  const auto start = Clock::now();
  auto answer = exchange(page, host, "POST", target, body, "application/json");
  return {std::move(answer),
          std::chrono::duration<double, std::milli>(Clock::now() - start).count()};
}

int run(int idle, int slow, int rounds, const std::string& binary) {
  const WorkFolder work;
  auto host = start_host_in(binary, work);
  if (!host) return 1;
  int page = connect_to(host->port);
  const auto period = import_generated(page, *host, 300);
  if (!period) return 1;
  const std::string engine_body = critical_path_request(*period);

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
          std::tuple{&engine, "/ipc/run_engine", engine_body}}) {
      const auto [answer, ms] = timed_command(page, *host, target, body);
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
  return all.errors == 0 ? 0 : 1;
}

int run_engine_load(int runs, std::size_t activities, int rounds, const std::string& binary) {
  const WorkFolder work;
  auto host = start_host_in(binary, work);
  if (!host) return 1;
  const int page = connect_to(host->port);
  const auto period = import_generated(page, *host, activities);
  if (!period) return 1;

  std::atomic<bool> done{false};
  std::atomic<int> answered{0};
  std::atomic<int> failed{0};
  std::vector<std::thread> clients;
  for (int client = 0; client < runs; ++client) {
    clients.emplace_back([&, client] {
      const int socket_fd = connect_to(host->port);
      for (int request = 0; !done; ++request) {
        const auto parameters =
            fmt::format(R"({{"bench_client":{},"bench_request":{}}})", client, request);
        const auto answer =
            exchange(socket_fd, *host, "POST", "/ipc/run_engine",
                     critical_path_request(*period, parameters), "application/json");
        ++(answer.status == 200 ? answered : failed);
        if (answer.status != 200) break;
      }
      close(socket_fd);
    });
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));  // every client's first run is in
  const auto measuring = Clock::now();
  const int answered_before = answered;

  const std::string catalogue_body =
      R"({"request":{"data_availability":{"has_activities":true,"has_baseline":false,)"
      R"("has_milestones":true,"has_resources":false,"period_count":1,"has_wbs":true,)"
      R"("has_activity_codes":false}}})";
  Latencies catalogue, preferences;
  for (int round = 0; round < rounds; ++round) {
    for (auto [latencies, target, body] :
         {std::tuple{&catalogue, "/ipc/list_chart_catalogue", catalogue_body},
          std::tuple{&preferences, "/ipc/get_preferences",
                     std::string(R"({"request":{"project_id":null}})")}}) {
      const auto [answer, ms] = timed_command(page, *host, target, body);
      if (answer.status != 200) {
        ++latencies->errors;
        continue;
      }
      latencies->ms.push_back(ms);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - measuring).count();
  const int answered_meanwhile = answered - answered_before;
  done = true;
  for (auto& client : clients) client.join();

  for (auto [name, figures] : {std::pair{"list_chart_catalogue", &catalogue},
                               std::pair{"get_preferences", &preferences}}) {
    fmt::print(
        "{{\"benchmark\":\"host_stress_engine_load\",\"name\":\"{}\",\"engine_runs_in_flight\":{},"
        "\"activities\":{},\"requests\":{},\"p50_ms\":{:.1f},\"p99_ms\":{:.1f},\"max_ms\":{:.1f},"
        "\"errors\":{}}}\n",
        name, runs, activities, figures->ms.size(), figures->percentile(0.5),
        figures->percentile(0.99), figures->percentile(1.0), figures->errors);
  }
  fmt::print(
      "{{\"benchmark\":\"host_stress_engine_load\",\"name\":\"run_engine\",\"answered\":{},"
      "\"seconds\":{:.1f},\"runs_per_second\":{:.1f},\"errors\":{}}}\n",
      answered_meanwhile, seconds, answered_meanwhile / seconds, failed.load());
  close(page);
  stop_host_process(*host);
  return catalogue.errors + preferences.errors + failed == 0 ? 0 : 1;
}

int run_after_import(const std::string& file, const std::string& binary) {
  std::ifstream in(file, std::ios::binary);
  const std::string xer((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (xer.empty()) {
    std::fprintf(stderr, "host_stress: cannot read %s\n", file.c_str());
    return 1;
  }
  const WorkFolder work;
  auto host = start_host_in(binary, work);
  if (!host) return 1;
  const int page = connect_to(host->port, 240);
  const auto started = Clock::now();
  if (!import_export(page, *host, xer)) return 1;
  const double import_seconds = std::chrono::duration<double>(Clock::now() - started).count();
  int errors = 0;
  for (auto [name, body] :
       {std::pair{
            "save_preference",
            R"({"request":{"project_id":null,"preference_key":"bench","preference_value":"1"}})"},
        std::pair{"get_preferences", R"({"request":{"project_id":null}})"},
        std::pair{"list_projects", "{}"}}) {
    const auto [answer, ms] = timed_command(page, *host, fmt::format("/ipc/{}", name), body);
    if (answer.status != 200) ++errors;
    fmt::print(
        "{{\"benchmark\":\"host_stress_after_import\",\"name\":\"{}\",\"import_seconds\":{:.1f},"
        "\"ms\":{:.1f},\"status\":{}}}\n",
        name, import_seconds, ms, answer.status);
  }
  std::this_thread::sleep_for(std::chrono::seconds(5));
  std::error_code missing;
  const auto log_bytes =
      fs::file_size(work.path / "data" / "com.quorvelin.desktop" / "quorvelin.db-wal", missing);
  fmt::print(
      "{{\"benchmark\":\"host_stress_after_import\",\"name\":\"log_at_rest\",\"bytes\":{}}}\n",
      missing ? 0 : log_bytes);
  close(page);
  stop_host_process(*host);
  return errors == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const bool after_import = argc > 2 && std::string_view(argv[1]) == "--after-import";
  const bool engine_load = argc > 1 && std::string_view(argv[1]) == "--engine-load";
  if (engine_load) {
    --argc;
    ++argv;
  }
  const auto number = [&](int at, int otherwise) {
    return argc > at ? std::atoi(argv[at]) : otherwise;
  };
  const std::string binary = argc > 4 ? argv[4] : own_build_folder() + "/quorvelin";
  std::thread([] {
    std::this_thread::sleep_for(whole_run_limit);
    std::fprintf(stderr, "host_stress: stopped after five minutes\n");
    if (const pid_t pid = host_pid; pid > 0) kill(pid, SIGKILL);
    std::_Exit(1);
  }).detach();
  if (after_import) {
    return run_after_import(argv[2], argc > 3 ? argv[3] : own_build_folder() + "/quorvelin");
  }
  if (engine_load)
    return run_engine_load(number(1, 24), static_cast<std::size_t>(number(2, 20000)), number(3, 20),
                           binary);
  return run(number(1, 300), number(2, 80), number(3, 100), binary);
}
