/*
 * Runs a real browser host on a loopback port and talks to it as a client would, mostly through
 * raw sockets, so that half-sent headers, stalled reads and dropped connections can be produced at
 * will. The fixture binds, serves on a thread of its own, and stops and joins that thread after
 * each test. Requests pass the host's checks of Host and key, then reach the bridge, which
 * dispatches them to a small command table. Events come back over a long-lived stream per page,
 * and the choice tests follow a question out on that stream and its answer back by POST. The last
 * tests shorten the deadlines or cap the connections to see which connection the host closes.
 */
#include "hosts/browser/browser_host.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <fstream>
#include <future>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>  // before asio, whose 1.74 headers use std::exchange unannounced

#include <gtest/gtest.h>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include "commands/file.hpp"
#include "main/dispatcher.hpp"
#include "hosts/browser/choice_broker.hpp"
#include "shell/asset_table_support.hpp"

namespace quorvelin::hosts::browser {
namespace {

namespace net = boost::asio;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;
using Headers = std::vector<std::pair<std::string, std::string>>;

struct Reply {
  int status = 0;
  std::string body;
  http::fields headers;
  // A header the reply lacks comes back as an empty string, so a test can compare with "" to show
  // that it was not sent.
  std::string header(std::string_view name) const { return std::string(headers[name]); }
};

// A connection to the host as a plain client makes it: whatever bytes the test writes, and the
// host's reply read back.
class RawClient {
 public:
  // Serves both as the timeout of a single raw read and as the total time read_until may take.
  static constexpr std::chrono::seconds patience{20};

