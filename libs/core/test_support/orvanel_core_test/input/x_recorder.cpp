/*
 * Covers the X screen with a window of its own that holds the input focus, and turns the key,
 * button and motion events reaching it into RecordedEvents. Events join the list only while pump
 * runs; wait_for_motion and take_keys_and_buttons call it themselves, and the latter empties the
 * list. Keysyms are resolved as each event is read, so pump handles keymap changes and key events
 * strictly in queue order. The pointer, modifier and key queries ask the server directly and leave
 * the list alone.
 */
#include "orvanel_core_test/input/x_recorder.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <xkbcommon/xkbcommon.h>

#include <sstream>
#include <stdexcept>

namespace orvanel_core::input::testing {

struct XRecorder::Impl {
  Display* dpy = nullptr;
  Window win = 0;
  int min_keycode = 0;
  int max_keycode = 0;
  // Row width of `layout`: keycode k starts at (k - min_keycode) * per_keycode, so with a minimum
  // of 8 and 7 per row, keycode 10 starts at index 14.
  int per_keycode = 0;
  KeySym* layout = nullptr;  // the core keyboard mapping at start-up: where spare keycodes are
  int xkb_event = -1;        // the first event code of the XKB extension
  XkbDescPtr xkb = nullptr;  // the server's keymap now, followed as a client follows it
  std::vector<RecordedEvent> events;

  // Replaces the whole map. When the server gives none, `xkb` is null and event_keysym answers 0
  // until a later load succeeds.
  void load_keymap() {
    if (xkb != nullptr) XkbFreeKeyboard(xkb, 0, True);
    xkb = XkbGetMap(dpy, XkbAllClientInfoMask, XkbUseCoreKbd);
  }

  // As a client reads a key event: the keysym at the group and shift level of its state.
  std::uint32_t event_keysym(unsigned keycode, unsigned state) const {
    // Receives the modifiers the translation did or did not use up; the call demands it, but only
    // the keysym matters here.
    unsigned mods = 0;
    KeySym sym = NoSymbol;
    if (xkb == nullptr || XkbTranslateKeyCode(xkb, static_cast<KeyCode>(keycode), state, &mods, &sym) == False) {
      return 0;
    }
    return static_cast<std::uint32_t>(sym);
  }
};

XRecorder::XRecorder() : impl_(std::make_unique<Impl>()) {
  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) throw std::runtime_error("XRecorder: cannot open the display");
  impl_->dpy = dpy;
  XDisplayKeycodes(dpy, &impl_->min_keycode, &impl_->max_keycode);
  impl_->layout = XGetKeyboardMapping(dpy, static_cast<KeyCode>(impl_->min_keycode),
                                      impl_->max_keycode - impl_->min_keycode + 1, &impl_->per_keycode);
  int opcode = 0;
  int xkb_error = 0;
  int major = XkbMajorVersion;
  int minor = XkbMinorVersion;
  if (XkbQueryExtension(dpy, &opcode, &impl_->xkb_event, &xkb_error, &major, &minor) == False) {
    XCloseDisplay(dpy);
    throw std::runtime_error("XRecorder: the server has no XKB");
  }
  const unsigned map_events = XkbNewKeyboardNotifyMask | XkbMapNotifyMask;
  // Selected before the first load, so that a keymap change falling between the two still brings a
  // notice. Passing the mask twice turns these events on and leaves other XKB selections as they
  // are.
  XkbSelectEvents(dpy, XkbUseCoreKbd, map_events, map_events);
  impl_->load_keymap();
  // Held keys in the tests must not turn into a stream of repeats.
  XAutoRepeatOff(dpy);

  const int screen = XDefaultScreen(dpy);
  XSetWindowAttributes attrs{};
  // Keeps a window manager from placing, framing or delaying the window, which has to cover the
  // screen from (0, 0).
  attrs.override_redirect = True;
  attrs.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
                     PointerMotionMask | StructureNotifyMask;
  impl_->win = XCreateWindow(dpy, XRootWindow(dpy, screen), 0, 0,
                             static_cast<unsigned>(XDisplayWidth(dpy, screen)),
                             static_cast<unsigned>(XDisplayHeight(dpy, screen)), 0, CopyFromParent,
                             InputOutput, nullptr, CWOverrideRedirect | CWEventMask, &attrs);
  XMapRaised(dpy, impl_->win);
  // Focus can only go to a viewable window (BadMatch otherwise), so this blocks until the window
  // is mapped. StructureNotifyMask above is what makes MapNotify arrive.
  for (;;) {
    ::XEvent ev;
    XNextEvent(dpy, &ev);
    if (ev.type == MapNotify && ev.xmap.window == impl_->win) break;
  }
  XSetInputFocus(dpy, impl_->win, RevertToParent, CurrentTime);
  // A round trip: the server has handled the focus request before a test can inject input.
  XSync(dpy, False);
}

