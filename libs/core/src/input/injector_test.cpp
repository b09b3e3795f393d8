/*
 * Checks the injector against a live X server: events go in through apply(), and XRecorder reports
 * what reached the display. Requests take effect with a delay, so sent() and sent_into() put a
 * pointer move behind them and wait for it before collecting the recorded events. The Injector
 * fixture supplies a recorder and an injector for each test, and Keymaps adds layout switches with
 * checks of the typed text and the modifier state. Keymap and environment outlive a test, so tests
 * that change them put them back.
 */
#include "orvanel_core/input/injector.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <variant>
#include <vector>

#include "orvanel_core_test/input/x_recorder.hpp"

namespace {

namespace fs = std::filesystem;
using orvanel_core::input::InputInjector;
using orvanel_core::input::testing::XRecorder;
using orvanel_protocol::messages::InputEvent;
using namespace std::chrono_literals;

// The code names the physical key and the key what it types; many tests pair them as a foreign
// layout would.
InputEvent key_down(std::string code, std::string key) { return {InputEvent::KeyDown{std::move(code), std::move(key)}}; }
InputEvent key_up(std::string code, std::string key) { return {InputEvent::KeyUp{std::move(code), std::move(key)}}; }
InputEvent hotkey(std::string name) { return {InputEvent::Hotkey{std::move(name)}}; }

// Runs a command and returns what it wrote on standard output.
std::string run(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  pclose(p);
  return out;
}

// The recorder is declared first, so it outlives the injector. The injector is optional because
// creation can fail and several tests replace or drop it midway.
class Injector : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = InputInjector::create(1920, 1080);
    ASSERT_TRUE(made.ok()) << made.error();
    injector_.emplace(std::move(made).value());
  }

  InputInjector& inj() { return *injector_; }

  // The key and button events the injector has sent so far, as text. A pointer move goes last
  // and is waited for: the X server carries out one client's requests in order.
  std::string sent() {
    const auto [px, py] = recorder_.pointer();
    // The move has to change the position to cause a motion event, so x becomes 1 when the pointer
    // is at 0, and 0 otherwise.
    const int bx = px == 0 ? 1 : 0;
    InputInjector& i = inj();
    const auto saved = std::tuple{i.origin_x, i.origin_y, i.width, i.height};
    // With an area of one pixel at (bx, 0), the move below can land nowhere else.
    i.origin_x = bx;
    i.origin_y = 0;
    i.width = 1;
    i.height = 1;
    EXPECT_TRUE(i.apply({InputEvent::MouseMove{0, 0}}).ok());
    // Puts the caller's mapping back, so calling sent() between two events does not shift the
    // second.
    std::tie(i.origin_x, i.origin_y, i.width, i.height) = saved;
    EXPECT_TRUE(recorder_.wait_for_motion(bx, 0)) << "the injector's pointer move never arrived";
    (void)py;
    // Taking the events also empties the recorder, so the next call reports only what came after
    // this one.
    return to_string(recorder_.take_keys_and_buttons());
  }

  XRecorder recorder_;
  std::optional<InputInjector> injector_;
};

TEST(InjectorWithoutDisplay, CreateFailsCleanly) {
  const std::string display = std::getenv("DISPLAY");
  unsetenv("DISPLAY");
  auto made = InputInjector::create(1920, 1080);
  // Restored before the assertions, because a failing ASSERT leaves the test at once and later
  // tests need the display.
  setenv("DISPLAY", display.c_str(), 1);
  ASSERT_FALSE(made.ok());
  EXPECT_FALSE(made.error().empty());
}

TEST_F(Injector, ZeroSizeIsStoredAsOne) {
  auto made = InputInjector::create(0, 0);
  ASSERT_TRUE(made.ok());
  EXPECT_EQ(made->width, 1U);
  EXPECT_EQ(made->height, 1U);
  EXPECT_EQ(made->origin_x, 0);
  EXPECT_EQ(made->origin_y, 0);
  made->origin_x = 300;
  made->origin_y = 200;
  // Any fraction of a one-pixel area is its only pixel, so 0.9 and 0.7 must land on the origin.
  ASSERT_TRUE(made->apply({InputEvent::MouseMove{0.9F, 0.7F}}).ok());
  EXPECT_TRUE(recorder_.wait_for_motion(300, 200));
}

