/*
 * Carries events from any thread to the page's open streams. publish() wraps the JSON text once
 * and posts it to the io context, where send_to_streams() hands the same shared message to each
 * live stream. Opening and closing a stream also updates the choice broker's count, which decides
 * whether a choice can be asked at all.
 */
#include "shell/browser/connection_site.hpp"

#include <algorithm>

#include <boost/asio/post.hpp>

namespace quorvelin::shell::browser {
namespace {

// The blank line ends the event; the JSON must hold no raw line break, which would split the data
// line.
std::shared_ptr<const std::string> event_message(std::string_view event_json) {
  return std::make_shared<const std::string>("data: " + std::string(event_json) + "\n\n");
}

}  // namespace

ConnectionSite::ConnectionSite(const Bridge& bridge)
    : bridge(bridge),
      choices(std::make_shared<ChoiceBroker>(
          [this](std::string event_json) { publish(std::move(event_json)); })) {}

bool ConnectionSite::host_allowed(std::string_view host) const {
  const std::string suffix = ":" + std::to_string(port);
  return host == "127.0.0.1" + suffix || host == "localhost" + suffix;
}

ConnectionSite::StreamId ConnectionSite::open_stream(std::weak_ptr<EventSink> stream) {
  streams_.emplace_back(++last_stream_, std::move(stream));
  choices->stream_opened();
  return last_stream_;
}

// Call once for each open_stream(), since the broker's count drops on every call. Entries whose
// stream object has already gone are swept out as well.
void ConnectionSite::close_stream(StreamId stream) {
  std::erase_if(streams_, [stream](const auto& open) {
    return open.first == stream || open.second.expired();
  });
  choices->stream_closed();
}

void ConnectionSite::publish(std::string event_json) {
  boost::asio::post(*io, [this, message = event_message(event_json)] { send_to_streams(message); });
}

void ConnectionSite::send_to_streams(const std::shared_ptr<const std::string>& message) {
  for (const auto& [id, weak] : streams_) {
    // The site does not keep streams alive; the lock holds one just for the call.
    if (auto stream = weak.lock()) stream->send_event(message);
  }
}

}  // namespace quorvelin::shell::browser
