/*
 * Exercises RecentsStore mostly against real files in a temporary directory: a test plants or
 * saves recents.json, acts on the store, then compares the entries in memory, the text on disk and
 * often a second load. Upsert and remove save by themselves, while direct edits to entries need an
 * explicit save, and loading is expected to leave the directory as it was. Passwords go to disk
 * sealed under recents.key, so the two files have to be read together. The expected order is
 * favourites first, then newest first, and the cap of 20 drops entries that are not favourites.
 */
#include "orvanel_core/recents/recents_store.hpp"

#include "password_seal.hpp"
#include "orvanel_core_test/stores/test_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using orvanel_core::recents::RecentEntry;
using orvanel_core::recents::RecentsStore;
using orvanel_core::stores::testing::mode_of;
using orvanel_core::stores::testing::read_text;
using orvanel_core::stores::testing::TempDir;
using orvanel_core::stores::testing::write_text;

// Yields nine-digit ids, the length that upsert accepts: peer(1) is "100000001". Different small n
// give different ids.
std::string peer(int n) {
  std::string s = std::to_string(100000000 + n);
  return s;
}

// One element of a recents.json in object form.
std::string element(const std::string& id, std::uint64_t last_at, bool favorite = false,
                    const std::string& extra = "") {
  // Both id and extra are pasted in unescaped, and extra lands just before the closing brace, so
  // it has to bring its own leading comma, as in ,"old_key":1.
  return R"({"id":")" + id + R"(","display":"x","hostname":"h","last_at":)" + std::to_string(last_at) +
         R"(,"favorite":)" + (favorite ? "true" : "false") + extra + "}";
}

// The comma goes before every element but the first, so an empty vector gives "[]" and one element
// gives no comma.
std::string array_of(const std::vector<std::string>& elements) {
  std::string out = "[";
  for (std::size_t i = 0; i < elements.size(); ++i) out += (i ? "," : "") + elements[i];
  return out + "]";
}

std::vector<std::string> ids_of(const RecentsStore& s) { return s.ids(); }

// Whole seconds since the Unix epoch, rounded down. Two calls within one second give the same
// number, so a test may expect "not earlier" but not "later".
std::uint64_t now() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

// Pins the file byte for byte: key order, two-space indent, null for a missing password and no
// newline at the end.
TEST(RecentsStore, SaveWritesExactLayout) {
  TempDir dir;
  auto s = RecentsStore::load(dir.path());
  // The time 4294967296 is 2^32, which would turn into 0 if it passed through a 32-bit integer.
  // The host name shows that quotes are escaped while ü stays as plain UTF-8.
  s.entries = {{"123456789", "123 456 789", "Büro \"A\"", 4294967296ULL, std::nullopt, true},
               {"987654321", "987 654 321", "Remote computer", 0, std::nullopt, false}};
  s.save();
  EXPECT_EQ(read_text(dir.path() / "recents.json"),
            "[\n"
            "  {\n"
            "    \"id\": \"123456789\",\n"
            "    \"display\": \"123 456 789\",\n"
            "    \"hostname\": \"Büro \\\"A\\\"\",\n"
            "    \"last_at\": 4294967296,\n"
            "    \"password\": null,\n"
            "    \"favorite\": true\n"
            "  },\n"
            "  {\n"
            "    \"id\": \"987654321\",\n"
            "    \"display\": \"987 654 321\",\n"
            "    \"hostname\": \"Remote computer\",\n"
            "    \"last_at\": 0,\n"
            "    \"password\": null,\n"
            "    \"favorite\": false\n"
            "  }\n"
            "]");
  // An empty list is written as bare brackets with no line break between them.
  s.entries.clear();
  s.save();
  EXPECT_EQ(read_text(dir.path() / "recents.json"), "[]");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "recents.key")) << "no password, no key";
}

