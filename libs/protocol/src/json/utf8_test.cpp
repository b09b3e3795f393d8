#include "orvanel_protocol/json/utf8.hpp"

#include <gtest/gtest.h>

namespace {

using orvanel_protocol::json::is_valid_utf8;
using orvanel_protocol::json::repair_utf8;

const std::string kR = "\xEF\xBF\xBD";  // U+FFFD

TEST(Utf8, RepairReplacesEachMaximalInvalidSubpart) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"a\x80z", "a" + kR + "z"},                          // lone continuation byte
      {"\xC0\xAF", kR + kR},                               // overlong lead: one each
      {"\xE2\x82", kR},                                    // truncated 3-byte: one
      {"\xE2\x82z", kR + "z"},                             // truncated then ASCII
      {"\xF0\x9F\x98", kR},                                // truncated 4-byte: one
      {"\xED\xA0\x80", kR + kR + kR},                      // surrogate: ED then two stray
      {"\xF4\x90\x80\x80", kR + kR + kR + kR},             // beyond U+10FFFF
      {"\xE0\x80\x80", kR + kR + kR},                      // overlong 3-byte
      {"\xF5\xFF", kR + kR},
      {"\xE2\x28\xA1", kR + "(" + kR},
      // The Unicode standard's example: 61 F1 80 80 E1 80 C2 62 80 63 80 BF 64
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       "a" + kR + kR + kR + "b" + kR + "c" + kR + kR + "d"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(repair_utf8(c.in), c.out) << testing::PrintToString(c.in);
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << testing::PrintToString(c.in);
    EXPECT_TRUE(is_valid_utf8(repair_utf8(c.in)));
  }
}

TEST(Utf8, EmptyAndNulAreValid) {
  EXPECT_TRUE(is_valid_utf8(""));
  EXPECT_TRUE(is_valid_utf8(std::string_view("a\0b", 3)));
  EXPECT_EQ(repair_utf8(std::string_view("a\0b", 3)), std::string("a\0b", 3));
}

}  // namespace
