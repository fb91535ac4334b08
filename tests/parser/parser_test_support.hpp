#pragma once
// Helpers of the reader tests: XER texts built from lines, and a capture of log records.

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "core/log.hpp"

namespace quorvelin::parser::test_support {

// Each line followed by a line feed.
std::string xer_lines(std::initializer_list<std::string_view> lines);

struct LogRecord {
  core::log::Level level;
  std::string target;
  std::string message;
};

// Captures every record of the reader's targets, debug included, while it lives.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  const std::vector<LogRecord>& records() const { return records_; }
  // The messages of the records at `level`, in order.
  std::vector<std::string> messages(core::log::Level level) const;

 private:
  std::vector<LogRecord> records_;
};

}  // namespace quorvelin::parser::test_support
