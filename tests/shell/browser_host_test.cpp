/*
 * Runs a BrowserHost on a loopback port in its own thread and talks to it over HTTP as a page
 * would. A command request passes the host and key checks, then goes through the bridge and
 * dispatcher to the echo command, whose result comes back as status 200 or 400; requests that fail
 * the checks get 403. The fixture starts a new host for each test, while the echo counter and the
 * assets are shared by the whole file.
 */
#include "shell/browser/browser_host.hpp"

#include <sys/stat.h>

#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "asset_table_support.hpp"
#include "main/dispatcher.hpp"

namespace quorvelin::shell {
namespace {

// The field table pairs the JSON name with the member, so a body of {"request":{"text":"x"}}
// arrives in echo() with text set to "x".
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

// Shared by all tests of the file and never reset, so a test compares it with an earlier reading,
// not with zero. It is atomic because commands are not run by the test's own thread.
std::atomic<int> echo_runs{0};

std::expected<EchoResponse, core::AppError> echo(EchoRequest request) {
  ++echo_runs;
  // The text "fail" selects the error path, so one command serves both the 200 and the 400 checks.
  if (request.text == "fail") return std::unexpected(core::database_error("Read file: gone"));
  return EchoResponse{core::new_request_id(), request.text};
}

constexpr main::CommandEntry commands[] = {{"echo", main::command_task<&echo>}};

const testing::TestAssets assets(std::map<std::string, std::string>{{"/index.html", "<html><head><title>T</title></head></html>"},
                                  {"/assets/app.js", "export {}"}});

class BrowserHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Port 0 lets the system pick a free port. Binding comes before the thread starts, so the real
    // port is known when the client is built.
    auto bound = host_.bind(0);
    ASSERT_TRUE(bound) << bound.error();
    port_ = *bound;
    server_ = std::thread([this] { host_.serve(); });
    client_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
    // Wait until the listener answers.
    for (int attempt = 0; attempt < 100 && !client_->Get("/"); ++attempt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  void TearDown() override {
    // serve() holds the thread until the host is stopped, so stop() must come before join(). The
    // joinable check covers a SetUp that ended at a failed bind, before the thread existed.
    host_.stop();
    if (server_.joinable()) server_.join();
  }

  httplib::Headers keyed() const { return {{"X-Quorvelin-Key", bridge_.key()}}; }

  httplib::Result post_ipc(const std::string& command, const std::string& body,
                           httplib::Headers headers) {
    return client_->Post(("/ipc/" + command).c_str(), headers, body, "application/json");
  }

  // Without these headers a browser does not let a page from another origin read the replies.
  static void expect_no_cors(const httplib::Response& response) {
    for (const auto& [name, value] : response.headers) {
      EXPECT_FALSE(name.starts_with("Access-Control")) << name << ": " << value;
    }
  }

  // Must stay declared before host_, which is constructed from it: members are initialised in
  // declaration order.
  Bridge bridge_{new_invoke_key(),
                 [](Invocation& invocation) { return main::dispatch(commands, invocation); },
                 assets.table()};
  BrowserHost host_{bridge_};
  int port_ = 0;
  std::thread server_;
  std::unique_ptr<httplib::Client> client_;
};

// The key in the query opens the page once and brings back a cookie; the page's assets are then
// served on that cookie alone.
TEST_F(BrowserHostTest, serves_the_page_only_with_the_key) {
  auto refused = client_->Get("/");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 403);
  EXPECT_EQ(client_->Get("/?key=wrong")->status, 403);

  auto page = client_->Get(("/?key=" + bridge_.key()).c_str());
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  expect_no_cors(*page);
  // The script is placed directly after the opening head tag, ahead of the title, so it runs
  // before anything the page itself loads.
  EXPECT_NE(page->body.find("<head><script>"), std::string::npos);
  EXPECT_NE(page->body.find(bridge_.key()), std::string::npos);
  const std::string cookie = page->get_header_value("Set-Cookie");
  EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);

