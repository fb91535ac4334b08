#pragma once
// The real browser host as a benchmark drives it: started as its own process on loopback with
// a data and a temporary folder of the benchmark's, and spoken to over plain sockets.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quorvelin::bench {

struct HostProcess {
  pid_t pid = -1;
  int port = 0;
  std::string key;
};

// Starts `binary` as the browser host and reads its ready line; nothing when it did not start.
std::optional<HostProcess> start_host_process(const std::string& binary,
                                              const std::filesystem::path& data,
                                              const std::filesystem::path& temp);
// Stops the host with SIGTERM, and SIGKILL when it has not gone after ten seconds.
void stop_host_process(HostProcess& host);
// The host's resident memory in kB, as the system counts it; -1 when it cannot be read.
long resident_kib(pid_t pid);
// The folder of the build that holds this program (bench/ lies one level below it).
std::string own_build_folder();

// A loopback connection to `port` whose reads give up after `read_timeout_seconds`; -1 when it
// could not be made.
int connect_to(int port, int read_timeout_seconds = 10);
bool send_all(int socket_fd, std::string_view bytes);

struct Answer {
  int status = 0;  // 0: no answer
  std::string body;
};

// The request's text as a browser sends it, in one write: a second small one would wait for an
// ACK.
std::string request_text(const HostProcess& host, std::string_view method, std::string_view target,
                         std::string_view body, std::string_view type);
// One request on a kept-alive connection; the reply must carry a Content-Length.
Answer exchange(int socket_fd, const HostProcess& host, std::string_view method,
                std::string_view target, std::string_view body, std::string_view type);

// Uploads `xer` and imports its first project as a new one, as the page does; gives the import's
// reply (project_id, period_id, ...) or the failure's text.
std::expected<nlohmann::json, std::string> import_xer(int socket_fd, const HostProcess& host,
                                                      const std::string& xer);
// The body of a run_engine request for the critical path of the imported period.
std::string critical_path_request(const nlohmann::json& imported,
                                  const nlohmann::json& parameters = nullptr);

}  // namespace quorvelin::bench
