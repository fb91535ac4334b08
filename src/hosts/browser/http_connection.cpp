#include "hosts/browser/http_connection.hpp"

// Runs on the host's thread only, which never waits: a command runs on the runtime's pools and
// its answer is posted back; a choice waits on the blocking pool, not here.

#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include "core/app_error.hpp"
#include "core/file_limit.hpp"
#include "core/json_writer.hpp"
#include "core/log.hpp"
#include "core/request_reader.hpp"
#include "core/utf8.hpp"
#include "hosts/browser/event_stream.hpp"
#include "runtime/runtime.hpp"

namespace quorvelin::hosts::browser {
namespace {

namespace fs = std::filesystem;
namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

constexpr std::string_view log_target = "quorvelin::hosts::browser";
constexpr std::uint64_t max_upload_bytes = core::MAX_FILE_SIZE_BYTES;
// The page sends a deck to export_pptx as a JSON list of its byte values, at most three digits
// and a comma each; the project id, folder and file name around it stay far below 64 KiB.
// A deck as large as an upload may be is the largest request the page makes.
constexpr std::uint64_t max_invocation_bytes = 4 * max_upload_bytes + 65'536;
constexpr std::uint64_t max_choice_bytes = 65'536;
// How long a connection refused before its body may go on sending, discarded, before it is cut.
constexpr auto refusal_drain = std::chrono::seconds(2);
constexpr std::string_view json_content_type = "application/json; charset=utf-8";

std::string json_string(std::string_view text) {
  std::string out;
  core::append_json_string(out, text);
  return out;
}

std::string query_value(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    const std::size_t end = std::min(query.find('&'), query.size());
    const std::string_view item = query.substr(0, end);
    if (item.size() > name.size() && item.starts_with(name) && item[name.size()] == '=') {
      return shell::percent_decode(item.substr(name.size() + 1));
    }
    query.remove_prefix(std::min(end + 1, query.size()));
  }
  return {};
}

std::string cookie_key(std::string_view cookies) {
  constexpr std::string_view name = "quorvelin_key=";
  std::size_t at = 0;
  while (at < cookies.size()) {
    while (at < cookies.size() && (cookies[at] == ' ' || cookies[at] == ';')) ++at;
    const std::size_t end = std::min(cookies.find(';', at), cookies.size());
    const std::string_view item = cookies.substr(at, end - at);
    if (item.starts_with(name)) return std::string(item.substr(name.size()));
    at = end;
  }
  return {};
}

std::string inject_startup_script(std::string document, const std::string& script) {
  const std::string tag = "<script>" + script + "</script>";
  const auto head = document.find("<head>");
  if (head == std::string::npos) return tag + document;
  document.insert(head + 6, tag);
  return document;
}

using HeaderParser = http::request_parser<http::empty_body>;

// Lives while an operation of its own is pending or an answer is on its way.
class Connection final : public Cuttable, public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, ConnectionSite& site) : stream_(std::move(socket)), site_(site) {}

  // Waits for the next request, idle, then reads its header. Bytes already buffered (a request
  // sent right behind the last) begin it at once.
  void read_request() {
    header_.reset();
    if (buffer_.size() > 0) return read_header();
    // An idle connection holds no buffer of its own: the wait takes the request's first byte
    // alone, and the header is read on from there.
    buffer_.shrink_to_fit();
    site_.cap.idle(*this, cap_place_);
    stream_.expires_after(site_.limits.idle_deadline);
    stream_.async_read_some(net::buffer(&first_byte_, 1),
                            [self = shared_from_this()](beast::error_code failure, std::size_t) {
                              if (failure) return self->close();
                              net::buffer_copy(self->buffer_.prepare(1),
                                               net::buffer(&self->first_byte_, 1));
                              self->buffer_.commit(1);
                              self->read_header();
                            });
  }

  void cut() override { close(); }

  // The answer of a command, back on the host's thread.
  void answer(bool resolved, std::string json) {
    stop_watching_for_departure();
    send(resolved ? http::status::ok : http::status::bad_request, json_content_type,
         std::move(json));
  }

 private:
  using Response = http::response<http::string_body>;
  using StringRequest = http::request<http::string_body>;

  void read_header() {
    header_.emplace();
    // Every route sets its own cap once the header has been judged. (No limit at all is not
    // an option here: this Beast compares a declared length with an empty limit as larger.)
    header_->body_limit(std::numeric_limits<std::uint64_t>::max());
    site_.cap.sending_header(*this, cap_place_);
    stream_.expires_after(site_.limits.header_deadline);
    http::async_read_header(stream_, buffer_, *header_,
                            [self = shared_from_this()](beast::error_code failure, std::size_t) {
                              if (failure) return self->close();
                              self->site_.cap.busy(self->cap_place_);
                              // A body and a command take the time they need.
                              self->stream_.expires_never();
                              self->route();
                            });
  }

  void route() {
    const auto& request = header_->get();
    version_ = request.version();
    keep_alive_ = request.keep_alive();
    body_unread_ = !header_->is_done();
    const std::string_view target = request.target();
    const std::size_t question = std::min(target.find('?'), target.size());
    path_ = std::string(target.substr(0, question));
    query_ = std::string(target.substr(std::min(question + 1, target.size())));

    if (!site_.host_allowed(request[http::field::host])) return refuse();
    const bool post = request.method() == http::verb::post;
    if (post && path_.starts_with("/ipc/") && path_.find('/', 5) == std::string::npos &&
        path_.size() > 5) {
      return read_invocation();
    }
    if (post && path_ == "/upload") return read_upload();
    if (post && path_.starts_with("/choice/") && path_.size() > 8) return read_choice();
    if (request.method() == http::verb::get && path_ == "/events") return open_stream();
    if (request.method() == http::verb::get) return serve_asset();
    not_found();
  }

  bool header_key_ok() const { return site_.bridge.key_matches(header_->get()["X-Quorvelin-Key"]); }

  // The page instance that sent the request, as it names itself ("" for none).
  static std::string page_of(const StringRequest& request) {
    return std::string(request["X-Quorvelin-Page"]);
  }

  bool page_key_ok() const {
    return site_.bridge.key_matches(query_value(query_, "key")) ||
           site_.bridge.key_matches(cookie_key(header_->get()[http::field::cookie])) ||
           header_key_ok();
  }

  // A request without this run's key, or naming another Host, gets the error payload of a
  // refused operation (no command raises that code, so the page cannot mistake it for one).
  void refuse() {
    send(http::status::forbidden, json_content_type,
         core::write_json(core::AppError(core::ErrorCode::INSUFFICIENT_PERMISSIONS).serialize()));
  }

  void not_found() { send(http::status::not_found, json_content_type, json_string("Not found")); }

  bool declared_beyond(std::uint64_t cap) const {
    const auto length = header_->content_length();
    return length && *length > cap;
  }

  void read_invocation() {
    if (!header_key_ok()) return refuse();
    if (declared_beyond(max_invocation_bytes)) return refuse_as_too_large();
    read_string_body(max_invocation_bytes,
                     [](Connection& self, StringRequest& request) { self.invoke(request); });
  }

  void invoke(StringRequest& request) {
    shell::Payload payload;
    std::string& body = request.body();
    if (request[http::field::content_type].starts_with("application/octet-stream")) {
      payload = {shell::Payload::Kind::Bytes, std::move(body)};
    } else if (!body.empty()) {
      // The dispatcher's own parse tells a text that is not JSON.
      payload = {shell::Payload::Kind::Json, std::move(body)};
    }
    shell::Resolver resolver([channel = ReplyChannel{site_.io, shared_from_this()}](
                                 bool resolved, std::string json) mutable {
      core::make_valid_utf8(json);
      auto io = channel.io;
      net::post(*io, [connection = std::move(channel.connection), resolved,
                      json = std::move(json)]() mutable {
        connection->answer(resolved, std::move(json));
      });
    });
    const std::string key(request["X-Quorvelin-Key"]);
    origin_ = std::make_shared<ChoiceOrigin>(page_of(request));
    {
      // The command's work carries the request with it, so a choice it asks is this page's.
      const runtime::RequestOriginScope scope(origin_);
      site_.bridge.invoke(key, shell::Invocation{shell::percent_decode(path_.substr(5)),
                                                 std::move(payload), std::move(resolver)});
    }
    watch_for_departure();
  }

  // While its command runs, the request's client only waits; the socket turns readable when the
  // client goes (a reload, a closed tab), and then the choices of the request are withdrawn.
  void watch_for_departure() {
    stream_.socket().async_wait(
        tcp::socket::wait_read, [self = shared_from_this()](beast::error_code failure) {
          if (failure || !self->origin_) return;
          char byte;
          const ssize_t peeked =
              ::recv(self->stream_.socket().native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
          // A next request sent early waits in the socket for its turn.
          if (peeked > 0) return;
          if (peeked < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return self->watch_for_departure();
          }
          self->site_.choices->request_gone(*self->origin_);
        });
  }

  void stop_watching_for_departure() {
    origin_.reset();
    beast::error_code ignored;
    stream_.socket().cancel(ignored);
  }

  void read_choice() {
    if (!header_key_ok()) return refuse();
    if (declared_beyond(max_choice_bytes)) return refuse_as_too_large();
    read_string_body(max_choice_bytes, [](Connection& self, StringRequest& request) {
      std::optional<fs::path> chosen;
      if (auto value = core::parse_json_value(request.body())) {
        if (const auto* path = core::find_member(*value, "path")) {
          if (const auto* text = std::get_if<std::string>(&path->value); text && !text->empty()) {
            chosen = *text;
          }
        }
      }
      if (!self.site_.choices->answer(page_of(request), shell::percent_decode(self.path_.substr(8)),
                                      std::move(chosen))) {
        return self.send(http::status::not_found, json_content_type, json_string("No such choice"));
      }
      self.send(http::status::ok, json_content_type, "{}");
    });
  }

  void read_upload() {
    if (!header_key_ok()) return refuse();
    if (declared_beyond(max_upload_bytes)) return refuse_as_too_large();
    const auto name = safe_file_name(query_value(query_, "name"));
    if (!name) {
      return send(http::status::bad_request, json_content_type,
                  json_string("The upload has no usable file name"));
    }
    auto slot = site_.uploads.new_slot();
    if (!slot) return upload_failed(slot.error());
    upload_folder_ = std::move(*slot);
    upload_ = std::make_unique<http::request_parser<http::file_body>>(std::move(*header_));
    upload_->body_limit(max_upload_bytes);
    const fs::path path = upload_folder_ / *name;
    beast::error_code opened;
    upload_->get().body().open(path.c_str(), beast::file_mode::write_new, opened);
    if (opened) return upload_failed(std::error_code(opened.value(), std::generic_category()));
    http::async_read(stream_, buffer_, *upload_,
                     [self = shared_from_this(), path](beast::error_code failure, std::size_t) {
                       self->upload_read(failure, path);
                     });
  }

  void upload_read(beast::error_code failure, const fs::path& path) {
    beast::error_code closed;
    upload_->get().body().file().close(closed);
    upload_.reset();
    if (!failure) body_unread_ = false;
    if (failure == http::error::body_limit) {
      remove_upload_folder();
      return refuse_as_too_large();
    }
    if (failure) {
      remove_upload_folder();
      return close();
    }
    if (closed) return upload_failed(std::error_code(closed.value(), std::generic_category()));
    std::error_code ignored;
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, ignored);
    send(http::status::ok, json_content_type,
         core::write_json(nlohmann::ordered_json{{"path", path.string()}}));
  }

  // A name the file system refuses is the sender's fault; anything else is the host's.
  void upload_failed(std::error_code failure) {
    remove_upload_folder();
    if (failure == std::errc::filename_too_long) {
      return send(http::status::bad_request, json_content_type,
                  json_string("The upload's file name is too long for the file system"));
    }
    core::log::error(log_target, "could not keep an upload: {}", failure.message());
    send(http::status::internal_server_error, json_content_type,
         json_string("The upload could not be stored"));
  }

  void remove_upload_folder() {
    std::error_code ignored;
    fs::remove_all(upload_folder_, ignored);
  }

  void refuse_as_too_large() {
    const std::string text = path_ == "/upload"
                                 ? fmt::format("The file exceeds {} bytes", max_upload_bytes)
                                 : std::string("The request body is too large");
    send(http::status::payload_too_large, json_content_type, json_string(text));
  }

  using BodyHandler = void (*)(Connection&, StringRequest&);

  void read_string_body(std::uint64_t cap, BodyHandler next) {
    auto parser = std::make_shared<http::request_parser<http::string_body>>(std::move(*header_));
    parser->body_limit(cap);
    http::async_read(
        stream_, buffer_, *parser,
        [self = shared_from_this(), parser, next](beast::error_code failure, std::size_t) {
          if (failure == http::error::body_limit) return self->refuse_as_too_large();
          if (failure) return self->close();
          self->body_unread_ = false;
          next(*self, parser->get());
        });
  }

  void serve_asset() {
    auto asset = site_.bridge.asset(path_);
    if (!asset) return not_found();
    if (!page_key_ok()) return refuse();
    Response response = new_response(http::status::ok, asset->mime_type);
    response.set("X-Content-Type-Options", "nosniff");
    if (asset->path == "/index.html") {
      response.set(http::field::cache_control, "no-store");
      response.set(http::field::set_cookie,
                   "quorvelin_key=" + site_.bridge.key() + "; Path=/; HttpOnly; SameSite=Strict");
      response.body() =
          inject_startup_script(std::move(asset->bytes), site_.bridge.startup_script("browser"));
    } else {
      response.body() = std::move(asset->bytes);
    }
    write(std::move(response));
  }

  void open_stream() {
    if (!page_key_ok()) return refuse();
    // The stream takes the connection over as the cap counted it, never to be cut; nothing of
    // this connection closes it any more.
    closed_ = true;
    start_event_stream(std::move(stream_), site_, query_value(query_, "page"));
  }

  Response new_response(http::status status, std::string_view content_type) const {
    Response response(status, version_);
    response.set(http::field::content_type, content_type);
    return response;
  }

  void send(http::status status, std::string_view content_type, std::string body) {
    Response response = new_response(status, content_type);
    response.body() = std::move(body);
    write(std::move(response));
  }

  // A reply on its way, and how much of it has gone.
  struct Outgoing {
    explicit Outgoing(Response reply) : response(std::move(reply)) {}
    Response response;
    http::response_serializer<http::string_body> serializer{response};
  };

  // Writes the reply, then reads the next request, or, when this request's body was never
  // read, drains and closes.
  void write(Response response) {
    const bool body_unread = body_unread_;
    response.keep_alive(keep_alive_ && !body_unread);
    response.prepare_payload();
    write_part(std::make_shared<Outgoing>(std::move(response)), body_unread);
  }

  // A reply takes the time its client needs, but a client that takes no byte of it for the idle
  // deadline is cut, and the reply's memory freed with it.
  void write_part(std::shared_ptr<Outgoing> reply, bool body_unread) {
    stream_.expires_after(site_.limits.idle_deadline);
    auto& serializer = reply->serializer;
    http::async_write_some(stream_, serializer,
                           [self = shared_from_this(), reply = std::move(reply), body_unread](
                               beast::error_code failure, std::size_t) mutable {
                             if (failure) return self->close();
                             if (!reply->serializer.is_done())
                               return self->write_part(std::move(reply), body_unread);
                             if (body_unread) return self->drain_and_close();
                             if (!reply->response.keep_alive()) return self->close();
                             self->read_request();
                           });
  }

  void drain_and_close() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.expires_after(refusal_drain);
    discard_input();
  }

  // Reads and drops whatever comes until the connection ends or times out, then closes.
  void discard_input() {
    stream_.async_read_some(net::buffer(site_.discarded),
                            [self = shared_from_this()](beast::error_code failure, std::size_t) {
                              if (failure) return self->close();
                              self->discard_input();
                            });
  }

  void close() {
    if (closed_) return;
    closed_ = true;
    site_.cap.busy(cap_place_);
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.close();
    site_.connection_closed();
  }

  // What an answer on another thread needs to come back: the host's thread and this connection.
  // Members in this order so the connection goes before the context it belongs to.
  struct ReplyChannel {
    std::shared_ptr<net::io_context> io;
    std::shared_ptr<Connection> connection;
  };

  beast::tcp_stream stream_;
  ConnectionSite& site_;
  beast::flat_buffer buffer_;
  std::optional<HeaderParser> header_;
  std::unique_ptr<http::request_parser<http::file_body>> upload_;
  fs::path upload_folder_;
  // Of the request being answered.
  unsigned version_ = 11;
  bool keep_alive_ = false;
  bool body_unread_ = false;
  std::string path_;
  std::string query_;
  char first_byte_ = 0;  // of a request, while idle
  // Of an invocation whose answer has not come yet.
  std::shared_ptr<ChoiceOrigin> origin_;
  ConnectionCap::Place cap_place_;
  bool closed_ = false;
};

}  // namespace

void start_connection(tcp::socket socket, ConnectionSite& site) {
  std::make_shared<Connection>(std::move(socket), site)->read_request();
}

}  // namespace quorvelin::hosts::browser
