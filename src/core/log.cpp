/*
 * Filters log records by target and level and writes them to standard error through spdlog.
 * Directive text is parsed into a list that `enabled` searches for the best match; `write` does
 * not filter, so callers ask `enabled` first, as `record` does. The directives, the sink and the
 * capture live in one shared state, and its mutex is held for each whole operation. Initialisation
 * is optional: the state starts with errors only, and the first write creates a missing sink.
 */
#include "core/log.hpp"

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

namespace quorvelin::core::log {
namespace {

struct Directive {
  std::string target;  // empty: every target
  // Otherwise the highest `Level` number let through: 3 passes Error, Warn and Info.
  int max_level = 0;   // 0: off
};

struct State {
  std::mutex mutex;
  std::vector<Directive> directives{{"", static_cast<int>(Level::Error)}};
  std::shared_ptr<spdlog::logger> sink;
  Capture capture;
};

// Never destroyed: worker threads outlive static destruction at exit and may still log.
State& state() {
  static State* instance = new State();
  return *instance;
}

std::optional<int> parse_level(std::string_view text) {
  if (text == "off") return 0;
  if (text == "error") return 1;
  if (text == "warn") return 2;
  if (text == "info") return 3;
  if (text == "debug") return 4;
  if (text == "trace") return 5;
  return std::nullopt;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// Items whose level after `=` is unknown are dropped, and empty ones between commas are skipped.
// If nothing usable remains, the filter falls back to errors only.
std::vector<Directive> parse_directives(std::string_view text) {
  std::vector<Directive> directives;
  while (!text.empty()) {
    const auto comma = text.find(',');
    const auto item = trim(text.substr(0, comma));
    text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
    if (item.empty()) continue;
    const auto eq = item.find('=');
    if (eq == std::string_view::npos) {
      if (const auto level = parse_level(item)) {
        directives.push_back({"", *level});
      } else {
        // A bare name is a target with every level on.
        directives.push_back({std::string(item), static_cast<int>(Level::Trace)});
      }
      continue;
    }
    if (const auto level = parse_level(trim(item.substr(eq + 1)))) {
      directives.push_back({std::string(trim(item.substr(0, eq))), *level});
    }
  }
  if (directives.empty()) directives.push_back({"", static_cast<int>(Level::Error)});
  return directives;
}

bool target_matches(std::string_view prefix, std::string_view target) {
  if (prefix.empty()) return true;
  if (!target.starts_with(prefix)) return false;
  // The prefix must end at a `::` boundary: `quorvelin::db` matches `quorvelin::db::connection`
  // but not `quorvelin::dbx`.
  return target.size() == prefix.size() || target.substr(prefix.size()).starts_with("::");
}

spdlog::level::level_enum spdlog_level(Level level) {
  switch (level) {
    case Level::Error:
      return spdlog::level::err;
    case Level::Warn:
      return spdlog::level::warn;
    case Level::Info:
      return spdlog::level::info;
    case Level::Debug:
      return spdlog::level::debug;
    case Level::Trace:
      return spdlog::level::trace;
  }
  return spdlog::level::info;
}

std::shared_ptr<spdlog::logger> make_sink(std::string_view style) {
  auto mode = spdlog::color_mode::automatic;
  if (style == "always") mode = spdlog::color_mode::always;
  if (style == "never") mode = spdlog::color_mode::never;
  auto sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>(mode);
  auto logger = std::make_shared<spdlog::logger>("quorvelin", std::move(sink));
  logger->set_pattern("[%Y-%m-%dT%H:%M:%S%z %^%l%$] %v");
  // The logger lets every level through because `enabled` has already decided; spdlog's default
  // level would drop debug and trace records.
  logger->set_level(spdlog::level::trace);
  return logger;
}

}  // namespace

void init_from_environment() {
  const char* directives = std::getenv("QUORVELIN_LOG");
  const char* style = std::getenv("QUORVELIN_LOG_STYLE");
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.directives = parse_directives(directives ? directives : "");
  s.sink = make_sink(style ? style : "");
}

void set_filter(std::string_view directives) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.directives = parse_directives(directives);
}

bool enabled(Level level, std::string_view target) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  const Directive* best = nullptr;
  for (const auto& d : s.directives) {
    // With `info,quorvelin::db=debug`, a record from `quorvelin::db::connection` matches both and
    // takes debug, the longer target. `>=` lets the later of two equally long matches win, so a
    // repeated target overrides the earlier one.
    if (target_matches(d.target, target) && (!best || d.target.size() >= best->target.size())) {
      best = &d;
    }
  }
  // A target that no directive matches is off, even for errors: `quorvelin::db=debug` alone
  // silences everything outside that target.
  return best && static_cast<int>(level) <= best->max_level;
}

void write(Level level, std::string_view target, std::string_view message) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  // The capture runs with the mutex held, so it must not log or call back into these functions;
  // the mutex is not recursive.
  if (s.capture) s.capture(level, target, message);
  if (!s.sink) s.sink = make_sink("");
  s.sink->log(spdlog_level(level), "{}: {}", target, message);
}

void set_capture(Capture capture) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.capture = std::move(capture);
}

}  // namespace quorvelin::core::log
