/*
 * Checks the constant data the desktop application carries: icon pixels, configuration, the page's
 * permissions and the embedded page files. Most expected values are written out a second time
 * here, so changing one means changing it in both places. The asset test instead reads the page
 * directory while it runs and compares those bytes with the embedded ones, so a page edited
 * without being embedded again fails.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <map>

#include "asset_check.hpp"
#include "orvanel_desktop_lib/app_config.hpp"
#include "orvanel_desktop_lib/icon.hpp"

namespace orvanel_desktop_lib {
namespace {

std::array<int, 4> pixel(int x, int y) {
  // Pixels lie row by row, four values each: with a 32-pixel side, (16, 3) starts at (3 * 32 + 16)
  // * 4 = 448. Neither coordinate is range-checked.
  const int i = (y * kIconSize + x) * 4;
  return {kIconRgba[i], kIconRgba[i + 1], kIconRgba[i + 2], kIconRgba[i + 3]};
}

TEST(Icon, HasTheFourColoursInTheirPlacesAndCounts) {
  using P = std::array<int, 4>;
  const P background{18, 22, 32, 255}, rim{20, 90, 170, 255}, disc{32, 132, 220, 255}, glyph{245, 248, 255, 255};
  EXPECT_EQ(pixel(0, 0), background);
  EXPECT_EQ(pixel(16, 3), rim);
  EXPECT_EQ(pixel(16, 8), disc);
  EXPECT_EQ(pixel(15, 15), glyph);
  EXPECT_EQ(pixel(20, 15), glyph);
  EXPECT_EQ(pixel(20, 10), disc);
  std::map<P, int> counts;
  for (int y = 0; y < kIconSize; ++y)
    for (int x = 0; x < kIconSize; ++x) ++counts[pixel(x, y)];
  // Must come before the lookups below, since operator[] on a map adds a missing colour and would
  // change the size. The four counts add up to 1024, which is 32 * 32, so no pixel is left over.
  EXPECT_EQ(counts.size(), 4u);
  EXPECT_EQ(counts[background], 336);
  EXPECT_EQ(counts[rim], 356);
  EXPECT_EQ(counts[disc], 224);
  EXPECT_EQ(counts[glyph], 108);
}

TEST(AppConfig, HoldsTheApplicationsFixedValues) {
  const webview::AppConfig c = app_config();
  EXPECT_EQ(c.product_name, "Orvanel");
  EXPECT_EQ(c.version, "0.1.0");
  EXPECT_EQ(c.window.label, "main");
  EXPECT_EQ(c.window.url, "index.html");
  EXPECT_EQ(c.window.title, "Orvanel");
  EXPECT_EQ(c.window.width, 1120.0);
  EXPECT_EQ(c.window.height, 760.0);
  EXPECT_TRUE(c.window.center);
  EXPECT_FALSE(c.window.devtools);
  EXPECT_EQ(c.frontend_dist, "../dist");
  EXPECT_EQ(c.bundle_icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                                      "icons/icon.ico", "icons/icon.png"}));
  for (const auto& icon : c.bundle_icons) {
    // Icon names are relative to the native directory, reached here from the page directory.
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(ORVANEL_PAGE_DIR) / "../native" / icon)) << icon;
  }

  const webview::PackageInfo p = package_info();
  EXPECT_EQ(p.name, "Orvanel");
  EXPECT_EQ(p.version, (webview::Version{0, 1, 0}));
  EXPECT_EQ(p.authors, "");
  EXPECT_EQ(p.description, "Orvanel host and viewer");
  EXPECT_EQ(p.package_name, "orvanel-desktop");
}

TEST(Permissions, GrantOnlyThePagesBuiltInCallsToTheMainWindow) {
  const webview::Permissions p = permissions();
  EXPECT_EQ(p.window, "main");
  std::set<std::string> allowed(p.allowed.begin(), p.allowed.end());
  // Comparing whole sets makes an extra permission fail as well as a missing one, while order and
  // repeats do not matter.
  EXPECT_EQ(allowed, (std::set<std::string>{"plugin:event|listen", "plugin:event|unlisten",
                                            "plugin:window|unminimize", "plugin:window|show",
                                            "plugin:window|set_focus", "plugin:window|request_user_attention",
                                            "plugin:window|is_fullscreen", "plugin:window|set_fullscreen",
                                            "plugin:clipboard|read_text"}));
}

std::string read_page(const std::string& rel) { return webview_test::read_file(ORVANEL_PAGE_DIR, rel); }

TEST(EmbeddedAssets, HoldTheFourPageFilesCompressedAndTheTwoScriptHashes) {
  const webview::AssetSet& set = embedded_assets();
  const std::map<std::string, std::string> files = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/assets/index-BCNsl_rI.js", "text/javascript"},
      {"/assets/index-CLkWl625.css", "text/css"},
      {"/assets/window-B2pKiVPA.js", "text/javascript"},
  };
  // Equal sizes, together with finding each path below, rule out an unexpected extra file.
  EXPECT_EQ(set.files.size(), files.size());
  for (const auto& [path, mime] : files) {
    const webview::Asset* a = set.find(path);
    // Stops the test here, because the next lines dereference the pointer.
    ASSERT_NE(a, nullptr) << path;
    EXPECT_EQ(a->mime, mime);
    // Embedded paths begin with a slash and page paths do not: "/index.html" is read as
    // "index.html".
    EXPECT_EQ(webview::decompress(*a), read_page(path.substr(1))) << path;
  }
  ASSERT_EQ(set.script_hashes.size(), 2u);
  // The order of the hashes counts: the index script first, then the window script.
  EXPECT_EQ(set.script_hashes[0], webview_test::script_hash(read_page("assets/index-BCNsl_rI.js")));
  EXPECT_EQ(set.script_hashes[1], webview_test::script_hash(read_page("assets/window-B2pKiVPA.js")));
  // Equal pointers show that the context uses the same file table, not a copy.
  EXPECT_EQ(make_context(set).assets.files.data(), set.files.data());
}

}  // namespace
}  // namespace orvanel_desktop_lib
