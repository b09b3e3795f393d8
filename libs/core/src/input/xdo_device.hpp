#pragma once
// The input-simulation connection: a thin owner of one libxdo handle for the pointer, and of the
// keyboard on the same display (keys go through XKeyboard: libxdo neither takes back the
// modifiers it adds for a key pressed and released apart nor follows a change of keymap). Kept
// apart so that the Xlib headers (and their macros) reach no other file.

#include <cstdint>
#include <memory>
#include <string>

#include "x_keyboard.hpp"

namespace orvanel_core::input::detail {

class XdoDevice {
 public:
  // A connection to the display named by DISPLAY, or nullptr when none can be opened.
  static std::unique_ptr<XdoDevice> open();
  ~XdoDevice();
  XdoDevice(const XdoDevice&) = delete;
  XdoDevice& operator=(const XdoDevice&) = delete;

  // Each returns an error text of its own, empty on success.
  std::string move_pointer(std::int32_t x, std::int32_t y);
  std::string button(int x_button, bool down);
  std::string click(int x_button);
  XKeyboard& keyboard() { return *keyboard_; }

 private:
  struct Handle;
  explicit XdoDevice(Handle* handle);
  Handle* handle_;
  std::unique_ptr<XKeyboard> keyboard_;
};

}  // namespace orvanel_core::input::detail
