#pragma once
// Which keys the injector holds down on the host, and why: the viewer's own keys, and the
// modifiers pressed or let go around a character so that it types. Pure bookkeeping: it says
// which key events to send, the caller sends them.
//
// A character's key is pressed with the modifiers its level needs; those it added are released
// again with the key, and modifiers of the viewer's that it let go are pressed again then, so
// the viewer's Shift outlives a character typed under it and AltGr never outlives the
// character it was pressed for.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvanel_core::input::detail {

struct KeyStep {
  unsigned keycode = 0;
  bool down = false;
  friend bool operator==(const KeyStep&, const KeyStep&) = default;
};

struct KeyRelease {
  std::vector<KeyStep> steps;
  std::vector<unsigned> lent;  // spare keycodes that were lent to the released keys
};

class KeyLedger {
 public:
  // A viewer holds a handful of keys at once; one that claims to hold more is refused.
  static constexpr std::size_t kMaxHeld = 32;

  // Presses the key `id` (the viewer's key code, or a name of the injector's own) on `keycode`:
  // first releases `let_go` and presses `add` (modifiers, where not so already), then the key.
  // A key that is held already is pressed again on its keycode (a repeat), and nothing else
  // changes.
  std::vector<KeyStep> press(const std::string& id, unsigned keycode, const std::vector<unsigned>& add,
                             const std::vector<unsigned>& let_go, bool lent);
  // Releases the key `id` and takes back what its press changed: the modifiers it added, unless
  // another held key still needs them, and the viewer's modifiers it let go, if still held.
  // Nothing when `id` is not held.
  KeyRelease release(const std::string& id);
  // Releases `keycode` whoever holds it, forgetting every key held on it.
  KeyRelease release_keycode(unsigned keycode);
  // Releases everything this ledger has down, last pressed first.
  KeyRelease release_all();

  bool holds(const std::string& id) const;
  // No other key can be held until one is released.
  bool full() const { return held_.size() >= kMaxHeld; }
  // The keycodes down through this ledger, in pressing order.
  const std::vector<unsigned>& down() const { return down_; }

 private:
  struct Held {
    std::string id;
    unsigned keycode = 0;
    std::vector<unsigned> added;   // modifier keys pressed for this key
    std::vector<unsigned> let_go;  // modifier keys released for this key
    bool lent = false;
  };

  bool is_down(unsigned keycode) const;
  void send(std::vector<KeyStep>& steps, unsigned keycode, bool down);
  bool needed_by_others(unsigned keycode) const;

  std::vector<Held> held_;
  std::vector<unsigned> down_;
};

}  // namespace orvanel_core::input::detail
