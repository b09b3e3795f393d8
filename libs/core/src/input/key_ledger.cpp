/*
 * Turns presses and releases of named keys into ordered key steps, recording what each press
 * changed so that its release can undo just that. held_ has one entry per id, while down_ lists
 * the keycodes that are down. The two can differ, as a modifier let go for a character leaves
 * down_ but its own entry stays in held_.
 */
#include "key_ledger.hpp"

#include <algorithm>

namespace orvanel_core::input::detail {

bool KeyLedger::is_down(unsigned keycode) const {
  return std::find(down_.begin(), down_.end(), keycode) != down_.end();
}

bool KeyLedger::holds(const std::string& id) const {
  return std::any_of(held_.begin(), held_.end(), [&](const Held& h) { return h.id == id; });
}

// Changes to down_ go through here, keeping it in step with the events returned. Erasing first
// keeps a keycode listed once and moves a repeat to the end.
void KeyLedger::send(std::vector<KeyStep>& steps, unsigned keycode, bool down) {
  steps.push_back({keycode, down});
  std::erase(down_, keycode);
  if (down) down_.push_back(keycode);
}

bool KeyLedger::needed_by_others(unsigned keycode) const {
  return std::any_of(held_.begin(), held_.end(), [&](const Held& h) {
    return h.keycode == keycode || std::find(h.added.begin(), h.added.end(), keycode) != h.added.end();
  });
}

// With Shift held on 50, a character on 24 with add {108} and let_go {50} gives 50 up, 108 down,
// 24 down. Its release gives 24 up, 108 up, 50 down.
std::vector<KeyStep> KeyLedger::press(const std::string& id, unsigned keycode, const std::vector<unsigned>& add,
                                      const std::vector<unsigned>& let_go, bool lent) {
  std::vector<KeyStep> steps;
  const auto it = std::find_if(held_.begin(), held_.end(), [&](const Held& h) { return h.id == id; });
  if (it != held_.end()) {
    // A repeat uses the keycode from the first press, whatever the caller passes now.
    send(steps, it->keycode, true);
    return steps;
  }
  Held h{id, keycode, {}, {}, lent};
  for (const unsigned k : let_go) {
    // Modifiers already in the wanted state are not recorded, so release() won't undo a change
    // this press didn't make.
    if (k == keycode || !is_down(k)) continue;
    send(steps, k, false);
    h.let_go.push_back(k);
  }
  for (const unsigned k : add) {
    if (k == keycode || is_down(k)) continue;
    send(steps, k, true);
    h.added.push_back(k);
  }
  send(steps, keycode, true);
  held_.push_back(std::move(h));
  return steps;
}

KeyRelease KeyLedger::release(const std::string& id) {
  KeyRelease out;
  const auto it = std::find_if(held_.begin(), held_.end(), [&](const Held& h) { return h.id == id; });
  if (it == held_.end()) return out;
  const Held h = std::move(*it);
  // Erased before the checks below, so that they see only the other held keys.
  held_.erase(it);
  if (is_down(h.keycode) && !needed_by_others(h.keycode)) send(out.steps, h.keycode, false);
  if (h.lent) out.lent.push_back(h.keycode);
  for (auto k = h.added.rbegin(); k != h.added.rend(); ++k) {
    if (is_down(*k) && !needed_by_others(*k)) send(out.steps, *k, false);
  }
  for (const unsigned k : h.let_go) {
    // Pressed again only for a viewer that still holds it, and no other held key wants it up.
    const bool viewer_holds = std::any_of(held_.begin(), held_.end(), [&](const Held& o) { return o.keycode == k; });
    const bool kept_up = std::any_of(held_.begin(), held_.end(), [&](const Held& o) {
      return std::find(o.let_go.begin(), o.let_go.end(), k) != o.let_go.end();
    });
    if (viewer_holds && !kept_up && !is_down(k)) send(out.steps, k, true);
  }
  return out;
}

KeyRelease KeyLedger::release_keycode(unsigned keycode) {
  KeyRelease out;
  for (auto it = held_.begin(); it != held_.end();) {
    if (it->keycode == keycode) {
      if (it->lent) out.lent.push_back(keycode);
      it = held_.erase(it);
    } else {
      // Other keys forget this keycode too, or their later release could press it again.
      std::erase(it->added, keycode);
      std::erase(it->let_go, keycode);
      ++it;
    }
  }
  if (is_down(keycode)) send(out.steps, keycode, false);
  return out;
}

KeyRelease KeyLedger::release_all() {
  KeyRelease out;
  for (const Held& h : held_) {
    if (h.lent) out.lent.push_back(h.keycode);
  }
  held_.clear();
  while (!down_.empty()) send(out.steps, down_.back(), false);
  return out;
}

}  // namespace orvanel_core::input::detail
