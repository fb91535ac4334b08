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
//   POST /upload?name=<n>   X-Quorvelin-Key; raw bytes up to 100,000,000; 200 {"path": ...};
//                           400 for a name the file system refuses
//   GET  /events?key=       host-to-page events (server-sent events)
//   POST /choice/<id>       X-Quorvelin-Key; {"path": "..."} or {"path": null}
//
// Uploads live in a private per-run folder (mode 0700, its name holding the run's pid) removed
// when the host ends; the folders of this user's runs that were killed are removed at start.

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "app/context.hpp"
#include "shell/bridge.hpp"
#include "shell/chooser.hpp"
#include "shell/host.hpp"

namespace quorvelin::shell {

class BrowserHost {
 public:
  explicit BrowserHost(const Bridge& bridge);
  ~BrowserHost();
  BrowserHost(const BrowserHost&) = delete;
  BrowserHost& operator=(const BrowserHost&) = delete;

  // Binds 127.0.0.1:`port` (0: any free port); gives the bound port or the failure text.
  std::expected<int, std::string> bind(int port);
  // Serves until stop(); then removes the upload folder.
  void serve();
  void stop();

  // The page-side chooser, asking the connected page over the event channel.
  Chooser& chooser();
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
std::expected<int, std::string> run_browser_host(const app::AppContext& context,
                                                 InvokeHandler handler, SetupHook setup);

}  // namespace quorvelin::shell
