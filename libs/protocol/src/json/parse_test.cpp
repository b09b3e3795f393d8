/*
 * Feeds literal texts to parse and checks the Kind of an accepted value or the full error string
 * of a refused one. Accepted values are read back through the accessors of Value, so nested
 * members and items are covered as well as the top level. Several tests put an overflowing 1e400
 * beside other values, because such a number must neither spoil its neighbours nor hide a fault
 * further on. Error strings are compared whole, so rewording a message or shifting a column breaks
 * rows here.
 */
#include "orvanel_protocol/json/parse.hpp"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace {

using orvanel_protocol::json::parse;
using orvanel_protocol::json::Value;
using Kind = Value::Kind;

// The kind follows the spelling and the range. 18446744073709551615 is 2^64-1 and still Unsigned,
// while one more becomes Float. A minus sign gives Negative even for -0, and a fraction or
// exponent gives Float even when the value is whole, as in 1e3.
TEST(JsonParse, AcceptsOneValueWithWhiteSpaceAround) {
  struct Case {
    std::string text;
    Kind kind;
  } cases[] = {
      {"{}", Kind::Object},           {" \t\r\n[1, 2]\n\n", Kind::Array},
      {"\"x\"", Kind::String},        {"true", Kind::Bool},
      {"null", Kind::Null},           {"0", Kind::Unsigned},
      {"18446744073709551615", Kind::Unsigned},
      {"-0", Kind::Negative},         {"-5", Kind::Negative},
      {"1.0", Kind::Float},           {"1e3", Kind::Float},
      {"18446744073709551616", Kind::Float},
  };
  for (const auto& c : cases) {
    auto v = parse(c.text);
    ASSERT_TRUE(v.ok()) << c.text << ": " << v.error();
    EXPECT_EQ(v->kind(), c.kind) << c.text;
  }
}

TEST(JsonParse, RejectsWithPositionAndKindButNeverTheContent) {
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {"", "malformed JSON at line 1 column 1: unexpected end of input; expected '[', '{', or a literal"},
      {"{\"secret\":hunter2}", "malformed JSON at line 1 column 11: invalid literal"},
      {"{\"a\":1}{}", "trailing characters at line 1 column 8"},
      {"{\"a\":1} x", "trailing characters at line 1 column 9"},
      {"{\"a\":1}\n\n\"hunter2\"", "trailing characters at line 3 column 9"},
      {"[1,]", "malformed JSON at line 1 column 4: unexpected ']'; expected '[', '{', or a literal"},
      {"{\"a\" 1}", "malformed JSON at line 1 column 6: unexpected number literal; expected ':'"},
      {"\xEF\xBB\xBF{}", "malformed JSON: byte order mark at the start of the text"},
      {"[\"pass\xFFword\"]", "malformed JSON at line 1 column 7: invalid string: ill-formed UTF-8 byte"},
      {"\"\\ud800\"", "malformed JSON at line 1 column 8: invalid string: surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF"},
      {"// c\n{}", "malformed JSON at line 1 column 1: invalid literal"},
      {"[01]", "malformed JSON at line 1 column 3: unexpected number literal; expected ']'"},
      {"\"a\tb\"", "malformed JSON at line 1 column 3: invalid string: control character U+0009 (HT) must be escaped to \\u0009 or \\t"},
      {"\x0c{}", "malformed JSON at line 1 column 1: invalid literal"},
      // A NUL byte is no end of the text: what follows a value stays trailing data.
      {std::string("{\"a\":1}\0{}", 10), "trailing characters at line 1 column 8"},
      {std::string("{\"a\":1}\0", 8), "trailing characters at line 1 column 8"},
      {std::string("\0{}", 3), "malformed JSON at line 1 column 1: invalid literal"},
      {std::string("[\"a\0\"]", 6), "malformed JSON at line 1 column 4: invalid string: control character U+0000 (NUL) must be escaped to \\u0000"},
  };
  for (const auto& c : cases) {
    auto v = parse(c.text);
    // Some texts hold NUL or ill-formed bytes, so the failure message prints them escaped.
    ASSERT_FALSE(v.ok()) << testing::PrintToString(c.text);
    EXPECT_EQ(v.error(), c.error) << testing::PrintToString(c.text);
    // These two checks do not depend on the expected strings, so a row changed to quote the input
    // would still fail here.
    EXPECT_EQ(v.error().find("hunter2"), std::string::npos);
    EXPECT_EQ(v.error().find("pass"), std::string::npos);
  }
}

// Repeated names survive parsing, and both "b" members count towards the four. Refusing a
// duplicate is left to the code that reads fields, which does so just for the names it asks for.
TEST(JsonParse, KeepsMembersInOrderWithRepeatsAndDecodedText) {
  auto v = parse(R"({"b":1,"a":"\u00e9\n","b":[true,null],"\u0000":{}})");
  ASSERT_TRUE(v.ok()) << v.error();
  const auto& m = v->members();
  ASSERT_EQ(m.size(), 4u);
  EXPECT_EQ(m[0].name, "b");
  EXPECT_EQ(m[1].value.as_string(), "\xC3\xA9\n");
  EXPECT_EQ(m[2].name, "b");
  EXPECT_EQ(m[2].value.items().size(), 2u);
  // The name is one NUL byte. Comparing with the literal "\0" would compare with an empty string
  // instead.
  EXPECT_EQ(m[3].name, std::string(1, '\0'));
}

