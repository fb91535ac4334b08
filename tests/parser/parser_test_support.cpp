/*
 * Joins lines into XER text and gathers log records through the shared log filter and callback.
 */
#include "parser/parser_test_support.hpp"

namespace quorvelin::parser::test_support {

std::string xer_lines(std::initializer_list<std::string_view> lines) {
  std::string out;
  for (const auto line : lines) {
    out += line;
    out += '\n';
  }
  return out;
}

LogCapture::LogCapture() {
  // Errors from everywhere pass, debug and above from the parser's targets.
  core::log::set_filter("error,quorvelin::parser=debug");
  core::log::set_capture(
      [this](core::log::Level level, std::string_view target, std::string_view message) {
        records_.push_back(LogRecord{level, std::string(target), std::string(message)});
      });
}

LogCapture::~LogCapture() {
  // The callback holds `this`, so it is removed before records_ is destroyed. The filter goes to a
  // fixed level, not to its earlier value.
  core::log::set_capture(nullptr);
  core::log::set_filter("error");
}

std::vector<std::string> LogCapture::messages(core::log::Level level) const {
  std::vector<std::string> out;
  for (const auto& record : records_)
    if (record.level == level) out.push_back(record.message);
  return out;
}

}  // namespace quorvelin::parser::test_support
