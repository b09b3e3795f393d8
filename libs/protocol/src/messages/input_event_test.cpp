/*
 * Pins the JSON form of input events: the exact bytes written, the texts accepted and the full
 * error of each refusal. The tests are table-driven, and kRejected serves twice, first as whole
 * texts for deserialize and then wrapped as the event argument of from_command, so both entrances
 * must refuse alike. The last test covers the case folding of QualityPreset::parse.
 */
#include "orvanel_protocol/messages/input_event.hpp"

#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "orvanel_protocol/json/parse.hpp"

namespace {

namespace json = orvanel_protocol::json;
using orvanel_protocol::messages::InputEvent;
using orvanel_protocol::messages::QualityPreset;
using E = InputEvent;

TEST(InputEvent, WritesExactBytesOfEachVariant) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // 0.1f must print as 0.1 rather than with the digits of its double value, and 1.0f as 1; 255 and
  // 4294967295 are the largest u8 and u32. NaN and infinity have no JSON number and are written as
  // null.
  struct Case {
    InputEvent event;
    std::string text;
  } cases[] = {
      {E::MouseMove{0.5f, 0.25f}, R"({"type":"mouse_move","x":0.5,"y":0.25})"},
      {E::MouseMove{0.1f, 1.0f}, R"({"type":"mouse_move","x":0.1,"y":1})"},
      {E::MouseMove{nan, -inf}, R"({"type":"mouse_move","x":null,"y":null})"},
      {E::MouseDown{0}, R"({"type":"mouse_down","button":0})"},
      {E::MouseUp{255}, R"({"type":"mouse_up","button":255})"},
      {E::Wheel{-1.5f, 120.0f}, R"({"type":"wheel","delta_x":-1.5,"delta_y":120})"},
      {E::KeyDown{"Enter", "Enter"}, R"({"type":"key_down","code":"Enter","key":"Enter"})"},
      {E::KeyUp{"KeyA", "\"\\"}, R"({"type":"key_up","code":"KeyA","key":"\"\\"})"},
      {E::Hotkey{"ctrl_alt_del"}, R"({"type":"hotkey","name":"ctrl_alt_del"})"},
      {E::ClipboardSet{"l1\nl2 \xE2\x82\xAC"}, "{\"type\":\"clipboard_set\",\"text\":\"l1\\nl2 \xE2\x82\xAC\"}"},
      {E::ClipboardGet{}, R"({"type":"clipboard_get"})"},
      {E::SelectDisplay{4294967295u}, R"({"type":"select_display","index":4294967295})"},
      {E::SetQuality{"high"}, R"({"type":"set_quality","preset":"high"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.event.serialize(), c.text);
    auto back = InputEvent::deserialize(c.text);
    // Only the NaN case holds this word, so it selects the one-way branch; a new case with null
    // inside a string would land here too.
    if (c.text.find("null") != std::string::npos) {
      EXPECT_FALSE(back.ok()) << c.text;  // a non-finite coordinate does not read back
    } else {
      // ASSERT leaves the test on failure, before *back is read from a failed result.
      ASSERT_TRUE(back.ok()) << c.text << ": " << back.error();
      EXPECT_EQ(*back, c.event) << c.text;
    }
  }
}