  // A `receive_buffer` (bytes) fixes what the system may hold for the client, so the host's
  // writes go only as fast as the test reads; 0 leaves it to the system, which may take tens
  // of MB.
  explicit RawClient(int port, int receive_buffer = 0) {
    // The socket is opened first so that the buffer size can be set before connecting; TCP settles
    // its window scaling during the handshake, and a later change could not limit it in the same
    // way.
    socket_.open(tcp::v4());
    if (receive_buffer > 0)
      socket_.set_option(net::socket_base::receive_buffer_size(receive_buffer));
    socket_.connect({net::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port)});
    // A raw read gives up after a wait far beyond any deadline of the tests, so a fault fails
    // the test instead of hanging it.
    const timeval wait{std::chrono::seconds(patience).count(), 0};
    setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  }
  // Throws when the connection fails before all bytes are written; try_send is the form for a host
  // that is expected to hang up.
  void send(std::string_view bytes) { net::write(socket_, net::buffer(bytes)); }
  // Gives false once the host has stopped taking bytes.
  bool try_send(std::string_view bytes) {
    boost::system::error_code failure;
    net::write(socket_, net::buffer(bytes), failure);
    return !failure;
  }
  // Reads until the host closes the connection; false when it is still open after the wait.
  bool closed_by_host() {
    std::array<char, 4096> chunk{};
    for (;;) {
      const ssize_t read = recv(socket_.native_handle(), chunk.data(), chunk.size(), 0);
      // A reset counts as closed too, since a host that closes with unread bytes from the client
      // causes one instead of an orderly end. Any other failure, the timeout included, means the
      // connection was still open. Bytes that arrive before the close are thrown away.
      if (read == 0 || (read < 0 && errno == ECONNRESET)) return true;
      if (read < 0) return false;
    }
  }
  // Waits until the host has begun to send, without taking any of it.
  bool host_began_sending() {
    char byte;
    // Peeking blocks until a byte is there but leaves it in the socket, so a later read_to_end or
    // read_reply still sees the reply from its first byte.
    return recv(socket_.native_handle(), &byte, 1, MSG_PEEK) == 1;
  }
  // True while the host keeps the connection open and has sent nothing more.
  bool open_and_quiet() {
    char byte;
    const ssize_t read = recv(socket_.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    // Only "would block" means open with nothing pending. A result of 0 is a close and 1 is
    // unexpected data, and both make this false.
    return read < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
  // Reads everything until the connection ends, `pause` after each `chunk_bytes`; gives the
  // bytes read.
  std::size_t read_to_end(std::size_t chunk_bytes, std::chrono::milliseconds pause) {
    std::vector<char> chunk(chunk_bytes);
    std::size_t total = 0;
    for (;;) {
      std::size_t got = 0;
      // The inner loop fills a whole chunk before the pause, so the number of pauses follows from
      // the size of the reply and not from how the bytes happen to arrive.
      while (got < chunk.size()) {
        const ssize_t read =
            recv(socket_.native_handle(), chunk.data() + got, chunk.size() - got, 0);
        // A close, a reset and a timeout all end the count; the caller judges by the number of
        // bytes, partial chunk included.
        if (read <= 0) return total + got;
        got += static_cast<std::size_t>(read);
      }
      total += got;
      std::this_thread::sleep_for(pause);
    }
  }
  void close() { socket_.close(); }
  Reply read_reply() {
    http::response_parser<http::string_body> parser;
    // Beast's default limit for a response body is far below the reply of the big command, so it
    // is lifted here.
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    // Bytes read past this reply stay in buffer_ for the next call. read_until keeps its own store
    // in received_, so one connection should be read through only one of the two.
    http::read(socket_, buffer_, parser);
    auto& response = parser.get();
    return {static_cast<int>(response.result_int()), std::move(response.body()),
            std::move(response.base())};
  }
  // Reads on until `text` has arrived after what earlier calls gave; gives the bytes from there
  // up to and without `text`.
  std::string read_until(std::string_view text) {
    std::array<char, 4096> chunk{};
    std::size_t found;
    const auto given_up_at = std::chrono::steady_clock::now() + patience;
    // The search restarts at the cursor after each read, so a text split over two reads is still
    // found. Bytes beyond a match stay in received_ for the next call: with "data: " and then a
    // blank line as texts, the second call returns exactly the JSON between them.
    while ((found = received_.find(text, cursor_)) == std::string::npos) {
      const ssize_t read = recv(socket_.native_handle(), chunk.data(), chunk.size(), 0);
      // The clock is checked as well as the read, because a host that keeps sending other bytes
      // would never run into the timeout of a single read.
      if (read <= 0 || std::chrono::steady_clock::now() > given_up_at) {
        throw std::runtime_error("no " + std::string(text) + " came from the host");
      }
      received_.append(chunk.data(), static_cast<std::size_t>(read));
    }
    std::string before = received_.substr(cursor_, found - cursor_);
    cursor_ = found + text.size();
    return before;
  }

 private:
  // Declared before the socket, which is built on it and must be destroyed first.
  net::io_context io_;
  tcp::socket socket_{io_};
  boost::beast::flat_buffer buffer_;
  std::string received_;
  std::size_t cursor_ = 0;
};

// Asks for the event stream of `page` on `client` and reads its header.
void request_stream(RawClient& client, int port, const std::string& key,
                    const std::string& page = "page-a") {
  // The key travels in the query here, not in a header. Waiting for the content type shows that
  // the host has answered the request, so a test can publish afterwards; the rest of the header is
  // skipped by the next read_until.
  client.send("GET /events?key=" + key + "&page=" + page +
              " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n");
  client.read_until("text/event-stream");
}

// One request on a fresh connection. A Host header in `headers` replaces the usual one.
Reply request(int port, http::verb method, const std::string& target, const Headers& headers = {},
              const std::string& body = {}, const std::string& content_type = {}) {
  http::request<http::string_body> message(method, target, 11);
  message.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  // set replaces a field of the same name, which is how a test swaps in another Host. Of two
  // entries with one name the later one stays.
  for (const auto& [name, value] : headers) message.set(name, value);
  if (!content_type.empty()) message.set(http::field::content_type, content_type);
  message.body() = body;
  message.keep_alive(false);
  // Derives Content-Length from the body, so it has to follow the assignment of the body.
  message.prepare_payload();
  RawClient client(port);
  std::ostringstream text;
  text << message;
  client.send(text.str());
  return client.read_reply();
}

// Resident memory of the whole process in kB, read from Linux's /proc, or -1 without the entry.
// Host and clients share the process, so the clients' own buffers count too.
long resident_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    // The number starts after the six characters of the label; stol skips the blanks before it and
    // stops at the unit.
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  }
  return -1;
}

// The argument of echo; on the wire it sits under the key request, as in {"request":{"text":"x"}}.
struct EchoRequest {
  std::string text;
  static constexpr std::string_view record_name = "EchoRequest";
  static constexpr auto fields() { return std::tuple{core::field("text", &EchoRequest::text)}; }
};

struct EchoResponse {
  std::string request_id;
  std::string text;
  void write(core::ObjectWriter& out) const {
    out.field("request_id", request_id).field("text", text);
  }
};

// Counts the runs of echo across all tests in the process, so a test compares it with a value
// taken at its own start. It is atomic because commands run away from the test's thread.
std::atomic<int> echo_runs{0};

// A reply far larger than what the sockets between host and client can hold.
constexpr std::size_t big_reply_bytes = 32 << 20;

// Takes no argument, so an empty JSON object is enough to call it. The text alone is 33,554,432
// bytes, and the JSON around it makes the body a little longer.
std::expected<EchoResponse, core::AppError> big() {
  return EchoResponse{core::new_request_id(), std::string(big_reply_bytes, 'x')};
}

std::expected<EchoResponse, core::AppError> echo(EchoRequest request) {
  ++echo_runs;
  // The one text that makes the command fail, so that a test can follow an error's detail into the
  // 400 reply.
  if (request.text == "fail") return std::unexpected(core::database_error("Read file: gone"));
  return EchoResponse{core::new_request_id(), request.text};
}

// The first two commands exist only for these tests; open_export_dialog is the real one and asks
// its question through the installed chooser.
constexpr main::CommandEntry commands[] = {
    {"echo", main::command_task<&echo>},
    {"big", main::command_task<&big>},
    {"open_export_dialog", main::command_task<&commands::open_export_dialog>}};

const testing::TestAssets assets(std::map<std::string, std::string>{
    {"/index.html", "<html><head><title>T</title></head></html>"},
    {"/assets/app.js", "export {}"}});

class BrowserHostTest : public ::testing::Test {
 protected:
  // Derived fixtures pass their own limits here; the host is built with them before SetUp runs.
  explicit BrowserHostTest(BrowserHostLimits limits = {}) : host_(bridge_, limits) {}

  void SetUp() override {
    // Port 0 lets the system pick a free port, so test runs side by side do not collide. The port
    // is stored before the server thread starts and does not change afterwards.
    auto bound = host_.bind(0);
    ASSERT_TRUE(bound) << bound.error();
    port_ = *bound;
    server_ = std::thread([this] { host_.serve(); });
  }
  void TearDown() override {
    // serve runs until the host is stopped, so the stop must come before the join. When bind
    // failed no thread was started, hence the check for joinable.
    host_.stop();
    if (server_.joinable()) server_.join();
  }