TEST(RecentsStore, PasswordNeverInClearAndReadsBack) {
  TempDir root;
  // The directory does not exist yet, so the first save has to create it, and the 0700 mode
  // checked below is the one the store gave it.
  const auto dir = root.path() / "data";
  auto s = RecentsStore::load(dir);
  s.upsert("123456789", "pc", std::string("hunter2-secret"));
  const std::string file = read_text(dir / "recents.json");
  EXPECT_EQ(file.find("hunter2-secret"), std::string::npos);
  EXPECT_NE(file.find("\"password\": \"orvanel-sealed:v1:"), std::string::npos) << file;
  EXPECT_EQ(mode_of(dir), 0700U);
  EXPECT_EQ(mode_of(dir / "recents.json"), 0600U);
  EXPECT_EQ(mode_of(dir / "recents.key"), 0600U);
  // The second store shares no memory with the first, so getting the password back proves that
  // recents.json and recents.key are enough to open it.
  const auto again = RecentsStore::load(dir);
  ASSERT_EQ(again.entries.size(), 1U);
  EXPECT_EQ(again.entries[0].password, "hunter2-secret");
}

// A password without the sealed prefix is taken as plain text. Loading alone does not convert it;
// the next save writes it sealed, and it still reads back as the same password.
TEST(RecentsStore, LegacyPlainPasswordIsReadThenProtected) {
  TempDir dir;
  write_text(dir.path() / "recents.json",
             R"([{"id":"123456789","display":"123 456 789","hostname":"pc","password":"plain-old"}])");
  auto s = RecentsStore::load(dir.path());
  ASSERT_EQ(s.entries.size(), 1U);
  EXPECT_EQ(s.entries[0].password, "plain-old");
  s.save();
  EXPECT_EQ(read_text(dir.path() / "recents.json").find("plain-old"), std::string::npos);
  EXPECT_EQ(RecentsStore::load(dir.path()).entries[0].password, "plain-old");
}

// Cuts the password text of one entry out of the file. The search starts at the id because the
// password follows it in the same object, and 13 is the length of the text "password": " with its
// quotes and space. The entry must hold a string: with null there is no opening quote to match,
// and the search would run on into a later entry.
std::string sealed_of(const std::string& file, const std::string& id) {
  const auto at = file.find("\"password\": \"", file.find(id)) + 13;
  return file.substr(at, file.find('"', at) - at);
}

// A protected value that does not open (lost key, altered text, moved to another entry) reads
// as no password, never as its protected text, and is written back unchanged.
TEST(RecentsStore, ProtectedValueThatDoesNotOpenReadsAsNoneAndStays) {
  TempDir dir;
  auto s = RecentsStore::load(dir.path());
  s.upsert("123456789", "pc", std::string("pw1"));
  s.upsert("987654321", "pc", std::string("pw2"));
  const std::string file = read_text(dir.path() / "recents.json");
  const std::string first = sealed_of(file, "123456789");
  const std::string second = sealed_of(file, "987654321");
  // Swap the two protected values: each is bound to its own entry.
  std::string swapped = file;
  // The swap goes through a run of # as a placeholder. Putting the second value straight in place
  // of the first would leave two equal copies, and the next find could not tell which one to
  // replace.
  swapped.replace(swapped.find(first), first.size(), std::string(second.size(), '#'));
  swapped.replace(swapped.find(second), second.size(), first);
  swapped.replace(swapped.find(std::string(second.size(), '#')), second.size(), second);
  write_text(dir.path() / "recents.json", swapped);
  auto moved = RecentsStore::load(dir.path());
  for (const auto& e : moved.entries) EXPECT_EQ(e.password, std::nullopt) << e.id;

  // Without its key, nothing opens; a save (here: one new peer with a password) keeps both.
  write_text(dir.path() / "recents.json", file);
  // The key is held in memory so that it can be put back later, after the store has made a
  // different one.
  const std::string key = read_text(dir.path() / "recents.key");
  std::filesystem::remove(dir.path() / "recents.key");
  auto keyless = RecentsStore::load(dir.path());
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "recents.key")) << "loading creates nothing";
  for (const auto& e : keyless.entries) EXPECT_EQ(e.password, std::nullopt) << e.id;
  // Sealing pw3 needs a key, so this save creates a new one. The two older values cannot be opened
  // with it and have to come through the save as the same text.
  keyless.upsert("555555555", "pc", std::string("pw3"));
  const std::string after = read_text(dir.path() / "recents.json");
  EXPECT_EQ(sealed_of(after, "123456789"), first);
  EXPECT_EQ(sealed_of(after, "987654321"), second);
  // The right key opens them again (the new peer's value then does not).
  write_text(dir.path() / "recents.key", key);
  auto restored = RecentsStore::load(dir.path());
  // With the old key back, pw1 and pw2 open again, but 555555555 was sealed under the key made in
  // between and so reads as none.
  for (const auto& e : restored.entries) {
    const std::optional<std::string> want =
        e.id == "123456789" ? std::optional<std::string>("pw1")
        : e.id == "987654321" ? std::optional<std::string>("pw2") : std::nullopt;
    EXPECT_EQ(e.password, want) << e.id;
  }
  // A new password replaces a value that did not open.
  restored.upsert("555555555", "pc", std::string("pw4"));
  // The peer recorded last stands at the front, so index 0 is 555555555.
  EXPECT_EQ(RecentsStore::load(dir.path()).entries[0].password, "pw4");
}