TEST_F(Injector, PointerLandsOnTheMappedPosition) {
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    std::int32_t origin_x, origin_y;
    std::uint32_t width, height;
    float x, y;
    int want_x, want_y;
  };
  // A position is the fraction times the size, rounded, held inside the area and added to the
  // origin. For 0.5 of 1280 at 640 that is 640 + 640 = 1280, and 0.5 of 3 is 1.5 and so 2. A value
  // of 1.0 gives the last pixel, 1919; -0.2 and 1.7 stop at the edges, 640 and 100 + 719 = 819;
  // NaN lands on the origin.
  const Case cases[] = {
      {0, 0, 1920, 1080, 0.0F, 0.0F, 0, 0},
      {0, 0, 1920, 1080, 1.0F, 1.0F, 1919, 1079},
      {0, 0, 1920, 1080, 0.5F, 0.5F, 960, 540},
      {0, 0, 3, 3, 0.5F, 0.5F, 2, 2},
      {640, 100, 1280, 720, 0.5F, 0.5F, 1280, 460},
      {640, 100, 1280, 720, -0.2F, 1.7F, 640, 819},
      {640, 100, 1280, 720, kNaN, kNaN, 640, 100},
  };
  for (const auto& c : cases) {
    inj().origin_x = c.origin_x;
    inj().origin_y = c.origin_y;
    inj().width = c.width;
    inj().height = c.height;
    ASSERT_TRUE(inj().apply({InputEvent::MouseMove{c.x, c.y}}).ok());
    (void)sent();  // wait until the move has been carried out
    // sent() moved the pointer itself; move again and read the position back.
    ASSERT_TRUE(inj().apply({InputEvent::MouseMove{c.x, c.y}}).ok());
    EXPECT_TRUE(recorder_.wait_for_motion(c.want_x, c.want_y))
        << c.x << "," << c.y << " on " << c.width << "x" << c.height << "+" << c.origin_x << "+" << c.origin_y;
    EXPECT_EQ(recorder_.pointer(), std::pair(c.want_x, c.want_y));
  }
}

TEST_F(Injector, ButtonsZeroToTwoAreLeftMiddleRight) {
  for (std::uint8_t b = 0; b < 3; ++b) {
    // Browser button 2 is X button 3, whose mask is 1 << 10.
    const unsigned x_button = b + 1U;
    ASSERT_TRUE(inj().apply({InputEvent::MouseDown{b}}).ok());
    EXPECT_EQ(sent(), "button-press " + std::to_string(x_button));
    EXPECT_EQ(recorder_.button_mask(), 1U << (7 + x_button));  // Button1Mask is 1 << 8
    ASSERT_TRUE(inj().apply({InputEvent::MouseUp{b}}).ok());
    EXPECT_EQ(sent(), "button-release " + std::to_string(x_button));
    EXPECT_EQ(recorder_.button_mask(), 0U);
  }
}

TEST_F(Injector, ButtonThreeAndAboveIsRefused) {
  // 3 is the first value out of range and 255 the largest the type can hold.
  for (const std::uint8_t b : {std::uint8_t{3}, std::uint8_t{255}}) {
    const auto down = inj().apply({InputEvent::MouseDown{b}});
    ASSERT_FALSE(down.ok());
    EXPECT_EQ(down.error(), "unknown mouse button " + std::to_string(b));
    const auto up = inj().apply({InputEvent::MouseUp{b}});
    ASSERT_FALSE(up.ok());
    EXPECT_EQ(up.error(), "unknown mouse button " + std::to_string(b));
  }
  // Collected once at the end: none of the refused presses and releases may have reached the
  // server.
  EXPECT_EQ(sent(), "");
}

// Builds the expected text: two steps of "5" give press, release, press, release joined by "; ",
// and zero steps give an empty string.
std::string steps(const char* button, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    out += std::string(out.empty() ? "" : "; ") + "button-press " + button + "; button-release " + button;
  }
  return out;
}

