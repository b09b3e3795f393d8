// Data files and the data directory of this user alone, with real files of another user (the
// tests run as root and hand files to a uid nobody uses): another user's file, or one others may
// write, is taken as unreadable and never written through.

#include "data_file.hpp"
#include "password_seal.hpp"
#include "orvanel_core_test/stores/test_dir.hpp"

#include "orvanel_core/recents/recents_store.hpp"
#include "orvanel_core/stores/data_dir.hpp"
#include "orvanel_core/unattended/unattended_store.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

using orvanel_core::recents::RecentsStore;
using orvanel_core::stores::claim_data_dir;
using orvanel_core::stores::read_file;
using orvanel_core::stores::testing::mode_of;
using orvanel_core::stores::testing::read_text;
using orvanel_core::stores::testing::TempDir;
using orvanel_core::stores::testing::write_text;
using orvanel_core::unattended::UnattendedStore;

// own() passes this number as the group too, so a file handed over leaves this user's group as
// well as its ownership.
constexpr uid_t kStranger = 4242;

// A macro rather than a function because GTEST_SKIP returns from the function it stands in: inside
// a helper it would leave only the helper, and the test would go on without root.
#define NEEDS_ROOT()                                                   \
  do {                                                                 \
    if (::geteuid() != 0) {                                            \
      GTEST_SKIP() << "needs root to give files to another user";     \
    }                                                                  \
  } while (false)

// lchown changes a link itself, while chmod follows it to the target, so a link gets the new owner
// only and its mode argument goes unused. A failed ASSERT here leaves just this helper; the
// calling test records the failure and goes on.
void own(const std::filesystem::path& p, uid_t uid, mode_t mode) {
  ASSERT_EQ(::lchown(p.c_str(), uid, uid), 0) << p;
  if (!std::filesystem::is_symlink(p)) {
    ASSERT_EQ(::chmod(p.c_str(), mode), 0) << p;
  }
}

// Each case saves a real store first and changes only owner and mode afterwards, so a refusal can
// come from nothing but those two. The result is checked at read_file and again through
// UnattendedStore::load.
TEST(DataOwner, OnlyThisUsersUnwritableFilesRead) {
  NEEDS_ROOT();
  const uid_t me = ::geteuid();
  struct Case {
    const char* what;
    uid_t owner;
    mode_t mode;
    bool trusted;
  };
  // The write bits of group and others decide for a file of this user: 0644 & 0022 is 0, so it
  // reads, while 0620 leaves 0020 and 0602 leaves 0002, so they do not. Root could open the
  // stranger's 0600 file anyway, which means its refusal has to come from the owner check and not
  // from a failed open.
  const Case cases[] = {
      {"own, private", me, 0600, true},
      {"own, readable by all", me, 0644, true},
      {"own, writable by group", me, 0620, false},
      {"own, writable by others", me, 0602, false},
      {"own, 0666", me, 0666, false},
      {"another user's, private", kStranger, 0600, false},
      {"another user's, readable by all", kStranger, 0644, false},
  };
  for (const auto& c : cases) {
    TempDir dir;
    UnattendedStore saved;
    saved.set_password("their password");
    saved.enabled = true;
    ASSERT_TRUE(saved.save(dir.path()).ok());
    const auto file = dir.path() / "unattended.json";
    // Taken before the owner and mode change, to show at the end of the case that loading rewrote
    // nothing.
    const std::string before = read_text(file);
    own(file, c.owner, c.mode);

    EXPECT_EQ(read_file(file).content.has_value(), c.trusted) << c.what;
    // A refused file still counts as existing; callers such as read_or_create_seal_key rely on
    // that to tell it from a missing one and not create a new file over it.
    EXPECT_TRUE(read_file(file).exists) << c.what;
    const auto loaded = UnattendedStore::load(dir.path());
    EXPECT_EQ(loaded.enabled, c.trusted) << c.what;
    EXPECT_EQ(loaded.verify(std::string("their password")), c.trusted) << c.what;
    EXPECT_EQ(read_text(file), before) << "loading changed the file: " << c.what;
  }
}

// The link is made by this user and only its target belongs to someone else, so the owner that
// counts is the target's. The target says enabled is true, so following it could show up as an
// enabled store.
TEST(DataOwner, LinkToAnotherUsersFileIsNotRead) {
  NEEDS_ROOT();
  TempDir dir;
  TempDir elsewhere;
  write_text(elsewhere.path() / "theirs.json", R"({"enabled": true, "salt": "s", "hash": "h"})");
  own(elsewhere.path() / "theirs.json", kStranger, 0600);
  std::filesystem::create_symlink(elsewhere.path() / "theirs.json", dir.path() / "unattended.json");
  EXPECT_FALSE(UnattendedStore::load(dir.path()).enabled);
}