// A recents.key that is there but is no key is never overwritten: one that cannot be read is
// left alone (and passwords are then left out), a malformed one is moved aside first.
TEST(RecentsStore, DamagedOrUnreadableKeyIsNeverOverwritten) {
  // Each case plants something at the key's path and says which outcome follows. A short or empty
  // file can be read but is no key, so it is moved aside. The directory, the fifo and the 3 MiB
  // file are left in place. The fifo also shows that loading does not hang, since a plain blocking
  // open for reading would wait for a writer.
  struct Case {
    const char* what;
    void (*make)(const std::filesystem::path& key);
    bool moved_aside;
  } cases[] = {
      {"short key", [](const std::filesystem::path& k) { write_text(k, "short"); }, true},
      {"empty key", [](const std::filesystem::path& k) { write_text(k, ""); }, true},
      {"directory", [](const std::filesystem::path& k) { std::filesystem::create_directory(k); }, false},
      {"fifo", [](const std::filesystem::path& k) { ASSERT_EQ(::mkfifo(k.c_str(), 0600), 0); }, false},
      {"huge file", [](const std::filesystem::path& k) { write_text(k, std::string(3 << 20, 'k')); }, false},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const auto key = dir.path() / "recents.key";
    c.make(key);
    // Taken before the store runs, so that the inode and size can be compared afterwards.
    struct stat before {};
    ASSERT_EQ(::stat(key.c_str(), &before), 0) << c.what;
    auto s = RecentsStore::load(dir.path());
    s.upsert("123456789", "pc", std::string("pw1"));
    const std::string file = read_text(dir.path() / "recents.json");
    EXPECT_EQ(file.find("pw1"), std::string::npos) << c.what;
    if (c.moved_aside) {
      EXPECT_TRUE(std::filesystem::exists(dir.path() / "recents.key.bad")) << c.what;
      // A fresh 32-byte key now stands at the old path, and the password sealed under it opens on
      // the next load.
      EXPECT_EQ(std::filesystem::file_size(key), 32u) << c.what;
      EXPECT_EQ(RecentsStore::load(dir.path()).entries[0].password, "pw1") << c.what;
    } else {
      struct stat now {};
      ASSERT_EQ(::stat(key.c_str(), &now), 0) << c.what;
      // An equal inode rules out a new file renamed over the old one, and an equal size rules out
      // a rewrite in place that changed the length.
      EXPECT_EQ(now.st_ino, before.st_ino) << c.what;
      EXPECT_EQ(now.st_size, before.st_size) << c.what;
      EXPECT_FALSE(std::filesystem::exists(dir.path() / "recents.key.bad")) << c.what;
      // Without a usable key the entry is still saved, but its password is written as null instead
      // of in clear.
      EXPECT_NE(file.find("\"password\": null"), std::string::npos) << c.what;
    }
  }
  // An earlier recents.key.bad is never replaced either.
  TempDir dir;
  // Here the name for moving the damaged key aside is already taken, so both files have to keep
  // their content.
  write_text(dir.path() / "recents.key", "second damaged key");
  write_text(dir.path() / "recents.key.bad", "first damaged key");
  auto s = RecentsStore::load(dir.path());
  s.upsert("123456789", "pc", std::string("pw1"));
  EXPECT_EQ(read_text(dir.path() / "recents.key.bad"), "first damaged key");
  EXPECT_EQ(read_text(dir.path() / "recents.key"), "second damaged key");
}

