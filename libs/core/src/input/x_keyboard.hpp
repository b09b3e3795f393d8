#pragma once
// The host's keyboard as the injector sees it: the server's keymap now (followed when the host
// switches layouts mid-session), where a keysym sits and which modifiers reach it, spare
// keycodes lent to keysyms the layout lacks, and key events through XTest. Xlib stays inside
// the .cpp file; the display belongs to the caller.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct _XDisplay;  // Xlib's Display

namespace orvanel_core::input::detail {

struct KeyboardState {
  std::uint8_t effective = 0;  // modifier bits in effect (ShiftMask...)
  std::uint8_t locked = 0;     // of these, the locked ones (Caps Lock, Num Lock)
  unsigned group = 0;          // the layout in use
};

// The key that types a keysym, and the modifier bits to have in effect for it.
struct CharacterKey {
  unsigned keycode = 0;
  std::uint8_t hold = 0;   // the bits among `reads` that select the keysym's level
  std::uint8_t reads = 0;  // the bits the key's level depends on; others are left alone
  bool lent = false;       // a spare keycode bound to the keysym for this press
};

class XKeyboard {
 public:
  explicit XKeyboard(_XDisplay* display);
  ~XKeyboard();
  XKeyboard(const XKeyboard&) = delete;
  XKeyboard& operator=(const XKeyboard&) = delete;

  // The modifier state now. Takes in first any keymap change the server has announced.
  KeyboardState state();
  // Where `keysym` is typed in the current layout, with the modifier set for its level that is
  // nearest to `now` (locked modifiers stay as they are); failing that a spare keycode bound to
  // it, until give_back. None when neither exists.
  std::optional<CharacterKey> character_key(std::uint32_t keysym, const KeyboardState& now);
  // The key of a named key: where its keysym is at its first level, the viewer's modifiers
  // applying as they are; failing that a lent spare as above.
  std::optional<CharacterKey> named_key(std::uint32_t keysym, const KeyboardState& now);
  // A key that sets the one modifier bit `bit` when pressed, or none.
  std::optional<unsigned> modifier_key(std::uint8_t bit) const;
  // The keysym at the first level of `keycode` in the current layout, 0 when none.
  std::uint32_t first_keysym(unsigned keycode, const KeyboardState& now) const;
  // The modifier bits `keycode` sets.
  std::uint8_t modifiers_of(unsigned keycode) const;
  // Unbinds a lent keycode again, unless the keymap was replaced meanwhile.
  void give_back(unsigned keycode);
  // One XTest key event; an error text of its own, empty on success.
  std::string send(unsigned keycode, bool down);

  // The keysym of a keysym name ("Shift_L", "EuroSign"), 0 when unknown.
  static std::uint32_t keysym(const std::string& name);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvanel_core::input::detail
