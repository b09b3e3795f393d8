/*
 * Checks the writer's exact output: string escapes, number spelling, compact and indented layout,
 * and a round trip through the parser. The expected texts are compared byte for byte, so a change
 * in spacing, member order or digits fails here.
 */
#include "orvanel_protocol/json/writer.hpp"

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orvanel_protocol/json/parse.hpp"

namespace json = orvanel_protocol::json;

namespace {

// A lone string at the top level is a complete document, so the result shows just the quotes and
// escapes.
std::string compact_string(std::string_view s) {
  json::Writer w;
  w.string(s);
  return std::move(w).take();
}

// DEL (0x7F), the slash and valid non-ASCII text pass through unescaped. The case with a NUL gives
// its length, as the string would otherwise end before its first byte. A stray 0xFF and a cut-off
// sequence each become one U+FFFD.
TEST(JsonWriter, EscapesOnlyWhatTheRulesSay) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", R"("plain")"},
      {"q\"b\\s/", R"("q\"b\\s/")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\0\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\""},
      {"bad\xFF", "\"bad\xEF\xBF\xBD\""},
      {"\xE2\x82", "\"\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) EXPECT_EQ(compact_string(c.in), c.out) << testing::PrintToString(c.in);
}

// Infinity and NaN have no JSON spelling and come out as null. The last part joins the largest
// unsigned 64-bit value, a negative integer and a double, so commas are checked between different
// number calls.
TEST(JsonWriter, NumbersShortestAndNonFiniteAsNull) {
  struct Case {
    float f;
    std::string out;
  } cases[] = {
      {0.1f, "0.1"},       {1.0f, "1"},           {0.5f, "0.5"},
      {-0.25f, "-0.25"},   {1e-7f, "1e-07"},      {120.0f, "120"},
      {-0.0f, "-0"},       {3.4028235e38f, "3.4028235e+38"},
      {std::numeric_limits<float>::infinity(), "null"},
      {-std::numeric_limits<float>::infinity(), "null"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
  };
  for (const auto& c : cases) {
    json::Writer w;
    w.number(c.f);
    EXPECT_EQ(w.str(), c.out);
  }
  json::Writer w;
  w.begin_array().unsigned_integer(18446744073709551615u).signed_integer(-5).number(0.1).end_array();
  EXPECT_EQ(w.str(), "[18446744073709551615,-5,0.1]");
}

// A sample type with its own to_json, used to show that field() accepts nested objects, optionals
// and vectors.
struct Thing {
  std::string name;
  std::optional<std::uint16_t> port;
  std::vector<std::string> tags;
  void to_json(json::Writer& w) const {
    w.begin_object().field("name", name).field("port", port).field("tags", tags).end_object();
  }
};

// z comes before a, so sorting the members would fail the test. An empty optional is written as
// null, not left out.
TEST(JsonWriter, CompactKeepsMemberOrder) {
  json::Writer w;
  w.begin_object().field("z", 1u).field("a", Thing{"n", std::nullopt, {}}).field("m", true).end_object();
  EXPECT_EQ(w.str(), R"({"z":1,"a":{"name":"n","port":null,"tags":[]},"m":true})");
}

// Covers indentation two levels of containers deep and beyond, and shows that empty arrays and
// objects stay on one line, whether they come from field() or from explicit begin and end calls.
TEST(JsonWriter, PrettyLayoutForDataFiles) {
  json::Writer w(json::Writer::Layout::Pretty);
  w.begin_object()
      .field("items", std::vector<Thing>{{"a", 8090, {"x", "y"}}, {"b", std::nullopt, {}}})
      .field("empty", std::vector<int>{})
      .key("obj").begin_object().end_object()
      .field("on", false)
      .end_object();
  EXPECT_EQ(w.str(),
            "{\n"
            "  \"items\": [\n"
            "    {\n"
            "      \"name\": \"a\",\n"
            "      \"port\": 8090,\n"
            "      \"tags\": [\n"
            "        \"x\",\n"
            "        \"y\"\n"
            "      ]\n"
            "    },\n"
            "    {\n"
            "      \"name\": \"b\",\n"
            "      \"port\": null,\n"
            "      \"tags\": []\n"
            "    }\n"
            "  ],\n"
            "  \"empty\": [],\n"
            "  \"obj\": {},\n"
            "  \"on\": false\n"
            "}");
}

// The input is already compact and its numbers are in shortest form, so equal bytes are a fair
// demand. b stands before a to show that the order of the source survives.
TEST(JsonWriter, ParsedValuesWriteBackUnchanged) {
  const std::string text = R"({"b":[1,-2,0.5,"s\n",null,true,{}],"a":{"k":[]}})";
  auto v = json::parse(text);
  ASSERT_TRUE(v.ok());
  json::Writer w;
  w.value(*v);
  EXPECT_EQ(w.str(), text);
}

}  // namespace
