/*
 * Checks how a requested path is turned into an asset, using a small table shared by the tests and
 * never changed. lookup_asset is tried with its fallbacks and its failures, and find_asset with
 * exact paths only.
 */
#include "shell/assets.hpp"

#include <gtest/gtest.h>

#include "asset_table_support.hpp"

namespace quorvelin::shell {
namespace {

const testing::TestAssets assets(std::map<std::string, std::string>{{"/index.html", "<!doctype html>page"},
                                  {"/assets/index-1a2b.js", "console.log(1)"},
                                  {"/docs.html", "docs"},
                                  {"/guide/index.html", "guide"},
                                  {"/a b.css", "body{}"},
                                  {"/broken.js", "x"}},
                                 std::vector<std::string>{"/broken.js"});

TEST(assets, serves_paths_with_the_fallbacks) {
  struct Case {
    const char* requested;
    const char* served;
    const char* mime;
  };
  // A path is tried as it stands, with its slashes put right and %20 decoded, then as a page:
  // /docs finds /docs.html and /guide finds /guide/index.html. What matches nothing gets
  // /index.html, even a .js path.
  const Case cases[] = {
      {"", "/index.html", "text/html"},
      {"/", "/index.html", "text/html"},
      {"index.html", "/index.html", "text/html"},
      {"/assets/index-1a2b.js", "/assets/index-1a2b.js", "text/javascript"},
      {"/assets/index-1a2b.js/", "/assets/index-1a2b.js", "text/javascript"},
      {"/docs", "/docs.html", "text/html"},
      {"/guide", "/guide/index.html", "text/html"},
      {"/guide/", "/guide/index.html", "text/html"},
      {"/a%20b.css", "/a b.css", "text/css"},
      {"/missing/file.js", "/index.html", "text/html"},
      {"/INDEX.HTML", "/index.html", "text/html"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.requested);
    auto asset = lookup_asset(assets.table(), c.requested);
    ASSERT_TRUE(asset);
    EXPECT_EQ(asset->path, c.served);
    EXPECT_EQ(asset->mime_type, c.mime);
  }
  EXPECT_EQ(lookup_asset(assets.table(), "/assets/index-1a2b.js")->bytes, "console.log(1)");
  EXPECT_EQ(lookup_asset(assets.table(), "/")->bytes, "<!doctype html>page");
}

TEST(assets, fails_without_a_page_or_with_a_broken_stream) {
  EXPECT_FALSE(lookup_asset(AssetTable{}, "/"));
  const testing::TestAssets no_page(std::map<std::string, std::string>{{"/app.js", "x"}});
  EXPECT_FALSE(lookup_asset(no_page.table(), "/other.js"));
  EXPECT_TRUE(lookup_asset(no_page.table(), "/app.js"));
  // The path is in the table, but its stream does not expand; the lookup fails rather than falling
  // back to the page.
  EXPECT_FALSE(lookup_asset(assets.table(), "/broken.js"));
}

TEST(assets, exact_lookup_compares_the_stored_path) {
  EXPECT_NE(find_asset(assets.table(), "/docs.html"), nullptr);
  EXPECT_EQ(find_asset(assets.table(), "/docs.htm"), nullptr);
  // Six paths leave ten of the 16 slots free, each with an empty path; an empty request must not
  // match one.
  EXPECT_EQ(find_asset(assets.table(), ""), nullptr);
}

}  // namespace
}  // namespace quorvelin::shell
