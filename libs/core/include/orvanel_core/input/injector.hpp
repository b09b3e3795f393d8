#pragma once
// Replays the viewer's input events on the host's X11 desktop: pointer moves (through libxdo)
// mapped onto the target rectangle (the captured monitor), buttons, the vertical wheel, keys
// (through XTest, on the host's keymap of the moment), named hotkeys and clipboard writes. Used
// on one thread only, never shared.
//
// A character types as itself on any host layout: the modifiers its level needs (Shift, AltGr)
// are pressed for it and released with it, and a modifier the viewer holds but the character
// must not have is let go meanwhile and pressed again after it. A key is released as it was
// pressed, by its `code`, whatever `key` its release carries.
//
// Usage:
//   auto injector = InputInjector::create(monitor.width, monitor.height);
//   if (injector) { injector->origin_x = monitor.x; injector->origin_y = monitor.y; }
//   orvanel::Status s = injector->apply(event);

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "orvanel_protocol/messages/input_event.hpp"
#include "orvanel_protocol/result.hpp"

namespace orvanel_core::input {

namespace detail {
class XdoDevice;
class KeyTyper;
}

class InputInjector {
 public:
  // Opens the input-simulation connection to the display named by DISPLAY. A width or height
  // of 0 is stored as 1; the origin is (0, 0). Fails when no X display can be reached.
  static orvanel::Result<InputInjector> create(std::uint32_t width, std::uint32_t height);

  InputInjector(InputInjector&& other) noexcept;
  InputInjector& operator=(InputInjector&& other) noexcept;
  InputInjector(const InputInjector&) = delete;
  InputInjector& operator=(const InputInjector&) = delete;
  // Releases every key and button this injector pressed and did not release, then closes the
  // connection.
  ~InputInjector();

  // Carries out one event. Errors carry the step's prefix ("mouse move: ", "mouse down: ",
  // "mouse up: ", "scroll: ", "key down: ", "key up: ", "win: ", "chord: "), except
  // "unknown mouse button N" for a button above 2. clipboard_get, select_display and
  // set_quality do nothing here and succeed.
  orvanel::Status apply(const orvanel_protocol::messages::InputEvent& event);

  // The host's clipboard text, or none when it cannot be read (see clipboard.hpp).
  static std::optional<std::string> read_clipboard();

  // The target rectangle, in X screen coordinates; the engine writes these directly.
  std::int32_t origin_x = 0;
  std::int32_t origin_y = 0;
  std::uint32_t width = 1;
  std::uint32_t height = 1;

 private:
  explicit InputInjector(std::unique_ptr<detail::XdoDevice> device);

  orvanel::Status move_pointer(float x, float y);
  orvanel::Status mouse_button(std::uint8_t button, bool down);
  orvanel::Status wheel(float delta_y);
  orvanel::Status key(const std::string& code, const std::string& key, bool down);
  orvanel::Status hotkey(const std::string& name);

  void release_everything();

  std::unique_ptr<detail::XdoDevice> device_;
  std::unique_ptr<detail::KeyTyper> keys_;  // on device_'s keyboard; the keys held down
  std::vector<int> held_buttons_;           // X buttons pressed
};

}  // namespace orvanel_core::input
