#pragma once
// The browser host: the same bridge served over HTTP on 127.0.0.1 for use without a display
// (remote use, end-to-end tests). Every request must name 127.0.0.1:<port> or localhost:<port>
// as its Host (so a page of another site reached through a rebound name is refused) and carry
// the invoke key; both are checked on the request's header, before any body byte is read, and
// so is the declared length against the route's cap (413 beyond it). No CORS header is ever
// sent, and every JSON reply is valid UTF-8.
//
//   GET  /<asset>           the embedded files; the page document only with ?key=, and with
//                           the start-up script injected (it also sets an HttpOnly key cookie
//                           that the page's own file requests carry)
//   POST /ipc/<command>     X-Quorvelin-Key; JSON body (or application/octet-stream bytes) up
//                           to what an export of the largest deck needs; 200 reply JSON, 400
//                           rejection JSON
//   POST /upload?name=<n>   X-Quorvelin-Key; raw bytes up to MAX_FILE_SIZE_BYTES (core); 200
//                           {"path": ...}; 400 for a name the file system refuses
//   GET  /events?key=&page= host-to-page events (server-sent events) for the page instance
//                           named (a name the page makes for itself on each load)
//   POST /choice/<id>       X-Quorvelin-Key, X-Quorvelin-Page; {"path": "..."} or {"path": null};
//                           404 unless it is the first answer of that page to its choice
//
// An invocation names its page with X-Quorvelin-Page: a choice its command asks is shown on that
// page's streams alone, and withdrawn when the invocation's connection goes (a reload).
//
// Uploads live in a private per-run folder (mode 0700, its name holding the run's pid) removed
// when the host ends; the folders of this user's runs that were killed are removed at start.

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "hosts/host.hpp"
#include "shell/bridge.hpp"
#include "shell/chooser.hpp"

namespace quorvelin::hosts::browser {

// How the host bounds what clients hold. The defaults suit the page; tests shorten them.
struct BrowserHostLimits {
  // From a request's first byte to the end of its header.
  std::chrono::milliseconds header_deadline = std::chrono::seconds(30);
  // A connection with no request under way (new, or kept alive after a reply), and a reply or
  // an event its client takes no byte of.
  std::chrono::milliseconds idle_deadline = std::chrono::seconds(30);
  // Open connections at most; 0 for a cap below the process's file limit that leaves room
  // for the database, the pools and the files being written. At the cap a new connection cuts
  // the oldest idle one, else the oldest still sending its header; event streams and requests
  // under way are never cut.
  std::size_t max_connections = 0;
  // The longest a choice waits for the page's answer before nothing is chosen.
  std::chrono::milliseconds choice_time_limit = std::chrono::minutes(30);
};

class BrowserHost {
 public:
  explicit BrowserHost(const shell::Bridge& bridge, BrowserHostLimits limits = {});
  ~BrowserHost();
  BrowserHost(const BrowserHost&) = delete;
  BrowserHost& operator=(const BrowserHost&) = delete;

  // Binds 127.0.0.1:`port` (0: any free port); gives the bound port or the failure text.
  std::expected<int, std::string> bind(int port);
  // Serves until stop(); then removes the upload folder. A choice still waiting is answered
  // nothing, and an answer that comes after the stop goes nowhere, so the runtime's pools can be
  // drained and joined once serve() has returned, before the host goes.
  void serve();
  // From any thread; serve() returns soon after.
  void stop();
  // Stops the host on SIGINT or SIGTERM, handled on the host's own thread.
  void stop_on_termination_signals();

  // The page-side chooser, asking the connected page over the event channel.
  std::shared_ptr<shell::Chooser> chooser();
  // Sends an event ({"event": ..., "payload": ...} as JSON text) to every open event stream,
  // from any thread, without waiting.
  void publish(std::string event_json);
  const std::filesystem::path& upload_folder() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Builds the bridge, binds, runs set-up, prints the ready line and serves until SIGINT or
// SIGTERM (status 0). Set-up failure: status 101. Gives an error text when the host cannot be
// built (for example an unusable QUORVELIN_PORT).
std::expected<int, std::string> run_browser_host(shell::AssetTable assets,
                                                 shell::InvokeHandler handler, SetupHook setup);

}  // namespace quorvelin::hosts::browser
