#pragma once
// The logging facade. Every record has a level and a target, the module path of its source
// (`quorvelin::parser::reader`, `quorvelin::db::connection`, ...). Which records pass is set by
// the directives of QUORVELIN_LOG: comma-separated `level` or `target=level` items, a target
// matching every target it is a `::`-prefix of, the longest match winning; default: errors
// only. Records go to standard error, coloured per QUORVELIN_LOG_STYLE ("always", "never",
// anything else: when standard error is a terminal).

#include <functional>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace quorvelin::core::log {

enum class Level { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// Reads QUORVELIN_LOG and QUORVELIN_LOG_STYLE and installs the standard-error sink. Safe to
// call more than once; the last call's settings hold.
void init_from_environment();
// Replaces the filter with the given directives (same syntax as QUORVELIN_LOG).
void set_filter(std::string_view directives);
bool enabled(Level level, std::string_view target);
void write(Level level, std::string_view target, std::string_view message);

// Tests: while a capture is installed every record that passes the filter reaches it too.
using Capture = std::function<void(Level, std::string_view target, std::string_view message)>;
void set_capture(Capture capture);

template <typename... Args>
void record(Level level, std::string_view target, fmt::format_string<Args...> format,
            Args&&... args) {
  if (!enabled(level, target)) return;
  write(level, target, fmt::format(format, std::forward<Args>(args)...));
}

template <typename... Args>
void error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  record(Level::Error, target, format, std::forward<Args>(args)...);
}
template <typename... Args>
void warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  record(Level::Warn, target, format, std::forward<Args>(args)...);
}
template <typename... Args>
void info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  record(Level::Info, target, format, std::forward<Args>(args)...);
}
template <typename... Args>
void debug(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  record(Level::Debug, target, format, std::forward<Args>(args)...);
}

}  // namespace quorvelin::core::log
