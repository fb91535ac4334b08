/*
 * Checks that a batch of new version 4 UUIDs has the requested size, is sorted as text, holds no
 * duplicates and matches the lower-case form.
 */
#include "core/uuid.hpp"

#include <algorithm>
#include <regex>
#include <set>

#include <gtest/gtest.h>

namespace quorvelin::core {
namespace {

bool is_uuid_v4(const std::string& text) {
  // Static, so the pattern is compiled once and not for each of the 5000 ids.
  static const std::regex form(
      "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  return std::regex_match(text, form);
}

TEST(new_uuids_v4_ascending, gives_distinct_v4_ids_in_text_order) {
  for (const std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{5000}}) {
    SCOPED_TRACE(count);
    const auto ids = new_uuids_v4_ascending(count);
    ASSERT_EQ(ids.size(), count);
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
    // The set drops duplicates, so its size equals count only if all ids differ.
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), count);
    EXPECT_TRUE(std::all_of(ids.begin(), ids.end(), is_uuid_v4));
  }
  EXPECT_NE(new_uuids_v4_ascending(1), new_uuids_v4_ascending(1));
}

}  // namespace
}  // namespace quorvelin::core
