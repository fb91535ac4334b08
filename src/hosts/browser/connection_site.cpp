/*
 * Keeps the state that connections share on the host's thread: how many are open, which may be
 * cut, and which event streams are listening. Events raised on other threads are posted to io, so
 * streams_ needs no lock. Streams are held weakly, so the list does not keep a finished one alive.
 */
#include "hosts/browser/connection_site.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <iterator>

#include <boost/asio/post.hpp>

#include "runtime/runtime.hpp"

namespace quorvelin::hosts::browser {
namespace {

// The blank line ends a server-sent event, so the JSON must be on one line. The text is shared,
// letting one copy serve many streams.
std::shared_ptr<const std::string> event_message(std::string_view event_json) {
  return std::make_shared<const std::string>("data: " + std::string(event_json) + "\n\n");
}

}  // namespace

// A limit of 0 would turn away every connection, so it becomes 1.
ConnectionCap::ConnectionCap(std::size_t limit) : limit_(std::max<std::size_t>(limit, 1)) {}

bool ConnectionCap::admit() {
  if (open_ >= limit_) {
    auto& oldest = idle_.empty() ? header_ : idle_;
    if (oldest.empty()) return false;
    // Cutting calls busy() and closed(), which take it off its list and out of the count.
    oldest.front()->cut();
  }
  // cut() must have lowered open_ before it returned, or the count would pass the limit here.
  peak_ = std::max(peak_, ++open_);
  return true;
}

bool ConnectionCap::closed() {
  --open_;
  // With a peak of 2000 this holds once 500 are open; the peak then drops to 500, below
  // burst_size, so further closings return false until a new burst builds up.
  if (peak_ < burst_size || open_ > peak_ / 4) return false;
  peak_ = open_;
  return true;
}

void ConnectionCap::wait(std::list<Cuttable*>& list, Cuttable& connection, Place& place) {
  // Leaves any earlier list first, so a connection stands in one list at most and goes to the back
  // of the new one.
  busy(place);
  list.push_back(&connection);
  place = {&list, std::prev(list.end())};
}

void ConnectionCap::busy(Place& place) {
  if (!place.list) return;
  place.list->erase(place.at);
  place.list = nullptr;
}

std::size_t connection_cap_below(std::uint64_t file_limit) {
  constexpr std::uint64_t most_kept_free = 512;
  constexpr std::uint64_t largest_cap = 1 << 20;
  // A limit of 1024 keeps 256 free and gives a cap of 768; from 2048 up the reserve stays at 512.
  const std::uint64_t kept_free = std::min(most_kept_free, file_limit / 4);
  return static_cast<std::size_t>(std::min(file_limit - kept_free, largest_cap));
}

std::size_t default_connection_cap() {
  rlimit files{};
  // An unreadable or unlimited file limit is treated as 1,048,576 files.
  if (getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY) {
    return connection_cap_below(1 << 20);
  }
  return connection_cap_below(files.rlim_cur);
}

ConnectionSite::ConnectionSite(const shell::Bridge& bridge, const BrowserHostLimits& limits)
    : bridge(bridge),
      limits(limits),
      cap(limits.max_connections ? limits.max_connections : default_connection_cap()),
      choices(std::make_shared<ChoiceBroker>(
          [this](StreamId stream, std::string event_json) {
            // Runs under the broker's lock on whichever thread asked, so it only posts; sending
            // here would touch streams_ off the host's thread.
            boost::asio::post(*io, [this, stream, message = event_message(event_json)] {
              send_to_stream(stream, message);
            });
          },
          limits.choice_time_limit)) {}

bool ConnectionSite::host_allowed(std::string_view host) const {
  const std::string suffix = ":" + std::to_string(port);
  return host == "127.0.0.1" + suffix || host == "localhost" + suffix;
}

void ConnectionSite::connection_closed() {
  // The heap keeps what thousands of connections freed, scattered among what stays in use;
  // trimming walks it all, so it runs on the blocking pool, not on the host's thread.
  if (cap.closed()) runtime::post_blocking(runtime::return_free_memory);
}

ConnectionSite::StreamId ConnectionSite::open_stream(std::weak_ptr<EventSink> stream,
                                                     const std::string& page) {
  streams_.emplace_back(++last_stream_, std::move(stream));
  // The broker may offer waiting choices at once, but those sends are posted, so they find the
  // stream already listed.
  choices->stream_opened(last_stream_, page);
  return last_stream_;
}

void ConnectionSite::close_stream(StreamId stream) {
  std::erase_if(streams_, [stream](const auto& open) { return open.first == stream; });
  choices->stream_closed(stream);
}

void ConnectionSite::publish(std::string event_json) {
  boost::asio::post(*io, [this, message = event_message(event_json)] { send_to_streams(message); });
}

void ConnectionSite::send_to_stream(StreamId stream,
                                    const std::shared_ptr<const std::string>& message) {
  // A stream that closed after the event was posted is no longer listed, and the event is dropped.
  for (const auto& [id, weak] : streams_) {
    if (id != stream) continue;
    if (auto open = weak.lock()) open->send_event(message);
  }
}

void ConnectionSite::send_to_streams(const std::shared_ptr<const std::string>& message) {
  for (const auto& [id, weak] : streams_) {
    if (auto stream = weak.lock()) stream->send_event(message);
  }
}

}  // namespace quorvelin::hosts::browser
