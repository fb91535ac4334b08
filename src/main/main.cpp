// The process entry: the logger, then run(), which picks the host, builds the application
// context on its own 8 MiB-stack thread and hands the main thread to the host's event loop.
// Exit statuses: 0 when the window closes (or the browser host is stopped), 1 when the
// application cannot be built, 101 when start-up fails inside the loop. Every way out goes
// through shut_down (the hosts have already stopped the pools while they were alive), so the
// database is closed and its log removed.

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <optional>
#include <string>

#include "core/log.hpp"
#include "hosts/browser/browser_host.hpp"
#include "hosts/context.hpp"
#include "hosts/window/window_host.hpp"
#include "main/dispatcher.hpp"
#include "main/setup.hpp"
#include "runtime/runtime.hpp"
#include "shell/assets.hpp"

namespace {

using namespace quorvelin;

constexpr std::size_t context_stack_bytes = 8 * 1024 * 1024;

[[noreturn]] void leave(int status) {
  main::shut_down();
  std::fflush(stdout);
  std::fflush(stderr);
  // Static objects are not destroyed: libraries' own threads may still use them.
  std::_Exit(status);
}

bool use_window_host() {
  if (const char* shell = std::getenv("QUORVELIN_SHELL"); shell && *shell) {
    return std::string_view(shell) == "window";
  }
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (display && *display) || (wayland && *wayland);
}

// Builds the context on a named thread with an 8 MiB stack and waits for it.
hosts::AppContext build_context_on_start_up_thread() {
  std::optional<hosts::AppContext> context;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, context_stack_bytes);
  pthread_t thread;
  const int failure = pthread_create(
      &thread, &attributes,
      [](void* data) -> void* {
        pthread_setname_np(pthread_self(), "app-context");
        *static_cast<std::optional<hosts::AppContext>*>(data) = hosts::build_app_context();
        return nullptr;
      },
      &context);
  pthread_attr_destroy(&attributes);
  if (failure != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(failure));
    leave(101);
  }
  pthread_join(thread, nullptr);
  if (!context) {
    std::fprintf(stderr, "The generated application context failed during creation\n");
    leave(101);
  }
  return std::move(*context);
}

std::expected<int, std::string> run() {
  const hosts::AppContext context = build_context_on_start_up_thread();
  const shell::AssetTable assets = shell::embedded_assets();
  hosts::SetupHook setup = [&context] { return main::setup(context.identifier); };
  auto status = use_window_host()
                    ? hosts::window::run_window_host(context, assets, main::invoke_handler, setup)
                    : hosts::browser::run_browser_host(assets, main::invoke_handler, setup);
  if (!status) return std::unexpected("Error running Quorvelin: " + status.error());
  return status;
}

}  // namespace

int main() {
  runtime::limit_heap_arenas();
  core::log::init_from_environment();
  auto status = run();
  if (!status) {
    const std::string text = "Quorvelin failed to start: " + status.error();
    core::log::error("quorvelin", "{}", text);
    std::fprintf(stderr, "%s\n", text.c_str());
    leave(1);
  }
  leave(*status);
}
