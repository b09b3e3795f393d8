/*
 * Records the key, button and motion events that an X server delivers, so that tests can compare
 * them with what was sent. The constructor covers the default screen with a window of its own and
 * gives it the input focus; pump then moves arriving events into one list, which wait_for_motion
 * searches and take_keys_and_buttons empties. Pointer, button mask, held keys and current keysyms
 * are asked of the server directly. Recorded keysyms come from a copy of the keymap, which
 * bind_spare_keycode and clear_keycode update along with the server.
 */
#include "x_recorder.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <sstream>
#include <stdexcept>

namespace orvanel_core::input::testing {

struct XRecorder::Impl {
  Display* dpy = nullptr;
  Window win = 0;
  int min_keycode = 0;
  int max_keycode = 0;
  int per_keycode = 0;
  KeySym* layout = nullptr;  // the keyboard mapping at start-up
  // In order of arrival; grows in pump until take_keys_and_buttons empties it.
  std::vector<RecordedEvent> events;

  // The copy holds per_keycode keysyms for each keycode, one row after another: with a minimum of
  // 8 and 7 per keycode, keycode 10 starts at index 14. Only Shift selects the second level, and a
  // key with nothing there falls back to its first. Gives 0 for a keycode outside the server's
  // range.
  std::uint32_t layout_keysym(unsigned keycode, unsigned state) const {
    if (static_cast<int>(keycode) < min_keycode || static_cast<int>(keycode) > max_keycode) return 0;
    const int level = (state & ShiftMask) != 0 ? 1 : 0;
    const KeySym* row = layout + (static_cast<int>(keycode) - min_keycode) * per_keycode;
    KeySym sym = level < per_keycode ? row[level] : NoSymbol;
    if (sym == NoSymbol) sym = row[0];
    return static_cast<std::uint32_t>(sym);
  }
};

XRecorder::XRecorder() : impl_(std::make_unique<Impl>()) {
  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) throw std::runtime_error("XRecorder: cannot open the display");
  impl_->dpy = dpy;
  XDisplayKeycodes(dpy, &impl_->min_keycode, &impl_->max_keycode);
  // Both ends of the range count, hence the + 1: keycodes 8 to 255 are 248 rows.
  impl_->layout = XGetKeyboardMapping(dpy, static_cast<KeyCode>(impl_->min_keycode),
                                      impl_->max_keycode - impl_->min_keycode + 1, &impl_->per_keycode);
  // Held keys in the tests must not turn into a stream of repeats.
  XAutoRepeatOff(dpy);

  const int screen = XDefaultScreen(dpy);
  XSetWindowAttributes attrs{};
  // Keeps a window manager from redirecting the map request, so the window stays at 0,0 in full
  // size.
  attrs.override_redirect = True;
  attrs.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
                     PointerMotionMask | StructureNotifyMask;
  impl_->win = XCreateWindow(dpy, XRootWindow(dpy, screen), 0, 0,
                             static_cast<unsigned>(XDisplayWidth(dpy, screen)),
                             static_cast<unsigned>(XDisplayHeight(dpy, screen)), 0, CopyFromParent,
                             InputOutput, nullptr, CWOverrideRedirect | CWEventMask, &attrs);
  XMapRaised(dpy, impl_->win);
  // The server refuses the focus to a window that is not yet viewable, so the MapNotify selected
  // through StructureNotifyMask is awaited first.
  for (;;) {
    ::XEvent ev;
    XNextEvent(dpy, &ev);
    if (ev.type == MapNotify && ev.xmap.window == impl_->win) break;
  }
  XSetInputFocus(dpy, impl_->win, RevertToParent, CurrentTime);
  // Returns once the server has handled the focus request; False keeps events that are already
  // queued.
  XSync(dpy, False);
}

XRecorder::~XRecorder() {
  // Auto-repeat is a setting of the server and would stay off after this connection closes.
  XAutoRepeatOn(impl_->dpy);
  XFree(impl_->layout);
  XDestroyWindow(impl_->dpy, impl_->win);
  XCloseDisplay(impl_->dpy);
}

