/*
 * Checks which log records the filter lets through and what a capture receives. A directive string
 * sets a default level and levels for single targets, enabled() answers for one level and target,
 * and the capture is handed the formatted message of a record that passes. Filter and capture are
 * global, so the tests put both back before they end.
 */
#include "core/log.hpp"

#include <gtest/gtest.h>

namespace quorvelin::core::log {
namespace {

// A target directive also covers the names below it, but just at a "::" boundary: quorvelin::db
// reaches quorvelin::db::connection and not quorvelin::dbx. With no match the default applies,
// which is Error for an empty string, and a specific "off" silences even errors that the general
// "warn" would allow.
TEST(Log, DirectivesPickTheLongestMatchingTarget) {
  const struct {
    const char* directives;
    Level level;
    const char* target;
    bool enabled;
  } cases[] = {
      {"", Level::Error, "quorvelin::db", true},
      {"", Level::Warn, "quorvelin::db", false},
      {"info", Level::Info, "quorvelin::parser::reader", true},
      {"quorvelin::db=debug", Level::Debug, "quorvelin::db::connection", true},
      {"quorvelin::db=debug", Level::Debug, "quorvelin::dbx", false},
      {"warn,quorvelin::parser=off", Level::Error, "quorvelin::parser::tables", false},
      {"warn,quorvelin::parser=off", Level::Warn, "quorvelin::db", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.directives) + " " + c.target);
    set_filter(c.directives);
    EXPECT_EQ(enabled(c.level, c.target), c.enabled);
  }
  set_filter("");
}

TEST(Log, CaptureSeesRecordsThatPass) {
  std::vector<std::string> seen;
  set_filter("info");
  // The capture refers to the local list, so it has to be removed before the test returns.
  set_capture([&](Level, std::string_view target, std::string_view message) {
    seen.push_back(std::string(target) + " " + std::string(message));
  });
  info("quorvelin::db::connection", "Database initialised at {}", "/tmp/x");
  debug("quorvelin::db::connection", "hidden");
  set_capture(nullptr);
  set_filter("");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], "quorvelin::db::connection Database initialised at /tmp/x");
}

}  // namespace
}  // namespace quorvelin::core::log
