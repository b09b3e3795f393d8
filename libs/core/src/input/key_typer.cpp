/*
 * Turns presses and releases into key events sent through the keyboard, adjusting modifiers around
 * a character where its key needs it. A press reads the keyboard state, finds a keycode, works out
 * which modifiers to add or lift, and has the ledger produce the steps to send. Releases take
 * their steps from the ledger too, and then return the keycodes that had been lent. Each non-empty
 * batch of steps blocks the calling thread for the key delay.
 */
#include "key_typer.hpp"

#include <chrono>
#include <thread>

namespace orvanel_core::input::detail {
namespace {

// The pause after each key's events, as libxdo's key delay of 12 ms had it.
constexpr auto kKeyDelay = std::chrono::milliseconds(12);

}  // namespace

std::string KeyTyper::send(const std::vector<KeyStep>& steps) {
  std::string first_error;
  for (const KeyStep& s : steps) {
    std::string error = keyboard_.send(s.keycode, s.down);
    // Sending continues after a failure, so one failed step does not keep later releases from
    // going out; the first error is the one reported.
    if (first_error.empty()) first_error = std::move(error);
  }
  if (!steps.empty()) std::this_thread::sleep_for(kKeyDelay);
  return first_error;
}

std::string KeyTyper::finish(const KeyRelease& released) {
  std::string error = send(released.steps);
  // Giving back comes after the release steps, so a lent keycode keeps its keysym until its key
  // has gone up.
  for (const unsigned kc : released.lent) keyboard_.give_back(kc);
  return error;
}

std::string KeyTyper::press(const std::string& id, const CharacterKey& key, const KeyboardState& now) {
  if (ledger_.full()) {
    // This key never enters the ledger, so no later release would return its lent keycode.
    if (key.lent) keyboard_.give_back(key.keycode);
    return "too many keys held";
  }
  // Take a key that reads 0x03 while 0x01 is in effect. If it needs 0, `add` is 0 and `drop` is
  // 0x01, unless that bit is locked; if it needs 0x03, `add` is 0x02 and `drop` is 0.
  const auto have = static_cast<std::uint8_t>(now.effective & key.reads);
  const auto add = static_cast<std::uint8_t>(key.hold & ~have);
  const auto drop = static_cast<std::uint8_t>(have & ~key.hold & ~now.locked);
  std::vector<unsigned> add_keys;
  // Shifting 0x80 left wraps the byte to 0, which ends the loop after eight bits.
  for (std::uint8_t b = 1; b != 0; b = static_cast<std::uint8_t>(b << 1)) {
    if ((add & b) == 0) continue;
    if (const auto kc = keyboard_.modifier_key(b)) add_keys.push_back(*kc);
  }
  std::vector<unsigned> drop_keys;
  if (drop != 0) {
    // Only keys pressed through this ledger can be lifted.
    for (const unsigned kc : ledger_.down()) {
      if ((keyboard_.modifiers_of(kc) & drop) != 0) drop_keys.push_back(kc);
    }
  }
  return send(ledger_.press(id, key.keycode, add_keys, drop_keys, key.lent));
}

std::string KeyTyper::press_character(const std::string& id, std::uint32_t keysym) {
  const KeyboardState now = keyboard_.state();
  if (ledger_.holds(id)) return send(ledger_.press(id, 0, {}, {}, false));  // a repeat
  const auto key = keyboard_.character_key(keysym, now);
  if (!key) return "no key types the character";
  return press(id, *key, now);
}

std::string KeyTyper::press_named(const std::string& id, std::uint32_t keysym) {
  const KeyboardState now = keyboard_.state();
  // Leaving before the lookup means a repeat cannot borrow another keycode.
  if (ledger_.holds(id)) return send(ledger_.press(id, 0, {}, {}, false));
  const auto key = keyboard_.named_key(keysym, now);
  if (!key) return "no key has the keysym";
  // With nothing read and nothing to hold, `add` and `drop` both come out 0 in press.
  return press(id, CharacterKey{key->keycode, 0, 0, key->lent}, now);
}

// A key goes up on the keycode it went down on, whatever the keymap has become since.
std::string KeyTyper::release(const std::string& id) { return finish(ledger_.release(id)); }

void KeyTyper::release_keysym(std::uint32_t keysym) {
  const KeyboardState now = keyboard_.state();
  // Works on its own list, because the loop changes the ledger.
  const std::vector<unsigned> down = ledger_.down();
  for (const unsigned kc : down) {
    if (keyboard_.first_keysym(kc, now) == keysym) (void)finish(ledger_.release_keycode(kc));
  }
}

void KeyTyper::release_all() { (void)finish(ledger_.release_all()); }

}  // namespace orvanel_core::input::detail