void XRecorder::pump(std::chrono::milliseconds wait) {
  Display* dpy = impl_->dpy;
  // poll sees only the socket, not events Xlib has already read into its queue, so it would sleep
  // out the wait while one lay there. XPending also flushes requests still in the output buffer.
  if (XPending(dpy) == 0) {
    pollfd pfd{XConnectionNumber(dpy), POLLIN, 0};
    ::poll(&pfd, 1, static_cast<int>(wait.count()));
  }
  while (XPending(dpy) > 0) {
    ::XEvent ev;
    XNextEvent(dpy, &ev);
    switch (ev.type) {
      case KeyPress:
      case KeyRelease:
        // The state in a key event is the one just before it, so a press of Shift itself is looked
        // up at the first level and the key after it at the second.
        impl_->events.push_back(RecordedEvent{ev.type == KeyPress ? RecordedEvent::Kind::KeyDown : RecordedEvent::Kind::KeyUp,
                                       ev.xkey.keycode, impl_->layout_keysym(ev.xkey.keycode, ev.xkey.state),
                                       0, 0});
        break;
      case ButtonPress:
      case ButtonRelease:
        impl_->events.push_back(RecordedEvent{
            ev.type == ButtonPress ? RecordedEvent::Kind::ButtonDown : RecordedEvent::Kind::ButtonUp,
            ev.xbutton.button, 0, 0, 0});
        break;
      case MotionNotify:
        impl_->events.push_back(RecordedEvent{RecordedEvent::Kind::Motion, 0, 0, ev.xmotion.x_root, ev.xmotion.y_root});
        break;
      default:
        break;
    }
  }
}

// Pumps in slices of 20 ms for up to 5 s. The search starts at the front of the list, so a motion
// recorded before the call and not yet cleared counts too; `seen` keeps later rounds from checking
// an event twice.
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

// Takes in what has already arrived, without waiting. Motions are dropped with the rest, so a
// later wait_for_motion cannot match one from before this call.
std::vector<RecordedEvent> XRecorder::take_keys_and_buttons() {
  pump(std::chrono::milliseconds(0));
  std::vector<RecordedEvent> out;
  for (const RecordedEvent& e : impl_->events) {
    if (e.kind != RecordedEvent::Kind::Motion) out.push_back(e);
  }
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
  // The mask also carries modifier bits such as Shift, which are cut off here.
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

// Reads the server's keymap rather than the copy, so a binding another client made after start-up
// shows here.
std::uint32_t XRecorder::current_keysym(unsigned keycode) const {
  int per = 0;
  KeySym* syms = XGetKeyboardMapping(impl_->dpy, static_cast<KeyCode>(keycode), 1, &per);
  const auto sym = (syms != nullptr && per > 0) ? static_cast<std::uint32_t>(syms[0]) : 0U;
  if (syms != nullptr) XFree(syms);
  return sym;
}

// Searches down from the highest keycode for a row that is empty at every level in the copy, and
// binds the keysym there. Throws when no row is empty.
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
    // With the copy updated, presses of this keycode resolve to the keysym and the next call picks
    // another keycode.
    m.layout[(code - m.min_keycode) * m.per_keycode] = sym;
    return static_cast<unsigned>(code);
  }
  throw std::runtime_error("XRecorder: no spare keycode");
}

// Takes a keycode from bind_spare_keycode: only the first level is emptied in the copy, which
// makes the row spare again because its other levels were empty already. The keycode indexes the
// copy, so it must lie in the server's range.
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
    // XKeysymToString gives null for a keysym without a name, which then prints like a missing
    // one.
    const char* name = e.keysym != 0 ? XKeysymToString(e.keysym) : nullptr;
    out << (name != nullptr ? name : "NoSymbol");
  } else if (e.kind == RecordedEvent::Kind::Motion) {
    out << e.x << "," << e.y;
  } else {
    out << e.detail;
  }
  return out.str();
}

std::string to_string(const std::vector<RecordedEvent>& events) {
  std::string out;
  // Joins the events for failure messages, as in "press a; release a".
  for (const auto& e : events) out += (out.empty() ? "" : "; ") + to_string(e);
  return out;
}

}  // namespace orvanel_core::input::testing