  Headers keyed() const { return {{"X-Quorvelin-Key", bridge_.key()}}; }

  Reply get(const std::string& target, const Headers& headers = {}) {
    return request(port_, http::verb::get, target, headers);
  }
  Reply post(const std::string& target, const Headers& headers, const std::string& body,
             const std::string& content_type = "application/json") {
    return request(port_, http::verb::post, target, headers, body, content_type);
  }
  Reply post_ipc(const std::string& command, const std::string& body, const Headers& headers) {
    return post("/ipc/" + command, headers, body);
  }

  // The first lines of a request that declares a body of `length` bytes, none of it sent.
  std::string header_declaring(const std::string& target, std::uint64_t length,
                               const Headers& headers) const {
    std::string text = "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                       "\r\nContent-Length: " + std::to_string(length) +
                       "\r\nContent-Type: application/octet-stream\r\n";
    for (const auto& [name, value] : headers) text += name + ": " + value + "\r\n";
    return text + "\r\n";
  }

  void open_stream(RawClient& client) const { request_stream(client, port_, bridge_.key()); }

  // Asks for a reply of big_reply_bytes on a connection of its own, kept alive after it, that
  // takes the reply no faster than the test reads it.
  std::unique_ptr<RawClient> ask_for_big_reply() const {
    // With 64 KiB on the client's side and 32 MiB to send, the host cannot finish writing until
    // the test reads.
    auto client = std::make_unique<RawClient>(port_, 64 * 1024);
    client->send("POST /ipc/big HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                 "\r\nX-Quorvelin-Key: " + bridge_.key() +
                 "\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}");
    return client;
  }

  // A refused Host or key: 403 with the error payload of a refused operation.
  static void expect_refused(const Reply& reply) {
    EXPECT_EQ(reply.status, 403);
    EXPECT_EQ(reply.header("Content-Type"), "application/json; charset=utf-8");
    const auto payload = nlohmann::json::parse(reply.body);
    EXPECT_EQ(payload["code"], "INSUFFICIENT_PERMISSIONS");
    EXPECT_EQ(payload["message"], "Insufficient permissions for this operation.");
    EXPECT_TRUE(payload["detail"].is_null());
    EXPECT_EQ(payload["request_id"].get<std::string>().size(), 36u);
  }

  // Without these headers a browser keeps scripts of other origins from reading the reply.
  static void expect_no_cors(const Reply& reply) {
    for (const auto& field : reply.headers) {
      EXPECT_FALSE(std::string(field.name_string()).starts_with("Access-Control"))
          << field.name_string() << ": " << field.value();
    }
  }

  // Declared before host_, which is constructed with it; members are built in the order of
  // declaration and destroyed in reverse.
  shell::Bridge bridge_{
      shell::new_invoke_key(),
      [](shell::Invocation& invocation) { return main::dispatch(commands, invocation); },
      assets.table()};
  BrowserHost host_;
  int port_ = 0;
  std::thread server_;
};

// The page takes the key from its query and answers with a cookie, and the files it loads are then
// admitted by that cookie. The same file is refused without it, and a POST to it finds nothing
// even with the key.
TEST_F(BrowserHostTest, serves_the_page_only_with_the_key) {
  expect_refused(get("/"));
  expect_refused(get("/?key=wrong"));

  auto page = get("/?key=" + bridge_.key());
  EXPECT_EQ(page.status, 200);
  expect_no_cors(page);
  EXPECT_NE(page.body.find("<head><script>"), std::string::npos);
  EXPECT_NE(page.body.find(bridge_.key()), std::string::npos);
  const std::string cookie = page.header("Set-Cookie");
  EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);

  expect_refused(get("/assets/app.js"));
  const auto missing = post("/assets/app.js", keyed(), "{}");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(nlohmann::json::parse(missing.body), "Not found");
  // Only the part before the first semicolon goes back, as a browser would send it, without
  // attributes such as HttpOnly. The unrelated cookie in front shows that the host looks for its
  // own among several.
  auto script = get("/assets/app.js", {{"Cookie", "a=b; " + cookie.substr(0, cookie.find(';'))}});
  EXPECT_EQ(script.status, 200);
  EXPECT_EQ(script.body, "export {}");
  EXPECT_EQ(script.header("Content-Type"), "text/javascript");
}

TEST_F(BrowserHostTest, refuses_a_foreign_host_header) {
  // Each request carries the right key, so only the Host can be the cause of the refusal. The
  // whole value has to match: a missing port, a wrong port and a suffix after the right port are
  // all refused.
  for (const std::string& host :
       std::vector<std::string>{"evil.example:" + std::to_string(port_), "127.0.0.1", "localhost:1",
                                "127.0.0.1:" + std::to_string(port_) + ".evil"}) {
    SCOPED_TRACE(host);
    Headers headers = keyed();
    headers.emplace_back("Host", host);
    expect_refused(post_ipc("echo", R"({"request":{"text":"x"}})", headers));
  }
  Headers local = keyed();
  local.emplace_back("Host", "localhost:" + std::to_string(port_));
  EXPECT_EQ(post_ipc("echo", R"({"request":{"text":"x"}})", local).status, 200);
}

