#include "data_file.hpp"

#include "orvanel_core_test/stores/test_dir.hpp"

#include "orvanel_core/install_id/install_id.hpp"
#include "orvanel_core/recents/recents_store.hpp"
#include "orvanel_core/unattended/unattended_store.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <optional>
#include <string>

namespace {

using orvanel_core::stores::FileRead;
using orvanel_core::stores::kMaxDataFileSize;
using orvanel_core::stores::os_error_text;
using orvanel_core::stores::read_file;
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

// Data files are read without blocking and only when they are regular files of at most 1 MiB;
// anything else in their place is there but unreadable.
TEST(DataFile, ReadsOnlyRegularFilesUpToTheLimit) {
  TempDir dir;
  const auto& d = dir.path();
  const std::string limit(kMaxDataFileSize, 'a');
  write_text(d / "small", "{}");
  write_text(d / "limit", limit);
  write_text(d / "over", limit + "a");
  write_text(d / "empty", "");
  std::filesystem::create_symlink(d / "small", d / "link");
  std::filesystem::create_symlink("/dev/zero", d / "zero");
  std::filesystem::create_symlink(d / "nowhere", d / "dangling");
  std::filesystem::create_directory(d / "dir");
  ASSERT_EQ(::mkfifo((d / "fifo").c_str(), 0600), 0);
  struct Case {
    const char* name;
    bool exists;
    std::optional<std::string> content;
  } cases[] = {
      {"small", true, "{}"},      {"limit", true, limit},   {"empty", true, ""},
      {"link", true, "{}"},       {"over", true, {}},       {"zero", true, {}},
      {"dir", true, {}},          {"fifo", true, {}},       {"missing", false, {}},
      {"dangling", false, {}},
  };
  for (const auto& c : cases) {
    const FileRead r = read_file(d / c.name);
    EXPECT_EQ(r.exists, c.exists) << c.name;
    EXPECT_EQ(r.content, c.content) << c.name;
  }
  // A FIFO with a writer that never writes does not hold the reader either.
  const int writer = ::open((d / "fifo").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  EXPECT_EQ(read_file(d / "fifo").content, std::nullopt);
  ::close(writer);
}

// Each store meets a FIFO or an endless device in place of its file as an unreadable file.
TEST(DataFile, StoresTakeSpecialFilesAsUnreadable) {
  for (const char* kind : {"fifo", "zero"}) {
    TempDir dir;
    const auto& d = dir.path();
    for (const char* name : {"recents.json", "unattended.json", "install.json"}) {
      if (std::string(kind) == "fifo")
        ASSERT_EQ(::mkfifo((d / name).c_str(), 0600), 0);
      else
        std::filesystem::create_symlink("/dev/zero", d / name);
    }
    EXPECT_TRUE(orvanel_core::recents::RecentsStore::load(d).entries.empty()) << kind;
    EXPECT_FALSE(orvanel_core::unattended::UnattendedStore::load(d).enabled) << kind;
    EXPECT_EQ(orvanel_core::install_id::load_or_create(d).size(), 36u) << kind;
  }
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
