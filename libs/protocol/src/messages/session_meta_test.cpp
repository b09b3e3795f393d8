/*
 * Pins the JSON form of SessionMeta from three sides: the exact bytes written, the texts accepted,
 * and the texts refused with their full error. The write test also reads its own output back,
 * which ties the two directions together. The other two tests are tables of cases run through
 * deserialize, so a new case is one more row, and a failed comparison prints the text that caused
 * it.
 */
#include "orvanel_protocol/messages/session_meta.hpp"

#include <string>

#include <gtest/gtest.h>

namespace {

using orvanel_protocol::messages::DisplayInfo;
using orvanel_protocol::messages::SessionMeta;

TEST(SessionMeta, WritesExactBytes) {
  SessionMeta empty{1280, 720, 2560, 1440, "jpeg", {}, 0};
  EXPECT_EQ(empty.serialize(),
            R"({"width":1280,"height":720,"screen_width":2560,"screen_height":1440,"codec":"jpeg","displays":[],"active_display":0})");
  // The name is split before its final 2 because a hex escape takes in every hex digit after it:
  // joined up, \x91 and 2 would be read as the single escape \x912.
  SessionMeta two{1920, 1080, 1920, 1080, "h264",
                  {DisplayInfo{0, "DP-1 \"main\"", 1920, 1080, true}, DisplayInfo{1, "HDMI\xE2\x80\x91" "2", 1280, 1024, false}},
                  1};
  EXPECT_EQ(two.serialize(),
            "{\"width\":1920,\"height\":1080,\"screen_width\":1920,\"screen_height\":1080,\"codec\":\"h264\","
            "\"displays\":[{\"index\":0,\"name\":\"DP-1 \\\"main\\\"\",\"width\":1920,\"height\":1080,\"primary\":true},"
            "{\"index\":1,\"name\":\"HDMI\xE2\x80\x91" "2\",\"width\":1280,\"height\":1024,\"primary\":false}],"
            "\"active_display\":1}");
  for (const auto& m : {empty, two}) {
    auto back = SessionMeta::deserialize(m.serialize());
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, m);
  }
  // A monitor name that is not valid UTF-8 is repaired rather than failing the write.
  SessionMeta bad{1, 1, 1, 1, "h264", {DisplayInfo{0, "x\xFF", 1, 1, false}}, 0};
  // The byte FF cannot occur in UTF-8, so it is written as U+FFFD, the bytes EF BF BD. The name
  // therefore changes on the way, and this record is not compared with the original as the two
  // above are.
  auto back = SessionMeta::deserialize(bad.serialize());
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->displays[0].name, "x\xEF\xBF\xBD");
}

// Object keys may come in any order, and unknown ones are skipped in the session and in a display.
// A display may be an array inside a session object. 4294967295 is the largest width that fits
// u32, and active_display 5 is accepted beside two displays because the index is not compared with
// the list.
TEST(SessionMeta, AcceptedTexts) {
  const DisplayInfo d0{0, "a", 10, 20, true}, d1{1, "b", 30, 40, false};
  struct Case {
    std::string text;
    SessionMeta expect;
  } cases[] = {
      {R"({"width":1,"height":2,"screen_width":3,"screen_height":4,"codec":"h264"})",
       SessionMeta{1, 2, 3, 4, "h264", {}, 0}},
      {R"({"codec":"vp9","active_display":5,"screen_height":4,"extra":{"k":[]},"displays":[{"primary":true,"height":20,"width":10,"name":"a","index":0,"refresh":60},[1,"b",30,40,false]],"screen_width":3,"height":2,"width":4294967295})",
       SessionMeta{4294967295u, 2, 3, 4, "vp9", {d0, d1}, 5}},
      {R"([1280,720,1920,1080,"h264"])", SessionMeta{1280, 720, 1920, 1080, "h264", {}, 0}},
      {R"([1,2,3,4,"jpeg",[]])", SessionMeta{1, 2, 3, 4, "jpeg", {}, 0}},
      {R"([1,2,3,4,"jpeg",[[0,"a",10,20,true]],9])", SessionMeta{1, 2, 3, 4, "jpeg", {d0}, 9}},
      {"  {\"width\":1,\"height\":2,\"screen_width\":3,\"screen_height\":4,\"codec\":\"\"}\n\r\n ",
       SessionMeta{1, 2, 3, 4, "", {}, 0}},
  };
  for (const auto& c : cases) {
    auto r = SessionMeta::deserialize(c.text);
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.error();
    EXPECT_EQ(*r, c.expect) << c.text;
  }
}

// Errors name the place by path, such as displays[1], and carry no path at the top level. When
// several required fields are absent, the first in table order is reported, hence `width` for a
// text that also lacks screen_width. A repeated key fails even with an equal value, and null does
// not stand for a default.
TEST(SessionMeta, RejectedTexts) {
  // The five required fields without braces, so that a case can append one more. The text is 70
  // characters long: in the last case the braces and base fill columns 1 to 72, and the stray x
  // stands at column 74.
  const std::string base = R"("width":1,"height":2,"screen_width":3,"screen_height":4,"codec":"h264")";
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {"{" + base + R"(,"displays":null})", "invalid type: null, expected an array at displays"},
      {"{" + base + R"(,"active_display":null})", "invalid type: null, expected u32 at active_display"},
      {"{" + base + R"(,"displays":[{"index":0,"name":"a","width":1,"height":1}]})",
       "missing field `primary` at displays[0]"},
      {"{" + base + R"(,"displays":[[0,"a",1,1,true],[1,"b",1,1]]})",
       "invalid length 4, expected struct DisplayInfo with 5 elements at displays[1]"},
      {"{" + base + R"(,"displays":[[0,"a",1,1,true,0]]})",
       "invalid length 6, expected struct DisplayInfo with 5 elements at displays[0]"},
      {"{" + base + R"(,"displays":["a"]})", "invalid type: string, expected struct DisplayInfo at displays[0]"},
      {R"({"width":1280.0,"height":2,"screen_width":3,"screen_height":4,"codec":"h264"})",
       "invalid type: floating point, expected u32 at width"},
      {R"({"width":-1,"height":2,"screen_width":3,"screen_height":4,"codec":"h264"})",
       "invalid type: integer, expected u32 at width"},
      {R"({"width":4294967296,"height":2,"screen_width":3,"screen_height":4,"codec":"h264"})",
       "invalid value: integer out of range, expected u32 at width"},
      {R"({"height":2,"codec":"h264"})", "missing field `width`"},
      {R"({"width":1,"width":1,"height":2,"screen_width":3,"screen_height":4,"codec":"h264"})",
       "duplicate field `width`"},
      {R"([1280,720,1920,1080])", "invalid length 4, expected struct SessionMeta with 7 elements"},
      {R"([1,2,3,4,"h264",[],0,0])", "invalid length 8, expected struct SessionMeta with 7 elements"},
      {R"([])", "invalid length 0, expected struct SessionMeta with 7 elements"},
      {R"("meta")", "invalid type: string, expected struct SessionMeta"},
      {"{" + base + "} x", "trailing characters at line 1 column 74"},
  };
  for (const auto& c : cases) {
    auto r = SessionMeta::deserialize(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
}

}  // namespace
