/*
 * Starts the program as a child process, learns its port and key from what it prints, and talks
 * HTTP to it over loopback sockets. Starting comes first, since the port is needed to connect and
 * both values go into each request. One socket can carry several exchanges in turn, because each
 * answer is read to its full length before the call returns. An import is two such exchanges, and
 * its answer supplies the ids for a critical-path request. The caller closes its sockets and stops
 * the process at the end.
 */
#include "support/host_process.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <fmt/format.h>

namespace quorvelin::bench {

namespace fs = std::filesystem;

// Gives none when the pipe can't be made or the output lacks the port or the key. A failed fork
// ends there too: with no writer left the read finds the end of the pipe at once, and stopping a
// pid of -1 does nothing.
std::optional<HostProcess> start_host_process(const std::string& binary, const fs::path& data,
                                              const fs::path& temp) {
  int output[2];
  if (pipe(output) != 0) return std::nullopt;
  HostProcess host;
  host.pid = fork();
  if (host.pid == 0) {
    // From here to execl only the child runs, so the changed environment never reaches the
    // benchmark itself.
    dup2(output[1], STDOUT_FILENO);
    close(output[0]);
    setenv("QUORVELIN_SHELL", "browser", 1);
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    setenv("TMPDIR", temp.c_str(), 1);
    unsetenv("QUORVELIN_PORT");
    execl(binary.c_str(), binary.c_str(), static_cast<char*>(nullptr));
    // Reached only if execl failed. _exit skips the exit handlers and stdio buffers copied from
    // the parent, which would otherwise be written twice.
    _exit(127);
  }
  // Without this the parent would hold a writer itself, and a child that dies early would never
  // show as the end of the pipe.
  close(output[1]);
  std::string line;
  pollfd readable{output[0], POLLIN, 0};
  // The 30 seconds apply to each wait, not to the whole start. The line may arrive in pieces, so
  // chunks are joined until a newline is seen.
  while (line.find('\n') == std::string::npos && poll(&readable, 1, 30000) > 0) {
    char chunk[256];
    const ssize_t got = read(output[0], chunk, sizeof chunk);
    if (got <= 0) break;
    line.append(chunk, static_cast<std::size_t>(got));
  }
  close(output[0]);
  const auto port_at = line.find("127.0.0.1:");
  const auto key_at = line.find("key=");
  if (port_at == std::string::npos || key_at == std::string::npos) {
    stop_host_process(host);
    return std::nullopt;
  }
  // The address prefix is 10 characters long, and stoi stops at the first character that isn't a
  // digit.
  host.port = std::stoi(line.substr(port_at + 10));
  host.key = line.substr(key_at + 4, 64);
  return host;
}

// Asks with SIGTERM, checks about every 100 ms for some ten seconds, then kills and waits. Either
// way the child is reaped and the pid set to -1, so a second call does nothing. The guard matters
// because kill treats 0 and -1 as groups of processes.
void stop_host_process(HostProcess& host) {
  if (host.pid <= 0) return;
  kill(host.pid, SIGTERM);
  for (int waited = 0; waited < 100; ++waited) {
    if (waitpid(host.pid, nullptr, WNOHANG) == host.pid) {
      host.pid = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  kill(host.pid, SIGKILL);
  waitpid(host.pid, nullptr, 0);
  host.pid = -1;
}

// Reads the kernel's figure in KiB: "VmRSS:  20480 kB" gives 20480, as stol skips the blanks and
// stops before the unit. Gives -1 if the process is gone or has no such line.
long resident_kib(pid_t pid) {
  std::ifstream status(fmt::format("/proc/{}/status", pid));
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  }
  return -1;
}

std::string own_build_folder() {
  // Goes up two levels from the executable: /b/bench/tool gives /b. An unreadable link gives the
  // current folder.
  std::error_code failure;
  const fs::path self = fs::read_symlink("/proc/self/exe", failure);
  return failure ? std::string(".") : self.parent_path().parent_path().string();
}

// Gives an open socket that the caller must close, or -1. The timeout bounds each single receive,
// not a whole answer, and 0 means waiting without limit.
int connect_to(int port, int read_timeout_seconds) {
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
  timeval timeout{read_timeout_seconds, 0};
  setsockopt(socket_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  return socket_fd;
}

bool send_all(int socket_fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // send may take only part of the bytes, so the rest is offered again. MSG_NOSIGNAL makes a
    // closed peer an error here instead of a SIGPIPE that would end the benchmark.
    const ssize_t sent = send(socket_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

std::string request_text(const HostProcess& host, std::string_view method, std::string_view target,
                         std::string_view body, std::string_view type) {
  std::string message = fmt::format(
      "{} {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nX-Quorvelin-Key: {}\r\nContent-Type: {}\r\n"
      "Content-Length: {}\r\n\r\n",
      method, target, host.port, host.key, type, body.size());
  message += body;
  return message;
}

// Sends one request and reads one answer, leaving the socket open. Any failure gives a default
// Answer; the socket may then hold half an answer and shouldn't be used again.
Answer exchange(int socket_fd, const HostProcess& host, std::string_view method,
                std::string_view target, std::string_view body, std::string_view type) {
  if (!send_all(socket_fd, request_text(host, method, target, body, type))) return {};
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
  // The status is read from characters 9 to 11, as in "HTTP/1.1 200", hence the minimum of 12. The
  // length header is matched in exactly this spelling.
  if (length_at == std::string::npos || header.size() < 12) return {};
  const std::size_t length = std::stoul(header.substr(length_at + 16));
  // The last read may have brought part of the body with the header, so those bytes are kept and
  // count towards the length.
  Answer answer{std::stoi(header.substr(9, 3)), received.substr(header_end + 4)};
  while (answer.body.size() < length) {
    const ssize_t got = recv(socket_fd, chunk, sizeof chunk, 0);
    if (got <= 0) return {};
    answer.body.append(chunk, static_cast<std::size_t>(got));
  }
  return answer;
}

// Uploads the file, then imports it from the path the upload answered with. A status other than
// 200 comes back as an error with the host's text, while a body that isn't JSON makes parse throw.
std::expected<nlohmann::json, std::string> import_xer(int socket_fd, const HostProcess& host,
                                                      const std::string& xer) {
  const auto uploaded =
      exchange(socket_fd, host, "POST", "/upload?name=bench.xer", xer, "application/octet-stream");
  if (uploaded.status != 200) return std::unexpected("upload failed: " + uploaded.body);
  const nlohmann::json request = {{"request",
                                   {{"file_path", nlohmann::json::parse(uploaded.body)["path"]},
                                    {"project_index", 0},
                                    {"import_mode", "new_project"},
                                    {"existing_project_id", nullptr}}}};
  const auto imported =
      exchange(socket_fd, host, "POST", "/ipc/import_project", request.dump(), "application/json");
  if (imported.status != 200) return std::unexpected("import failed: " + imported.body);
  return nlohmann::json::parse(imported.body);
}

// `imported` must hold both ids, since reading a missing key from a const json object is not
// checked.
std::string critical_path_request(const nlohmann::json& imported,
                                  const nlohmann::json& parameters) {
  return nlohmann::json{{"request",
                         {{"project_id", imported["project_id"]},
                          {"period_id", imported["period_id"]},
                          {"engine_name", "critical_path"},
                          {"parameters", parameters}}}}
      .dump();
}

}  // namespace quorvelin::bench
