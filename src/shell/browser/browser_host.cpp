#include "shell/browser/browser_host.hpp"

// One thread runs every connection asynchronously, so an idle or slow connection costs a
// socket and a buffer, never a thread, and the page's requests are answered whatever else is
// open.

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <utility>  // before asio, whose 1.74 headers use std::exchange unannounced

#include <boost/asio.hpp>

#include "core/log.hpp"
#include "shell/browser/connection_site.hpp"
#include "shell/browser/http_connection.hpp"

namespace quorvelin::shell {
namespace {

namespace fs = std::filesystem;
namespace net = boost::asio;
using tcp = net::ip::tcp;

constexpr std::string_view log_target = "quorvelin::shell::browser";
constexpr auto accept_retry = std::chrono::milliseconds(100);
int stop_pipe[2] = {-1, -1};

}  // namespace

struct BrowserHost::Impl {
  Impl(const Bridge& bridge, const BrowserHostLimits& limits) : site(bridge, limits) {}

  void accept() {
    acceptor.async_accept([this](boost::system::error_code failure, tcp::socket socket) {
      if (failure == net::error::operation_aborted || stopping) return;
      if (failure) {
        // Out of descriptors, most likely: try again shortly rather than spin.
        core::log::warn(log_target, "could not accept a connection: {}", failure.message());
        accept_pause.expires_after(accept_retry);
        accept_pause.async_wait([this](boost::system::error_code paused) {
          if (!paused) accept();
        });
        return;
      }
      // Events and replies are small writes that must go out at once, not wait for an ACK.
      boost::system::error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      if (site.cap.admit()) {
        browser::start_connection(std::move(socket), site);
      } else {
        core::log::warn(log_target, "turned a connection away: all {} open ones are busy",
                        site.cap.limit());
      }
      accept();
    });
  }

  browser::ConnectionSite site;
  tcp::acceptor acceptor{*site.io};
  net::steady_timer accept_pause{*site.io};
  std::atomic<bool> stopping{false};
  std::shared_ptr<ForwardingPublisher> events = std::make_shared<ForwardingPublisher>(
      [this](std::string event_json) { site.publish(std::move(event_json)); });
};

BrowserHost::BrowserHost(const Bridge& bridge, BrowserHostLimits limits)
    : impl_(std::make_unique<Impl>(bridge, limits)) {}

BrowserHost::~BrowserHost() {
  stop();
  impl_->events->detach();
}

std::expected<int, std::string> BrowserHost::bind(int port) {
  auto uploads = browser::UploadFolder::create(fs::temp_directory_path());
  if (!uploads) return std::unexpected(uploads.error());
  impl_->site.uploads = std::move(*uploads);
  const tcp::endpoint endpoint(net::ip::make_address_v4("127.0.0.1"),
                               static_cast<unsigned short>(port));
  boost::system::error_code failure;
  auto& acceptor = impl_->acceptor;
  acceptor.open(endpoint.protocol(), failure);
  if (!failure) acceptor.set_option(tcp::acceptor::reuse_address(true), failure);
  if (!failure) acceptor.bind(endpoint, failure);
  if (!failure) acceptor.listen(net::socket_base::max_listen_connections, failure);
  if (failure) return std::unexpected("cannot listen on 127.0.0.1:" + std::to_string(port));
  impl_->site.port = acceptor.local_endpoint().port();
  return impl_->site.port;
}

void BrowserHost::serve() {
  impl_->accept();
  impl_->site.io->run();
  impl_->site.uploads.remove();
}

void BrowserHost::stop() {
  if (impl_->stopping.exchange(true)) return;
  impl_->site.choices->stop();
  // The context stops at once; connections still open are closed when it is destroyed.
  impl_->site.io->stop();
}

std::shared_ptr<Chooser> BrowserHost::chooser() { return impl_->site.choices; }

std::shared_ptr<EventPublisher> BrowserHost::events() { return impl_->events; }

void BrowserHost::publish_event(std::string_view name, std::string payload_json) {
  impl_->events->publish(name, std::move(payload_json));
}

const std::filesystem::path& BrowserHost::upload_folder() const {
  return impl_->site.uploads.path();
}

std::expected<int, std::string> run_browser_host(const app::AppContext& context,
                                                 InvokeHandler handler, SetupHook setup) {
  int port = 0;
  if (const char* text = std::getenv("QUORVELIN_PORT"); text && *text) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (*end != '\0' || value < 1 || value > 65535) {
      return std::unexpected(std::string("QUORVELIN_PORT is not a port number: ") + text);
    }
    port = static_cast<int>(value);
  }
  const Bridge bridge(new_invoke_key(), std::move(handler), context.assets);
  BrowserHost host(bridge);
  auto bound = host.bind(port);
  if (!bound) return std::unexpected(bound.error());
  if (auto ready = setup(); !ready) return report_setup_failure(ready.error());
  set_chooser(host.chooser());
  set_event_publisher(host.events());

  // Libraries start threads of their own before main, so a signal may land on any thread: the
  // handler only writes to a pipe, and a waiting thread stops the host.
  if (pipe(stop_pipe) != 0) return std::unexpected(std::string("cannot create the stop pipe"));
  struct sigaction action {};
  action.sa_handler = [](int) {
    const char byte = 1;
    [[maybe_unused]] auto written = write(stop_pipe[1], &byte, 1);
  };
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  std::thread signal_waiter([&host] {
    char byte = 0;
    while (read(stop_pipe[0], &byte, 1) < 0 && errno == EINTR) {
    }
    host.stop();
  });
  signal_waiter.detach();

  std::printf("Quorvelin is ready at http://127.0.0.1:%d/?key=%s\n", *bound, bridge.key().c_str());
  std::fflush(stdout);
  host.serve();
  set_event_publisher(nullptr);
  set_chooser(nullptr);
  return 0;
}

}  // namespace quorvelin::shell