TEST(RecentsStore, LoadSortsAndCapsWithoutRewriting) {
  TempDir dir;
  std::vector<std::string> elements;
  // As 7 and 25 share no factor, the 25 times are 1000 to 1024, once each and out of order: i = 0,
  // 1, 2, 3, 4 give 1000, 1007, 1014, 1021, 1003.
  for (int i = 0; i < 25; ++i) elements.push_back(element(peer(i), static_cast<std::uint64_t>(1000 + (i * 7) % 25)));
  elements.push_back(R"({"id":"999999999","display":"x","hostname":"h"})");  // no time: 0
  const std::string text = array_of(elements);
  write_text(dir.path() / "recents.json", text);
  const auto before = std::filesystem::last_write_time(dir.path() / "recents.json");
  auto s = RecentsStore::load(dir.path());
  ASSERT_EQ(s.entries.size(), 20U);
  // Of 26 elements the newest 20 remain, from 1024 at index 0 down to 1005 at index 19. The five
  // older ones and the undated one are gone from memory but stay in the file.
  for (std::size_t i = 0; i < s.entries.size(); ++i) EXPECT_EQ(s.entries[i].last_at, 1024 - i);
  EXPECT_EQ(read_text(dir.path() / "recents.json"), text);
  EXPECT_EQ(std::filesystem::last_write_time(dir.path() / "recents.json"), before);
  EXPECT_EQ(std::filesystem::directory_iterator(dir.path())->path().filename(), "recents.json");
}

// Favourites form the first group whatever their time: peer(2) with time 1 comes before peer(1)
// with time 5. The entry without a time counts as 0 and ends its group.
TEST(RecentsStore, UndatedEntrySortsLastInItsGroup) {
  TempDir dir;
  write_text(dir.path() / "recents.json",
             array_of({R"({"id":"999999999","display":"x","hostname":"h"})", element(peer(1), 5),
                       element(peer(2), 1, true)}));
  EXPECT_EQ(ids_of(RecentsStore::load(dir.path())), (std::vector<std::string>{peer(2), peer(1), "999999999"}));
}

TEST(RecentsStore, CapDropsOldestNonFavourite) {
  TempDir dir;
  std::vector<std::string> elements;
  // The list starts exactly full, with peer(0) the oldest at 1000. The new peer makes 21, peer(0)
  // is dropped, and peer(1) at 1001 becomes the last.
  for (int i = 0; i < 20; ++i) elements.push_back(element(peer(i), static_cast<std::uint64_t>(1000 + i)));
  write_text(dir.path() / "recents.json", array_of(elements));
  auto s = RecentsStore::load(dir.path());
  s.upsert("555555555", "new", std::nullopt);
  ASSERT_EQ(s.entries.size(), 20U);
  EXPECT_EQ(s.entries.front().id, "555555555");
  EXPECT_EQ(s.entries.back().id, peer(1));
  EXPECT_EQ(RecentsStore::load(dir.path()).entries.size(), 20U);
}

TEST(RecentsStore, TwentyFavouritesKeepOutNewPeerButFileIsWritten) {
  TempDir dir;
  std::vector<std::string> elements;
  // There are 21 favourites, one more than the cap. The unknown old_key is a marker: a save writes
  // known fields only, so its absence later proves that the file was written even though the new
  // peer did not fit.
  for (int i = 0; i < 21; ++i) elements.push_back(element(peer(i), 10, true, R"(,"old_key":1)"));
  write_text(dir.path() / "recents.json", array_of(elements));
  auto s = RecentsStore::load(dir.path());
  ASSERT_EQ(s.entries.size(), 21U) << "favourites are never capped";
  s.upsert("555555555", "new", std::nullopt);
  EXPECT_EQ(s.entries.size(), 21U);
  for (const auto& e : s.entries) EXPECT_TRUE(e.favorite);
  const std::string file = read_text(dir.path() / "recents.json");
  EXPECT_EQ(file.find("old_key"), std::string::npos) << "the file was rewritten";
  EXPECT_EQ(file.find("555555555"), std::string::npos);
}