XRecorder::~XRecorder() {
  // Auto-repeat belongs to the server, not to this connection, and would stay off for other
  // clients after it closes.
  XAutoRepeatOn(impl_->dpy);
  XFree(impl_->layout);
  if (impl_->xkb != nullptr) XkbFreeKeyboard(impl_->xkb, 0, True);
  XDestroyWindow(impl_->dpy, impl_->win);
  XCloseDisplay(impl_->dpy);
}

// Waits at most once, and only when nothing is queued, then drains the queue. It may return early
// with nothing recorded, so callers that need a certain event loop.
void XRecorder::pump(std::chrono::milliseconds wait) {
  Display* dpy = impl_->dpy;
  // Xlib may already have read events into memory, where poll on the socket cannot see them.
  // XPending also flushes requests still waiting to be sent.
  if (XPending(dpy) == 0) {
    pollfd pfd{XConnectionNumber(dpy), POLLIN, 0};
    ::poll(&pfd, 1, static_cast<int>(wait.count()));
  }
  while (XPending(dpy) > 0) {
    ::XEvent ev;
    XNextEvent(dpy, &ev);
    // The server assigns this code at run time, so it cannot be a case label; all XKB events share
    // it.
    if (ev.type == impl_->xkb_event) {
      impl_->load_keymap();
      continue;
    }
    switch (ev.type) {
      case MappingNotify:
        XRefreshKeyboardMapping(&ev.xmapping);
        impl_->load_keymap();
        break;
      case KeyPress:
      case KeyRelease:
        // The state is the one just before the event: the press of Shift itself carries no
        // ShiftMask, the key pressed after it does. Later keymap reloads leave the stored keysym
        // unchanged.
        impl_->events.push_back(
            RecordedEvent{ev.type == KeyPress ? RecordedEvent::Kind::KeyDown : RecordedEvent::Kind::KeyUp,
                          ev.xkey.keycode, impl_->event_keysym(ev.xkey.keycode, ev.xkey.state), 0, 0, ev.xkey.state});
        break;
      case ButtonPress:
      case ButtonRelease:
        impl_->events.push_back(
            RecordedEvent{ev.type == ButtonPress ? RecordedEvent::Kind::ButtonDown : RecordedEvent::Kind::ButtonUp,
                          ev.xbutton.button, 0, 0, 0, ev.xbutton.state});
        break;
      case MotionNotify:
        impl_->events.push_back(RecordedEvent{RecordedEvent::Kind::Motion, 0, 0, ev.xmotion.x_root, ev.xmotion.y_root});
        break;
      default:
        break;
    }
  }
}

// Matches exact root coordinates, also among motions recorded before the call and not yet taken.
// `seen` spares rechecking old events; none are removed.
bool XRecorder::wait_for_motion(int x, int y) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  std::size_t seen = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    pump(std::chrono::milliseconds(20));
    for (; seen < impl_->events.size(); ++seen) {
      const RecordedEvent& e = impl_->events[seen];
      if (e.kind == RecordedEvent::Kind::Motion && e.x == x && e.y == y) return true;
    }
  }
  return false;
}

std::vector<RecordedEvent> XRecorder::take_keys_and_buttons() {
  pump(std::chrono::milliseconds(0));
  std::vector<RecordedEvent> out;
  for (const RecordedEvent& e : impl_->events) {
    if (e.kind != RecordedEvent::Kind::Motion) out.push_back(e);
  }
  // Drops the motions too, so a later wait_for_motion cannot match them.
  impl_->events.clear();
  return out;
}

std::pair<int, int> XRecorder::pointer() const {
  Window root = 0;
  Window child = 0;
  int rx = 0;
  int ry = 0;
  int wx = 0;
  int wy = 0;
  unsigned mask = 0;
  XQueryPointer(impl_->dpy, impl_->win, &root, &child, &rx, &ry, &wx, &wy, &mask);
  return {rx, ry};
}

unsigned XRecorder::button_mask() const {
  Window root = 0;
  Window child = 0;
  int rx = 0;
  int ry = 0;
  int wx = 0;
  int wy = 0;
  unsigned mask = 0;
  XQueryPointer(impl_->dpy, impl_->win, &root, &child, &rx, &ry, &wx, &wy, &mask);
  // The mask also carries modifier keys: Shift with button 1 held gives 0x101, of which 0x100
  // remains.
  return mask & (Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask);
}

std::vector<unsigned> XRecorder::keys_down() const {
  char keys[32] = {};
  XQueryKeymap(impl_->dpy, keys);
  std::vector<unsigned> out;
  for (unsigned code = 0; code < 256; ++code) {
    // One bit per keycode, lowest bit first: keycode 38 is bit 6 of byte 4.
    if ((static_cast<unsigned char>(keys[code / 8]) >> (code % 8)) & 1U) out.push_back(code);
  }
  return out;
}

