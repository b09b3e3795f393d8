/*
 * Checks the password hash against fixed digests, then UnattendedStore in memory and on disk. The
 * file tests plant or save unattended.json in a temporary directory and compare the loaded fields,
 * the exact text and the file modes. A store that cannot be read has to come back disabled and
 * empty, and a save that fails or is cut off must leave the earlier state usable. The last test
 * forks, so that a process can really end in the middle of a save.
 */
#include "orvanel_core/unattended/unattended_store.hpp"

#include "data_file.hpp"
#include "orvanel_core_test/stores/test_dir.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <string>
#include <vector>

namespace {

using orvanel_core::stores::testing::mode_of;
using orvanel_core::stores::testing::read_text;
using orvanel_core::stores::testing::TempDir;
using orvanel_core::stores::testing::write_text;
using orvanel_core::unattended::hash_password;
using orvanel_core::unattended::UnattendedStore;

// The bar inside the first password is hashed as it is, without escaping.
TEST(HashPassword, IsSha256OfSaltBarPassword) {
  // Reference values from Python's hashlib.sha256(b"<salt>|<password>").
  EXPECT_EQ(hash_password("0123456789abcdef0123456789abcdef", "pass|word"),
            "88ed1bd0664e6f66579f6bb27f3b38e7e146eeb472ac8a5382019dfe6e53261d");
  // With both parts empty the input is still one byte, the bar itself.
  EXPECT_EQ(hash_password("", ""), "cbe8945d0fd01c8d44a7feb43219630d231eb9ee1aba1eb86c8203e752fb9ca8");
  EXPECT_EQ(hash_password("s", "p\xC3\xA4sswörd"), "e7a8290485290e93631b6a42f48ec31c1e1ca1ac7d58036409eea4a94d9b13f1");
}

TEST(UnattendedStore, VerifyTruthTable) {
  const std::string salt = "0123456789abcdef0123456789abcdef";
  const std::string hash = hash_password(salt, "secret");
  struct Case {
    const char* what;
    bool enabled;
    std::string salt;
    std::string hash;
    std::optional<std::string> password;
    bool want;
  };
  // The rows for an empty password and an empty salt carry hashes that would match, so the refusal
  // must come from the explicit checks and not from a mismatch. The last two rows show that the
  // stored hash is compared byte for byte, letter case and length included: 65 characters against
  // 64.
  const std::vector<Case> cases = {
      {"right password", true, salt, hash, "secret", true},
      {"disabled", false, salt, hash, "secret", false},
      {"wrong password", true, salt, hash, "Secret", false},
      {"no password given", true, salt, hash, std::nullopt, false},
      {"empty password", true, salt, hash_password(salt, ""), "", false},
      {"no salt", true, "", hash_password("", "secret"), "secret", false},
      {"no hash", true, salt, "", "secret", false},
      {"uppercased stored hash", true, salt,
       [&] {
         std::string h = hash;
         // The cast to unsigned char matters because toupper is undefined for negative values
         // other than EOF.
         for (auto& c : h) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         return h;
       }(),
       "secret", false},
      {"hash with a trailing byte", true, salt, hash + "0", "secret", false},
  };
  for (const auto& c : cases) {
    UnattendedStore s{c.enabled, c.salt, c.hash};
    EXPECT_EQ(s.verify(c.password), c.want) << c.what;
  }
}

// The password is the same in both stores, so different hashes can come only from the salts. The
// switch is left as it was: off by default in a, on in b.
TEST(UnattendedStore, SetPasswordMakesFreshSaltAndKeepsEnabled) {
  UnattendedStore a;
  a.set_password("same");
  UnattendedStore b;
  b.enabled = true;
  b.set_password("same");
  EXPECT_FALSE(a.enabled);
  EXPECT_TRUE(b.enabled);
  for (const auto* s : {&a, &b}) {
    EXPECT_EQ(s->salt.size(), 32U);
    EXPECT_EQ(s->hash.size(), 64U);
    EXPECT_EQ(s->salt.find_first_not_of("0123456789abcdef"), std::string::npos);
    // A UUID written without dashes has its version digit in thirteenth place, which is index 12.
    EXPECT_EQ(s->salt[12], '4') << "a version-4 UUID";
    EXPECT_EQ(s->hash, hash_password(s->salt, "same"));
  }
  EXPECT_NE(a.salt, b.salt);
  EXPECT_NE(a.hash, b.hash);
  EXPECT_TRUE(b.verify("same"));
}

TEST(UnattendedStore, LoadFollowsReadingRules) {
  const std::string h = std::string(64, 'a');
  struct Case {
    const char* what;
    std::string file;
    UnattendedStore want;
  };
  // A refused file gives the whole default and no partial result: with a salt of the wrong type,
  // the valid "enabled": true is lost too. The array form goes by position, so missing values at
  // the end take their defaults, while a fourth value is refused.
  const std::vector<Case> cases = {
      {"full object", R"({"enabled": true, "salt": "s1", "hash": "h1"})", {true, "s1", "h1"}},
      {"keys in another order", R"({"hash": "h1", "enabled": false, "salt": "s1"})", {false, "s1", "h1"}},
      {"only enabled", R"({"enabled": true})", {true, "", ""}},
      {"extra key", R"({"enabled": true, "note": [1, {"x": null}]})", {true, "", ""}},
      {"array form", R"([true, "s1", "h1"])", {true, "s1", "h1"}},
      {"short array form", R"([true])", {true, "", ""}},
      {"no enabled", R"({"salt": "s1", "hash": "h1"})", {}},
      {"enabled as string", R"({"enabled": "true"})", {}},
      {"repeated key", R"({"enabled": true, "enabled": true})", {}},
      {"salt of wrong type", R"({"enabled": true, "salt": 5})", {}},
      {"array too long", R"([true, "s", "h", "x"])", {}},
      {"two values", R"({"enabled": true} {})", {}},
      {"truncated", R"({"enabled": true, "salt": "s)", {}},
      {"byte-order mark", "\xEF\xBB\xBF{\"enabled\": true}", {}},
      {"invalid UTF-8", "{\"enabled\": true, \"salt\": \"\xC3\"}", {}},
      {"empty file", "", {}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_text(dir.path() / "unattended.json", c.file);
    const auto got = UnattendedStore::load(dir.path());
    EXPECT_EQ(got.enabled, c.want.enabled) << c.what;
    EXPECT_EQ(got.salt, c.want.salt) << c.what;
    EXPECT_EQ(got.hash, c.want.hash) << c.what;
    EXPECT_EQ(read_text(dir.path() / "unattended.json"), c.file) << "load never writes: " << c.what;
  }
  TempDir empty;
  // Even the directory is missing here, and the result is still a disabled store instead of an
  // error.
  EXPECT_FALSE(UnattendedStore::load(empty.path() / "missing").enabled);
}

TEST(UnattendedStore, SaveWritesExactLayoutWithPrivateModes) {
  TempDir root;
  // Two levels are missing, so the save has to create both, and each is checked for mode 0700.
  const auto dir = root.path() / "a" / "b";
  write_text(root.path() / "seed.json", "");
  // The hash is no real digest: its quote and backslash must come out escaped, while é stays as
  // plain UTF-8.
  UnattendedStore s{true, "0123456789abcdef0123456789abcdef", "h\"\\é"};
  ASSERT_TRUE(s.save(dir).ok());
  EXPECT_EQ(read_text(dir / "unattended.json"),
            "{\n  \"enabled\": true,\n  \"salt\": \"0123456789abcdef0123456789abcdef\",\n  \"hash\": \"h\\\"\\\\é\"\n}");
  EXPECT_EQ(mode_of(dir / "unattended.json"), 0600U);
  EXPECT_EQ(mode_of(dir), 0700U);
  EXPECT_EQ(mode_of(root.path() / "a"), 0700U);
}

// Loading ignores the unknown key and the store has no place for it, so the save drops it. The
// absent salt and hash are written out as empty strings.
TEST(UnattendedStore, ExtraKeyIsGoneAfterSave) {
  TempDir dir;
  write_text(dir.path() / "unattended.json", R"({"enabled": true, "legacy": 1})");
  auto s = UnattendedStore::load(dir.path());
  ASSERT_TRUE(s.save(dir.path()).ok());
  EXPECT_EQ(read_text(dir.path() / "unattended.json"), "{\n  \"enabled\": true,\n  \"salt\": \"\",\n  \"hash\": \"\"\n}");
}

TEST(UnattendedStore, SaveFailureNamesStepAndKeepsMemory) {
  TempDir root;
  write_text(root.path() / "file", "x");  // a file where a directory should be
  UnattendedStore s;
  s.enabled = true;
  s.set_password("pw");
  // The path runs through a regular file, so creating the directory fails with ENOTDIR, which is
  // 20 on Linux. The message begins with the step that failed.
  const auto st = s.save(root.path() / "file" / "data");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "create data directory: Not a directory (os error 20)");
  EXPECT_TRUE(s.verify("pw"));
}

// A crash after the new content is written but before it replaces the file leaves the old file
// whole: unattended access stays as it was.
TEST(UnattendedStore, CrashBeforeRenameLeavesOldFileWhole) {
  TempDir dir;
  UnattendedStore old;
  old.enabled = true;
  old.set_password("old password");
  ASSERT_TRUE(old.save(dir.path()).ok());
  const std::string before = read_text(dir.path() / "unattended.json");

  // The hook is set in the child's copy of memory, so saves in the parent are not affected.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // _exit skips destructors, so the child does not remove the temporary directory that the
    // parent still has to inspect. Status 0 means the hook ran, and 3 means the save returned
    // without reaching it.
    orvanel_core::stores::set_before_rename_hook([] { ::_exit(0); });
    UnattendedStore changed;
    changed.set_password("new password");
    (void)changed.save(dir.path());
    ::_exit(3);  // not reached when the hook ran
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << "the crash point was not reached";
  EXPECT_EQ(read_text(dir.path() / "unattended.json"), before);
  const auto reloaded = UnattendedStore::load(dir.path());
  EXPECT_TRUE(reloaded.enabled);
  EXPECT_TRUE(reloaded.verify("old password"));
  // The abandoned temporary file is private too.
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    // The temporary file's name is not assumed: whatever lies beside unattended.json must have
    // mode 0600.
    if (e.path().filename() != "unattended.json") {
      EXPECT_EQ(mode_of(e.path()), 0600U) << e.path();
    }
  }
}

}  // namespace