// Spaces at the ends and invisible characters are removed, and a name with nothing left becomes
// "Remote computer". A long name is cut to 63 characters plus an ellipsis, 64 in all. The literal
// before "123" is split because a hex escape would otherwise take those digits in as well.
TEST(RecentsStore, HostNameCleaned) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "Remote computer"},
      {"   ", "Remote computer"},
      {" \t\r\n", "Remote computer"},
      {"\xE3\x80\x80\xC2\xA0", "Remote computer"},  // ideographic and no-break spaces
      {"  desk  ", "desk"},
      {"\xE2\x80\x8B", "Remote computer"},  // a zero-width space alone
      {"desk\xE2\x80\xAE" "123", "desk123"},   // a right-to-left override
      {std::string(16 * 1024, 'a'), std::string(63, 'a') + "\xE2\x80\xA6"},
  };
  for (const auto& [name, want] : cases) {
    // No directory is given, as the cleaning can be checked on the entry in memory.
    auto s = RecentsStore::load(std::nullopt);
    s.upsert("123456789", name, std::nullopt);
    ASSERT_EQ(s.entries.size(), 1U);
    EXPECT_EQ(s.entries[0].hostname, want) << "name '" << name << "'";
  }
}

TEST(RecentsStore, RecordingAgainRefreshesAndKeepsOrReplacesPassword) {
  TempDir dir;
  // The favourite has the older time, 10 against 50, so it is at the front because of its group
  // and not because of its time.
  write_text(dir.path() / "recents.json",
             array_of({element(peer(1), 50), R"({"id":"123456789","display":"old","hostname":"old","last_at":10,)"
                                             R"("password":"kept","favorite":true})"}));
  auto s = RecentsStore::load(dir.path());
  // Read before the upsert, so the new time can be equal to it but not smaller.
  const std::uint64_t start = now();
  s.upsert("123456789", " ", std::nullopt);
  // This reference points into the vector and is good only until the next upsert, which may move
  // or replace elements. The later checks therefore call front() again.
  const RecentEntry& e = s.entries.front();
  EXPECT_EQ(e.id, "123456789");
  // The stored display "old" is replaced by the id in groups of three digits, and the blank host
  // name by the default one.
  EXPECT_EQ(e.display, "123 456 789");
  EXPECT_EQ(e.hostname, "Remote computer");
  EXPECT_GE(e.last_at, start);
  EXPECT_TRUE(e.favorite);
  EXPECT_EQ(e.password, "kept");
  s.upsert("123456789", "pc", std::string(""));
  EXPECT_EQ(s.entries.front().password, "kept") << "an empty password keeps the stored one";
  s.upsert("123456789", "pc", std::string("new"));
  EXPECT_EQ(s.entries.front().password, "new");
  EXPECT_EQ(s.entries.size(), 2U);
  EXPECT_EQ(RecentsStore::load(dir.path()).entries.front().password, "new");
}

// With no stored password to fall back on, an empty one becomes none and is written as null, not
// as an empty string.
TEST(RecentsStore, NewPeerWithEmptyPasswordStoresNone) {
  TempDir dir;
  auto s = RecentsStore::load(dir.path());
  s.upsert("123456789", "pc", std::string(""));
  EXPECT_EQ(s.entries[0].password, std::nullopt);
  EXPECT_NE(read_text(dir.path() / "recents.json").find("\"password\": null"), std::string::npos);
}

TEST(RecentsStore, WrongLengthIdChangesNothing) {
  // Eight, ten and no characters, around the nine that are required. A refused id must not even
  // cause a save, hence the check that no file appears.
  for (const char* id : {"12345678", "1234567890", ""}) {
    TempDir dir;
    auto s = RecentsStore::load(dir.path());
    s.upsert(id, "pc", std::nullopt);
    EXPECT_TRUE(s.entries.empty()) << id;
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "recents.json")) << id;
  }
}

