#include "x_keyboard.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <array>
#include <bit>
#include <map>
#include <optional>

namespace orvanel_core::input::detail {
namespace {

// Keys to press for a modifier bit, best first: plain modifiers, never a lock.
constexpr std::array<KeySym, 12> kModifierKeysyms{
    XK_Shift_L, XK_ISO_Level3_Shift, XK_ISO_Level5_Shift, XK_Control_L, XK_Alt_L,   XK_Super_L,
    XK_Meta_L,  XK_Shift_R,          XK_Control_R,        XK_Alt_R,     XK_Super_R, XK_Hyper_L};

// The level a key type gives to the modifier bits `mods` (already masked by the type).
int level_of(const XkbKeyTypeRec& type, std::uint8_t mods) {
  for (int i = 0; i < type.map_count; ++i) {
    const XkbKTMapEntryRec& e = type.map[i];
    if (e.active != 0 && e.mods.mask == mods) return e.level;
  }
  return 0;
}

}  // namespace

struct XKeyboard::Impl {
  Display* dpy = nullptr;
  int xkb_event = -1;
  XkbDescPtr xkb = nullptr;
  std::map<unsigned, KeySym> lent;  // keycode: the keysym bound to it
  std::array<std::optional<unsigned>, 8> modifier_keys;

  void load() {
    if (xkb != nullptr) XkbFreeKeyboard(xkb, 0, True);
    xkb = XkbGetMap(dpy, XkbAllClientInfoMask, XkbUseCoreKbd);
    find_modifier_keys();
  }

  bool in_range(unsigned kc) const { return xkb != nullptr && kc >= xkb->min_key_code && kc <= xkb->max_key_code; }

  // The group of `kc` that is in use when the keyboard is in `group`, or -1 without symbols.
  int group_of(unsigned kc, unsigned group) const {
    const int groups = XkbKeyNumGroups(xkb, kc);
    if (groups <= 0) return -1;
    if (static_cast<int>(group) < groups) return static_cast<int>(group);
    const unsigned char info = XkbKeyGroupInfo(xkb, kc);
    switch (XkbOutOfRangeGroupAction(info)) {
      case XkbClampIntoRange: return groups - 1;
      case XkbRedirectIntoRange: {
        const int g = XkbOutOfRangeGroupNumber(info);
        return g < groups ? g : 0;
      }
      default: return static_cast<int>(group % static_cast<unsigned>(groups));
    }
  }

  KeySym sym_at(unsigned kc, int group, int level) const {
    if (level >= XkbKeyGroupWidth(xkb, kc, group)) return NoSymbol;
    return XkbKeySymEntry(xkb, kc, level, group);
  }

  bool pressable(std::uint8_t bits) const {
    for (std::uint8_t b = 1; b != 0; b = static_cast<std::uint8_t>(b << 1)) {
      if ((bits & b) != 0 && !modifier_key(b)) return false;
    }
    return true;
  }

  std::optional<unsigned> modifier_key(std::uint8_t bit) const {
    const int i = std::countr_zero(static_cast<unsigned>(bit));
    return i < 8 ? modifier_keys[static_cast<std::size_t>(i)] : std::nullopt;
  }

  // For each modifier bit, the key to press for it: the first of kModifierKeysyms on a key that
  // the modifier map gives the bit.
  void find_modifier_keys() {
    modifier_keys.fill(std::nullopt);
    if (xkb == nullptr || xkb->map == nullptr || xkb->map->modmap == nullptr) return;
    for (std::size_t i = 0; i < modifier_keys.size(); ++i) {
      const unsigned bit = 1U << i;
      for (const KeySym want : kModifierKeysyms) {
        for (unsigned kc = xkb->min_key_code; kc <= xkb->max_key_code && kc > 0 && !modifier_keys[i]; ++kc) {
          if ((xkb->map->modmap[kc] & bit) != 0 && group_of(kc, 0) == 0 && sym_at(kc, 0, 0) == want) {
            modifier_keys[i] = kc;
          }
        }
        if (modifier_keys[i]) break;
      }
    }
  }

