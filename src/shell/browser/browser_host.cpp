#include "shell/browser/browser_host.hpp"

// One thread runs every connection asynchronously, so an idle or slow connection costs a
// socket and a buffer, never a thread, and the page's requests are answered whatever else is
// open. The thread never waits: a command runs on the runtime's pools and its answer is posted
// back; a choice waits on the blocking pool, not here.
//
// A request is read in two steps. The header alone comes first, and the Host, the key and the
// declared length are judged on it; only an accepted request has its body read, under the cap
// of its route. A request refused before its body is answered, then its connection is shut
// after a short drain that keeps nothing, so the refusal reaches a client that is still sending.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <future>
#include <limits>
#include <map>
#include <mutex>
#include <thread>
#include <utility>  // before asio, whose 1.74 headers use std::exchange unannounced
#include <vector>

#include <fmt/format.h>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include "core/import_progress.hpp"
#include "core/json_writer.hpp"
#include "core/log.hpp"
#include "core/request_reader.hpp"
#include "core/utf8.hpp"

namespace quorvelin::shell {
namespace {

namespace fs = std::filesystem;
namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

constexpr std::string_view log_target = "quorvelin::shell::browser";
constexpr std::uint64_t max_upload_bytes = 100'000'000;
// The page sends a deck to export_pptx as a JSON list of its byte values, at most three digits
// and a comma each; the project id, folder and file name around it stay far below 64 KiB.
// A deck as large as an upload may be is the largest request the page makes.
constexpr std::uint64_t max_invocation_bytes = 4 * max_upload_bytes + 65'536;
constexpr std::uint64_t max_choice_bytes = 65'536;
// A page that went away is seen at once by the stream's read; the keepalive only keeps the
// stream warm through anything between the browser and the host.
constexpr auto keepalive_interval = std::chrono::seconds(2);
constexpr std::string_view keepalive = ": keepalive\n\n";
// How long a connection refused before its body may go on sending, discarded, before it is cut.
constexpr auto refusal_drain = std::chrono::seconds(2);
constexpr auto accept_retry = std::chrono::milliseconds(100);
constexpr std::string_view json_content_type = "application/json; charset=utf-8";
constexpr std::string_view upload_folder_prefix = "quorvelin-uploads-";
int stop_pipe[2] = {-1, -1};

std::string json_string(std::string_view text) {
  std::string out;
  core::append_json_string(out, text);
  return out;
}

// Replaces every byte that starts no well-formed UTF-8 sequence with U+FFFD. JSON's own syntax
// is ASCII, so a JSON text stays JSON.
void make_valid_utf8(std::string& text) {
  std::size_t at = core::valid_utf8_prefix(text);
  if (at == text.size()) return;
  std::string valid(text, 0, at);
  while (at < text.size()) {
    const std::size_t length = core::utf8_sequence_length(std::string_view(text).substr(at));
    if (length == 0) {
      valid += "\xEF\xBF\xBD";
      ++at;
    } else {
      valid.append(text, at, length);
      at += length;
    }
  }
  text = std::move(valid);
}

std::string query_value(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    const std::size_t end = std::min(query.find('&'), query.size());
    const std::string_view item = query.substr(0, end);
    if (item.size() > name.size() && item.starts_with(name) && item[name.size()] == '=') {
      return percent_decode(item.substr(name.size() + 1));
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

std::string documents_folder() {
  const char* home = std::getenv("HOME");
  if (!home || !*home) return "/";
  const fs::path documents = fs::path(home) / "Documents";
  std::error_code ignored;
  return fs::is_directory(documents, ignored) ? documents.string() : std::string(home);
}

// Keeps only the last path segment of an uploaded file's name, with any byte that is not
// UTF-8 replaced (the name comes back in a JSON reply); nothing when that is no name.
std::optional<std::string> safe_file_name(std::string name) {
  const auto slash = name.find_last_of("/\\");
  if (slash != std::string::npos) name.erase(0, slash + 1);
  if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string::npos) {
    return std::nullopt;
  }
  make_valid_utf8(name);
  return name;
}

std::string inject_startup_script(std::string document, const std::string& script) {
  const std::string tag = "<script>" + script + "</script>";
  const auto head = document.find("<head>");
  if (head == std::string::npos) return tag + document;
  document.insert(head + 6, tag);
  return document;
}

// The pid in an upload folder's name ("quorvelin-uploads-<pid>-XXXXXX"), or nothing.
std::optional<pid_t> upload_folder_pid(std::string_view name) {
  if (!name.starts_with(upload_folder_prefix)) return std::nullopt;
  name.remove_prefix(upload_folder_prefix.size());
  pid_t pid = 0;
  const auto [end, failure] = std::from_chars(name.data(), name.data() + name.size(), pid);
  if (failure != std::errc() || pid <= 0 || end == name.data() + name.size() || *end != '-') {
    return std::nullopt;
  }
  return pid;
}

// Removes the upload folders of this user's earlier runs that ended without cleaning up (a
// killed process). A folder is taken only when it is a real directory of ours whose name holds
// the pid of a process that no longer exists; anything else is left alone.
void remove_stale_upload_folders(const fs::path& temp) {
  std::error_code failure;
  for (const auto& entry : fs::directory_iterator(temp, failure)) {
    const auto pid = upload_folder_pid(entry.path().filename().string());
    if (!pid || kill(*pid, 0) == 0 || errno != ESRCH) continue;
    struct stat info {};
    if (lstat(entry.path().c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        info.st_uid != geteuid()) {
      continue;
    }
    std::error_code ignored;
    fs::remove_all(entry.path(), ignored);
    core::log::info(log_target, "removed the upload folder {} of an ended run",
                    entry.path().string());
  }
}

class Connection;

// What every connection shares: the bridge, the listener, the upload folder, the event streams
// and the choices waiting for the page.
struct HostCore : Chooser {
  explicit HostCore(const Bridge& bridge) : bridge(bridge) {}

  const Bridge& bridge;
  // Shared with every answer still on its way from a command, which may outlive the host.
  std::shared_ptr<net::io_context> io = std::make_shared<net::io_context>(1);
  tcp::acceptor acceptor{*io};
  net::steady_timer accept_pause{*io};
  int port = 0;
  fs::path uploads;
  std::uint64_t upload_count = 0;
  std::atomic<bool> stopping{false};
  // The open event streams; touched on the host's thread only.
  std::vector<std::weak_ptr<Connection>> streams;

  std::mutex mutex;  // guards what choosers on other threads share: listeners, pending choices
  int listeners = 0;
  std::uint64_t next_choice = 0;
  std::map<std::string, std::promise<std::optional<fs::path>>> pending_choices;

  void accept();
  void publish(std::string event_json);
  void add_stream(const std::shared_ptr<Connection>& stream);
  void remove_stream(const Connection* stream);

  bool host_allowed(std::string_view host) const {
    const std::string suffix = ":" + std::to_string(port);
    return host == "127.0.0.1" + suffix || host == "localhost" + suffix;
  }

  std::optional<fs::path> ask(nlohmann::ordered_json event_payload) {
    std::future<std::optional<fs::path>> answer;
    std::string id;
    {
      std::lock_guard lock(mutex);
      if (listeners == 0 || stopping) return std::nullopt;
      id = std::to_string(++next_choice);
      answer = pending_choices[id].get_future();
    }
    event_payload["id"] = id;
    nlohmann::ordered_json event = {{"event", "choose"}, {"payload", std::move(event_payload)}};
    publish(core::write_json(event));
    return answer.get();
  }

  void answer_all_choices() {
    std::lock_guard lock(mutex);
    for (auto& [id, promise] : pending_choices) promise.set_value(std::nullopt);
    pending_choices.clear();
  }

  // Gives a waiting choice its answer; false when no choice has that id.
  bool answer_choice(const std::string& id, std::optional<fs::path> chosen) {
    std::lock_guard lock(mutex);
    const auto pending = pending_choices.find(id);
    if (pending == pending_choices.end()) return false;
    pending->second.set_value(std::move(chosen));
    pending_choices.erase(pending);
    return true;
  }

  std::optional<fs::path> choose_file(std::string_view title,
                                      std::span<const FileFilter> filters) override {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& filter : filters) {
      list.push_back({{"name", filter.name}, {"extensions", filter.extensions}});
    }
    return ask({{"kind", "file"},
                {"title", title},
                {"filters", list},
                {"default_path", documents_folder()}});
  }

  std::optional<fs::path> choose_folder(std::string_view title) override {
    return ask({{"kind", "folder"},
                {"title", title},
                {"filters", nlohmann::ordered_json::array()},
                {"default_path", documents_folder()}});
  }
};

using HeaderParser = http::request_parser<http::empty_body>;

// One client connection: its requests one after another, or, once it asked for /events, the
// event stream. Lives while an operation of its own is pending or an answer is on its way.
// Runs on the host's thread only.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, HostCore& host) : stream_(std::move(socket)), host_(host) {}

  void read_request() {
    header_.emplace();
    // Every route sets its own cap once the header has been judged. (No limit at all is not
    // an option here: this Beast compares a declared length with an empty limit as larger.)
    header_->body_limit(std::numeric_limits<std::uint64_t>::max());
    http::async_read_header(stream_, buffer_, *header_,
                            [self = shared_from_this()](beast::error_code failure, std::size_t) {
                              if (failure) return self->close();
                              self->route();
                            });
  }

  // An event for the stream; dropped when the connection is not (or no longer) a stream. An
  // event that comes while the stream's header is still being written waits for it: a stream
  // takes one write at a time.
  void send_event(std::shared_ptr<const std::string> message) {
    if (!streaming_) return;
    outbox_.push_back(std::move(message));
    if (outbox_.size() == 1 && header_written_) write_next_event();
  }

  // The answer of a command, back on the host's thread.
  void answer(bool resolved, std::string json) {
    send(resolved ? http::status::ok : http::status::bad_request, json_content_type,
         std::move(json));
  }

 private:
  using Response = http::response<http::string_body>;
  using StringRequest = http::request<http::string_body>;

  void route() {
    const auto& request = header_->get();
    version_ = request.version();
    keep_alive_ = request.keep_alive();
    body_unread_ = !header_->is_done();
    const std::string_view target = request.target();
    const std::size_t question = std::min(target.find('?'), target.size());
    path_ = std::string(target.substr(0, question));
    query_ = std::string(target.substr(std::min(question + 1, target.size())));

    if (!host_.host_allowed(request[http::field::host])) return refuse();
    const bool post = request.method() == http::verb::post;
    if (post && path_.starts_with("/ipc/") && path_.find('/', 5) == std::string::npos &&
        path_.size() > 5) {
      return read_invocation();
    }
    if (post && path_ == "/upload") return read_upload();
    if (post && path_.starts_with("/choice/") && path_.size() > 8) return read_choice();
    if (request.method() == http::verb::get && path_ == "/events") return open_stream();
    if (request.method() == http::verb::get) return serve_asset();
    send(http::status::not_found, "text/plain", "Not found");
  }

  bool header_key_ok() const { return host_.bridge.key_matches(header_->get()["X-Quorvelin-Key"]); }

  bool page_key_ok() const {
    return host_.bridge.key_matches(query_value(query_, "key")) ||
           host_.bridge.key_matches(cookie_key(header_->get()[http::field::cookie])) ||
           header_key_ok();
  }

  void refuse() { send(http::status::forbidden, "text/plain", "Forbidden"); }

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
    Payload payload;
    std::string& body = request.body();
    if (request[http::field::content_type].starts_with("application/octet-stream")) {
      payload = {Payload::Kind::Bytes, std::move(body)};
    } else if (!body.empty()) {
      // The dispatcher's own parse tells a text that is not JSON.
      payload = {Payload::Kind::Json, std::move(body)};
    }
    Resolver resolver([channel = ReplyChannel{host_.io, shared_from_this()}](
                          bool resolved, std::string json) mutable {
      make_valid_utf8(json);
      auto io = channel.io;
      net::post(*io, [connection = std::move(channel.connection), resolved,
                      json = std::move(json)]() mutable {
        connection->answer(resolved, std::move(json));
      });
    });
    const std::string key(request["X-Quorvelin-Key"]);
    host_.bridge.invoke(
        key, Invocation{percent_decode(path_.substr(5)), std::move(payload), std::move(resolver)});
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
      if (!self.host_.answer_choice(percent_decode(self.path_.substr(8)), std::move(chosen))) {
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
    // One folder per upload keeps the file's own name (commands check its extension).
    upload_folder_ = host_.uploads / std::to_string(++host_.upload_count);
    std::error_code failure;
    fs::create_directory(upload_folder_, failure);
    if (failure) return upload_failed(failure);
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
    const std::string text =
        path_ == "/upload" ? "The file exceeds 100000000 bytes" : "The request body is too large";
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
    auto asset = host_.bridge.asset(path_);
    if (!asset) return send(http::status::not_found, "text/plain", "Not found");
    if (!page_key_ok()) return refuse();
    Response response = new_response(http::status::ok, asset->mime_type);
    response.set("X-Content-Type-Options", "nosniff");
    if (asset->path == "/index.html") {
      response.set(http::field::cache_control, "no-store");
      response.set(http::field::set_cookie,
                   "quorvelin_key=" + host_.bridge.key() + "; Path=/; HttpOnly; SameSite=Strict");
      response.body() =
          inject_startup_script(std::move(asset->bytes), host_.bridge.startup_script("browser"));
    } else {
      response.body() = std::move(asset->bytes);
    }
    write(std::move(response));
  }

  void open_stream() {
    if (!page_key_ok()) return refuse();
    auto header = std::make_shared<http::response<http::empty_body>>(http::status::ok, 11);
    header->set(http::field::content_type, "text/event-stream");
    header->set(http::field::cache_control, "no-store");
    header->chunked(true);
    auto serializer = std::make_shared<http::response_serializer<http::empty_body>>(*header);
    streaming_ = true;
    host_.add_stream(shared_from_this());
    http::async_write_header(
        stream_, *serializer,
        [self = shared_from_this(), header, serializer](beast::error_code failure, std::size_t) {
          if (failure) return self->end_stream();
          self->header_written_ = true;
          if (!self->outbox_.empty()) self->write_next_event();
          // A stream's client sends nothing more; the read ends when it goes away.
          self->discard_input(&Connection::end_stream);
          self->keep_warm();
        });
  }

  void keep_warm() {
    keepalive_timer_.expires_after(keepalive_interval);
    keepalive_timer_.async_wait([self = shared_from_this()](beast::error_code failure) {
      if (failure || !self->streaming_) return;
      if (self->outbox_.empty()) {
        static const auto message = std::make_shared<const std::string>(keepalive);
        self->send_event(message);
      }
      self->keep_warm();
    });
  }

  void write_next_event() {
    net::async_write(stream_, http::make_chunk(net::buffer(*outbox_.front())),
                     [self = shared_from_this()](beast::error_code failure, std::size_t) {
                       if (failure) return self->end_stream();
                       self->outbox_.pop_front();
                       if (!self->outbox_.empty()) self->write_next_event();
                     });
  }

  void end_stream() {
    if (!streaming_) return;
    streaming_ = false;
    outbox_.clear();
    keepalive_timer_.cancel();
    host_.remove_stream(this);
    close();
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

  // Writes the reply, then reads the next request, or, when this request's body was never
  // read, drains and closes.
  void write(Response response) {
    const bool body_unread = body_unread_;
    response.keep_alive(keep_alive_ && !body_unread);
    response.prepare_payload();
    auto reply = std::make_shared<Response>(std::move(response));
    http::async_write(
        stream_, *reply,
        [self = shared_from_this(), reply, body_unread](beast::error_code failure, std::size_t) {
          if (failure) return self->close();
          if (body_unread) return self->drain_and_close();
          if (!reply->keep_alive()) return self->close();
          self->read_request();
        });
  }

  void drain_and_close() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.expires_after(refusal_drain);
    discard_input(&Connection::close);
  }

  // Reads and drops whatever comes until the connection ends (or times out), then `finish`.
  void discard_input(void (Connection::*finish)()) {
    stream_.async_read_some(net::buffer(drain_), [self = shared_from_this(), finish](
                                                     beast::error_code failure, std::size_t) {
      if (failure) return (self.get()->*finish)();
      self->discard_input(finish);
    });
  }

  void close() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.close();
  }

