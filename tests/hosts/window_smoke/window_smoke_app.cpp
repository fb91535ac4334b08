// A test build of the window host: the real host with a test page and two test commands. The
// page sends invocations (a good one, an unreadable one, an unknown command, a wrong key),
// tries to navigate away, and reports what it saw through the second command, which prints it.

#include <cstdio>

#include "hosts/context.hpp"
#include "hosts/window/window_host.hpp"
#include "main/dispatcher.hpp"
#include "shell/asset_table_support.hpp"

namespace {

using namespace quorvelin;

struct TextRequest {
  std::string text;
  static constexpr std::string_view record_name = "TextRequest";
  static constexpr auto fields() { return std::tuple{core::field("text", &TextRequest::text)}; }
};

struct TextResponse {
  std::string request_id;
  std::string text;
  void write(core::ObjectWriter& out) const {
    out.field("request_id", request_id).field("text", text);
  }
};

std::expected<TextResponse, core::AppError> smoke_echo(TextRequest request) {
  return TextResponse{core::new_request_id(), request.text};
}

std::expected<TextResponse, core::AppError> smoke_report(TextRequest request) {
  std::printf("report: %s\n", request.text.c_str());
  std::fflush(stdout);
  return TextResponse{core::new_request_id(), "reported"};
}

constexpr main::CommandEntry commands[] = {
    {"smoke_echo", main::command_task<&smoke_echo>},
    {"smoke_report", main::command_task<&smoke_report>},
};

constexpr const char* page = R"(<!doctype html>
<html><head><title>smoke</title></head><body><script>
(async () => {
  const bridge = window.__QUORVELIN__;
  const post = (message) => window.webkit.messageHandlers.quorvelin.postMessage(message);
  const send = async (command, args, key = bridge.key) => JSON.parse(await post({command, key, args}));
  const echoed = await send("smoke_echo", {request: {text: "ping"}});
  const unreadable = await send("smoke_echo", {request: {text: 1}});
  const unknown = await send("no_such_command", {});
  const wrongKey = await send("smoke_echo", {request: {text: "a"}}, "not-the-key");
  try { window.location.href = "http://127.0.0.1:9/elsewhere"; } catch (e) {}
  await new Promise((done) => setTimeout(done, 500));
  await send("smoke_report", {request: {text: JSON.stringify({
    host: bridge.host, echoed, unreadable, unknown, wrongKey, location: window.location.href})}});
})();
</script></body></html>
)";

}  // namespace

int main() {
  const testing::TestAssets assets(std::map<std::string, std::string>{{"/index.html", page}});
  const hosts::AppContext context = hosts::build_app_context();
  auto status = hosts::window::run_window_host(
      context, assets.table(),
      [](shell::Invocation& invocation) { return main::dispatch(commands, invocation); },
      [] { return std::expected<void, std::string>(); });
  if (!status) {
    std::fprintf(stderr, "%s\n", status.error().c_str());
    return 1;
  }
  std::fflush(stdout);
  std::_Exit(*status);
}