  EXPECT_EQ(client_->Get("/assets/app.js")->status, 403);
  // Only the part before the first semicolon, the name and value, is sent back; HttpOnly and other
  // attributes are instructions to the browser.
  auto script = client_->Get("/assets/app.js", {{"Cookie", cookie.substr(0, cookie.find(';'))}});
  ASSERT_TRUE(script);
  EXPECT_EQ(script->status, 200);
  EXPECT_EQ(script->body, "export {}");
  EXPECT_EQ(script->get_header_value("Content-Type"), "text/javascript");
}

TEST_F(BrowserHostTest, refuses_a_foreign_host_header) {
  // All four carry the right key, so only the Host value can refuse them: a foreign name with the
  // right port, the address without a port, a wrong port, and the right address and port with more
  // text behind. The match has to be exact.
  for (const std::string& host : std::vector<std::string>{"evil.example:" + std::to_string(port_), "127.0.0.1",
                                 "localhost:1", "127.0.0.1:" + std::to_string(port_) + ".evil"}) {
    SCOPED_TRACE(host);
    httplib::Headers headers = keyed();
    headers.emplace("Host", host);
    auto answer = post_ipc("echo", R"({"request":{"text":"x"}})", headers);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 403);
  }
  httplib::Headers local = keyed();
  local.emplace("Host", "localhost:" + std::to_string(port_));
  EXPECT_EQ(post_ipc("echo", R"({"request":{"text":"x"}})", local)->status, 200);
}

TEST_F(BrowserHostTest, invocations_need_the_key_and_round_trip) {
  const int before = echo_runs;
  EXPECT_EQ(post_ipc("echo", R"({"request":{"text":"x"}})", {})->status, 403);
  EXPECT_EQ(post_ipc("echo", R"({"request":{"text":"x"}})", {{"X-Quorvelin-Key", "nope"}})->status,
            403);
  // The key is a header: a key in the query does not open the command bridge.
  EXPECT_EQ(client_->Post(("/ipc/echo?key=" + bridge_.key()).c_str(), R"({"request":{}})",
                          "application/json")->status,
            403);
  // An unchanged count shows that the refused requests never reached the command, which the status
  // alone would not prove.
  EXPECT_EQ(echo_runs, before);

  auto reply = post_ipc("echo", R"({"request":{"text":"hé"}})", keyed());
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  expect_no_cors(*reply);
  auto body = nlohmann::ordered_json::parse(reply->body);
  EXPECT_EQ(body["text"], "hé");
  EXPECT_TRUE(body["request_id"].get<std::string>().starts_with("req_"));

  auto failed = post_ipc("echo", R"({"request":{"text":"fail"}})", keyed());
  EXPECT_EQ(failed->status, 400);
  EXPECT_EQ(nlohmann::json::parse(failed->body)["detail"], "Read file: gone");

  auto unknown = post_ipc("nope", "{}", keyed());
  EXPECT_EQ(unknown->status, 400);
  EXPECT_EQ(unknown->body, R"("Command nope not found")");

  // The content type decides the payload kind: octet-stream makes a bytes payload, which a command
  // expecting JSON rejects.
  auto bytes = client_->Post("/ipc/echo", keyed(), "raw", "application/octet-stream");
  EXPECT_EQ(bytes->status, 400);
  EXPECT_NE(bytes->body.find("used a bytes payload"), std::string::npos);

  EXPECT_EQ(post_ipc("echo", "{not json", keyed())->status, 400);
}

TEST_F(BrowserHostTest, sends_replies_uncompressed_whatever_the_browser_accepts) {
  auto headers = keyed();
  headers.emplace("Accept-Encoding", "gzip, deflate, br");
  auto reply = post_ipc("echo", R"({"request":{"text":"x"}})", headers);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  // An absent header reads as empty text, so this checks that no encoding was applied.
  EXPECT_EQ(reply->get_header_value("Content-Encoding"), "");
  EXPECT_TRUE(reply->get_header_value("Content-Type").starts_with("application/json"));
}

