/*
 * Checks how load_or_create picks between the id stored in install.json and a new one. A usable id
 * comes back exactly as stored and the file keeps its bytes, while an unusable file is replaced by
 * a new UUID. When nothing can be stored, the caller still gets an id, but a different one on each
 * call.
 */
#include "orvanel_core/install_id/install_id.hpp"

#include "orvanel_core_test/stores/test_dir.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

using orvanel_core::install_id::load_or_create;
using orvanel_core::stores::testing::mode_of;
using orvanel_core::stores::testing::read_text;
using orvanel_core::stores::testing::TempDir;
using orvanel_core::stores::testing::write_text;

// Expects lowercase hex in groups of 8-4-4-4-12. Index 14 holds the version digit 4, and index 19
// the variant, whose top bits are 10, which leaves 8, 9, a or b.
void expect_fresh_uuid(const std::string& id) {
  ASSERT_EQ(id.size(), 36U) << id;
  for (std::size_t i = 0; i < id.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23)
      EXPECT_EQ(id[i], '-') << id;
    else
      EXPECT_NE(std::string("0123456789abcdef").find(id[i]), std::string::npos) << id;
  }
  EXPECT_EQ(id[14], '4') << id;
  EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
}

TEST(InstallId, CreatedOnceThenKept) {
  TempDir root;
  // Not created beforehand, so the first call has to make the directory as well as the file.
  const auto dir = root.path() / "data";
  const std::string id = load_or_create(dir);
  expect_fresh_uuid(id);
  const std::string file = read_text(dir / "install.json");
  EXPECT_EQ(file, "{\n  \"id\": \"" + id + "\"\n}");
  EXPECT_EQ(mode_of(dir / "install.json"), 0600U);
  EXPECT_EQ(mode_of(dir), 0700U);
  EXPECT_EQ(load_or_create(dir), id);
  EXPECT_EQ(read_text(dir / "install.json"), file);
}

TEST(InstallId, StoredIdUsedAsItIsAndFileLeftAlone) {
  // The array form fills members by position, 256 bytes is the longest id accepted, and " ~!x"
  // holds both ends of the printable range, 0x20 and 0x7E.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"id": "abc"})", "abc"},
      {R"({"other": [1, 2], "id": "abc", "more": {"x": null}})", "abc"},
      {R"(["xyz"])", "xyz"},
      {"{\"id\": \"" + std::string(256, 'k') + "\"}", std::string(256, 'k')},
      {R"({"id": " ~!x"})", " ~!x"},
  };
  for (const auto& [text, want] : cases) {
    TempDir dir;
    write_text(dir.path() / "install.json", text);
    EXPECT_EQ(load_or_create(dir.path()), want) << text;
    EXPECT_EQ(read_text(dir.path() / "install.json"), text) << text;
  }
}

// A missing id defaults to the empty string, so {} parses and is then turned down as empty, just
// like an explicit "".
TEST(InstallId, UnusableFileIsReplacedWithNewId) {
  const std::vector<std::string> unusable = {
      R"({"id": ""})", R"({})", "not json", R"({"id": 5})", R"({"id": "a", "id": "b"})", "{\"id\": \"\xC3\"}", "",
      R"(["a", "b"])",
      // Not 1-256 bytes of printable ASCII: the service would refuse it for good.
      "{\"id\": \"" + std::string(257, 'k') + "\"}", R"({"id": "a\nb"})", R"({"id": "a\u0000b"})",
      R"({"id": "caf\u00e9"})", R"({"id": "tab\there"})"};
  for (const std::string& text : unusable) {
    TempDir dir;
    write_text(dir.path() / "install.json", text);
    const std::string id = load_or_create(dir.path());
    expect_fresh_uuid(id);
    EXPECT_EQ(read_text(dir.path() / "install.json"), "{\n  \"id\": \"" + id + "\"\n}") << text;
  }
}

TEST(InstallId, UncreatableDirectoryGivesNewIdEachTime) {
  TempDir root;
  // A regular file in the middle of the path makes creating the directory fail, even for root.
  write_text(root.path() / "file", "x");
  std::set<std::string> ids;
  for (int i = 0; i < 3; ++i) ids.insert(load_or_create(root.path() / "file" / "data"));
  EXPECT_EQ(ids.size(), 3U);
}

}  // namespace
