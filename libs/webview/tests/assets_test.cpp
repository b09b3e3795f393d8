/*
 * Checks the embedded asset set against the source files it was made from, along with the small
 * pure functions around it: content types, origin matching and version parsing. Expected bytes and
 * hashes are computed from the fixture directory at run time, so the embedded set and that
 * directory must agree. The damage tests work on copies and leave the shared set unchanged.
 */
#include "asset_check.hpp"
#include "webview/assets.hpp"

#include <gtest/gtest.h>


#include "origin.hpp"
#include "webview/context.hpp"

namespace webview_fixture {
const webview::AssetSet& assets();
}

namespace webview {
namespace {

// The path is relative to the fixture directory and has no leading slash, unlike the paths given
// to find.
std::string read(const std::string& rel) { return webview_test::read_file(WEBVIEW_FIXTURE_DIR, rel); }

TEST(Assets, EachFileDecompressesToItsSourceBytes) {
  const AssetSet& set = webview_fixture::assets();
  // Asserted first, so a file added to the fixture must also be added to the list below.
  ASSERT_EQ(set.files.size(), 4u);
  for (const char* rel : {"index.html", "assets/app.js", "assets/lazy.js", "assets/style.css"}) {
    const Asset* a = set.find(std::string("/") + rel);
    ASSERT_NE(a, nullptr) << rel;
    // Leaves room for data that does not shrink: a 10-byte file may take up to 25 bytes embedded.
    EXPECT_LT(a->size, a->plain_size + 16) << rel;
    // The result is an optional, so a failed decompression also counts as unequal here.
    EXPECT_EQ(decompress(*a), read(rel)) << rel;
  }
  EXPECT_EQ(set.find("/assets/missing.js"), nullptr);
  EXPECT_EQ(set.find("index.html"), nullptr);  // paths are absolute
}

// The order matters as well as the values: app.js comes before lazy.js.
TEST(Assets, ScriptHashesAreOfThePlainBytesInTheOrderNamed) {
  const AssetSet& set = webview_fixture::assets();
  ASSERT_EQ(set.script_hashes.size(), 2u);
  EXPECT_EQ(set.script_hashes[0], webview_test::script_hash(read("assets/app.js")));
  EXPECT_EQ(set.script_hashes[1], webview_test::script_hash(read("assets/lazy.js")));
  // 8 characters for the opening quote and "sha256-", 44 for the Base64 of 32 bytes, and 1 for the
  // closing quote.
  EXPECT_EQ(set.script_hashes[0].size(), 53u);
}

TEST(Assets, ACorruptStreamIsRefusedNotServed) {
  const Asset* good = webview_fixture::assets().find("/assets/app.js");
  ASSERT_NE(good, nullptr);
  std::vector<unsigned char> bytes(good->data, good->data + good->size);
  // XOR with a nonzero value is certain to change the byte, while the stream keeps its length.
  bytes[bytes.size() / 2] ^= 0x5a;
  Asset bad = *good;
  // Only the pointer is replaced, so the vector has to outlive the decompress call.
  bad.data = bytes.data();
  EXPECT_EQ(decompress(bad), std::nullopt);
  Asset truncated = *good;
  truncated.size = good->size / 2;
  EXPECT_EQ(decompress(truncated), std::nullopt);
  // The stream itself is intact here; the declared length alone, one byte too long, must cause the
  // refusal.
  Asset wrong_size = *good;
  wrong_size.plain_size = good->plain_size + 1;
  EXPECT_EQ(decompress(wrong_size), std::nullopt);
}

TEST(Assets, ContentTypes) {
  EXPECT_EQ(mime_for("index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(mime_for("assets/index-BCNsl_rI.js"), "text/javascript");
  EXPECT_EQ(mime_for("assets/index-CLkWl625.css"), "text/css");
  EXPECT_EQ(mime_for("blob.bin"), "application/octet-stream");
  // A name that is nothing but a suffix does not count as having that extension.
  EXPECT_EQ(mime_for(".js"), "application/octet-stream");
}

// The near misses differ from the own origin in one part each, such as a longer host, a port, user
// info, or the scheme's case.
TEST(Origin, OnlyTheOwnSchemeAndHostCount) {
  const std::pair<const char*, bool> cases[] = {
      {"app://localhost/index.html", true},  {"app://localhost", true},
      {"app://localhost/", true},            {"app://localhost.evil/x", false},
      {"app://localhost:80/x", false},       {"app://user@localhost/x", false},
      {"APP://localhost/x", false},          {"http://localhost/x", false},
      {"about:blank", false},                {"data:text/html,x", false},
      {"apps://localhost/", false},          {"", false},
  };
  for (auto [uri, own] : cases) EXPECT_EQ(detail::is_own_origin("app", uri), own) << uri;
  EXPECT_EQ(detail::own_url("app", "index.html"), "app://localhost/index.html");
}

TEST(Version, ParsesPlainSemanticVersionsOnly) {
  EXPECT_EQ(parse_version("0.1.0"), (Version{0, 1, 0}));
  EXPECT_EQ(parse_version("10.20.30"), (Version{10, 20, 30}));
  // Covers too few and too many parts, a leading zero, suffixes, letters, an empty part and a
  // sign.
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.3-rc1", "1.2.3+b", "a.b.c", "1..3", "-1.2.3"}) {
    EXPECT_EQ(parse_version(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace webview
