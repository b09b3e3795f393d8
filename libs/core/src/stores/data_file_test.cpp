#include "data_file.hpp"

#include "test_dir.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <string>

namespace {

using orvanel_core::stores::os_error_text;
using orvanel_core::stores::write_file_exclusive;
using orvanel_core::stores::testing::read_text;
using orvanel_core::stores::testing::TempDir;
using orvanel_core::stores::testing::write_text;

// Save errors reach the user through the engine's error mapping, which turns texts holding
// "denied" or "declined" into "The other computer declined this session."
TEST(DataFile, OsErrorTextsReadAsFileProblems) {
  for (int err : {EACCES, EPERM, EROFS, ENOSPC, EDQUOT, EIO, ENOTDIR, EISDIR, ENAMETOOLONG, ELOOP, EEXIST}) {
    std::string text = os_error_text(err);
    EXPECT_TRUE(text.ends_with(" (os error " + std::to_string(err) + ")")) << text;
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* word : {"denied", "declined", "timed out", "timeout", "refused", "i/o error", "unreachable"})
      EXPECT_EQ(text.find(word), std::string::npos) << text;
  }
  EXPECT_EQ(os_error_text(ENOSPC), "No space left on device (os error 28)");
}

TEST(DataFile, ExclusiveWriteNeverReplaces) {
  TempDir dir;
  write_text(dir.path() / "k", "first");
  EXPECT_FALSE(write_file_exclusive(dir.path() / "k", "second").ok());
  EXPECT_EQ(read_text(dir.path() / "k"), "first");
  EXPECT_TRUE(write_file_exclusive(dir.path() / "n", "new").ok());
  EXPECT_EQ(read_text(dir.path() / "n"), "new");
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    EXPECT_TRUE(e.path().filename() == "k" || e.path().filename() == "n") << "no temporary file left: " << e.path();
}

}  // namespace
