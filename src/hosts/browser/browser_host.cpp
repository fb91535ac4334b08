#include "hosts/browser/browser_host.hpp"

// One thread runs every connection asynchronously, so an idle or slow connection costs a
// socket and a buffer, never a thread, and the page's requests are answered whatever else is
// open.

#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <utility>  // before asio, whose 1.74 headers use std::exchange unannounced

#include <boost/asio.hpp>

#include "core/import_progress.hpp"
#include "core/log.hpp"
#include "hosts/browser/connection_site.hpp"
#include "hosts/browser/http_connection.hpp"
#include "runtime/runtime.hpp"

namespace quorvelin::hosts::browser {
namespace {

namespace fs = std::filesystem;
namespace net = boost::asio;
using tcp = net::ip::tcp;

constexpr std::string_view log_target = "quorvelin::hosts::browser";
constexpr auto accept_retry = std::chrono::milliseconds(100);

}  // namespace

struct BrowserHost::Impl {
  Impl(const shell::Bridge& bridge, const BrowserHostLimits& limits) : site(bridge, limits) {}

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
  net::signal_set stop_signals{*site.io};
  std::atomic<bool> stopping{false};
};

BrowserHost::BrowserHost(const shell::Bridge& bridge, BrowserHostLimits limits)
    : impl_(std::make_unique<Impl>(bridge, limits)) {}

BrowserHost::~BrowserHost() { stop(); }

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

void BrowserHost::stop_on_termination_signals() {
  // Libraries start threads of their own before main, so a signal may land on any thread: the
  // signal set hands it to the host's own thread, and no thread of ours outlives serve().
  impl_->stop_signals.add(SIGINT);
  impl_->stop_signals.add(SIGTERM);
  impl_->stop_signals.async_wait([this](boost::system::error_code failure, int) {
    if (!failure) stop();
  });
}

std::shared_ptr<shell::Chooser> BrowserHost::chooser() { return impl_->site.choices; }

void BrowserHost::publish(std::string event_json) { impl_->site.publish(std::move(event_json)); }

const std::filesystem::path& BrowserHost::upload_folder() const {
  return impl_->site.uploads.path();
}

std::expected<int, std::string> run_browser_host(shell::AssetTable assets,
                                                 shell::InvokeHandler handler, SetupHook setup) {
  int port = 0;
  if (const char* text = std::getenv("QUORVELIN_PORT"); text && *text) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (*end != '\0' || value < 1 || value > 65535) {
      return std::unexpected(std::string("QUORVELIN_PORT is not a port number: ") + text);
    }
    port = static_cast<int>(value);
  }
  const shell::Bridge bridge(shell::new_invoke_key(), std::move(handler), assets);
  BrowserHost host(bridge);
  auto bound = host.bind(port);
  if (!bound) return std::unexpected(bound.error());
  if (auto ready = setup(); !ready) return report_setup_failure(ready.error());
  shell::set_chooser(host.chooser());
  // Removing the sink waits for a report in progress, so none reaches the host once it has gone.
  core::set_import_progress_sink([&host](const core::ImportProgress& progress) {
    host.publish(core::import_progress_event_json(progress));
  });

  host.stop_on_termination_signals();

  std::printf("Quorvelin is ready at http://127.0.0.1:%d/?key=%s\n", *bound, bridge.key().c_str());
  std::fflush(stdout);
  host.serve();
  // A closure still running may answer through the host or ask its chooser.
  runtime::stop_runtime();
  core::set_import_progress_sink(nullptr);
  shell::set_chooser(nullptr);
  return 0;
}

}  // namespace quorvelin::hosts::browser
