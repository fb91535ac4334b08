#include "hosts/browser/event_stream.hpp"

// Runs on the host's thread only.

#include <chrono>
#include <deque>
#include <memory>

#include <boost/asio.hpp>
#include <boost/beast/http.hpp>

namespace quorvelin::hosts::browser {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

// A page that went away is seen at once by the stream's read; the keepalive only keeps the
// stream warm through anything between the browser and the host.
constexpr auto keepalive_interval = std::chrono::seconds(2);
constexpr std::string_view keepalive = ": keepalive\n\n";

// Lives while an operation of its own is pending.
class EventStream final : public EventSink, public std::enable_shared_from_this<EventStream> {
 public:
  EventStream(beast::tcp_stream stream, ConnectionSite& site)
      : stream_(std::move(stream)), site_(site) {}

  void start(const std::string& page) {
    auto header = std::make_shared<http::response<http::empty_body>>(http::status::ok, 11);
    header->set(http::field::content_type, "text/event-stream");
    header->set(http::field::cache_control, "no-store");
    header->chunked(true);
    auto serializer = std::make_shared<http::response_serializer<http::empty_body>>(*header);
    id_ = site_.open_stream(weak_from_this(), page);
    stream_.expires_after(site_.limits.idle_deadline);
    http::async_write_header(
        stream_, *serializer,
        [self = shared_from_this(), header, serializer](beast::error_code failure, std::size_t) {
          if (failure) return self->end();
          self->header_written_ = true;
          if (!self->outbox_.empty()) self->write_next();
          // The client sends nothing more; the read ends when it goes away.
          self->stream_.expires_never();
          self->discard_input();
          self->keep_warm();
        });
  }

  // An event that comes while the header or another event is being written waits for it.
  void send_event(std::shared_ptr<const std::string> message) override {
    if (ended_) return;
    outbox_.push_back(std::move(message));
    if (outbox_.size() == 1 && header_written_) write_next();
  }

 private:
  void keep_warm() {
    keepalive_timer_.expires_after(keepalive_interval);
    keepalive_timer_.async_wait([self = shared_from_this()](beast::error_code failure) {
      if (failure || self->ended_) return;
      if (self->outbox_.empty()) {
        static const auto message = std::make_shared<const std::string>(keepalive);
        self->send_event(message);
      }
      self->keep_warm();
    });
  }

  void write_next() {
    // Only the write's deadline is set: the read that waits for the client's end stays open.
    stream_.expires_after(site_.limits.idle_deadline);
    net::async_write(stream_, http::make_chunk(net::buffer(*outbox_.front())),
                     [self = shared_from_this()](beast::error_code failure, std::size_t) {
                       if (failure) return self->end();
                       self->outbox_.pop_front();
                       if (!self->outbox_.empty()) self->write_next();
                     });
  }

  void discard_input() {
    stream_.async_read_some(net::buffer(site_.discarded),
                            [self = shared_from_this()](beast::error_code failure, std::size_t) {
                              if (failure) return self->end();
                              self->discard_input();
                            });
  }

  void end() {
    if (ended_) return;
    ended_ = true;
    outbox_.clear();
    keepalive_timer_.cancel();
    site_.close_stream(id_);
    beast::error_code ignored;
    stream_.socket().shutdown(net::ip::tcp::socket::shutdown_both, ignored);
    stream_.close();
    site_.connection_closed();
  }

  beast::tcp_stream stream_;
  ConnectionSite& site_;
  ConnectionSite::StreamId id_ = 0;
  bool header_written_ = false;
  bool ended_ = false;
  std::deque<std::shared_ptr<const std::string>> outbox_;
  net::steady_timer keepalive_timer_{stream_.get_executor()};
};

}  // namespace

void start_event_stream(beast::tcp_stream stream, ConnectionSite& site, std::string page) {
  std::make_shared<EventStream>(std::move(stream), site)->start(page);
}

}  // namespace quorvelin::hosts::browser
