#include "shell/browser/browser_host.hpp"

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "core/json_writer.hpp"
#include "core/log.hpp"
#include "core/request_reader.hpp"

namespace quorvelin::shell {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view log_target = "quorvelin::shell::browser";
constexpr std::size_t max_upload_bytes = 100'000'000;
// A PowerPoint file travels to export_pptx as a JSON list of byte values, about four times
// the file's size; the upload cap is checked on its own.
constexpr std::size_t max_body_bytes = 1'000'000'000;
// An event stream holds a server thread until a write to it fails, so a page that went away
// (a reload, a closed tab) is noticed at the next keepalive: keep that short.
constexpr auto keepalive_interval = std::chrono::seconds(2);
constexpr std::string_view keepalive = ": keepalive\n\n";
// Event streams and commands waiting on a choice each hold a thread for their whole life;
// the library's default pool (one per core) would leave a reloaded page with none.
constexpr std::size_t server_threads = 64;
// The HTTP library compresses bodies typed exactly "application/json" when the browser accepts
// Brotli, at the slowest setting: an 80 MB engine result took minutes. Replies are sent as
// they are, so they carry the type with its charset.
constexpr const char* json_content_type = "application/json; charset=utf-8";
int stop_pipe[2] = {-1, -1};

std::string json_string(std::string_view text) {
  std::string out;
  core::append_json_string(out, text);
  return out;
}

std::string cookie_key(const httplib::Request& request) {
  const std::string cookies = request.get_header_value("Cookie");
  constexpr std::string_view name = "quorvelin_key=";
  std::size_t at = 0;
  while (at < cookies.size()) {
    while (at < cookies.size() && (cookies[at] == ' ' || cookies[at] == ';')) ++at;
    const std::size_t end = std::min(cookies.find(';', at), cookies.size());
    const std::string_view item(cookies.data() + at, end - at);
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

// Keeps only the last path segment of an uploaded file's name; nothing when that is no name.
std::optional<std::string> safe_file_name(std::string_view name) {
  const auto slash = name.find_last_of("/\\");
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  return std::string(name);
}

std::string inject_startup_script(std::string document, const std::string& script) {
  const std::string tag = "<script>" + script + "</script>";
  const auto head = document.find("<head>");
  if (head == std::string::npos) return tag + document;
  document.insert(head + 6, tag);
  return document;
}

}  // namespace

struct BrowserHost::Impl : Chooser {
  explicit Impl(const Bridge& bridge) : bridge(bridge) {}

  const Bridge& bridge;
  httplib::Server server;
  int port = 0;
  fs::path uploads;
  std::atomic<std::uint64_t> upload_count{0};
  std::atomic<bool> stopping{false};

  std::mutex mutex;
  std::condition_variable events_changed;
  std::uint64_t next_event = 0;  // sequence number the next published event gets
  std::deque<std::pair<std::uint64_t, std::string>> recent_events;
  int listeners = 0;
  std::uint64_t next_choice = 0;
  std::map<std::string, std::promise<std::optional<fs::path>>> pending_choices;

  bool host_allowed(const httplib::Request& request) const {
    const std::string host = request.get_header_value("Host");
    const std::string suffix = ":" + std::to_string(port);
    return host == "127.0.0.1" + suffix || host == "localhost" + suffix;
  }

  bool header_key_ok(const httplib::Request& request) const {
    return bridge.key_matches(request.get_header_value("X-Quorvelin-Key"));
  }

  bool page_key_ok(const httplib::Request& request) const {
    return bridge.key_matches(request.get_param_value("key")) ||
           bridge.key_matches(cookie_key(request)) || header_key_ok(request);
  }

  static void refuse(httplib::Response& response) {
    response.status = 403;
    response.set_content("Forbidden", "text/plain");
  }

  void publish(const std::string& event_json) {
    {
      std::lock_guard lock(mutex);
      recent_events.emplace_back(next_event++, event_json);
      // Listeners read by sequence number; an event older than every reader can go.
      while (recent_events.size() > 64) recent_events.pop_front();
    }
    events_changed.notify_all();
  }

  std::optional<fs::path> ask(nlohmann::ordered_json event_payload) {
    std::future<std::optional<fs::path>> answer;
    std::string id;
    {
      std::lock_guard lock(mutex);
      if (listeners == 0) return std::nullopt;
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

  std::optional<fs::path> choose_file(std::string_view title,
                                      std::span<const FileFilter> filters) override {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& filter : filters) {
      list.push_back({{"name", filter.name}, {"extensions", filter.extensions}});
    }
    return ask({{"kind", "file"}, {"title", title}, {"filters", list},
                {"default_path", documents_folder()}});
  }

  std::optional<fs::path> choose_folder(std::string_view title) override {
    return ask({{"kind", "folder"}, {"title", title},
                {"filters", nlohmann::ordered_json::array()},
                {"default_path", documents_folder()}});
  }

  void serve_asset(const httplib::Request& request, httplib::Response& response) {
    auto asset = bridge.asset(request.path);
    if (!asset) {
      response.status = 404;
      response.set_content("Not found", "text/plain");
      return;
    }
    response.set_header("X-Content-Type-Options", "nosniff");
    if (asset->path == "/index.html") {
      if (!page_key_ok(request)) return refuse(response);
      response.set_header("Cache-Control", "no-store");
      response.set_header("Set-Cookie",
                          "quorvelin_key=" + bridge.key() + "; Path=/; HttpOnly; SameSite=Strict");
      response.set_content(inject_startup_script(std::move(asset->bytes),
                                                 bridge.startup_script("browser")),
                           asset->mime_type.c_str());
      return;
    }
    if (!page_key_ok(request)) return refuse(response);
    response.set_content(std::move(asset->bytes), asset->mime_type.c_str());
  }

  void serve_invocation(const httplib::Request& request, httplib::Response& response) {
    if (!header_key_ok(request)) return refuse(response);
    Payload payload;
    if (request.get_header_value("Content-Type").starts_with("application/octet-stream")) {
      payload = {Payload::Kind::Bytes, request.body};
    } else if (request.body.empty()) {
      payload = {Payload::Kind::Json, "{}"};
    } else if (!nlohmann::json::accept(request.body)) {
      response.status = 400;
      response.set_content(json_string("The invocation body is not JSON"), json_content_type);
      return;
    } else {
      payload = {Payload::Kind::Json, request.body};
    }
    auto answered = std::make_shared<std::promise<std::pair<bool, std::string>>>();
    auto answer = answered->get_future();
    Resolver resolver([answered](bool resolved, std::string json) {
      answered->set_value({resolved, std::move(json)});
    });
    bridge.invoke(request.get_header_value("X-Quorvelin-Key"),
                  Invocation{request.matches[1].str(), std::move(payload), std::move(resolver)});
    auto [resolved, json] = answer.get();
    response.status = resolved ? 200 : 400;
    response.set_content(std::move(json), json_content_type);
  }

  void serve_upload(const httplib::Request& request, httplib::Response& response) {
    if (!header_key_ok(request)) return refuse(response);
    if (request.body.size() > max_upload_bytes) {
      response.status = 413;
      response.set_content(json_string("The file exceeds 100000000 bytes"), json_content_type);
      return;
    }
    const auto name = safe_file_name(request.get_param_value("name"));
    if (!name) {
      response.status = 400;
      response.set_content(json_string("The upload has no usable file name"), json_content_type);
      return;
    }
    // One folder per upload keeps the file's own name (commands check its extension).
    const fs::path folder = uploads / std::to_string(++upload_count);
    std::error_code failure;
    fs::create_directory(folder, failure);
    const fs::path path = folder / *name;
    std::ofstream out(path, std::ios::binary);
    out.write(request.body.data(), static_cast<std::streamsize>(request.body.size()));
    out.close();
    if (failure || !out) {
      core::log::error(log_target, "could not keep an upload: {}", failure.message());
      response.status = 500;
      response.set_content(json_string("The upload could not be stored"), json_content_type);
      return;
    }
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, failure);
    response.set_content(core::write_json(nlohmann::ordered_json{{"path", path.string()}}),
                         json_content_type);
  }

  void serve_events(const httplib::Request& request, httplib::Response& response) {
    if (!page_key_ok(request)) return refuse(response);
    std::uint64_t cursor;
    {
      std::lock_guard lock(mutex);
      ++listeners;
      cursor = next_event;
    }
    response.set_header("Cache-Control", "no-store");
    response.set_chunked_content_provider(
        "text/event-stream",
        [this, cursor](std::size_t, httplib::DataSink& sink) mutable {
          std::vector<std::string> due;
          {
            std::unique_lock lock(mutex);
            events_changed.wait_for(lock, keepalive_interval,
                                    [&] { return stopping || next_event > cursor; });
            if (stopping) return false;
            for (const auto& [sequence, json] : recent_events) {
              if (sequence >= cursor) due.push_back(json);
            }
            cursor = next_event;
          }
          if (due.empty()) return sink.write(keepalive.data(), keepalive.size());
          for (const auto& json : due) {
            const std::string message = "data: " + json + "\n\n";
            if (!sink.write(message.data(), message.size())) return false;
          }
          return true;
        },
        [this](bool) {
          bool nobody_left;
          {
            std::lock_guard lock(mutex);
            nobody_left = --listeners == 0;
          }
          if (nobody_left) answer_all_choices();
        });
  }

  void serve_choice(const httplib::Request& request, httplib::Response& response) {
    if (!header_key_ok(request)) return refuse(response);
    std::optional<fs::path> chosen;
    auto body = core::parse_json_value(request.body);
    if (body) {
      if (const auto* path = core::find_member(*body, "path")) {
        if (const auto* text = std::get_if<std::string>(&path->value); text && !text->empty()) {
          chosen = *text;
        }
      }
    }
    std::lock_guard lock(mutex);
    const auto pending = pending_choices.find(request.matches[1].str());
    if (pending == pending_choices.end()) {
      response.status = 404;
      response.set_content(json_string("No such choice"), json_content_type);
      return;
    }
    pending->second.set_value(std::move(chosen));
    pending_choices.erase(pending);
    response.set_content("{}", json_content_type);
  }

  void install_routes() {
    server.new_task_queue = [] { return new httplib::ThreadPool(server_threads); };
    server.set_payload_max_length(max_body_bytes);
    server.set_pre_routing_handler([this](const httplib::Request& request,
                                          httplib::Response& response) {
      if (host_allowed(request)) return httplib::Server::HandlerResponse::Unhandled;
      refuse(response);
      return httplib::Server::HandlerResponse::Handled;
    });
    server.Post(R"(/ipc/([^/]+))", [this](const auto& request, auto& response) {
      serve_invocation(request, response);
    });
    server.Post("/upload", [this](const auto& request, auto& response) {
      serve_upload(request, response);
    });
    server.Post(R"(/choice/([^/]+))", [this](const auto& request, auto& response) {
      serve_choice(request, response);
    });
    server.Get("/events", [this](const auto& request, auto& response) {
      serve_events(request, response);
    });
    server.Get(R"(/.*)", [this](const auto& request, auto& response) {
      serve_asset(request, response);
    });
  }
};

BrowserHost::BrowserHost(const Bridge& bridge) : impl_(std::make_unique<Impl>(bridge)) {
  impl_->install_routes();
}

BrowserHost::~BrowserHost() {
  stop();
  std::error_code ignored;
  if (!impl_->uploads.empty()) fs::remove_all(impl_->uploads, ignored);
}

std::expected<int, std::string> BrowserHost::bind(int port) {
  std::string folder_template = (fs::temp_directory_path() / "quorvelin-uploads-XXXXXX").string();
  if (!mkdtemp(folder_template.data())) {
    return std::unexpected("cannot create the upload folder: " +
                           std::string(std::strerror(errno)));
  }
  impl_->uploads = folder_template;
  const int bound = port == 0 ? impl_->server.bind_to_any_port("127.0.0.1")
                              : (impl_->server.bind_to_port("127.0.0.1", port) ? port : -1);
  if (bound <= 0) return std::unexpected("cannot listen on 127.0.0.1:" + std::to_string(port));
  impl_->port = bound;
  return bound;
}

void BrowserHost::serve() {
  impl_->server.listen_after_bind();
  std::error_code ignored;
  fs::remove_all(impl_->uploads, ignored);
}

void BrowserHost::stop() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->events_changed.notify_all();
  impl_->answer_all_choices();
  impl_->server.stop();
}

Chooser& BrowserHost::chooser() { return *impl_; }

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
  set_chooser(nullptr);
  return 0;
}

}  // namespace quorvelin::shell