TEST(InputEvent, AcceptedTexts) {
  // The tag may stand anywhere in an object, but comes first in the array form, with the fields
  // after it in schema order. 1e39 is above the float maximum of about 3.4e38, and -1e400 is
  // beyond double as well; both read as infinities, not as errors. An unknown preset such as ultra
  // is kept as text, since reading does not check it.
  struct Case {
    std::string text;
    InputEvent expect;
  } cases[] = {
      {R"({"x":0.5,"type":"mouse_move","y":0.25})", E::MouseMove{0.5f, 0.25f}},
      {R"({"type":"mouse_move","x":1,"y":0})", E::MouseMove{1.0f, 0.0f}},
      {R"({"type":"mouse_move","x":-0.0,"y":2.5e-1,"z":"skip"})", E::MouseMove{-0.0f, 0.25f}},
      {R"({"type":"mouse_move","x":1e39,"y":-1e400})",
       E::MouseMove{std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()}},
      {R"({"type":"mouse_down","button":2})", E::MouseDown{2}},
      {R"({"type":"mouse_up","button":255})", E::MouseUp{255}},
      {R"({"type":"select_display","index":4294967295})", E::SelectDisplay{4294967295u}},
      {R"({"type":"clipboard_get","text":"ignored"})", E::ClipboardGet{}},
      {R"(["clipboard_get"])", E::ClipboardGet{}},
      {R"(["wheel",0,120])", E::Wheel{0.0f, 120.0f}},
      {R"(["key_down","",""])", E::KeyDown{"", ""}},
      {R"({"type":"key_down","code":"","key":""})", E::KeyDown{"", ""}},
      {"{\"type\":\"hotkey\",\"name\":\"task_manager\"}\n", E::Hotkey{"task_manager"}},
      {R"({"type":"set_quality","preset":"ultra"})", E::SetQuality{"ultra"}},
  };
  for (const auto& c : cases) {
    auto r = InputEvent::deserialize(c.text);
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.error();
    EXPECT_EQ(*r, c.expect) << c.text;
  }
}

// The text stops before the position, which RejectedTexts and the command cases expect as an added
// " at type".
constexpr const char* kUnknown =
    "unknown variant, expected one of `mouse_move`, `mouse_down`, `mouse_up`, `wheel`, `key_down`, "
    "`key_up`, `hotkey`, `clipboard_set`, `clipboard_get`, `select_display`, `set_quality`";

// 256 is one above the u8 maximum and counts as a bad value, while -1 and 2.0 count as a bad type,
// although 2.0 is whole. With x and y both absent, the first in schema order is named. Array
// lengths leave out the tag. Columns count from 1: the clipboard_get object takes 24 characters
// and a space follows, so the second brace is at 26.
const struct Rejected {
  std::string text;
  std::string error;  // as deserialize gives it
} kRejected[] = {
    {R"({"type":"mouse_move","x":"0.5","y":0})", "invalid type: string, expected f32 at x"},
    {R"({"type":"mouse_move","x":null,"y":0})", "invalid type: null, expected f32 at x"},
    {R"({"type":"mouse_move","x":0.5})", "missing field `y`"},
    {R"({"type":"mouse_move"})", "missing field `x`"},
    {R"({"type":"mouse_move","x":1,"x":1,"y":0})", "duplicate field `x`"},
    {R"({"type":"mouse_down","button":2.0})", "invalid type: floating point, expected u8 at button"},
    {R"({"type":"mouse_down","button":-1})", "invalid type: integer, expected u8 at button"},
    {R"({"type":"mouse_down","button":256})", "invalid value: integer out of range, expected u8 at button"},
    {R"({"type":"select_display","index":4294967296})",
     "invalid value: integer out of range, expected u32 at index"},
    {R"(["clipboard_get",1])", "invalid length 1, expected unit variant InputEvent::ClipboardGet with 0 elements"},
    {R"(["wheel",0])", "invalid length 1, expected struct variant InputEvent::Wheel with 2 elements"},
    {R"(["mouse_down"])", "invalid length 0, expected struct variant InputEvent::MouseDown with 1 element"},
    {R"(["mouse_down",1,2])", "invalid length 2, expected struct variant InputEvent::MouseDown with 1 element"},
    {R"([])", "missing field `type`"},
    {R"({"type":"Mouse_move","x":0,"y":0})", std::string(kUnknown) + " at type"},
    {R"({"type":"mouse_move ","x":0,"y":0})", std::string(kUnknown) + " at type"},
    {R"({"type":0,"x":0,"y":0})", "invalid type: integer, expected variant identifier at type"},
    {R"("mouse_move")", "invalid type: string, expected internally tagged enum InputEvent"},
    {R"({"type":"clipboard_get"} {})", "trailing characters at line 1 column 26"},
};