std::string XRecorder::typed(const std::vector<RecordedEvent>& events) {
  std::string out;
  for (const RecordedEvent& e : events) {
    if (e.kind != RecordedEvent::Kind::KeyDown || e.keysym == 0) continue;
    char buf[16] = {};
    const int n = xkb_keysym_to_utf8(e.keysym, buf, sizeof buf);
    // n counts the terminating zero: "a" gives 2 and adds one byte, and 0 means no character.
    // Control characters such as Return are left out. Without the cast, UTF-8 lead bytes could
    // compare as negative and be dropped.
    if (n > 1 && static_cast<unsigned char>(buf[0]) >= 0x20 && buf[0] != 0x7f)
      out.append(buf, static_cast<std::size_t>(n - 1));
  }
  return out;
}

unsigned XRecorder::modifiers() const {
  XkbStateRec state{};
  XkbGetState(impl_->dpy, XkbUseCoreKbd, &state);
  return state.mods;
}

// Reads the first column (unshifted, first group) from the server, so it sees a rebinding before
// pump has handled its notice.
std::uint32_t XRecorder::current_keysym(unsigned keycode) const {
  int per = 0;
  KeySym* syms = XGetKeyboardMapping(impl_->dpy, static_cast<KeyCode>(keycode), 1, &per);
  const auto sym = (syms != nullptr && per > 0) ? static_cast<std::uint32_t>(syms[0]) : 0U;
  if (syms != nullptr) XFree(syms);
  return sym;
}

// Searches from the highest keycode down for a row with no keysym in any column, judging by
// `layout`, and throws when there is none.
unsigned XRecorder::bind_spare_keycode(const char* keysym_name) {
  Impl& m = *impl_;
  for (int code = m.max_keycode; code >= m.min_keycode; --code) {
    const KeySym* row = m.layout + (code - m.min_keycode) * m.per_keycode;
    bool empty = true;
    for (int i = 0; i < m.per_keycode; ++i) empty = empty && row[i] == NoSymbol;
    if (!empty) continue;
    KeySym sym = XStringToKeysym(keysym_name);
    XChangeKeyboardMapping(m.dpy, code, 1, &sym, 1);
    XSync(m.dpy, False);
    // Marks the row as taken, so the next call picks another keycode.
    m.layout[(code - m.min_keycode) * m.per_keycode] = sym;
    return static_cast<unsigned>(code);
  }
  throw std::runtime_error("XRecorder: no spare keycode");
}

// Expects a keycode from bind_spare_keycode: it indexes `layout` unchecked, and clearing the first
// column is enough to make such a row spare again.
void XRecorder::clear_keycode(unsigned keycode) {
  Impl& m = *impl_;
  KeySym none = NoSymbol;
  XChangeKeyboardMapping(m.dpy, static_cast<int>(keycode), 1, &none, 1);
  XSync(m.dpy, False);
  m.layout[(static_cast<int>(keycode) - m.min_keycode) * m.per_keycode] = NoSymbol;
}

std::uint32_t XRecorder::keysym(const char* name) { return static_cast<std::uint32_t>(XStringToKeysym(name)); }

RecordedEvent XRecorder::key(RecordedEvent::Kind kind, const char* keysym_name) {
  // Only kind and keysym are compared by the tests' matchers; keycode is filled in by them.
  return RecordedEvent{kind, 0, keysym(keysym_name), 0, 0};
}

RecordedEvent XRecorder::button(RecordedEvent::Kind kind, unsigned button) { return RecordedEvent{kind, button, 0, 0, 0}; }

std::string to_string(const RecordedEvent& e) {
  std::ostringstream out;
  switch (e.kind) {
    case RecordedEvent::Kind::KeyDown: out << "press "; break;
    case RecordedEvent::Kind::KeyUp: out << "release "; break;
    case RecordedEvent::Kind::ButtonDown: out << "button-press "; break;
    case RecordedEvent::Kind::ButtonUp: out << "button-release "; break;
    case RecordedEvent::Kind::Motion: out << "motion "; break;
  }
  if (e.kind == RecordedEvent::Kind::KeyDown || e.kind == RecordedEvent::Kind::KeyUp) {
    // Keysym 0 and keysyms without a name both print as NoSymbol.
    const char* name = e.keysym != 0 ? XKeysymToString(e.keysym) : nullptr;
    out << (name != nullptr ? name : "NoSymbol");
  } else if (e.kind == RecordedEvent::Kind::Motion) {
    out << e.x << "," << e.y;
  } else {
    out << e.detail;
  }
  return out.str();
}

// Joins in order, as in "press a; release a"; no events give an empty string.
std::string to_string(const std::vector<RecordedEvent>& events) {
  std::string out;
  for (const auto& e : events) out += (out.empty() ? "" : "; ") + to_string(e);
  return out;
}

}  // namespace orvanel_core::input::testing
