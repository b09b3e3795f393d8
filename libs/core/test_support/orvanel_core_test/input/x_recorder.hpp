#pragma once
// Test harness: an X client of the test's own that covers the screen with a focused window and
// records the key, button and motion events it receives. Xlib stays inside its .cpp file.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace orvanel_core::input::testing {

struct RecordedEvent {
  enum class Kind : std::uint8_t { KeyDown, KeyUp, ButtonDown, ButtonUp, Motion };
  Kind kind;
  unsigned detail = 0;     // keycode or button
  std::uint32_t keysym = 0;  // key events: the keysym an X client reads from the event, by the
                             // server's keymap at the time (group and level of the event's state)
  int x = 0;               // motion events: root position
  int y = 0;
  unsigned state = 0;  // key and button events: the modifier and button state before it
  friend bool operator==(const RecordedEvent&, const RecordedEvent&) = default;
};

std::string to_string(const RecordedEvent& e);
std::string to_string(const std::vector<RecordedEvent>& events);

class XRecorder {
 public:
  // Opens the display named by DISPLAY; throws when it cannot.
  XRecorder();
  ~XRecorder();
  XRecorder(const XRecorder&) = delete;
  XRecorder& operator=(const XRecorder&) = delete;

  // Waits (up to 5 s) for a motion event to root position (x, y); earlier events are kept.
  bool wait_for_motion(int x, int y);
  // Every key and button event received so far (motion dropped), clearing the record.
  std::vector<RecordedEvent> take_keys_and_buttons();

  std::pair<int, int> pointer() const;      // root position, by XQueryPointer
  unsigned button_mask() const;             // Button1Mask... bits, by XQueryPointer
  std::vector<unsigned> keys_down() const;  // keycodes down, by XQueryKeymap
  // The text typed by the key presses among `events` (modifiers and other keys without a
  // character left out).
  static std::string typed(const std::vector<RecordedEvent>& events);
  // The effective modifier mask of the core keyboard now (ShiftMask, Mod5Mask...).
  unsigned modifiers() const;
  // The keysym at level 0 of `keycode` as the server has it now.
  std::uint32_t current_keysym(unsigned keycode) const;

  // Binds `keysym_name` to the highest keycode that has no symbols (the layout snapshot follows);
  // returns the keycode. Programs that read the mapping afterwards find the key there.
  unsigned bind_spare_keycode(const char* keysym_name);
  // Clears a keycode's symbols again.
  void clear_keycode(unsigned keycode);

  static std::uint32_t keysym(const char* name);
  static RecordedEvent key(RecordedEvent::Kind kind, const char* keysym_name);
  static RecordedEvent button(RecordedEvent::Kind kind, unsigned button);

 private:
  void pump(std::chrono::milliseconds wait);
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvanel_core::input::testing
