#pragma once
// Keys on the host's keyboard as the viewer means them: a character types as itself on
// whatever layout the host has, with the modifiers its level needs pressed for it and taken
// back with it; a named key goes down as it is, under the viewer's own modifiers. The plan
// comes from XKeyboard (where a keysym sits), the bookkeeping from KeyLedger.

#include <cstdint>
#include <string>

#include "key_ledger.hpp"
#include "x_keyboard.hpp"

namespace orvanel_core::input::detail {

class KeyTyper {
 public:
  explicit KeyTyper(XKeyboard& keyboard) : keyboard_(keyboard) {}

  // Each returns an error text of its own, empty on success. `id` names the key across its
  // press and release (the viewer's key code); `keysym` is what it types.
  std::string press_character(const std::string& id, std::uint32_t keysym);
  std::string press_named(const std::string& id, std::uint32_t keysym);
  std::string release(const std::string& id);
  // Releases the key of `keysym` whoever pressed it (no error when it is not down).
  void release_keysym(std::uint32_t keysym);
  void release_all();

  bool holds(const std::string& id) const { return ledger_.holds(id); }

 private:
  std::string press(const std::string& id, const CharacterKey& key, const KeyboardState& now);
  std::string send(const std::vector<KeyStep>& steps);
  std::string finish(const KeyRelease& released);

  XKeyboard& keyboard_;
  KeyLedger ledger_;
};

}  // namespace orvanel_core::input::detail
