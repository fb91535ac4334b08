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

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "support/xer_generator.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr auto answer_timeout = std::chrono::seconds(10);
constexpr auto whole_run_limit = std::chrono::minutes(5);
pid_t host_pid = -1;

int connect_to(int port) {
  const int socket_fd = socket(AF_INET, SOCK_STREAM, 0);
  if (socket_fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(socket_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(socket_fd);
    return -1;
  }
  timeval timeout{std::chrono::seconds(answer_timeout).count(), 0};
  setsockopt(socket_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  return socket_fd;
}

bool send_all(int socket_fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = send(socket_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

struct Answer {
  int status = 0;  // 0: no answer
  std::string body;
};

// One request on a kept-alive connection; the reply must carry a Content-Length.
Answer exchange(int socket_fd, int port, const std::string& method, const std::string& target,
                const std::string& key, std::string_view body, std::string_view type) {
  // One write, as a browser sends a small request: a second small one would wait for an ACK.
  std::string message = fmt::format(
      "{} {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nX-Quorvelin-Key: {}\r\nContent-Type: {}\r\n"
      "Content-Length: {}\r\n\r\n",
      method, target, port, key, type, body.size());
  message += body;
  if (!send_all(socket_fd, message)) return {};
  std::string received;
  std::size_t header_end;
  char chunk[65536];
  while ((header_end = received.find("\r\n\r\n")) == std::string::npos) {
    const ssize_t got = recv(socket_fd, chunk, sizeof chunk, 0);
    if (got <= 0) return {};
    received.append(chunk, static_cast<std::size_t>(got));
  }
  const std::string header = received.substr(0, header_end);
  const auto length_at = header.find("Content-Length: ");
  if (length_at == std::string::npos || header.size() < 12) return {};
  const std::size_t length = std::stoul(header.substr(length_at + 16));
  Answer answer{std::stoi(header.substr(9, 3)), received.substr(header_end + 4)};
  while (answer.body.size() < length) {
    const ssize_t got = recv(socket_fd, chunk, sizeof chunk, 0);
    if (got <= 0) return {};
    answer.body.append(chunk, static_cast<std::size_t>(got));
  }
  return answer;
}

struct Host {
  int port = 0;
  std::string key;
};

// Starts the host and reads its ready line.
std::optional<Host> start_host(const std::string& binary, const fs::path& data,
                               const fs::path& temp) {
  int output[2];
  if (pipe(output) != 0) return std::nullopt;
  host_pid = fork();
  if (host_pid == 0) {
    dup2(output[1], STDOUT_FILENO);
    close(output[0]);
    setenv("QUORVELIN_SHELL", "browser", 1);
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    setenv("TMPDIR", temp.c_str(), 1);
    unsetenv("QUORVELIN_PORT");
    execl(binary.c_str(), binary.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(output[1]);
  std::string line;
  pollfd readable{output[0], POLLIN, 0};
  while (line.find('\n') == std::string::npos && poll(&readable, 1, 30000) > 0) {
    char chunk[256];
    const ssize_t got = read(output[0], chunk, sizeof chunk);
    if (got <= 0) break;
    line.append(chunk, static_cast<std::size_t>(got));
  }
  close(output[0]);
  const auto port_at = line.find("127.0.0.1:");
  const auto key_at = line.find("key=");
  if (port_at == std::string::npos || key_at == std::string::npos) return std::nullopt;
  return Host{std::stoi(line.substr(port_at + 10)), line.substr(key_at + 4, 64)};
}

void stop_host() {
  if (host_pid <= 0) return;
  kill(host_pid, SIGTERM);
  for (int waited = 0; waited < 100; ++waited) {
    if (waitpid(host_pid, nullptr, WNOHANG) == host_pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  kill(host_pid, SIGKILL);
  waitpid(host_pid, nullptr, 0);
}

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

std::string own_build_folder() {
  std::error_code failure;
  const fs::path self = fs::read_symlink("/proc/self/exe", failure);
  return failure ? std::string(".") : self.parent_path().parent_path().string();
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

std::optional<Host> start_host_in(const std::string& binary, const WorkFolder& work) {
  auto host = start_host(binary, work.path / "data", work.path / "tmp");
  if (!host) {
    std::fprintf(stderr, "host_stress: the host at %s did not start\n", binary.c_str());
    stop_host();
  }
  return host;
}

// Uploads and imports `xer`; gives the import's reply.
std::optional<nlohmann::json> import_export(int page, const Host& host, const std::string& xer) {
  const auto uploaded = exchange(page, host.port, "POST", "/upload?name=stress.xer", host.key, xer,
                                 "application/octet-stream");
  const nlohmann::json import_request = {
      {"request",
       {{"file_path", uploaded.status == 200 ? nlohmann::json::parse(uploaded.body)["path"] : ""},
        {"project_index", 0},
        {"import_mode", "new_project"},
        {"existing_project_id", nullptr}}}};
  const auto imported = exchange(page, host.port, "POST", "/ipc/import_project", host.key,
                                 import_request.dump(), "application/json");
  if (imported.status != 200) {
    std::fprintf(stderr, "host_stress: import failed: %s\n", imported.body.c_str());
    stop_host();
    return std::nullopt;
  }
  return nlohmann::json::parse(imported.body);
}

std::optional<nlohmann::json> import_generated(int page, const Host& host, std::size_t activities) {
  return import_export(page, host, quorvelin::bench::generate_xer({.activities = activities}));
}

std::string run_engine_body(const nlohmann::json& period, const nlohmann::json& parameters) {
  return nlohmann::json{{"request",
                         {{"project_id", period["project_id"]},
                          {"period_id", period["period_id"]},
                          {"engine_name", "critical_path"},
                          {"parameters", parameters}}}}
      .dump();
}

int run(int idle, int slow, int rounds, const std::string& binary) {
  const WorkFolder work;
  const auto host = start_host_in(binary, work);
  if (!host) return 1;
  int page = connect_to(host->port);
  const auto period = import_generated(page, *host, 300);
  if (!period) return 1;
  const std::string engine_body = run_engine_body(*period, nullptr);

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
      const auto start = Clock::now();
      const auto answer =
          exchange(page, host->port, "POST", target, host->key, body, "application/json");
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
  stop_host();
  return all.errors == 0 ? 0 : 1;
}

int run_engine_load(int runs, std::size_t activities, int rounds, const std::string& binary) {
  const WorkFolder work;
  const auto host = start_host_in(binary, work);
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
        const auto answer = exchange(socket_fd, host->port, "POST", "/ipc/run_engine", host->key,
                                     run_engine_body(*period, parameters), "application/json");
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
      const auto start = Clock::now();
      const auto answer =
          exchange(page, host->port, "POST", target, host->key, body, "application/json");
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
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
  stop_host();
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
  const auto host = start_host_in(binary, work);
  if (!host) return 1;
  const int page = connect_to(host->port);
  timeval import_timeout{240, 0};
  setsockopt(page, SOL_SOCKET, SO_RCVTIMEO, &import_timeout, sizeof import_timeout);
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
    const auto start = Clock::now();
    const auto answer = exchange(page, host->port, "POST", fmt::format("/ipc/{}", name), host->key,
                                 body, "application/json");
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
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
  stop_host();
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
    if (host_pid > 0) kill(host_pid, SIGKILL);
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