// Both calls usually fall within the same second and get equal times, so the order cannot rest on
// the time alone: the entry recorded last has to go ahead of its equals.
TEST(RecentsStore, LaterRecordingListedFirst) {
  auto s = RecentsStore::load(std::nullopt);
  s.upsert("111111111", "a", std::nullopt);
  s.upsert("222222222", "b", std::nullopt);
  EXPECT_EQ(ids_of(s), (std::vector<std::string>{"222222222", "111111111"}));
}

// Loading does not merge equal ids. The upsert refreshes the first match, the one with time 9, and
// the second keeps its time 8.
TEST(RecentsStore, DuplicateIdReplacesFirstOnly) {
  TempDir dir;
  write_text(dir.path() / "recents.json", array_of({element("123456789", 9), element("123456789", 8)}));
  auto s = RecentsStore::load(dir.path());
  s.upsert("123456789", "pc", std::nullopt);
  ASSERT_EQ(s.entries.size(), 2U);
  EXPECT_EQ(s.entries[0].hostname, "pc");
  EXPECT_EQ(s.entries[1].last_at, 8U);
}

// A damaged file loads as an empty list; the next save keeps it once as recents.json.bad and
// then holds only the new session.
TEST(RecentsStore, DamagedFileIsKeptAsBadOnFirstSave) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"element without hostname", array_of({element(peer(1), 5), R"({"id":"123456789","display":"x"})"})},
      {"cut short", "[" + element(peer(1), 5) + ",{\"id\":\"12"},
      {"not UTF-8", "[{\"id\":\"123456789\",\"display\":\"x\",\"hostname\":\"\xFF\"}]"},
      {"an object", "{}"},
      {"an empty file", ""},
  };
  for (const auto& [what, text] : cases) {
    TempDir dir;
    write_text(dir.path() / "recents.json", text);
    auto s = RecentsStore::load(dir.path());
    EXPECT_TRUE(s.entries.empty()) << what;
    // Loading reports the damage just by an empty list; the file still holds its text until
    // something is saved.
    EXPECT_EQ(read_text(dir.path() / "recents.json"), text) << what;
    s.upsert("555555555", "new", std::nullopt);
    EXPECT_EQ(read_text(dir.path() / "recents.json.bad"), text) << what;
    EXPECT_EQ(ids_of(RecentsStore::load(dir.path())), std::vector<std::string>{"555555555"}) << what;
    // By now recents.json is well formed, so this save must not move it over the damaged text kept
    // before.
    s.upsert("666666666", "newer", std::nullopt);
    EXPECT_EQ(read_text(dir.path() / "recents.json.bad"), text) << "kept once: " << what;
  }
}

TEST(RecentsStore, RemoveKeepsOnlyDigitsAndSaves) {
  TempDir dir;
  // The id occurs twice, around another peer, so the test sees that remove takes out every match
  // and not just the first.
  write_text(dir.path() / "recents.json", array_of({element("123456789", 3), element(peer(1), 2), element("123456789", 1)}));
  auto s = RecentsStore::load(dir.path());
  s.remove("123 456 789");
  EXPECT_EQ(ids_of(s), std::vector<std::string>{peer(1)});
  EXPECT_EQ(ids_of(RecentsStore::load(dir.path())), std::vector<std::string>{peer(1)});
  // No digits are left of this argument, so it matches no entry and the list stays as it was.
  s.remove("nothing");
  EXPECT_EQ(ids_of(RecentsStore::load(dir.path())), std::vector<std::string>{peer(1)});
}

TEST(RecentsStore, WithoutDataDirectoryLivesInMemory) {
  auto s = RecentsStore::load(std::nullopt);
  EXPECT_FALSE(s.path.has_value());
  // With no directory there is no file to seal the password for, and it stays readable in the
  // entry.
  s.upsert("123456789", "pc", std::string("pw"));
  ASSERT_EQ(s.entries.size(), 1U);
  EXPECT_EQ(s.entries[0].password, "pw");
}

}  // namespace