TEST_F(BrowserHostTest, invocations_need_the_key_and_round_trip) {
  // Compared after the refused calls, to show that a refusal comes before the command runs and not
  // merely in place of its reply.
  const int before = echo_runs;
  expect_refused(post_ipc("echo", R"({"request":{"text":"x"}})", {}));
  expect_refused(post_ipc("echo", R"({"request":{"text":"x"}})", {{"X-Quorvelin-Key", "nope"}}));
  // The key is a header: a key in the query does not open the command bridge.
  expect_refused(post("/ipc/echo?key=" + bridge_.key(), {}, R"({"request":{}})"));
  EXPECT_EQ(echo_runs, before);

  auto reply = post_ipc("echo", R"({"request":{"text":"hé"}})", keyed());
  EXPECT_EQ(reply.status, 200);
  expect_no_cors(reply);
  auto body = nlohmann::ordered_json::parse(reply.body);
  EXPECT_EQ(body["text"], "hé");
  EXPECT_TRUE(body["request_id"].get<std::string>().starts_with("req_"));

  auto failed = post_ipc("echo", R"({"request":{"text":"fail"}})", keyed());
  EXPECT_EQ(failed.status, 400);
  EXPECT_EQ(nlohmann::json::parse(failed.body)["detail"], "Read file: gone");

  auto unknown = post_ipc("nope", "{}", keyed());
  EXPECT_EQ(unknown.status, 400);
  EXPECT_EQ(unknown.body, R"("Command nope not found")");

  auto bytes = post("/ipc/echo", keyed(), "raw", "application/octet-stream");
  EXPECT_EQ(bytes.status, 400);
  EXPECT_NE(bytes.body.find("used a bytes payload"), std::string::npos);

  // A body that does not parse is reported like one without the argument, so the message speaks of
  // the missing key and not of a syntax error.
  auto not_json = post_ipc("echo", "{not json", keyed());
  EXPECT_EQ(not_json.status, 400);
  EXPECT_EQ(nlohmann::json::parse(not_json.body),
            "invalid args `request` for command `echo`: command echo missing required key request");
}

TEST_F(BrowserHostTest, answers_in_utf8_json_whatever_bytes_the_name_holds) {
  // The escapes decode to two bytes that are not valid UTF-8. Each becomes one replacement
  // character, since raw bytes would make the reply unreadable as JSON.
  auto reply = post("/ipc/%ff%fe", keyed(), "{}");
  EXPECT_EQ(reply.status, 400);
  EXPECT_EQ(reply.header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(nlohmann::json::parse(reply.body), "Command \uFFFD\uFFFD not found");

  auto stored = post("/upload?name=plan%ff.xer", keyed(), "ERMHDR", "application/octet-stream");
  ASSERT_EQ(stored.status, 200) << stored.body;
  const std::filesystem::path path = nlohmann::json::parse(stored.body)["path"].get<std::string>();
  // The stored file carries the replacement character as well, so the path in the JSON reply names
  // a file that exists on disk.
  EXPECT_EQ(path.filename(), "plan\uFFFD.xer");
  EXPECT_TRUE(std::filesystem::exists(path));
}

TEST_F(BrowserHostTest, sends_replies_uncompressed_whatever_the_browser_accepts) {
  auto headers = keyed();
  headers.emplace_back("Accept-Encoding", "gzip, deflate, br");
  auto reply = post_ipc("echo", R"({"request":{"text":"x"}})", headers);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.header("Content-Encoding"), "");
  EXPECT_TRUE(reply.header("Content-Type").starts_with("application/json"));
}

