/*
 * Feeds raw names to clean_host_name and compares the exact UTF-8 bytes that come back. The table
 * covers white space, invisible and direction-changing characters, broken UTF-8, names with
 * nothing left and the length limit. A second test checks that cleaning a result again changes
 * nothing.
 */
#include "orvanel_protocol/id/host_name.hpp"

#include <string>

#include <gtest/gtest.h>

namespace {

using orvanel_protocol::id::clean_host_name;

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The length cases fix the limit at 64 code points: 64 x's pass whole, 65 become 63 plus the
// ellipsis. In the " yz" case the cut leaves 62 x's and a space, and that space is dropped before
// the ellipsis is added.
TEST(HostName, CleansWhatCouldImitateOrHide) {
  const std::string em_space = "\xE2\x80\x83";   // U+2003
  const std::string rlo = "\xE2\x80\xAE";        // U+202E right-to-left override
  const std::string zwsp = "\xE2\x80\x8B";       // U+200B zero-width space
  const std::string ellipsis = "\xE2\x80\xA6";   // U+2026
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"alice-laptop", "alice-laptop"},
      {"  alice \t laptop \n", "alice laptop"},
      {"a\x01" "b\x7F" "c\xC2\x85" "d", "abc d"},  // C0, DEL, NEL (white space)
      {"ali" + zwsp + "ce", "alice"},
      {"abc" + rlo + "987 654 321", "abc987 654 321"},
      {"\xE2\x80\xAA" "x" "\xE2\x80\xAC" "\xE2\x81\xA6" "y" "\xE2\x81\xA9", "xy"},  // LRE PDF LRI PDI
      {"a\xE2\x80\xA8" "b\xE2\x80\xA9" "c", "a b c"},                                 // Zl, Zp
      {"\xEF\xBB\xBF" "name", "name"},                                                  // BOM
      {"caf\xC3\xA9 \xE6\x9D\xB1\xE4\xBA\xAC", "caf\xC3\xA9 \xE6\x9D\xB1\xE4\xBA\xAC"},  // é, 東京
      {"bad\xFF" "byte", "bad\xEF\xBF\xBD" "byte"},
      {"", "Remote computer"},
      {"   \t\n" + em_space + em_space, "Remote computer"},
      {zwsp + rlo + "\x01", "Remote computer"},
      {std::string(64, 'x'), std::string(64, 'x')},
      {std::string(65, 'x'), std::string(63, 'x') + ellipsis},
      {std::string(62, 'x') + " yz", std::string(62, 'x') + ellipsis},  // no space before "…"
      {std::string(16 * 1024, 'n'), std::string(63, 'n') + ellipsis},
      {"Alice's work laptop (987 654 321) wants to control this computer." + repeat(em_space, 400) + rlo,
       "Alice's work laptop (987 654 321) wants to control this compute" + ellipsis},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(clean_host_name(c.in), c.out) << testing::PrintToString(c.in.substr(0, 80));
  }
}

TEST(HostName, CleanIsIdempotent) {
  for (const std::string& s : {std::string("a  b"), std::string(100, 'q'), std::string("x\xE2\x80\xAEy")}) {
    // The 100 q's shrink to 63 plus the ellipsis, 64 in all, so the second pass finds nothing to
    // cut.
    const std::string once = clean_host_name(s);
    EXPECT_EQ(clean_host_name(once), once);
  }
}

}  // namespace
