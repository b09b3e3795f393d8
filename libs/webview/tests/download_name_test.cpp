/*
 * Checks the two steps that turn a suggested download name into a path: safe_file_name reduces
 * text to a bare file name, with "download" when nothing usable is left, and free_destination adds
 * a number until no file has that name.
 */
#include "download_name.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace webview::detail {
namespace {

TEST(DownloadName, KeepsOnlyAPlainFileName) {
  const std::pair<const char*, const char*> cases[] = {
      {"orvanel-1700000000000.png", "orvanel-1700000000000.png"},
      {"../../.bashrc", "bashrc"},
      {"/etc/passwd", "passwd"},
      {"a\\b\\c.txt", "c.txt"},
      {"line\nbreak.png", "linebreak.png"},
      {"", "download"},
      {"..", "download"},
      {"dir/", "download"},
  };
  for (auto [in, out] : cases) EXPECT_EQ(safe_file_name(in), out) << in;
}

TEST(DownloadName, NeverChoosesAnExistingFile) {
  const auto dir = std::filesystem::temp_directory_path() / ("webview-dl-" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  EXPECT_EQ(free_destination(dir, "shot.png"), dir / "shot.png");
  // The temporary stream closes at the end of the statement, so the file exists before the next
  // call looks.
  std::ofstream(dir / "shot.png") << "x";
  EXPECT_EQ(free_destination(dir, "shot.png"), dir / "shot-1.png");
  std::ofstream(dir / "shot-1.png") << "x";
  EXPECT_EQ(free_destination(dir, "shot.png"), dir / "shot-2.png");
  // Without an extension the number goes at the very end.
  std::ofstream(dir / "README") << "x";
  EXPECT_EQ(free_destination(dir, "README"), dir / "README-1");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace webview::detail
