#pragma once
// What the browser host's connections share: the bridge, the host's thread, the upload
// folder, the page's open event streams and the choices waiting for the page. It outlives every
// connection's use of it while the host serves; all but the choice broker is touched on the
// host's thread only.

#include <array>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>  // before asio, whose 1.74 headers use std::exchange unannounced
#include <vector>

#include <boost/asio/io_context.hpp>

#include "hosts/browser/browser_host.hpp"
#include "hosts/browser/choice_broker.hpp"
#include "hosts/browser/upload_folder.hpp"
#include "shell/bridge.hpp"

namespace quorvelin::hosts::browser {

// An open event stream, as the site sees it.
class EventSink {
 public:
  virtual ~EventSink() = default;
  // `message` is a whole server-sent event ("data: ...\n\n").
  virtual void send_event(std::shared_ptr<const std::string> message) = 0;
};

// A connection as the cap sees it.
class Cuttable {
 public:
  // Closes the connection now.
  virtual void cut() = 0;

 protected:
  ~Cuttable() = default;
};

// Counts the open connections and keeps those waiting on their client in the order they began
// to wait, so the cap cuts the connection that has waited longest. Host's thread only.
class ConnectionCap {
 public:
  // Where a connection stands in the cap's waiting lists; owned by the connection.
  struct Place {
    std::list<Cuttable*>* list = nullptr;
    std::list<Cuttable*>::iterator at;
  };

  explicit ConnectionCap(std::size_t limit);
  std::size_t limit() const { return limit_; }

  // Counts a new connection in. At the cap, the oldest idle connection is cut to make room,
  // else the oldest still sending its header; false when every open connection is busy and
  // the new one must be turned away.
  bool admit();
  // An admitted connection has closed (call once, after busy()). True when that ends a burst:
  // the open connections have fallen to a quarter of a peak of at least `burst_size`.
  bool closed();
  // The connection waits for a request to begin, or for the rest of its header.
  void idle(Cuttable& connection, Place& place) { wait(idle_, connection, place); }
  void sending_header(Cuttable& connection, Place& place) { wait(header_, connection, place); }
  // The connection is working (a request, a reply, an event stream): not to be cut.
  void busy(Place& place);

 private:
  void wait(std::list<Cuttable*>& list, Cuttable& connection, Place& place);

  static constexpr std::size_t burst_size = 1024;

  std::size_t limit_;
  std::size_t open_ = 0;
  std::size_t peak_ = 0;  // the most open since the last burst ended
  std::list<Cuttable*> idle_;
  std::list<Cuttable*> header_;
};

// The cap below `file_limit` open files: what the database, the pools, the event machinery and
// the uploads being written need is kept free.
std::size_t connection_cap_below(std::uint64_t file_limit);
// The cap below this process's own (soft) file limit.
std::size_t default_connection_cap();

struct ConnectionSite {
  using StreamId = std::uint64_t;

  ConnectionSite(const shell::Bridge& bridge, const BrowserHostLimits& limits);
  ConnectionSite(const ConnectionSite&) = delete;
  ConnectionSite& operator=(const ConnectionSite&) = delete;

  const shell::Bridge& bridge;
  const BrowserHostLimits limits;
  ConnectionCap cap;
  // Shared with every answer still on its way from a command, which may outlive the host.
  std::shared_ptr<boost::asio::io_context> io = std::make_shared<boost::asio::io_context>(1);
  int port = 0;
  UploadFolder uploads;
  // Shared with the commands that hold the chooser, which may outlive the host.
  std::shared_ptr<ChoiceBroker> choices;
  // What a connection reads only to throw away goes here: only the host's thread reads into
  // it, and nothing reads it back, so one serves every connection.
  std::array<char, 16384> discarded{};

  // Only 127.0.0.1:<port> and localhost:<port>.
  bool host_allowed(std::string_view host) const;

  // An admitted connection has closed; after a burst, what the connections held is handed back
  // to the system.
  void connection_closed();

  // A stream of `page` ("" for a page that names none).
  StreamId open_stream(std::weak_ptr<EventSink> stream, const std::string& page);
  void close_stream(StreamId stream);
  // Sends an event's JSON text to every open stream; from any thread.
  void publish(std::string event_json);

 private:
  void send_to_stream(StreamId stream, const std::shared_ptr<const std::string>& message);
  void send_to_streams(const std::shared_ptr<const std::string>& message);

  std::vector<std::pair<StreamId, std::weak_ptr<EventSink>>> streams_;
  StreamId last_stream_ = 0;
};

}  // namespace quorvelin::hosts::browser
