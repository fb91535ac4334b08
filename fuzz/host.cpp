// The browser host's request handling, in this process: each input is sent as the bytes of one
// connection to a host listening on loopback, which is then closed for writing and read until
// the host closes it (or falls silent, as an event stream does). In the input, @HOST@ stands for
// the host's own address and @KEY@ for its invoke key, so that inputs can pass the header checks
// and reach the routes behind them. The command "echo" answers with its payload and "fail"
// rejects with it; every other name is unknown.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include "hosts/browser/browser_host.hpp"
#include "shell/asset_table_support.hpp"
#include "shell/bridge.hpp"

namespace {

using namespace quorvelin::shell;
using namespace quorvelin::hosts::browser;

constexpr std::string_view invoke_key =
    "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
constexpr int silence_ms = 100;
constexpr int connection_deadline_ms = 2000;

bool handle(Invocation& invocation) {
  if (invocation.command == "echo") {
    invocation.resolver.resolve(invocation.payload.data);
    return true;
  }
  if (invocation.command == "fail") {
    invocation.resolver.reject(invocation.payload.data);
    return true;
  }
  return false;
}

// The host, serving on its own thread for the whole run; stopped and removed (with its upload
// folder) when the process exits.
struct RunningHost {
  // A page document (for the start-up script's injection), a script, and a file whose stored
  // stream does not expand.
  quorvelin::testing::TestAssets assets{
      {{"/index.html", "<!doctype html><html><head></head><body></body></html>"},
       {"/assets/app.js", "console.log(1)"},
       {"/broken.css", "x"}},
      {"/broken.css"}};
  Bridge bridge{std::string(invoke_key), handle, assets.table()};
  BrowserHost host{bridge};
  int port = 0;
  std::thread thread;

  RunningHost() {
    auto bound = host.bind(0);
    if (!bound) std::abort();
    port = *bound;
    thread = std::thread([this] { host.serve(); });
  }
  ~RunningHost() {
    host.stop();
    thread.join();
  }
};

RunningHost* running_host = nullptr;

void replace_all(std::string& text, std::string_view token, std::string_view value) {
  for (std::size_t at = text.find(token); at != std::string::npos;
       at = text.find(token, at + value.size())) {
    text.replace(at, token.size(), value);
  }
}

int connect_to(int port) {
  const int socket_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (socket_fd < 0) std::abort();
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(socket_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
      errno != EINPROGRESS) {
    std::abort();
  }
  return socket_fd;
}

// Writes `request` while reading whatever comes back (a reply may come before the whole request
// is written), then reads until the host closes, falls silent, or the deadline passes.
void exchange(int socket_fd, std::string_view request) {
  bool writing = true;
  if (request.empty()) {
    shutdown(socket_fd, SHUT_WR);
    writing = false;
  }
  int waited_ms = 0;
  char buffer[65536];
  while (waited_ms < connection_deadline_ms) {
    pollfd ready{socket_fd, static_cast<short>(POLLIN | (writing ? POLLOUT : 0)), 0};
    const int events = poll(&ready, 1, silence_ms);
    if (events == 0) {
      if (!writing) return;
      waited_ms += silence_ms;
      continue;
    }
    if (events < 0) return;
    if (ready.revents & POLLIN) {
      const ssize_t got = read(socket_fd, buffer, sizeof buffer);
      if (got <= 0) return;
    }
    if (writing && (ready.revents & POLLOUT)) {
      const ssize_t sent = send(socket_fd, request.data(), request.size(), MSG_NOSIGNAL);
      if (sent < 0) return;
      request.remove_prefix(static_cast<std::size_t>(sent));
      if (request.empty()) {
        shutdown(socket_fd, SHUT_WR);
        writing = false;
      }
    }
    if (ready.revents & (POLLERR | POLLHUP) && !(ready.revents & POLLIN)) return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  running_host = new RunningHost;
  std::atexit([] { delete running_host; });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string request(reinterpret_cast<const char*>(data), size);
  replace_all(request, "@HOST@", "127.0.0.1:" + std::to_string(running_host->port));
  replace_all(request, "@KEY@", invoke_key);
  const int socket_fd = connect_to(running_host->port);
  exchange(socket_fd, request);
  close(socket_fd);
  return 0;
}
