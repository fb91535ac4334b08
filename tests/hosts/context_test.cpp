/*
 * Pins the values that build_app_context() puts together for the application, from its identity to
 * its single window and icon, and the rules by which parse_semantic_version() accepts or rejects
 * text.
 */
#include "hosts/context.hpp"

#include <gtest/gtest.h>

namespace quorvelin::hosts {
namespace {

TEST(app_context, holds_the_window_icon_and_identity) {
  const AppContext context = build_app_context();
  EXPECT_EQ(context.product_name, "Quorvelin");
  // Only the sizes of these two are checked, so another value of the same size passes.
  EXPECT_EQ(context.identifier.size(), 21u);
  EXPECT_EQ(context.authors.size(), 30u);
  EXPECT_EQ(context.version.major, 0u);
  EXPECT_EQ(context.version.minor, 1u);
  EXPECT_EQ(context.version.patch, 0u);
  // Must stop the test on a mismatch, because front() on an empty list is undefined.
  ASSERT_EQ(context.windows.size(), 1u);
  const WindowConfig& window = context.windows.front();
  EXPECT_EQ(window.label, "main");
  EXPECT_EQ(window.url, "index.html");
  EXPECT_EQ(window.title, "Quorvelin");
  EXPECT_EQ(std::pair(window.width, window.height), std::pair(1440, 900));
  EXPECT_EQ(std::pair(window.min_width, window.min_height), std::pair(1280, 720));
  EXPECT_TRUE(window.center);
  EXPECT_TRUE(window.maximized);
  // 4096 bytes are 1024 pixels of four bytes. The loop's last step starts at 4092 and reads up to
  // 4095, so the size has to hold first.
  ASSERT_EQ(context.window_icon.rgba.size(), 4096u);
  for (std::size_t i = 0; i < context.window_icon.rgba.size(); i += 4) {
    ASSERT_EQ(context.window_icon.rgba[i], 0x1A);
    ASSERT_EQ(context.window_icon.rgba[i + 1], 0x1A);
    ASSERT_EQ(context.window_icon.rgba[i + 2], 0x18);
    ASSERT_EQ(context.window_icon.rgba[i + 3], 0xFF);
  }
}

TEST(app_context, parses_semantic_versions) {
  // In the last one, the first hyphen starts the pre-release and the second belongs to it, giving
  // "rc-1" before the plus sign.
  const char* valid[] = {"0.1.0", "10.20.30", "1.0.0-alpha.1", "1.0.0+build.7", "1.0.0-rc-1+x"};
  for (const char* text : valid) {
    SCOPED_TRACE(text);
    SemanticVersion version;
    EXPECT_TRUE(parse_semantic_version(text, version));
  }
  SemanticVersion version;
  ASSERT_TRUE(parse_semantic_version("1.2.3-beta+sha.5", version));
  EXPECT_EQ(version.pre_release, "beta");
  EXPECT_EQ(version.build_metadata, "sha.5");
  // Covers too few or too many numbers, a leading zero, a non-digit, a suffix left empty after its
  // hyphen or plus, an empty part between dots, and an underscore. `version` still holds the
  // earlier parse here, so only the return value is checked.
  const char* invalid[] = {"",       "1",          "1.2",    "1.2.3.4",   "01.2.3", "1.2.x",
                           "1.2.3-", "1.2.3-a..b", "1.2.3+", "1.2.3-a_b", "-1.2.3"};
  for (const char* text : invalid) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_semantic_version(text, version));
  }
}

}  // namespace
}  // namespace quorvelin::hosts