  // What an answer on another thread needs to come back: the host's thread and this connection.
  // Members in this order so the connection goes before the context it belongs to.
  struct ReplyChannel {
    std::shared_ptr<net::io_context> io;
    std::shared_ptr<Connection> connection;
  };

  beast::tcp_stream stream_;
  HostCore& host_;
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
  std::array<char, 16384> drain_{};
  bool streaming_ = false;
  bool header_written_ = false;  // of the stream
  std::deque<std::shared_ptr<const std::string>> outbox_;
  net::steady_timer keepalive_timer_{stream_.get_executor()};
};

void HostCore::accept() {
  acceptor.async_accept([this](beast::error_code failure, tcp::socket socket) {
    if (failure == net::error::operation_aborted || stopping) return;
    if (failure) {
      // Out of descriptors, most likely: try again shortly rather than spin.
      core::log::warn(log_target, "could not accept a connection: {}", failure.message());
      accept_pause.expires_after(accept_retry);
      accept_pause.async_wait([this](beast::error_code paused) {
        if (!paused) accept();
      });
      return;
    }
    // Events and replies are small writes that must go out at once, not wait for an ACK.
    beast::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    std::make_shared<Connection>(std::move(socket), *this)->read_request();
    accept();
  });
}

void HostCore::publish(std::string event_json) {
  auto message = std::make_shared<const std::string>("data: " + event_json + "\n\n");
  net::post(*io, [this, message] {
    for (const auto& weak : streams) {
      if (auto stream = weak.lock()) stream->send_event(message);
    }
  });
}

void HostCore::add_stream(const std::shared_ptr<Connection>& stream) {
  streams.push_back(stream);
  std::lock_guard lock(mutex);
  ++listeners;
}

void HostCore::remove_stream(const Connection* stream) {
  std::erase_if(streams, [stream](const std::weak_ptr<Connection>& weak) {
    const auto open = weak.lock();
    return !open || open.get() == stream;
  });
  bool nobody_left;
  {
    std::lock_guard lock(mutex);
    nobody_left = --listeners == 0;
  }
  if (nobody_left) answer_all_choices();
}

}  // namespace