  std::optional<CharacterKey> lend(KeySym sym) {
    if (xkb == nullptr) return std::nullopt;
    for (unsigned kc = xkb->max_key_code; kc >= xkb->min_key_code && kc > 0; --kc) {
      if (XkbKeyNumGroups(xkb, kc) > 0 || lent.contains(kc)) continue;
      std::array<KeySym, 2> syms{sym, sym};  // the same on every level: no modifier changes it
      XChangeKeyboardMapping(dpy, static_cast<int>(kc), static_cast<int>(syms.size()), syms.data(), 1);
      XSync(dpy, False);
      lent[kc] = sym;
      return CharacterKey{kc, 0, 0, true};
    }
    return std::nullopt;
  }
};

XKeyboard::XKeyboard(_XDisplay* display) : impl_(std::make_unique<Impl>()) {
  impl_->dpy = display;
  int opcode = 0;
  int error = 0;
  int major = XkbMajorVersion;
  int minor = XkbMinorVersion;
  if (XkbQueryExtension(display, &opcode, &impl_->xkb_event, &error, &major, &minor) != False) {
    const unsigned map_events = XkbNewKeyboardNotifyMask | XkbMapNotifyMask;
    XkbSelectEvents(display, XkbUseCoreKbd, map_events, map_events);
  }
  impl_->load();
}

XKeyboard::~XKeyboard() {
  for (const auto& [kc, sym] : std::map(impl_->lent)) give_back(kc);
  if (impl_->xkb != nullptr) XkbFreeKeyboard(impl_->xkb, 0, True);
}

KeyboardState XKeyboard::state() {
  Display* dpy = impl_->dpy;
  XkbStateRec st{};
  // A round trip: every event the server sent before it is in the queue afterwards.
  XkbGetState(dpy, XkbUseCoreKbd, &st);
  // The host switching layouts (setxkbmap, a desktop's layout switcher) or a program rebinding
  // a key announces itself so; what else arrives is of no use here.
  bool changed = false;
  while (XPending(dpy) > 0) {
    XEvent ev;
    XNextEvent(dpy, &ev);
    if (ev.type == impl_->xkb_event || ev.type == MappingNotify) changed = true;
  }
  if (changed || impl_->xkb == nullptr) impl_->load();
  return KeyboardState{st.mods, st.locked_mods, st.group};
}

std::optional<CharacterKey> XKeyboard::character_key(std::uint32_t keysym, const KeyboardState& now) {
  const XkbDescPtr xkb = impl_->xkb;
  if (keysym == 0) return std::nullopt;
  if (xkb == nullptr || xkb->map == nullptr) return impl_->lend(keysym);
  std::optional<CharacterKey> best;
  int best_cost = 1 << 30;
  for (unsigned kc = xkb->min_key_code; kc <= xkb->max_key_code && kc > 0; ++kc) {
    const int g = impl_->group_of(kc, now.group);
    if (g < 0 || impl_->lent.contains(kc)) continue;
    const XkbKeyTypeRec* type = XkbKeyKeyType(xkb, kc, g);
    const auto reads = static_cast<std::uint8_t>(type->mods.mask);
    const auto have = static_cast<std::uint8_t>(now.effective & reads);
    for (int level = 0; level < XkbKeyGroupWidth(xkb, kc, g); ++level) {
      if (impl_->sym_at(kc, g, level) != keysym) continue;
      // Every set of the bits the key reads that selects this level; the one fewest presses
      // and releases away wins.
      for (unsigned m = reads;; m = (m - 1) & reads) {
        const auto mods = static_cast<std::uint8_t>(m);
        const bool keeps_locks = ((mods ^ have) & now.locked) == 0;
        if (keeps_locks && level_of(*type, mods) == level && impl_->pressable(mods & ~have)) {
          const int cost = std::popcount(static_cast<unsigned>(mods ^ have)) * 16 + level;
          if (cost < best_cost) {
            best_cost = cost;
            best = CharacterKey{kc, mods, reads, false};
          }
        }
        if (m == 0) break;
      }
    }
  }
  if (best) return best;
  return impl_->lend(keysym);
}

std::optional<CharacterKey> XKeyboard::named_key(std::uint32_t keysym, const KeyboardState& now) {
  const XkbDescPtr xkb = impl_->xkb;
  if (keysym == 0) return std::nullopt;
  if (xkb != nullptr && xkb->map != nullptr) {
    for (unsigned kc = xkb->min_key_code; kc <= xkb->max_key_code && kc > 0; ++kc) {
      const int g = impl_->group_of(kc, now.group);
      if (g >= 0 && !impl_->lent.contains(kc) && impl_->sym_at(kc, g, 0) == keysym) {
        return CharacterKey{kc, 0, 0, false};
      }
    }
  }
  return character_key(keysym, now);
}

std::optional<unsigned> XKeyboard::modifier_key(std::uint8_t bit) const { return impl_->modifier_key(bit); }

std::uint32_t XKeyboard::first_keysym(unsigned keycode, const KeyboardState& now) const {
  if (!impl_->in_range(keycode) || impl_->xkb->map == nullptr) return 0;
  const int g = impl_->group_of(keycode, now.group);
  return g < 0 ? 0 : static_cast<std::uint32_t>(impl_->sym_at(keycode, g, 0));
}

std::uint8_t XKeyboard::modifiers_of(unsigned keycode) const {
  if (!impl_->in_range(keycode) || impl_->xkb->map == nullptr || impl_->xkb->map->modmap == nullptr) return 0;
  return impl_->xkb->map->modmap[keycode];
}

void XKeyboard::give_back(unsigned keycode) {
  const auto it = impl_->lent.find(keycode);
  if (it == impl_->lent.end()) return;
  const KeySym sym = it->second;
  impl_->lent.erase(it);
  // A keymap loaded since (the host switched layouts) may use the keycode for a key of its own.
  int per = 0;
  KeySym* now = XGetKeyboardMapping(impl_->dpy, static_cast<KeyCode>(keycode), 1, &per);
  const bool ours = now != nullptr && per > 0 && now[0] == sym;
  if (now != nullptr) XFree(now);
  if (!ours) return;
  KeySym none = NoSymbol;
  XChangeKeyboardMapping(impl_->dpy, static_cast<int>(keycode), 1, &none, 1);
  XFlush(impl_->dpy);
}

std::string XKeyboard::send(unsigned keycode, bool down) {
  if (keycode > 255 || XTestFakeKeyEvent(impl_->dpy, keycode, down ? True : False, CurrentTime) == 0) {
    return std::string("could not ") + (down ? "press" : "release") + " key " + std::to_string(keycode);
  }
  XFlush(impl_->dpy);
  return {};
}

std::uint32_t XKeyboard::keysym(const std::string& name) {
  const KeySym sym = XStringToKeysym(name.c_str());
  return sym == NoSymbol ? 0 : static_cast<std::uint32_t>(sym);
}

}  // namespace orvanel_core::input::detail
