#pragma once
// What the browser host's connections share: the bridge, the host's thread, the upload
// folder, the page's open event streams and the choices waiting for the page. It outlives every
// connection's use of it while the host serves; all but the choice broker is touched on the
// host's thread only.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>  // before asio, whose 1.74 headers use std::exchange unannounced
#include <vector>

#include <boost/asio/io_context.hpp>

#include "shell/bridge.hpp"
#include "shell/browser/choice_broker.hpp"
#include "shell/browser/upload_folder.hpp"

namespace quorvelin::shell::browser {

// An open event stream, as the site sees it.
class EventSink {
 public:
  virtual ~EventSink() = default;
  // `message` is a whole server-sent event ("data: ...\n\n").
  virtual void send_event(std::shared_ptr<const std::string> message) = 0;
};

struct ConnectionSite {
  using StreamId = std::uint64_t;

  explicit ConnectionSite(const Bridge& bridge);

  const Bridge& bridge;
  // Shared with every answer still on its way from a command, which may outlive the host.
  std::shared_ptr<boost::asio::io_context> io = std::make_shared<boost::asio::io_context>(1);
  int port = 0;
  UploadFolder uploads;
  // Shared with the commands that hold the chooser, which may outlive the host.
  std::shared_ptr<ChoiceBroker> choices;

  // Only 127.0.0.1:<port> and localhost:<port>.
  bool host_allowed(std::string_view host) const;

  StreamId open_stream(std::weak_ptr<EventSink> stream);
  void close_stream(StreamId stream);
  // Sends an event's JSON text to every open stream; from any thread.
  void publish(std::string event_json);

 private:
  void send_to_streams(const std::shared_ptr<const std::string>& message);

  std::vector<std::pair<StreamId, std::weak_ptr<EventSink>>> streams_;
  StreamId last_stream_ = 0;
};

}  // namespace quorvelin::shell::browser
