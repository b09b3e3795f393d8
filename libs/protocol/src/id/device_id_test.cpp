/*
 * Pins down the two device-id helpers with tables of inputs and exact results. Normalizing must
 * find exactly nine ASCII digits or fail with one fixed text; formatting works on bytes alone and
 * hands back unchanged what it cannot group.
 */
#include "orvanel_protocol/id/device_id.hpp"

#include <string>

#include <gtest/gtest.h>

namespace {

using orvanel_protocol::id::format_device_id;
using orvanel_protocol::id::normalize_device_id;

TEST(DeviceId, NormalizeKeepsOnlyAsciiDigits) {
  struct Case {
    std::string in;
    std::string out;  // empty: "Address must be 9 digits"
  } cases[] = {
      {"123456789", "123456789"},
      {"123 456 789", "123456789"},
      {"123-456-789", "123456789"},
      {"123.456.789", "123456789"},
      {"  123456789\t\n", "123456789"},
      {"a1b2c3d4e5f6g7h8i9j", "123456789"},
      {"1\xC2\xA0" "23\xE2\x80\x94" "456\x01" "789", "123456789"},
      {"12345678\xEF\xBC\x99", ""},  // a full-width 9 is not a digit here
      {"12345678", ""},
      {"1234567890", ""},
      {"", ""},
      {"\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x93\xEF\xBC\x94\xEF\xBC\x95\xEF\xBC\x96\xEF\xBC\x97\xEF\xBC\x98\xEF\xBC\x99", ""},
      {"\xD9\xA1\xD9\xA2\xD9\xA3\xD9\xA4\xD9\xA5\xD9\xA6\xD9\xA7\xD9\xA8\xD9\xA9", ""},  // Arabic-Indic
      {std::string(100000, '7'), ""},
  };
  // An empty `out` marks a case that must fail; a successful result has nine characters, so the
  // two cannot be confused.
  for (const auto& c : cases) {
    auto r = normalize_device_id(c.in);
    if (c.out.empty()) {
      // Cutting to 40 bytes keeps the 100000-digit case from flooding the failure output.
      ASSERT_FALSE(r.ok()) << testing::PrintToString(c.in.substr(0, 40));
      EXPECT_EQ(r.error(), "Address must be 9 digits");
    } else {
      ASSERT_TRUE(r.ok()) << testing::PrintToString(c.in);
      EXPECT_EQ(*r, c.out);
    }
  }
}

// Letters are grouped as readily as digits, since only the byte count and the cuts before bytes 3
// and 6 matter. An already formatted id has 11 bytes and passes through untouched.
TEST(DeviceId, FormatGroupsNineBytes) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"123456789", "123 456 789"},
      {"abcdefghi", "abc def ghi"},
      {"12345678", "12345678"},
      {"1234567890", "1234567890"},
      {"", ""},
      {"123 456 789", "123 456 789"},
      {"ab\xC3\xA9" "defgh", "ab\xC3\xA9" "defgh"},   // é spans bytes 2-3: cut inside it
      {"abcde\xC3\xA9gh", "abcde\xC3\xA9gh"},         // é spans bytes 5-6
      {"\xC3\xA9" "cdefghi", "\xC3\xA9" "c def ghi"}, // é in bytes 0-1: both cuts fine
  };
  for (const auto& c : cases) EXPECT_EQ(format_device_id(c.in), c.out) << testing::PrintToString(c.in);
}

}  // namespace
