/*
 * Runs the key mapping and the character keysym functions over tables of inputs and expected
 * results, then measures the heap across many naming calls. An expected nullopt means that the
 * input has no mapping, which the tables check as strictly as a successful one. The tests share no
 * state, and each failing row prints its own input.
 */
#include "orvanel_core/input/key_map.hpp"

#include <gtest/gtest.h>
#include <malloc.h>

#include <optional>
#include <string>

#include "orvanel_core/input/keysym.hpp"

namespace {

using orvanel_core::input::character_keysym;
using orvanel_core::input::character_keysym_name;
using orvanel_core::input::KeyTarget;
using orvanel_core::input::keysym_name;
using orvanel_core::input::map_key;
using orvanel_core::input::NamedKey;

// One row for map_key: `want` holds a named key or a character, or nullopt when neither the code
// nor the text yields a target.
struct KeyCase {
  std::string code;
  std::string key;
  std::optional<KeyTarget> want;
};

TEST(MapKey, CodeTableThenSingleCharacter) {
  // The early rows pair codes with texts that disagree on purpose: "Digit1" with "!" must follow
  // the text, while "Space" with " " must follow the code and give the named key. The last four
  // malformed rows are, in order, a sequence cut short, an overlong form, a surrogate and a value
  // beyond U+10FFFF.
  const KeyCase cases[] = {
      {"KeyA", "a", KeyTarget{U'a'}},
      {"NumpadEnter", "Enter", KeyTarget{NamedKey::Return}},
      {"Enter", "Enter", KeyTarget{NamedKey::Return}},
      {"OSLeft", "OS", KeyTarget{NamedKey::Meta}},
      {"OSRight", "OS", KeyTarget{NamedKey::Meta}},
      {"MetaLeft", "Meta", KeyTarget{NamedKey::Meta}},
      {"Space", " ", KeyTarget{NamedKey::Space}},
      {"Digit1", "!", KeyTarget{U'!'}},
      {"KeyE", "\xc3\xa9", KeyTarget{U'\u00e9'}},
      {"KeyA", "Dead", std::nullopt},
      {"Insert", "Insert", std::nullopt},
      {"", "", std::nullopt},
      {"F1", "F1", KeyTarget{NamedKey::F1}},
      {"F12", "F12", KeyTarget{NamedKey::F12}},
      {"F13", "F13", std::nullopt},
      {"Backspace", "Backspace", KeyTarget{NamedKey::BackSpace}},
      {"AltRight", "AltGraph", KeyTarget{NamedKey::Alt}},
      {"ControlRight", "Control", KeyTarget{NamedKey::Control}},
      {"ShiftLeft", "Shift", KeyTarget{NamedKey::Shift}},
      {"CapsLock", "CapsLock", KeyTarget{NamedKey::CapsLock}},
      {"PageDown", "PageDown", KeyTarget{NamedKey::PageDown}},
      {"ArrowLeft", "ArrowLeft", KeyTarget{NamedKey::Left}},
      // Table codes win over the key; other numpad keys fall through to their character.
      {"Tab", "x", KeyTarget{NamedKey::Tab}},
      {"Numpad7", "7", KeyTarget{U'7'}},
      {"NumpadAdd", "+", KeyTarget{U'+'}},
      // Codes are compared byte for byte.
      {"space", "a", KeyTarget{U'a'}},
      {"enter", "Enter", std::nullopt},
      // One character of any UTF-8 length; anything longer, or malformed, is no character.
      {"KeyE", "\xe2\x82\xac", KeyTarget{U'\u20ac'}},
      {"KeyX", "\xf0\x9f\x98\x80", KeyTarget{U'\U0001F600'}},
      {"KeyX", "ab", std::nullopt},
      {"KeyX", "\xc3", std::nullopt},
      {"KeyX", "\xc0\xa1", std::nullopt},
      {"KeyX", "\xed\xa0\x80", std::nullopt},
      {"KeyX", "\xf4\x90\x80\x80", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(map_key(c.code, c.key), c.want) << "code=" << c.code << " key=" << c.key;
  }
}

// Checks the names that differ from the enumerator's spelling, where a slip would be easy to miss.
TEST(MapKey, NamedKeysUseTheirLeftKeysyms) {
  EXPECT_EQ(keysym_name(NamedKey::Alt), "Alt_L");
  EXPECT_EQ(keysym_name(NamedKey::Control), "Control_L");
  EXPECT_EQ(keysym_name(NamedKey::Meta), "Super_L");
  EXPECT_EQ(keysym_name(NamedKey::Shift), "Shift_L");
  EXPECT_EQ(keysym_name(NamedKey::PageUp), "Page_Up");
  EXPECT_EQ(keysym_name(NamedKey::Space), "space");
}

TEST(CharacterKeysym, StandardMappingAndNames) {
  // `sym` and `name` are compared separately, so a right keysym with a wrong name still fails.
  struct Case {
    char32_t ch;
    std::optional<std::uint32_t> sym;
    std::optional<std::string> name;
  };
  // Latin-1 characters keep their code point as keysym, as 0xe9 does. Characters with a keysym of
  // their own use that, as U+05D0 gives 0xce0. Others get 0x01000000 plus the code point, so
  // U+4E2D gives 0x1004e2d. Surrogates, noncharacters and values past U+10FFFF must give neither
  // keysym nor name.
  const Case cases[] = {
      {U'a', 0x61, "a"},
      {U'+', 0x2b, "plus"},  // libxdo splits sequences on "+": the name must be used
      {U' ', 0x20, "space"},
      {U'!', 0x21, "exclam"},
      {U'\u00e9', 0xe9, "eacute"},
      {U'\u00a0', 0xa0, "nobreakspace"},
      {U'\u20ac', 0x20ac, "EuroSign"},
      {U'\u05d0', 0xce0, "hebrew_aleph"},
      {U'\U0001F600', 0x101f600, "U0001F600"},
      {U'\u4e2d', 0x1004e2d, "U4E2D"},
      {U'\u0587', 0x1000587, "U0587"},  // XStringToKeysym reads it as 0x1000587 too
      {U'\b', 0xff08, "BackSpace"},
      {U'\t', 0xff09, "Tab"},
      {U'\n', 0xff0a, "Linefeed"},
      {U'\r', 0xff0d, "Return"},
      {U'\x1b', 0xff1b, "Escape"},
      {U'\x7f', 0xffff, "Delete"},
      {char32_t{0xd800}, std::nullopt, std::nullopt},
      {char32_t{0xfdd0}, std::nullopt, std::nullopt},
      {char32_t{0xfffe}, std::nullopt, std::nullopt},
      {char32_t{0x1fffe}, std::nullopt, std::nullopt},
      {char32_t{0xdfff}, std::nullopt, std::nullopt},
      {char32_t{0x110000}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(character_keysym(c.ch), c.sym) << std::hex << static_cast<std::uint32_t>(c.ch);
    EXPECT_EQ(character_keysym_name(c.ch), c.name) << std::hex << static_cast<std::uint32_t>(c.ch);
  }
}

TEST(CharacterKeysym, NamingUnicodeKeysymsKeepsNoMemory) {
  // One name per typed character: a session of typing must not grow the heap.
  (void)character_keysym_name(U'\U0001F600');
  // `uordblks` is the number of heap bytes in use. The call before it lets one-time allocations
  // happen outside the measured span.
  const std::size_t before = mallinfo2().uordblks;
  // Alternating the two characters exercises both name lengths, eight hex digits and four.
  for (int i = 0; i < 20000; ++i) {
    ASSERT_TRUE(character_keysym_name(i % 2 == 0 ? U'\U0001F600' : U'\u4e2d').has_value());
  }
  const std::size_t after = mallinfo2().uordblks;
  // The comparison keeps the unsigned difference from wrapping when the heap shrank. 64 KiB over
  // 20000 calls is about 3 bytes a call, so one small block leaked per call would exceed it.
  EXPECT_LT(after > before ? after - before : 0, std::size_t{64 * 1024});
}

}  // namespace
