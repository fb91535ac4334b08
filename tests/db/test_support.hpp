/*
 * Wraps the SQL calls and log capture that database tests repeat. count and run turn a failed
 * statement into a test failure, detail_of reduces a result to one comparable string, and
 * LogCapture collects log messages for as long as it lives.
 */
#pragma once
// Helpers shared by the repository tests.

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/log.hpp"
#include "db/sqlite.hpp"

namespace quorvelin::db::test {

inline std::int64_t count(Connection& conn, const std::string& sql) {
  auto statement = Statement::prepare(conn, "count", sql);
  EXPECT_TRUE(statement.has_value()) << sql;
  auto row = read_first<std::int64_t>(*statement, [](const Statement& s) { return s.int64(0); });
  return row.value().value();
}

// ASSERT_TRUE returns from this helper alone; the calling test goes on after the failure.
inline void run(Connection& conn, const std::string& sql) {
  auto done = execute(conn, "", sql);
  ASSERT_TRUE(done.has_value()) << sql << ": " << done.error().detail().value_or("");
}

// The detail of a DATABASE_ERROR, or a marker when the error is something else.
template <typename T>
std::string detail_of(const std::expected<T, core::AppError>& result) {
  if (result) return "<success>";
  if (result.error().code() != core::ErrorCode::DATABASE_ERROR) {
    return "<" + std::string(result.error().name()) + ">";
  }
  return result.error().detail().value_or("<no detail>");
}

// The callback holds this object's address, so a capture has to stay where it was built. The
// destructor body clears the callback before records is destroyed, then sets the filter to
// "error", whatever it was before.
struct LogCapture {
  std::vector<std::pair<core::log::Level, std::string>> records;
  LogCapture() {
    core::log::set_filter("info");
    core::log::set_capture([this](core::log::Level level, std::string_view, std::string_view m) {
      records.emplace_back(level, std::string(m));
    });
  }
  ~LogCapture() {
    core::log::set_capture(nullptr);
    core::log::set_filter("error");
  }
};

}  // namespace quorvelin::db::test