// Overflow keeps the sign and underflow gives zero. The quoted "1e400" must stay a string and the
// 5 must stay an integer, although both share the text with numbers that overflow.
TEST(JsonParse, NumbersBeyondDoubleReadAsInfiniteFloats) {
  auto v = parse("[1e400, -1E+999, 1e-400, \"1e400\", 5]");
  ASSERT_TRUE(v.ok()) << v.error();
  const auto& it = v->items();
  EXPECT_EQ(it[0].kind(), Kind::Float);
  EXPECT_TRUE(std::isinf(it[0].as_double()) && it[0].as_double() > 0);
  EXPECT_TRUE(std::isinf(it[1].as_double()) && it[1].as_double() < 0);
  EXPECT_EQ(it[2].as_double(), 0.0);
  EXPECT_EQ(it[3].as_string(), "1e400");
  EXPECT_EQ(it[4].as_unsigned(), 5u);
  // A huge number in a text that is malformed elsewhere still reports the real fault.
  auto bad = parse("[1e400, tru]");
  ASSERT_FALSE(bad.ok());
  // The word tru starts at column 9, and the fault is reported at column 12, where the bracket
  // stands in place of the missing letter.
  EXPECT_EQ(bad.error(), "malformed JSON at line 1 column 12: invalid literal");
}

TEST(JsonParse, NumbersReadByTheirTrueValue) {
  const double inf = std::numeric_limits<double>::infinity();
  // With 400 zeros, neither the digits nor the exponent alone decides the range. A 1 with 400
  // zeros and e-395 is 10^400 * 10^-395 = 1e5, and 0.(400 zeros)1e500 is 10^-401 * 10^500 = 1e99.
  // With e-10 the first is still 1e390, too large for a double.
  const std::string zeros(400, '0');
  struct Case {
    std::string text;
    double value;
  } cases[] = {
      // Beside a number too large for a double, a tiny one still reads as zero.
      {"0." + zeros + "1", 0.0},
      {"-0." + zeros + "1", -0.0},
      {"1" + zeros + "e-10", inf},
      {"-1" + zeros + "e-10", -inf},
      {"1" + zeros + "e-395", 1e5},
      {"0." + zeros + "1e500", 1e99},
      {"1e99999999999999999999999", inf},
      {"1e-99999999999999999999999", 0.0},
      {"0e99999999999999999999999", 0.0},
      {"0.0e400", 0.0},
      {"123456789012345678901234567890", 123456789012345678901234567890.0},
      {"2.2250738585072011e-308", 2.2250738585072011e-308},
      {"4.9e-324", 4.9e-324},
      {"1.7976931348623157e308", 1.7976931348623157e308},
      {"1.8e308", inf},
  };
  for (const auto& c : cases) {
    // The overflowing number comes first, so the number under test is item 1.
    auto v = parse("[1e400," + c.text + "]");
    ASSERT_TRUE(v.ok()) << c.text.substr(0, 40) << ": " << v.error();
    const double got = v->items()[1].as_double();
    EXPECT_EQ(got, c.value) << c.text.substr(0, 40);
    // -0.0 == 0.0 holds, so the equality above cannot see a lost sign.
    EXPECT_EQ(std::signbit(got), std::signbit(c.value)) << c.text.substr(0, 40);
  }
}

TEST(JsonParse, SkippedMembersAreCheckedButKeptAsText) {
  // A member nobody reads must still be well-formed JSON.
  EXPECT_FALSE(parse(R"({"a":1,"skip":[1,{"x":tru}]})").ok());
  auto v = parse(R"({"skip":{"deep":["\"}]",{"y":"\u00e9"}]},"a":"\ud83d\ude00\\"})");
  ASSERT_TRUE(v.ok()) << v.error();
  const auto a = v->find("a");
  ASSERT_TRUE(a.has_value());
  // The surrogate pair joins into one code point of four UTF-8 bytes, and the escaped backslash
  // follows as a single byte.
  EXPECT_EQ(a->as_string(), "\xF0\x9F\x98\x80\\");
  EXPECT_EQ(v->members().size(), 2u);
  // The string holds a quote, a brace and a bracket. None of them may end the nested value early,
  // and the text must still decode when it is read later.
  EXPECT_EQ(v->members()[0].value.members()[0].value.items()[0].as_string(), "\"}]");
}

TEST(JsonParse, HugeNumbersWithMalformedTailsStayRejected) {
  // The tokenizer stops a number at its first bad character, so each of these overflows before
  // the fault is seen; the whole run must still reject the text.
  for (const char* text : {"[1e400-5]", "[1e400.5]", "[0,1e400e5]", "[1e400,01e400]",
                           "[1e400, 1e400E+]", "{\"a\":1e400,\"b\":-1e400-}", "[1E400+1]"}) {
    auto v = parse(text);
    // Just the refusal is checked here, not the message or the position.
    EXPECT_FALSE(v.ok()) << text;
  }
}

TEST(JsonParse, LimitsNesting) {
  // The inputs follow kMaxDepth, but the expected message below spells out 128, so a change of the
  // limit must change both.
  const std::size_t depth = orvanel_protocol::json::kMaxDepth;
  std::string ok(depth, '['), deep(depth + 1, '[');
  ok += std::string(depth, ']');
  deep += std::string(depth + 1, ']');
  EXPECT_TRUE(parse(ok).ok());
  auto v = parse(deep);
  ASSERT_FALSE(v.ok());
  EXPECT_EQ(v.error(), "malformed JSON: nesting deeper than 128 levels");
  // Far deeper input is refused the same way, without exhausting the stack.
  EXPECT_FALSE(parse(std::string(1000000, '[')).ok());
}

}  // namespace