struct BrowserHost::Impl : HostCore {
  using HostCore::HostCore;
};

BrowserHost::BrowserHost(const Bridge& bridge) : impl_(std::make_unique<Impl>(bridge)) {}

BrowserHost::~BrowserHost() {
  stop();
  std::error_code ignored;
  if (!impl_->uploads.empty()) fs::remove_all(impl_->uploads, ignored);
}

std::expected<int, std::string> BrowserHost::bind(int port) {
  const fs::path temp = fs::temp_directory_path();
  remove_stale_upload_folders(temp);
  std::string folder_template =
      (temp / fmt::format("{}{}-XXXXXX", upload_folder_prefix, getpid())).string();
  if (!mkdtemp(folder_template.data())) {
    return std::unexpected("cannot create the upload folder: " + std::string(std::strerror(errno)));
  }
  impl_->uploads = folder_template;
  const tcp::endpoint endpoint(net::ip::make_address_v4("127.0.0.1"),
                               static_cast<unsigned short>(port));
  beast::error_code failure;
  auto& acceptor = impl_->acceptor;
  acceptor.open(endpoint.protocol(), failure);
  if (!failure) acceptor.set_option(tcp::acceptor::reuse_address(true), failure);
  if (!failure) acceptor.bind(endpoint, failure);
  if (!failure) acceptor.listen(net::socket_base::max_listen_connections, failure);
  if (failure) return std::unexpected("cannot listen on 127.0.0.1:" + std::to_string(port));
  impl_->port = acceptor.local_endpoint().port();
  return impl_->port;
}

void BrowserHost::serve() {
  impl_->accept();
  impl_->io->run();
  std::error_code ignored;
  fs::remove_all(impl_->uploads, ignored);
}

void BrowserHost::stop() {
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->stopping.exchange(true)) return;
  }
  impl_->answer_all_choices();
  // The context stops at once; connections still open are closed when it is destroyed.
  impl_->io->stop();
}

Chooser& BrowserHost::chooser() { return *impl_; }

void BrowserHost::publish(std::string event_json) { impl_->publish(std::move(event_json)); }

const std::filesystem::path& BrowserHost::upload_folder() const { return impl_->uploads; }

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
  set_chooser(&host.chooser());
  core::set_import_progress_sink([&host](const core::ImportProgress& progress) {
    host.publish(core::import_progress_event_json(progress));
  });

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
  core::set_import_progress_sink(nullptr);
  set_chooser(nullptr);
  return 0;
}

}  // namespace quorvelin::shell