TEST_F(BrowserHostTest, keeps_uploads_in_a_private_folder_under_their_own_name) {
  struct stat folder {};
  ASSERT_EQ(stat(host_.upload_folder().c_str(), &folder), 0);
  // The mask drops the file type bits from st_mode and leaves the permissions: full access for the
  // owner, none for others.
  EXPECT_EQ(folder.st_mode & 0777, 0700);

  EXPECT_EQ(client_->Post("/upload?name=a.xer", "x", "application/octet-stream")->status, 403);
  // Decoded, the name is ../../plan.xer; only its last part is kept, so the file lands in the
  // upload folder as plan.xer.
  auto stored = client_->Post("/upload?name=..%2F..%2Fplan.xer", keyed(), "ERMHDR\t1",
                              "application/octet-stream");
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->status, 200) << stored->body;
  const std::filesystem::path path = nlohmann::json::parse(stored->body)["path"].get<std::string>();
  EXPECT_EQ(path.filename(), "plan.xer");
  EXPECT_TRUE(path.string().starts_with(host_.upload_folder().string() + "/"));
  std::ifstream in(path);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "ERMHDR\t1");

  EXPECT_EQ(client_->Post("/upload?name=..", keyed(), "x", "application/octet-stream")->status,
            400);
}

// choose_file() sends a "choose" event to the page listening on /events and blocks until an answer
// with the same id is posted to /choice. The test plays the page, so the question, the event
// stream and the answer each need their own thread.
TEST_F(BrowserHostTest, a_choice_asks_the_connected_page) {
  EXPECT_FALSE(host_.chooser().choose_folder("Export folder")) << "no page: nothing chosen";

  // The event stream keeps its client busy until it ends, so the choice is posted through client_
  // instead.
  httplib::Client events("127.0.0.1", port_);
  std::promise<std::string> first_event;
  std::thread listener([&] {
    bool sent = false;
    std::string buffer;
    events.Get(("/events?key=" + bridge_.key()).c_str(), [&](const char* data, size_t size) {
      // An event may arrive in pieces, so they are collected until a blank line closes it. In
      // "data: {}\n\n" start is 0 and end is 8, which leaves the 2 characters from position 6.
      buffer.append(data, size);
      const auto start = buffer.find("data: ");
      const auto end = buffer.find("\n\n", start);
      if (!sent && start != std::string::npos && end != std::string::npos) {
        first_event.set_value(buffer.substr(start + 6, end - start - 6));
        sent = true;
      }
      // Returning false cancels the endless request, which lets the listener thread finish and be
      // joined.
      return !sent;
    });
  });
  std::optional<std::filesystem::path> chosen;
  std::thread chooser([&] {
    // The listener may not be registered yet: ask until the page is there.
    for (int attempt = 0; attempt < 200; ++attempt) {
      chosen = host_.chooser().choose_file("Open XER", std::vector<FileFilter>{{"XER", {"xer"}}});
      if (chosen) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  auto event_text = first_event.get_future();
  ASSERT_EQ(event_text.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto event = nlohmann::json::parse(event_text.get());
  EXPECT_EQ(event["event"], "choose");
  EXPECT_EQ(event["payload"]["kind"], "file");
  EXPECT_EQ(event["payload"]["filters"][0]["extensions"][0], "xer");
  const std::string id = event["payload"]["id"];
  auto answer = client_->Post(("/choice/" + id).c_str(), keyed(), R"({"path":"/tmp/plan.xer"})",
                              "application/json");
  EXPECT_EQ(answer->status, 200);
  // The chooser thread writes chosen, so it must be joined before the value is read.
  chooser.join();
  listener.join();
  EXPECT_EQ(chosen, std::filesystem::path("/tmp/plan.xer"));
}

}  // namespace
}  // namespace quorvelin::shell