// The client sends nothing after the header, so a host that waited for the body would never
// answer. Any reply therefore shows that the decision rests on the header alone.
TEST_F(BrowserHostTest, refuses_from_the_header_before_any_body_byte) {
  struct Case {
    const char* name;
    std::string target;
    std::uint64_t declared;
    Headers headers;
    int status;
  };
  // The keyless cases declare a gigabyte and still get 403, not 413, so the key is judged before
  // the size. The upload of 100,000,001 bytes is one over the limit that the next test fills
  // exactly.
  const Case cases[] = {
      {"keyless invocation", "/ipc/echo", 1'000'000'000, {}, 403},
      {"wrong key upload", "/upload?name=a.xer", 1'000'000'000, {{"X-Quorvelin-Key", "x"}}, 403},
      {"upload over the limit", "/upload?name=a.xer", 100'000'001, keyed(), 413},
      {"invocation beyond any deck", "/ipc/echo", 500'000'000, keyed(), 413},
      {"choice beyond any path", "/choice/1", 10'000'000, keyed(), 413},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client(port_);
    client.send(header_declaring(c.target, c.declared, c.headers));
    const Reply reply = client.read_reply();
    EXPECT_EQ(reply.status, c.status);
    EXPECT_TRUE(nlohmann::json::accept(reply.body)) << reply.body;
  }
  // None of the refused uploads may have created a file.
  EXPECT_TRUE(std::filesystem::is_empty(host_.upload_folder()));
}

TEST_F(BrowserHostTest, takes_an_upload_of_exactly_the_limit) {
  constexpr std::uint64_t limit = 100'000'000;
  const std::string chunk(1'000'000, 'x');
  const std::string head =
      "POST /upload?name=limit.xer HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
      "\r\nX-Quorvelin-Key: " + bridge_.key() + "\r\nContent-Type: application/octet-stream\r\n";
  struct Case {
    const char* name;
    std::string header;
    std::string before_chunk;
    std::string after_chunk;
    std::string end;
  };
  // The same bytes go once with a declared length and once chunked, where the host learns the
  // total only as it arrives. F4240 is 1,000,000 in hexadecimal, the size of each chunk, and a
  // chunk of size 0 ends the body.
  const Case cases[] = {
      {"declared length", head + "Content-Length: " + std::to_string(limit) + "\r\n\r\n", "", "",
       ""},
      {"chunked", head + "Transfer-Encoding: chunked\r\n\r\n", "F4240\r\n", "\r\n", "0\r\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client(port_);
    client.send(c.header);
    for (std::uint64_t sent = 0; sent < limit; sent += chunk.size()) {
      client.send(c.before_chunk + chunk + c.after_chunk);
    }
    client.send(c.end);
    const Reply stored = client.read_reply();
    ASSERT_EQ(stored.status, 200) << stored.body;
    const std::filesystem::path path =
        nlohmann::json::parse(stored.body)["path"].get<std::string>();
    EXPECT_EQ(std::filesystem::file_size(path), limit);
    // Frees 100 MB of disk before the next case stores as much again.
    std::filesystem::remove(path);
  }
}

TEST_F(BrowserHostTest, keyless_bodies_cost_no_memory) {
  // Four clients at once each push 64 MB of a declared gigabyte after a keyless header.
  const std::string chunk(1 << 20, 'x');
  const long before_kib = resident_kib();
  std::vector<std::thread> senders;
  std::atomic<int> refused{0};
  for (int sender = 0; sender < 4; ++sender) {
    senders.emplace_back([&] {
      RawClient client(port_);
      client.send(header_declaring("/ipc/echo", 1'000'000'000, {}));
      // The loop ends early once the host stops taking bytes; the refusal must still be readable
      // after that.
      for (int sent = 0; sent < 64 && client.try_send(chunk); ++sent) {
      }
      if (client.read_reply().status == 403) ++refused;
    });
  }
  for (auto& sender : senders) sender.join();
  EXPECT_EQ(refused, 4);
  // Up to 256 MiB are pushed in all, so growth below 32 MiB means that the refused bodies were not
  // held in memory.
  EXPECT_LT(resident_kib() - before_kib, 32 * 1024) << "kB grown";
}

TEST_F(BrowserHostTest, idle_and_slow_connections_stall_nothing) {
  // Keeps all 250 sockets open until the test ends: 150 that send nothing and 100 stuck in the
  // middle of a header. The request after them needs a new connection and must still be served.
  std::vector<std::unique_ptr<RawClient>> held;
  for (int idle = 0; idle < 150; ++idle) held.push_back(std::make_unique<RawClient>(port_));
  for (int slow = 0; slow < 100; ++slow) {
    held.push_back(std::make_unique<RawClient>(port_));
    held.back()->send("GET / HTTP/1.1\r\nHo");
  }
  auto reply = post_ipc("echo", R"({"request":{"text":"still here"}})", keyed());
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(nlohmann::json::parse(reply.body)["text"], "still here");
}

TEST_F(BrowserHostTest, keeps_uploads_in_a_private_folder_under_their_own_name) {
  struct stat folder {};
  ASSERT_EQ(stat(host_.upload_folder().c_str(), &folder), 0);
  // Read, write and search for the owner, nothing for group or others.
  EXPECT_EQ(folder.st_mode & 0777, 0700);
  EXPECT_TRUE(host_.upload_folder().filename().string().starts_with(
      "quorvelin-uploads-" + std::to_string(getpid()) + "-"));

  expect_refused(post("/upload?name=a.xer", {}, "x", "application/octet-stream"));
  // %2F decodes to a slash, so the name asks for a file two folders up. Only its last part is
  // kept, and the file lands below the upload folder.
  auto stored =
      post("/upload?name=..%2F..%2Fplan.xer", keyed(), "ERMHDR\t1", "application/octet-stream");
  ASSERT_EQ(stored.status, 200) << stored.body;
  const std::filesystem::path path = nlohmann::json::parse(stored.body)["path"].get<std::string>();
  EXPECT_EQ(path.filename(), "plan.xer");
  EXPECT_TRUE(path.string().starts_with(host_.upload_folder().string() + "/"));
  std::ifstream in(path);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "ERMHDR\t1");

  // Nothing of this name is left that could serve as a file name, so it is refused instead of
  // being given another.
  EXPECT_EQ(post("/upload?name=..", keyed(), "x", "application/octet-stream").status, 400);
}

TEST_F(BrowserHostTest, an_upload_name_the_file_system_refuses_leaves_nothing) {
  const auto count_entries = [&] {
    return std::distance(std::filesystem::directory_iterator(host_.upload_folder()),
                         std::filesystem::directory_iterator());
  };
  const auto before = count_entries();
  // The name has 304 characters, more than the 255 bytes that common Linux file systems allow.
  auto refused = post("/upload?name=" + std::string(300, 'a') + ".xer", keyed(), "ERMHDR",
                      "application/octet-stream");
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(nlohmann::json::parse(refused.body),
            "The upload's file name is too long for the file system");
  // Neither a file nor a folder made for the upload may stay behind after the failure.
  EXPECT_EQ(count_entries(), before);
}

TEST_F(BrowserHostTest, native_events_reach_the_open_streams) {
  RawClient events(port_);
  open_stream(events);
  host_.publish(event_json("import-progress", R"({"done":3,"total":7})"));
  events.read_until("data: ");
  // An event ends at its blank line, so this compares the whole event text; the payload has to
  // arrive as it was published.
  EXPECT_EQ(events.read_until("\n\n"),
            R"({"event":"import-progress","payload":{"done":3,"total":7}})");
}

TEST_F(BrowserHostTest, a_stop_ends_a_waiting_choice_and_a_held_chooser_outlives_the_host) {
  std::shared_ptr<shell::Chooser> held;
  // Declared after held: the future of std::async waits for its task when destroyed, and the task
  // uses held by reference.
  std::future<std::optional<std::filesystem::path>> chosen;
  {
    // A second host next to the fixture's, in a scope of its own, so that it can be destroyed
    // while the chooser is still held.
    BrowserHost host(bridge_);
    auto bound = host.bind(0);
    ASSERT_TRUE(bound) << bound.error();
    std::thread server([&] { host.serve(); });
    RawClient events(*bound);
    request_stream(events, *bound, bridge_.key());
    held = host.chooser();
    chosen = std::async(std::launch::async, [&held] {
      // The choice is put to the page named as the origin of the request. A real request brings
      // that origin with it; here the thread sets it for itself.
      const runtime::RequestOriginScope scope(std::make_shared<browser::ChoiceOrigin>("page-a"));
      return held->choose_folder("Export");
    });
    // The event shows that the question is out and choose_folder is waiting. Stopping earlier
    // could miss the case under test.
    events.read_until("\"choose\"");
    host.stop();
    server.join();
  }
  EXPECT_EQ(chosen.get(), std::nullopt);
  // The host is gone by now, so the chooser must answer with nothing at once, without reaching for
  // it or blocking.
  EXPECT_EQ(held->choose_folder("After the host"), std::nullopt);
}

// The page's choices as the real commands ask them, through the installed chooser.
class ChoiceHostTest : public BrowserHostTest {
 protected:
  void SetUp() override {
    BrowserHostTest::SetUp();
    shell::set_chooser(host_.chooser());
  }
  void TearDown() override {
    // The chooser is shared by the whole process, so it is removed while its host still exists and
    // no later test finds it installed.
    shell::set_chooser(nullptr);
    BrowserHostTest::TearDown();
  }

  Headers of_page(const std::string& page) const {
    Headers headers = keyed();
    // Names the page that a request comes from; the host matches answers to choices by it.
    headers.emplace_back("X-Quorvelin-Page", page);
    return headers;
  }

  // Asks for the export folder for `page` on a connection of its own, kept open until the
  // reply comes or the test closes it.
  std::unique_ptr<RawClient> ask_for_export_folder(const std::string& page) {
    auto client = std::make_unique<RawClient>(port_);
    client->send(
        "POST /ipc/open_export_dialog HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
        "\r\nX-Quorvelin-Key: " + bridge_.key() + "\r\nX-Quorvelin-Page: " + page +
        "\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}");
    return client;
  }

  Reply answer(const std::string& page, const std::string& id, const std::string& path) {
    return post("/choice/" + id, of_page(page), nlohmann::json{{"path", path}}.dump());
  }

  // The next event on `stream`, as {"event", "payload"}.
  static nlohmann::json next_event(RawClient& stream) {
    stream.read_until("data: ");
    return nlohmann::json::parse(stream.read_until("\n\n"));
  }

  static std::string choice_id(RawClient& stream) {
    // The next event has to be the question itself, so a stray event in front of it fails the test
    // here.
    auto event = next_event(stream);
    EXPECT_EQ(event["event"], "choose");
    return event["payload"]["id"];
  }

  static nlohmann::json chosen_folder(RawClient& asker) {
    const Reply reply = asker.read_reply();
    EXPECT_EQ(reply.status, 200) << reply.body;
    // The value is JSON null when nothing was chosen.
    return nlohmann::json::parse(reply.body)["directory_path"];
  }

  // Page A asks for the export folder while page B listens on a stream of its own: the choice
  // is page A's alone.
  struct PageAAsks {
    RawClient page_a;
    RawClient page_b;
    std::unique_ptr<RawClient> asker;
    std::string id;
    explicit PageAAsks(ChoiceHostTest& test) : page_a(test.port_), page_b(test.port_) {
      // Both streams are open before the question is asked, because a page without a stream is
      // answered with nothing at once. Page B's stream is there to show that the question does not
      // reach it.
      test.open_stream(page_a);
      request_stream(page_b, test.port_, test.bridge_.key(), "page-b");
      asker = test.ask_for_export_folder("page-a");
      id = choice_id(page_a);
    }
  };

  // What each stream receives next is a marker published now: nothing else came before it.
  void expect_nothing_else_came(std::initializer_list<RawClient*> streams) {
    // Events arrive in order, so a stray one would be read before the marker. This shows an
    // absence without waiting for some time to pass.
    host_.publish(event_json("marker", "{}"));
    for (RawClient* stream : streams) EXPECT_EQ(next_event(*stream)["event"], "marker");
  }
};

TEST_F(ChoiceHostTest, a_choice_is_shown_and_answered_only_in_the_page_that_asked) {
  PageAAsks asked(*this);

  // Answers from another page, or from none, must leave the choice open: page A's answer after
  // them still gets 200, and its path is the one the command returns.
  EXPECT_EQ(answer("page-b", asked.id, "/tmp/b").status, 404);
  EXPECT_EQ(post("/choice/" + asked.id, keyed(), R"({"path":"/tmp/none"})").status, 404)
      << "an answer that names no page";
  EXPECT_EQ(answer("page-a", asked.id, "/tmp/a").status, 200);
  EXPECT_EQ(answer("page-a", asked.id, "/tmp/again").status, 404) << "a second answer";
  EXPECT_EQ(chosen_folder(*asked.asker), "/tmp/a");
  expect_nothing_else_came({&asked.page_a, &asked.page_b});
}

TEST_F(ChoiceHostTest, a_choice_comes_again_on_the_pages_reconnecting_stream) {
  // Held in an optional so that the test can drop this one connection halfway while the asking
  // request stays open.
  std::optional<RawClient> before(std::in_place, port_);
  open_stream(*before);
  auto asker = ask_for_export_folder("page-a");
  const std::string id = choice_id(*before);
  before.reset();  // the stream drops; the page and its request stay
  RawClient after(port_);
  open_stream(after);
  // The same id means the same question: the waiting request is still the one that the answer
  // settles.
  EXPECT_EQ(choice_id(after), id);
  EXPECT_EQ(answer("page-a", id, "/tmp/exports").status, 200);
  EXPECT_EQ(chosen_folder(*asker), "/tmp/exports");
}

TEST_F(ChoiceHostTest, a_choice_whose_request_goes_is_withdrawn_and_the_next_one_works) {
  PageAAsks asked(*this);
  asked.asker->close();  // the page reloads: its pending request goes

  // The page is told, so it can take the question down; from then on an answer to the old id finds
  // nothing.
  auto withdrawn = next_event(asked.page_a);
  EXPECT_EQ(withdrawn["event"], "choice-withdrawn");
  EXPECT_EQ(withdrawn["payload"]["id"], asked.id);
  EXPECT_EQ(answer("page-a", asked.id, "/tmp/late").status, 404);
  expect_nothing_else_came({&asked.page_a, &asked.page_b});

  // The withdrawn choice must not block the page: a new question gets an id of its own and goes
  // through to the end.
  auto next = ask_for_export_folder("page-a");
  const std::string next_id = choice_id(asked.page_a);
  EXPECT_NE(next_id, asked.id);
  EXPECT_EQ(answer("page-a", next_id, "/tmp/next").status, 200);
  EXPECT_EQ(chosen_folder(*next), "/tmp/next");
}

TEST_F(ChoiceHostTest, a_choice_for_a_page_with_no_stream_is_answered_nothing_at_once) {
  RawClient page_b(port_);
  request_stream(page_b, port_, bridge_.key(), "page-b");
  auto asker = ask_for_export_folder("page-a");
  // Answered although nobody replied, which keeps the request from waiting on a question that no
  // page shows.
  EXPECT_TRUE(chosen_folder(*asker).is_null());
  expect_nothing_else_came({&page_b});
}

// Each deadline set apart from the other, so a connection closed by the wrong one shows.
struct DeadlineCase {
  const char* name;
  BrowserHostLimits limits;
};

// GoogleTest finds this by its name and prints the case's name instead of the raw bytes of the
// struct.
void PrintTo(const DeadlineCase& c, std::ostream* out) { *out << c.name; }

class DeadlineTest : public BrowserHostTest, public ::testing::WithParamInterface<DeadlineCase> {
 protected:
  DeadlineTest() : BrowserHostTest(GetParam().limits) {}
};

TEST_P(DeadlineTest, a_connection_that_keeps_its_client_waiting_is_closed_after_its_own_deadline) {
  RawClient stream(port_);
  open_stream(stream);
  const std::string page_request = "GET /?key=" + bridge_.key() +
                                   " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                                   "\r\n\r\n";
  // Tells which deadline is the shorter one in this run; the loops below work out from it which
  // connections should close first.
  const bool header_first = GetParam().limits.header_deadline < GetParam().limits.idle_deadline;
  struct Case {
    const char* name;
    std::string sent;
    bool replied;
    bool by_header_deadline;
  };
  // Only the started header falls under the header deadline. A connection that has sent nothing
  // yet and one waiting after its reply both count as idle.
  const Case cases[] = {
      {"never sends a byte", "", false, false},
      {"sends half a header", "GET / HTTP/1.1\r\nHo", false, true},
      {"kept alive after its reply", page_request, true, false},
  };
  // All at once, so the test waits out each deadline once.
  std::vector<std::unique_ptr<RawClient>> clients;
  for (const auto& c : cases) {
    clients.push_back(std::make_unique<RawClient>(port_));
    clients.back()->send(c.sent);
  }
  for (std::size_t at = 0; at < std::size(cases); ++at) {
    if (cases[at].replied) {
      EXPECT_EQ(clients[at]->read_reply().status, 200) << cases[at].name;
    }
  }
  // The shorter deadline's connections close while the longer one's are still open.
  const auto longer = std::max(GetParam().limits.header_deadline, GetParam().limits.idle_deadline);
  const auto opened_at = std::chrono::steady_clock::now();
  // The first pass waits for the connections under the shorter deadline and then checks the
  // others; the second pass waits for those others to close.
  for (const bool shorter : {true, false}) {
    for (std::size_t at = 0; at < std::size(cases); ++at) {
      SCOPED_TRACE(cases[at].name);
      // The comparison is true for a connection under the shorter deadline. With the header
      // deadline at 1 second and idle at 4, the half header gives true == true and is due first;
      // with the two swapped it gives true == false and is due last.
      if ((cases[at].by_header_deadline == header_first) != shorter) continue;
      EXPECT_TRUE(clients[at]->closed_by_host());
    }
    if (shorter) {
      // With deadlines of 1 and 4 seconds this leaves 2.5 seconds, enough slack for a slow machine
      // while still well short of the longer deadline.
      EXPECT_LT(std::chrono::steady_clock::now() - opened_at,
                longer - std::chrono::milliseconds(1500))
          << "closed only by the longer deadline";
    }
    for (std::size_t at = 0; at < std::size(cases) && shorter; ++at) {
      SCOPED_TRACE(cases[at].name);
      if ((cases[at].by_header_deadline == header_first) == shorter) continue;
      EXPECT_TRUE(clients[at]->open_and_quiet()) << "closed before its own deadline";
    }
  }
  // The stream has outlived every deadline above and still carries events.
  host_.publish(event_json("still-open", "{}"));
  stream.read_until("data: ");
  EXPECT_EQ(stream.read_until("\n\n"), R"({"event":"still-open","payload":{}})");
}

// The same test runs with the deadlines swapped, so a host that applied one of them to all
// connections would fail in one of the two runs.
INSTANTIATE_TEST_SUITE_P(deadlines, DeadlineTest,
                         ::testing::Values(DeadlineCase{"header_first",
                                                        {.header_deadline = std::chrono::seconds(1),
                                                         .idle_deadline = std::chrono::seconds(4)}},
                                           DeadlineCase{
                                               "idle_first",
                                               {.header_deadline = std::chrono::seconds(4),
                                                .idle_deadline = std::chrono::seconds(1)}}),
                         [](const auto& info) { return std::string(info.param.name); });

class SlowReaderTest : public BrowserHostTest {
 protected:
  // A short idle deadline, which here also limits how long a client may take nothing of a reply
  // being sent.
  SlowReaderTest() : BrowserHostTest({.idle_deadline = std::chrono::seconds(1)}) {}
};

TEST_F(SlowReaderTest, a_reply_its_client_takes_nothing_of_is_cut_and_one_it_reads_slowly_is_not) {
  auto stalled = ask_for_big_reply();
  auto slow = ask_for_big_reply();
  ASSERT_TRUE(stalled->host_began_sending());
  // Slow reads add up to well beyond the deadline, but none waits as long as it.
  const std::size_t read_slowly = slow->read_to_end(1 << 20, std::chrono::milliseconds(100));
  EXPECT_GT(read_slowly, big_reply_bytes) << "the whole reply, with its header";
  std::this_thread::sleep_for(std::chrono::seconds(1));
  // Only now is the stalled reply read: what the sockets had taken before the cut still arrives,
  // and it must be less than the whole.
  EXPECT_LT(stalled->read_to_end(1 << 20, std::chrono::milliseconds(0)), big_reply_bytes)
      << "the stalled reply was cut";
}

class CappedHostTest : public BrowserHostTest {
 protected:
  // Small enough for a test to fill by hand; event streams count towards it like other
  // connections.
  static constexpr std::size_t cap = 6;
  CappedHostTest() : BrowserHostTest({.max_connections = cap}) {}
};

TEST_F(CappedHostTest, at_the_cap_a_page_request_cuts_the_oldest_idle_connection) {
  RawClient stream(port_);
  open_stream(stream);
  // One stream and five idle connections make six, so the page request after them is the seventh
  // and needs a place.
  std::vector<std::unique_ptr<RawClient>> idle;
  while (idle.size() + 1 < cap) idle.push_back(std::make_unique<RawClient>(port_));

  EXPECT_EQ(get("/?key=" + bridge_.key()).status, 200);
  // The first idle connection gives way, not the stream, which is older but in use.
  EXPECT_TRUE(idle.front()->closed_by_host());
  // The other four must still be usable, which shows that just one connection was cut for the one
  // that came.
  for (std::size_t kept = 1; kept < idle.size(); ++kept) {
    SCOPED_TRACE(kept);
    idle[kept]->send("GET /?key=" + bridge_.key() +
                     " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n\r\n");
    EXPECT_EQ(idle[kept]->read_reply().status, 200);
  }
  host_.publish(event_json("still-open", "{}"));
  stream.read_until("data: ");
  EXPECT_EQ(stream.read_until("\n\n"), R"({"event":"still-open","payload":{}})");
}

TEST_F(CappedHostTest, at_the_cap_a_connection_receiving_its_reply_is_never_cut) {
  RawClient stream(port_);
  open_stream(stream);
  // Begun before the idle ones, so it would be the oldest idle if receiving counted as idle.
  auto receiving = ask_for_big_reply();
  // Makes sure that the reply is under way before the idle connections are opened; otherwise it
  // might still count as waiting when the cap is reached.
  ASSERT_TRUE(receiving->host_began_sending());
  // The stream, the receiving connection and four idle ones fill the six places.
  std::vector<std::unique_ptr<RawClient>> idle;
  while (idle.size() + 2 < cap) idle.push_back(std::make_unique<RawClient>(port_));

  EXPECT_EQ(get("/?key=" + bridge_.key()).status, 200);
  // Reading the reply to its end, and its full length below, shows that it was not cut to make
  // room; the oldest idle connection was.
  const Reply reply = receiving->read_reply();
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(nlohmann::json::parse(reply.body)["text"].get<std::string>().size(), big_reply_bytes);
  EXPECT_TRUE(idle.front()->closed_by_host());
}

}  // namespace
}  // namespace quorvelin::hosts::browser