TEST_F(Injector, WheelScrollsRoundedStepsVertically) {
  struct Case {
    float delta_x, delta_y;
    std::string want;
  };
  // The small rows fit one step per 40 units with halves rounded away from zero: 100 is 2.5 and
  // gives 3, 20 is 0.5 and gives 1, 19 is 0.475 and gives none, -60 is -1.5 and gives 2 upwards.
  // Horizontal scrolling sends nothing.
  const Case cases[] = {
      {0, 100, steps("5", 3)},
      {0, 20, steps("5", 1)},
      {0, 19, ""},
      {0, -60, steps("4", 2)},
      {500, 0, ""},
      {0, 1e9F, steps("5", 20)},  // one huge delta sends at most 20 steps
      {0, -1e30F, steps("4", 20)},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(inj().apply({InputEvent::Wheel{c.delta_x, c.delta_y}}).ok());
    EXPECT_EQ(sent(), c.want) << "delta " << c.delta_x << "," << c.delta_y;
  }
}

TEST_F(Injector, KeysFromCodeAndKey) {
  struct Case {
    std::string code, key;
    std::string down, up;
  };
  // Rows with empty texts are keys the injector ignores: both events succeed and nothing is sent.
  // The right Control key arrives as Control_L, because its key value decides here and not its
  // side.
  const Case cases[] = {
      {"KeyA", "a", "press a", "release a"},
      {"NumpadEnter", "Enter", "press Return", "release Return"},
      {"OSLeft", "OS", "press Super_L", "release Super_L"},
      {"Space", " ", "press space", "release space"},
      // The level's modifier goes down before the key and up after it.
      {"Digit1", "!", "press Shift_L; press exclam", "release exclam; release Shift_L"},
      {"KeyA", "Dead", "", ""},
      {"Insert", "Insert", "", ""},
      {"", "", "", ""},
      {"F5", "F5", "press F5", "release F5"},
      {"ControlRight", "Control", "press Control_L", "release Control_L"},
      {"Equal", "+", "press Shift_L; press plus", "release plus; release Shift_L"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(inj().apply(key_down(c.code, c.key)).ok()) << c.code;
    EXPECT_EQ(sent(), c.down) << c.code << " " << c.key;
    ASSERT_TRUE(inj().apply(key_up(c.code, c.key)).ok()) << c.code;
    EXPECT_EQ(sent(), c.up) << c.code << " " << c.key;
    // Catches a key or an added modifier that stays down, which would change the result of the
    // next row.
    EXPECT_TRUE(recorder_.keys_down().empty()) << c.code;
  }
}

TEST_F(Injector, LayoutCharacterTypesItsKeysym) {
  // A key the layout has (bound before the injector reads the mapping) is pressed as itself.
  const unsigned code = recorder_.bind_spare_keycode("eacute");
  // The injector from SetUp was made before the key was bound, so a new one takes its place.
  auto made = InputInjector::create(1920, 1080);
  ASSERT_TRUE(made.ok());
  injector_.emplace(std::move(made).value());
  ASSERT_TRUE(inj().apply(key_down("KeyE", "\xc3\xa9")).ok());
  EXPECT_EQ(sent(), "press eacute");
  ASSERT_TRUE(inj().apply(key_up("KeyE", "\xc3\xa9")).ok());
  EXPECT_EQ(sent(), "release eacute");
  // Unbinds the key again; tests that expect this character to be absent from the layout share the
  // same server.
  recorder_.clear_keycode(code);
}

TEST_F(Injector, CharacterMissingFromTheLayoutStillTypes) {
  // A spare keycode is lent to the keysym from the key's press to its release, then cleared.
  // é, €, א have named keysyms; 中 and 😀 only Unicode ones.
  const std::pair<const char*, const char*> cases[] = {{"\xc3\xa9", "eacute"},
                                                       {"\xe2\x82\xac", "EuroSign"},
                                                       {"\xd7\x90", "hebrew_aleph"},
                                                       {"\xe4\xb8\xad", "U4E2D"},
                                                       {"\xf0\x9f\x98\x80", "U0001F600"}};
  for (const auto& [ch, name] : cases) {
    ASSERT_TRUE(inj().apply(key_down("KeyE", ch)).ok()) << ch;
    EXPECT_EQ(sent(), std::string("press ") + name);
    // Noted while the key is down, since keys_down() no longer lists the keycode after the
    // release.
    const auto lent = recorder_.keys_down();
    ASSERT_EQ(lent.size(), 1U);
    ASSERT_TRUE(inj().apply(key_up("KeyE", ch)).ok()) << ch;
    EXPECT_EQ(sent(), std::string("release ") + name);
    EXPECT_TRUE(recorder_.keys_down().empty()) << ch;
    // Keysym 0 means that nothing is bound to the keycode.
    EXPECT_EQ(recorder_.current_keysym(lent[0]), 0U) << "the spare keycode is free again";
  }
}

TEST_F(Injector, HotkeySequences) {
  struct Case {
    std::string name;
    std::string want;
  };
  // Matching is case-sensitive, so "Win" does nothing where "win" taps the key. Unknown names
  // succeed as well.
  const Case cases[] = {
      {"win", "press Super_L; release Super_L"},
      {"Win", ""},
      {"lock", "press Super_L; press l; release l; release Super_L"},
      {"", ""},
      {"reboot", ""},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(inj().apply(hotkey(c.name)).ok()) << c.name;
    EXPECT_EQ(sent(), c.want) << c.name;
    EXPECT_TRUE(recorder_.keys_down().empty()) << c.name;
  }
}

TEST_F(Injector, HotkeyReleasesHeldModifiersInOrder) {
  // Pressed in the reverse of the release order, so the test shows that the injector's fixed order
  // counts and not the order of pressing. The empty key leaves the code alone to identify each
  // modifier.
  for (const char* code : {"MetaLeft", "AltLeft", "ShiftLeft", "ControlLeft"}) {
    ASSERT_TRUE(inj().apply(key_down(code, "")).ok());
  }
  EXPECT_EQ(sent(), "press Super_L; press Alt_L; press Shift_L; press Control_L");
  // The capitalised name matches no hotkey, so only the general release of modifiers shows up.
  ASSERT_TRUE(inj().apply(hotkey("Win")).ok());
  EXPECT_EQ(sent(), "release Control_L; release Shift_L; release Alt_L; release Super_L");
  EXPECT_TRUE(recorder_.keys_down().empty());
}

TEST_F(Injector, CtrlAltDelStartsATaskManagerAndSendsNoChord) {
  char tmpl[] = "/tmp/orvanel-tm-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const fs::path dir = tmpl;
  const fs::path marker = dir / "started";
  std::ofstream(dir / "ksysguard") << "#!/bin/sh\necho ksysguard >> " << marker.string() << "\n";
  fs::permissions(dir / "ksysguard", fs::perms::owner_all);
  // Copied, because setenv may invalidate the string getenv points to.
  const std::string old_path = std::getenv("PATH");
  // With only this directory on the path, a task manager installed on the machine cannot be
  // started instead.
  setenv("PATH", dir.c_str(), 1);

  for (const char* name : {"ctrl_alt_del", "task_manager"}) {
    // Holding Control first shows that the hotkey lets go of it and sends no Alt or Delete of its
    // own.
    ASSERT_TRUE(inj().apply(key_down("ControlLeft", "Control")).ok());
    ASSERT_TRUE(inj().apply(hotkey(name)).ok());
    EXPECT_EQ(sent(), "press Control_L; release Control_L") << name;
  }
  setenv("PATH", old_path.c_str(), 1);
  std::string lines;
  // The programs run on their own schedule, so the file is read again every 10 ms for at most
  // about 5 seconds.
  for (int i = 0; i < 500 && lines != "ksysguard\nksysguard\n"; ++i) {
    std::this_thread::sleep_for(10ms);
    std::ifstream in(marker);
    // Each pass reads the file from the start, so lines from the previous pass must go.
    lines.clear();
    for (std::string line; std::getline(in, line);) lines += line + "\n";
  }
  EXPECT_EQ(lines, "ksysguard\nksysguard\n");
  fs::remove_all(dir);
}

TEST_F(Injector, DroppingReleasesHeldKeysAndButtons) {
  ASSERT_TRUE(inj().apply(key_down("ShiftLeft", "Shift")).ok());
  ASSERT_TRUE(inj().apply(key_down("KeyA", "A")).ok());
  ASSERT_TRUE(inj().apply(key_down("KeyE", "\xe2\x82\xac")).ok());  // on a lent keycode
  ASSERT_TRUE(inj().apply({InputEvent::MouseDown{2}}).ok());
  ASSERT_TRUE(inj().apply({InputEvent::MouseDown{0}}).ok());
  (void)sent();
  // Shift, A and the key lent to the euro sign.
  EXPECT_EQ(recorder_.keys_down().size(), 3U);
  EXPECT_NE(recorder_.button_mask(), 0U);

  // Moving it into another slot keeps one owner of the held keys.
  InputInjector moved = std::move(*injector_);
  // Destroys the emptied source. Having no device it must release nothing, so the same three keys
  // stay down.
  injector_.reset();
  EXPECT_EQ(recorder_.keys_down().size(), 3U);
  {
    InputInjector gone = std::move(moved);
  }
  // The injector is gone, so sent() cannot be used to wait; the state is polled for about 2
  // seconds instead.
  for (int i = 0; i < 200 && (!recorder_.keys_down().empty() || recorder_.button_mask() != 0); ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(recorder_.keys_down().empty());
  EXPECT_EQ(recorder_.button_mask(), 0U);
}

TEST_F(Injector, ReleasedKeysAreNotReleasedAgainOnDrop) {
  ASSERT_TRUE(inj().apply(key_down("ShiftLeft", "Shift")).ok());
  ASSERT_TRUE(inj().apply(key_up("ShiftLeft", "Shift")).ok());
  EXPECT_EQ(sent(), "press Shift_L; release Shift_L");
  // Someone else holds Shift now; dropping the injector must leave it alone.
  auto other = InputInjector::create(1920, 1080);
  ASSERT_TRUE(other.ok());
  ASSERT_TRUE(other->apply(key_down("ShiftLeft", "Shift")).ok());
  // This injector has already released its Shift. A second release at destruction would lift the
  // key that the other injector is holding.
  injector_.reset();
  // sent() moves the pointer through the fixture's injector, so it needs one again.
  auto again = InputInjector::create(1920, 1080);
  ASSERT_TRUE(again.ok());
  injector_.emplace(std::move(again).value());
  EXPECT_EQ(sent(), "press Shift_L");
  EXPECT_EQ(recorder_.keys_down().size(), 1U);
}

TEST_F(Injector, AViewerCannotHoldMoreThanAHandfulOfKeys) {
  // Codes the table does not know, each held: the injector remembers a bounded number of them.
  int refused = 0;
  for (int i = 0; i < 40; ++i) {
    // A different code each time makes every press count as another held key, although all of them
    // type "a".
    const auto down = inj().apply(key_down("Held" + std::to_string(i), "a"));
    if (!down.ok()) {
      EXPECT_EQ(down.error(), "key down: too many keys held");
      ++refused;
    }
  }
  // 40 presses with 8 refused means that 32 keys can be held at once.
  EXPECT_EQ(refused, 8);
  // Releasing a key whose press was refused succeeds too, so all 40 releases are expected to be
  // ok.
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(inj().apply(key_up("Held" + std::to_string(i), "a")).ok());
  (void)sent();
  EXPECT_TRUE(recorder_.keys_down().empty());
  // Once released, keys go down again.
  ASSERT_TRUE(inj().apply(key_down("KeyB", "b")).ok());
  ASSERT_TRUE(inj().apply(key_up("KeyB", "b")).ok());
  EXPECT_EQ(sent(), "press b; release b");
}

TEST_F(Injector, ClipboardSetIsReadByOtherPrograms) {
  // The literal is split because a hex escape takes every hex digit that follows: without the
  // break, "be" would become part of it. The empty text checks that clearing the clipboard works.
  for (const std::string text : {"\xc3\xbc" "ber the clipboard", ""}) {
    ASSERT_TRUE(inj().apply({InputEvent::ClipboardSet{text}}).ok());
    EXPECT_EQ(run("xclip -o -selection clipboard 2>/dev/null"), text);
    EXPECT_EQ(InputInjector::read_clipboard(), text);
  }
}

TEST_F(Injector, EngineEventsDoNothing) {
  // Sets a known text, so that the last check can tell whether one of the ignored events touched
  // the clipboard.
  ASSERT_TRUE(inj().apply({InputEvent::ClipboardSet{"kept"}}).ok());
  for (const InputEvent& e : {InputEvent{InputEvent::ClipboardGet{}}, InputEvent{InputEvent::SelectDisplay{3}},
                              InputEvent{InputEvent::SetQuality{"high"}}}) {
    EXPECT_TRUE(inj().apply(e).ok());
  }
  EXPECT_EQ(sent(), "");
  EXPECT_EQ(InputInjector::read_clipboard(), "kept");
}

namespace keymaps {

InputEvent click() { return {InputEvent::MouseDown{0}}; }
InputEvent unclick() { return {InputEvent::MouseUp{0}}; }

// What the viewer sends for one stroke of a key, with the browser's code and key.
std::vector<InputEvent> stroke(const std::string& code, const std::string& key) {
  return {key_down(code, key), key_up(code, key)};
}
// The stroke inside a press and release of a modifier the viewer holds.
std::vector<InputEvent> held(const std::string& code, const std::string& key, std::vector<InputEvent> inner) {
  std::vector<InputEvent> out{key_down(code, key)};
  out.insert(out.end(), inner.begin(), inner.end());
  out.push_back(key_up(code, key));
  return out;
}
// Joins the parts in order, so that longer cases can be put together from stroke() and held().
std::vector<InputEvent> concat(std::initializer_list<std::vector<InputEvent>> parts) {
  std::vector<InputEvent> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The modifier mask an X client sees while the viewer holds the named modifiers it pressed.
unsigned viewer_mask(const std::vector<std::string>& held_codes) {
  // Prefixes cover the left and right keys alike. AltRight therefore counts as Mod1 even when the
  // viewer's key is AltGr; Meta is left out.
  unsigned mask = 0;
  for (const auto& code : held_codes) {
    if (code.starts_with("Shift")) mask |= 1U << 0;    // ShiftMask
    if (code.starts_with("Control")) mask |= 1U << 2;  // ControlMask
    if (code.starts_with("Alt")) mask |= 1U << 3;      // Mod1Mask
  }
  return mask;
}

struct Typing {
  std::string name;
  std::vector<InputEvent> events;
  std::string want;               // the text a client on the host reads
  bool click_with_shift = false;  // the case's click must arrive with Shift down
};

std::vector<Typing> typing_cases() {
  // The codes are the viewer's keys and the key values its characters, so KeyY with "z" comes from
  // a German viewer. The wanted text has to be the same whichever layout the host uses.
  return {
      // A US viewer types these with Shift, a German viewer with AltGr (its AltRight).
      {"@ with Shift", held("ShiftLeft", "Shift", stroke("Digit2", "@")), "@"},
      {"{ with Shift", held("ShiftLeft", "Shift", stroke("BracketLeft", "{")), "{"},
      {"@ with AltGr", held("AltRight", "AltGraph", stroke("KeyQ", "@")), "@"},
      {"{ with AltGr", held("AltRight", "AltGraph", stroke("Digit7", "{")), "{"},
      {"euro with AltGr", held("AltRight", "AltGraph", stroke("KeyE", "\xe2\x82\xac")), "\xe2\x82\xac"},
      {"sharp s", stroke("Minus", "\xc3\x9f"), "\xc3\x9f"},
      {"a umlaut", stroke("Quote", "\xc3\xa4"), "\xc3\xa4"},
      {"z and y", concat({stroke("KeyY", "z"), stroke("KeyZ", "y")}), "zy"},
      {"@ then letters",
       concat({held("ShiftLeft", "Shift", stroke("Digit2", "@")), stroke("KeyZ", "z"), stroke("KeyY", "y"),
               stroke("Slash", "/")}),
       "@zy/"},
      // Shift held over letters, characters that need other modifiers, and a click.
      {"Shift over letters and a click",
       held("ShiftLeft", "Shift",
            concat({stroke("KeyA", "A"),
                    stroke("KeyZ", "Z"),
                    stroke("Digit2", "@"),
                    stroke("KeyY", "Y"),
                    stroke("BracketLeft", "{"),
                    stroke("KeyB", "B"),
                    {click(), unclick()}})),
       "AZ@Y{B", true},
      // The next key goes down before the previous one comes up (fast typing).
      {"overlapping strokes",
       {key_down("KeyQ", "@"), key_down("KeyZ", "z"), key_up("KeyQ", "@"), key_up("KeyZ", "z")},
       "@z"},
  };
}

class Keymaps : public Injector {
 protected:
  // Runs after a failed test too, so a German keymap does not leak into tests that expect US keys.
  void TearDown() override { set_layout("us"); }

  void set_layout(const std::string& layout) {
    // The keymap belongs to the server, so an injector that is already running is affected as
    // well.
    ASSERT_EQ(std::system(("setxkbmap " + layout).c_str()), 0) << "setxkbmap " << layout;
  }

  // A fresh injector, as a session that starts on this keymap has.
  void new_session() {
    // Dropping the old injector first lets it release its keys before the new one connects.
    injector_.reset();
    auto made = InputInjector::create(1920, 1080);
    ASSERT_TRUE(made.ok()) << made.error();
    injector_.emplace(std::move(made).value());
  }

  // Replays one case and checks what the host's client saw: the text, a click carrying Shift
  // where the viewer held it, and after every key release no modifier but the viewer's own.
  void type(const Typing& c) {
    SCOPED_TRACE(c.name);
    // Codes of the modifiers the viewer holds at this point in the replay, from which the expected
    // mask is computed.
    std::vector<std::string> holding;
    std::vector<orvanel_core::input::testing::RecordedEvent> seen;
    for (const InputEvent& e : c.events) {
      ASSERT_TRUE(inj().apply(e).ok());
      const auto* down = std::get_if<InputEvent::KeyDown>(&e.value);
      const auto* up = std::get_if<InputEvent::KeyUp>(&e.value);
      // A code without a mask, such as KeyQ, is not added, and erasing it on release has no
      // effect.
      if (down != nullptr && viewer_mask({down->code}) != 0) holding.push_back(down->code);
      // Read at once, as a client on the host reads its events.
      (void)sent_into(seen);
      // The mask is not checked on presses, because a held character may rightly have its own
      // modifier down, such as AltGr for @ on a German host.
      if (up == nullptr) continue;
      std::erase(holding, up->code);
      // The low eight bits are Shift to Mod5; button bits lie above them. In "@ with Shift" the
      // release of Digit2 must leave 1, since ShiftLeft is still held, and the release of
      // ShiftLeft must leave 0.
      EXPECT_EQ(recorder_.modifiers() & 0xffU, viewer_mask(holding)) << "after the release of " << up->code;
    }
    (void)sent_into(seen);
    EXPECT_EQ(XRecorder::typed(seen), c.want) << to_string(seen);
    for (const auto& e : seen) {
      if (e.kind == orvanel_core::input::testing::RecordedEvent::Kind::ButtonDown) {
        // Bit 0 is Shift. The characters typed before the click may have lifted it for a moment,
        // so it must be back by then.
        EXPECT_EQ((e.state & 1U) != 0, c.click_with_shift) << "the click's state " << e.state;
      }
    }
    EXPECT_TRUE(recorder_.keys_down().empty()) << to_string(seen);
    EXPECT_EQ(recorder_.modifiers() & 0xffU, 0U);
  }

  // Like sent(), keeping the events themselves.
  std::string sent_into(std::vector<orvanel_core::input::testing::RecordedEvent>& into) {
    const auto [px, py] = recorder_.pointer();
    (void)py;
    const int bx = px == 0 ? 1 : 0;
    InputInjector& i = inj();
    const auto saved = std::tuple{i.origin_x, i.origin_y, i.width, i.height};
    // The area shrinks to one pixel at (bx, 0), which differs from the current position, so the
    // move is sure to cause a motion event.
    std::tie(i.origin_x, i.origin_y, i.width, i.height) = std::tuple{bx, 0, 1U, 1U};
    EXPECT_TRUE(i.apply({InputEvent::MouseMove{0, 0}}).ok());
    std::tie(i.origin_x, i.origin_y, i.width, i.height) = saved;
    EXPECT_TRUE(recorder_.wait_for_motion(bx, 0)) << "the injector's pointer move never arrived";
    auto events = recorder_.take_keys_and_buttons();
    // Taking events empties the recorder, so they are appended and the list grows to cover the
    // whole case.
    into.insert(into.end(), events.begin(), events.end());
    return to_string(events);
  }
};

TEST_F(Keymaps, EveryCharacterArrivesAsTypedOnUsAndGermanHosts) {
  for (const char* layout : {"us", "de"}) {
    SCOPED_TRACE(layout);
    set_layout(layout);
    // Starts the injector on the new layout; following a change in mid-session has a test of its
    // own.
    new_session();
    for (const Typing& c : typing_cases()) type(c);
  }
}

TEST_F(Keymaps, ASessionFollowsTheHostSwitchingItsKeymap) {
  // German keymaps swap z and y and place @, / and { on other keys, so an injector still using the
  // old mapping would type a different text.
  const Typing text{"zy@/ {", concat({stroke("KeyZ", "z"), stroke("KeyY", "y"), held("ShiftLeft", "Shift", stroke("Digit2", "@")),
                                      stroke("Slash", "/"), stroke("Space", " "),
                                      held("ShiftLeft", "Shift", stroke("BracketLeft", "{"))}),
                    "zy@/ {"};
  type(text);
  // No new session here: the running injector has to notice the switch by itself.
  set_layout("de");
  type(text);
  set_layout("us");
  type(text);
}

TEST_F(Keymaps, AHotkeyLetsGoOfAltGrToo) {
  set_layout("de");
  new_session();
  ASSERT_TRUE(inj().apply(key_down("KeyQ", "@")).ok());  // AltGr and Q on this keymap
  std::vector<orvanel_core::input::testing::RecordedEvent> seen;
  (void)sent_into(seen);
  // The mask is 1 << 7, down because the held @ needs AltGr on this layout.
  EXPECT_EQ(recorder_.modifiers() & 0xffU, 0x80U);  // Mod5
  // Beyond tapping Meta, the hotkey releases the AltGr that belongs to the key still held.
  ASSERT_TRUE(inj().apply(hotkey("win")).ok());
  (void)sent_into(seen);
  EXPECT_EQ(recorder_.modifiers() & 0xffU, 0U);
  // The late release of a key whose modifier is already up must still succeed, and the z that
  // follows must come out without AltGr.
  ASSERT_TRUE(inj().apply(key_up("KeyQ", "@")).ok());
  ASSERT_TRUE(inj().apply(key_down("KeyY", "z")).ok());
  ASSERT_TRUE(inj().apply(key_up("KeyY", "z")).ok());
  (void)sent_into(seen);
  EXPECT_EQ(XRecorder::typed(seen), "@z");
  EXPECT_TRUE(recorder_.keys_down().empty());
}

TEST_F(Keymaps, SessionEndReleasesTheModifiersOfHeldCharacters) {
  set_layout("de");
  new_session();
  ASSERT_TRUE(inj().apply(key_down("ShiftLeft", "Shift")).ok());
  ASSERT_TRUE(inj().apply(key_down("KeyQ", "@")).ok());  // AltGr on this keymap
  // A second character that needs AltGr while the first is still held, so the session ends with
  // one modifier serving two keys.
  ASSERT_TRUE(inj().apply(key_down("KeyE", "\xe2\x82\xac")).ok());
  std::vector<orvanel_core::input::testing::RecordedEvent> seen;
  (void)sent_into(seen);
  EXPECT_FALSE(recorder_.keys_down().empty());
  // Ends the session without any release from the viewer, leaving the destructor to lift Shift,
  // AltGr and both characters.
  injector_.reset();
  // Polls for about 10 seconds at most, since no injector is left to send a pointer move and wait
  // on.
  for (int i = 0; i < 1000 && (!recorder_.keys_down().empty() || recorder_.modifiers() != 0); ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(recorder_.keys_down().empty());
  EXPECT_EQ(recorder_.modifiers() & 0xffU, 0U);
}

}  // namespace keymaps

}  // namespace
