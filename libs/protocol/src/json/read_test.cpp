/*
 * Drives the readers through json::read_text and read_tag and compares both values and complete
 * error strings. Two small records, one nested in a list of the other, exercise required and
 * defaulted fields in object and array form. Their from_json functions show the expected pattern:
 * build a Fields, ask for each field in order, then let finish either hand over the record or
 * report the fault. Scalar and tag tests then probe the edges of each range.
 */
#include "orvanel_protocol/json/read.hpp"

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace json = orvanel_protocol::json;

namespace {

// A record with one required field. Nested in Rec::list, it lets the tests check error paths such
// as list[0].on and the singular "1 element" in a length message.
struct Inner {
  bool on = false;
  static orvanel::Result<Inner> from_json(const json::Value& v, const json::Path& at) {
    Inner in;
    json::Fields f(v, "struct Inner", at);
    f.required("on", in.on);
    return f.finish(std::move(in));
  }
};

// The order of the calls in from_json is the order of the array form, so [4,"n",[]] fills port,
// name and list. Moving a call would change which element a field reads, while the object form
// would not notice.
struct Rec {
  std::uint16_t port = 0;
  std::string name;
  std::vector<Inner> list;
  // A start value other than nullopt lets the tests tell an absent note, which stays "unset", from
  // a null one, which clears it.
  std::optional<std::string> note = "unset";
  std::uint32_t extra = 7;
  static orvanel::Result<Rec> from_json(const json::Value& v, const json::Path& at) {
    Rec r;
    json::Fields f(v, "struct Rec", at);
    f.required("port", r.port);
    f.required("name", r.name);
    f.required("list", r.list);
    // An absent member leaves the start value in place. One that is present is read by its type,
    // so null suits the optional note but is a wrong type for extra.
    f.defaulted("note", r.note);
    f.defaulted("extra", r.extra);
    return f.finish(std::move(r));
  }
};

// Unknown members are skipped even when repeated, as the two "x" show. In array form the defaulted
// fields may be left off the end, but reaching extra takes a placeholder for note:
// [6,"n",[],null,9].
TEST(JsonFields, ReadsObjectsAndArrayForm) {
  struct Case {
    std::string text;
    std::uint16_t port;
    std::optional<std::string> note;
    std::uint32_t extra;
  } cases[] = {
      {R"({"port":1,"name":"n","list":[]})", 1, "unset", 7},
      {R"({"extra":3,"list":[{"on":true}],"note":null,"name":"n","port":2})", 2, std::nullopt, 3},
      {R"({"port":3,"x":1,"x":[1,{}],"name":"n","list":[],"zz":null})", 3, "unset", 7},
      {R"([4,"n",[]])", 4, "unset", 7},
      {R"([5,"n",[[true]],"t"])", 5, "t", 7},
      {R"([6,"n",[],null,9])", 6, std::nullopt, 9},
      {R"({"port":65535,"name":"n","list":[]})", 65535, "unset", 7},
  };
  for (const auto& c : cases) {
    auto r = json::read_text<Rec>(c.text);
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.error();
    EXPECT_EQ(r->port, c.port);
    EXPECT_EQ(r->name, "n");
    EXPECT_EQ(r->note, c.note) << c.text;
    EXPECT_EQ(r->extra, c.extra) << c.text;
  }
}

// The path names the value at fault, but for a missing or repeated field it names the enclosing
// record, so "on" is missing at list[0] and not at list[0].on. At the root there is no path
// suffix.
TEST(JsonFields, RejectsWithThePathAndTheFault) {
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {R"({"name":"n","list":[]})", "missing field `port`"},
      {R"({"list":[]})", "missing field `port`"},
      {R"({"port":1,"port":1,"name":"n","list":[]})", "duplicate field `port`"},
      {R"({"port":null,"name":"n","list":[]})", "invalid type: null, expected u16 at port"},
      {R"({"port":65536,"name":"n","list":[]})", "invalid value: integer out of range, expected u16 at port"},
      {R"({"port":-1,"name":"n","list":[]})", "invalid type: integer, expected u16 at port"},
      {R"({"port":-0,"name":"n","list":[]})", "invalid type: integer, expected u16 at port"},
      {R"({"port":1.0,"name":"n","list":[]})", "invalid type: floating point, expected u16 at port"},
      {R"({"port":1e2,"name":"n","list":[]})", "invalid type: floating point, expected u16 at port"},
      {R"({"port":"1","name":"n","list":[]})", "invalid type: string, expected u16 at port"},
      {R"({"port":1,"name":"n","list":[{"on":1}]})", "invalid type: integer, expected a boolean at list[0].on"},
      {R"({"port":1,"name":"n","list":[{}]})", "missing field `on` at list[0]"},
      {R"({"port":1,"name":"n","list":null})", "invalid type: null, expected an array at list"},
      {R"({"port":1,"name":"n","list":[],"extra":null})", "invalid type: null, expected u32 at extra"},
      // A wrong type is reported before a missing field.
      {R"({"name":5})", "invalid type: integer, expected a string at name"},
      {R"("text")", "invalid type: string, expected struct Rec"},
      {R"(null)", "invalid type: null, expected struct Rec"},
      {R"([])", "invalid length 0, expected struct Rec with 5 elements"},
      {R"([1,"n"])", "invalid length 2, expected struct Rec with 5 elements"},
      {R"([1,"n",[],null,1,2])", "invalid length 6, expected struct Rec with 5 elements"},
      {R"([1,"n",[[]]])", "invalid length 0, expected struct Inner with 1 element at list[0]"},
  };
  for (const auto& c : cases) {
    auto r = json::read_text<Rec>(c.text);
    // Stops the test here, since the next line needs an error to read.
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
}

template <class T>
orvanel::Result<T> read_one(const std::string& text) {
  return json::read_text<T>(text);
}

// Each integer type is tried at its maximum and, with one more, just past it. The float rows cover
// the sign of zero, rounding, overflow and underflow.
TEST(JsonRead, IntegerRangesAndF32Rounding) {
  EXPECT_EQ(*read_one<std::uint8_t>("255"), 255);
  EXPECT_FALSE(read_one<std::uint8_t>("256").ok());
  EXPECT_EQ(*read_one<std::uint32_t>("4294967295"), 4294967295u);
  EXPECT_FALSE(read_one<std::uint32_t>("4294967296").ok());
  EXPECT_EQ(*read_one<std::uint64_t>("18446744073709551615"), 18446744073709551615u);
  // 2^64 no longer fits the parser's integer kind, yet the message must still speak of the range
  // and not of a floating point type.
  EXPECT_EQ(read_one<std::uint64_t>("18446744073709551616").error(),
            "invalid value: integer out of range, expected u64");
  EXPECT_EQ(*read_one<std::int64_t>("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
  EXPECT_FALSE(read_one<std::int64_t>("9223372036854775808").ok());

  EXPECT_EQ(*read_one<float>("0.1"), 0.1f);
  EXPECT_EQ(*read_one<float>("1"), 1.0f);
  EXPECT_EQ(*read_one<float>("-2"), -2.0f);
  // A signbit check is needed because -0.0f compares equal to 0.0f.
  EXPECT_TRUE(std::signbit(*read_one<float>("-0")));
  EXPECT_FALSE(std::signbit(*read_one<float>("0")));
  // 16777217 is 2^24 + 1, halfway between two floats, and the tie goes to the even one, 16777216.
  EXPECT_EQ(*read_one<float>("16777217"), 16777216.0f);
  EXPECT_EQ(*read_one<float>("3.4028235e38"), std::numeric_limits<float>::max());
  // Rounded once, straight from the text: through a double this would round up to 1+2^-23.
  EXPECT_EQ(*read_one<float>("1.00000005960464477539062500001"), 1.0f + 0x1p-23f);
  // The midpoint between 1 and the next float is 1 + 2^-24, or 1.000000059604644775390625. This
  // text lies just below it and so rounds down to 1.
  EXPECT_EQ(*read_one<float>("1.0000000596046447753906249"), 1.0f);
  // 1e39 fits a double but not a float, whereas 1e400 below is already infinite as a double, so
  // the two take different branches of the reader.
  EXPECT_EQ(*read_one<float>("1e39"), std::numeric_limits<float>::infinity());
  EXPECT_EQ(*read_one<float>("-1e39"), -std::numeric_limits<float>::infinity());
  EXPECT_EQ(*read_one<float>("1e400"), std::numeric_limits<float>::infinity());
  EXPECT_EQ(*read_one<float>("1e-50"), 0.0f);
  // The smallest float is about 1.4e-45, and 1e-45 is more than half of it, so it rounds up to
  // that. 1e-50 is far below half and becomes zero.
  EXPECT_EQ(*read_one<float>("1e-45"), std::numeric_limits<float>::denorm_min());
  EXPECT_EQ(read_one<float>("null").error(), "invalid type: null, expected f32");
  EXPECT_EQ(read_one<float>("\"1\"").error(), "invalid type: string, expected f32");
}

// The tag may stand at any place in an object but must come first in an array. Names match
// exactly, so "One" and "one " are both unknown.
TEST(JsonReadTag, FindsTheTagAnywhereExactlyOnce) {
  // Static storage lets the lambda below use the array without capturing it.
  static constexpr std::string_view kTags[] = {"one", "two"};
  auto tag = [](const std::string& text, bool allow_index = false) {
    auto v = json::parse(text);
    EXPECT_TRUE(v.ok()) << text;
    // The result holds an index or an error text, so it stays usable after the parsed value goes
    // out of scope with the lambda.
    return json::read_tag(*v, kTags, "internally tagged enum T", json::Path{}, allow_index);
  };
  EXPECT_EQ(*tag(R"({"type":"one"})"), 0u);
  EXPECT_EQ(*tag(R"({"a":1,"type":"two","b":2})"), 1u);
  EXPECT_EQ(*tag(R"(["two",1])"), 1u);
  EXPECT_EQ(*tag(R"({"type":1})", true), 1u);
  struct Case {
    std::string text;
    bool allow_index;
    std::string error;
  } cases[] = {
      {R"({"type":"one","type":"one"})", false, "duplicate field `type`"},
      {R"({"a":1})", false, "missing field `type`"},
      {R"([])", false, "missing field `type`"},
      {R"({"type":"One"})", false, "unknown variant, expected one of `one`, `two` at type"},
      {R"({"type":"one "})", false, "unknown variant, expected one of `one`, `two` at type"},
      {R"(["three"])", false, "unknown variant, expected one of `one`, `two` at [0]"},
      {R"({"type":0})", false, "invalid type: integer, expected variant identifier at type"},
      {R"({"type":2})", true, "invalid value: integer out of range, expected variant index 0 <= i < 2 at type"},
      {R"({"type":-1})", true, "invalid type: integer, expected variant identifier at type"},
      {R"({"type":1.0})", true, "invalid type: floating point, expected variant identifier at type"},
      {R"({"type":null})", false, "invalid type: null, expected variant identifier at type"},
      {R"(7)", false, "invalid type: integer, expected internally tagged enum T"},
  };
  // The suffix shows which form was read: a bad tag is at type in an object and at [0] in an
  // array. A value that is neither form is refused as a whole.
  for (const auto& c : cases) {
    auto r = tag(c.text, c.allow_index);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
}

}  // namespace