// Saving replaces another user's file with a file of this user; theirs is never written into.
TEST(DataOwner, SavingNeverWritesThroughAnotherUsersFile) {
  NEEDS_ROOT();
  TempDir dir;
  TempDir elsewhere;
  const auto theirs = elsewhere.path() / "theirs.json";
  write_text(theirs, "theirs");
  own(theirs, kStranger, 0666);
  // A hard link gives one file two names, so writing in place through unattended.json would change
  // theirs.json too. Saving by rename swaps only the directory entry and leaves the other name
  // with the old bytes.
  ASSERT_EQ(::link(theirs.c_str(), (dir.path() / "unattended.json").c_str()), 0);
  UnattendedStore mine;
  mine.set_password("mine");
  mine.enabled = true;
  ASSERT_TRUE(mine.save(dir.path()).ok());
  EXPECT_EQ(read_text(theirs), "theirs");
  // The name must now lead to a new file: the old one would show the stranger's uid and mode 0666.
  struct stat st {};
  ASSERT_EQ(::stat((dir.path() / "unattended.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, ::geteuid());
  EXPECT_EQ(st.st_mode & 0777, 0600U);
  EXPECT_TRUE(UnattendedStore::load(dir.path()).verify(std::string("mine")));
}

// recents.key of another user: no password is opened or sealed with it, and it stays as it is.
TEST(DataOwner, AnotherUsersSealKeyIsNeitherUsedNorReplaced) {
  // Both ways a key file can be refused are tried on one directory: a stranger's private key, then
  // this user's key that everyone may write. The second round hands the file back to this user, so
  // only its mode is wrong.
  NEEDS_ROOT();
  TempDir dir;
  {
    // Saving an entry with a password is what creates recents.key; an entry without one would
    // leave no key to test.
    auto store = RecentsStore::load(dir.path());
    store.upsert("123456789", "desk", std::string("secret"));
    store.save();
  }
  const auto key = dir.path() / std::string(orvanel_core::stores::kSealKeyFile);
  const std::string key_bytes = read_text(key);
  ASSERT_FALSE(key_bytes.empty());
  for (const auto& [owner, mode] : {std::pair<uid_t, mode_t>{kStranger, 0600}, {::geteuid(), 0666}}) {
    own(key, owner, mode);
    auto store = RecentsStore::load(dir.path());
    // Without this the loop below could pass on an empty list and prove nothing.
    ASSERT_FALSE(store.entries.empty());
    for (const auto& e : store.entries) EXPECT_EQ(e.password, std::nullopt) << "opened with an untrusted key";
    // With the key refused, the new password has nothing to be sealed with, and save() writes null
    // for it. The search for the clear text below checks that it did not reach the file in plain
    // form.
    store.upsert("987654321", "other", std::string("new secret"));
    store.save();
    EXPECT_EQ(read_text(key), key_bytes) << "the key was replaced";
    EXPECT_EQ(read_text(dir.path() / "recents.json").find("new secret"), std::string::npos);
    // Only a key file that reads but has the wrong size is moved aside; one that cannot be read
    // stays under its own name.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / std::string(orvanel_core::stores::kSealKeyBadFile)));
  }
}

// Covers claim_data_dir called directly and through a store's save, for a directory of this user,
// a missing one, a stranger's and a path that is no directory.
TEST(DataOwner, DataDirectoryOfThisUserIsMadePrivateAnotherUsersRefused) {
  NEEDS_ROOT();
  TempDir root;
  const auto open = root.path() / "open";
  ASSERT_EQ(::mkdir(open.c_str(), 0700), 0);
  // The mode is set by a separate chmod because mkdir's mode passes through the umask: with 022,
  // asking for 0777 would give 0755.
  ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
  EXPECT_TRUE(claim_data_dir(open).ok());
  EXPECT_EQ(mode_of(open), 0700U);

  const auto loose = root.path() / "loose";
  ASSERT_EQ(::mkdir(loose.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(loose.c_str(), 0755), 0);
  UnattendedStore s;
  s.set_password("pw");
  ASSERT_TRUE(s.save(loose).ok()) << "saving takes the directory too";
  EXPECT_EQ(mode_of(loose), 0700U);

  // A missing directory is no reason to refuse; creating it is left to make_data_dir.
  EXPECT_TRUE(claim_data_dir(root.path() / "missing").ok());

  const auto theirs = root.path() / "theirs";
  ASSERT_EQ(::mkdir(theirs.c_str(), 0700), 0);
  own(theirs, kStranger, 0777);
  const auto refused = claim_data_dir(theirs);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().find("another user"), std::string::npos) << refused.error();
  EXPECT_FALSE(s.save(theirs).ok());
  EXPECT_FALSE(std::filesystem::exists(theirs / "unattended.json")) << "written into another user's directory";
  // Running as root, the process could have changed this mode, so the unchanged 0777 shows the
  // owner is checked before anything is tightened.
  EXPECT_EQ(mode_of(theirs), 0777U);

  const auto file = root.path() / "file";
  write_text(file, "x");
  EXPECT_FALSE(claim_data_dir(file).ok());
}

}  // namespace