TEST(InputEvent, RejectedTexts) {
  for (const auto& c : kRejected) {
    auto r = InputEvent::deserialize(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
}

TEST(InputEvent, FromCommandReadsTheEventArgument) {
  auto args = json::parse(R"({"event":{"y":0.75,"type":"mouse_move","x":0.5},"other":1})");
  ASSERT_TRUE(args.ok());
  auto ev = InputEvent::from_command(*args);
  ASSERT_TRUE(ev.ok()) << ev.error();
  // The parentheses of InputEvent(...) keep the comma inside the braces from splitting the macro's
  // arguments.
  EXPECT_EQ(*ev, InputEvent(E::MouseMove{0.5f, 0.75f}));

  // Spelled out again because kCommandRefusal is local to its source file; a change there must be
  // repeated here.
  const std::string refusal = "invalid args `event` for command `send_input`: ";
  // The key is matched by case, so Event counts as missing, while a null event counts as present
  // and fails on its type.
  struct Case {
    std::string args;
    std::string error;
  } cases[] = {
      {R"({})", refusal + "command send_input missing required key event"},
      {R"({"Event":{"type":"clipboard_get"}})", refusal + "command send_input missing required key event"},
      {R"({"event":{"type":"clipboard_get"},"event":{"type":"clipboard_get"}})", refusal + "duplicate key event"},
      {R"({"event":null})", refusal + "invalid type: null, expected internally tagged enum InputEvent"},
      {R"({"event":{"type":"launch"}})", refusal + kUnknown + " at type"},
      {R"({"event":{"type":"wheel","delta_x":1}})", refusal + "missing field `delta_y`"},
  };
  for (const auto& c : cases) {
    auto a = json::parse(c.args);
    ASSERT_TRUE(a.ok());
    auto r = InputEvent::from_command(*a);
    ASSERT_FALSE(r.ok()) << c.args;
    EXPECT_EQ(r.error(), c.error) << c.args;
  }
  // Every rule of the frame reader holds for the command's value too.
  for (const auto& c : kRejected) {
    // Wrapped, such a text would make the arguments themselves malformed, and the parse check
    // below would fail.
    if (c.error.rfind("trailing", 0) == 0) continue;  // no text around a command's value
    // The text goes in unquoted, as a JSON value of its own.
    auto a = json::parse(R"({"event":)" + c.text + "}");
    ASSERT_TRUE(a.ok()) << c.text;
    auto r = InputEvent::from_command(*a);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error(), refusal + c.error) << c.text;
  }
}

TEST(QualityPreset, ParsesAsciiCaseInsensitively) {
  // The text with the non-ASCII capital is five bytes long, so it already fails on length against
  // high. The explicit size 4 keeps the NUL in the last text; without it the string would be plain
  // low and match.
  struct Case {
    std::string text;
    QualityPreset::Level level;
  } cases[] = {
      {"low", QualityPreset::Low},       {"LOW", QualityPreset::Low},
      {"lOw", QualityPreset::Low},       {"high", QualityPreset::High},
      {"HiGh", QualityPreset::High},     {"medium", QualityPreset::Medium},
      {"", QualityPreset::Medium},       {" low", QualityPreset::Medium},
      {"low ", QualityPreset::Medium},   {"hi", QualityPreset::Medium},
      {"h\xC4\xB0gh", QualityPreset::Medium},  // a non-ASCII capital is not folded
      {std::string("low\0", 4), QualityPreset::Medium},
  };
  // PrintToString makes the NUL visible in a failure message.
  for (const auto& c : cases)
    EXPECT_EQ(QualityPreset::parse(c.text), c.level) << testing::PrintToString(c.text);
}

}  // namespace
