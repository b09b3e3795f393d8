#pragma once
// The input-simulation connection: a thin owner of one libxdo handle, kept apart so that the
// Xlib headers (and their macros) reach no other file.

#include <cstdint>
#include <memory>
#include <string>

namespace orvanel_core::input::detail {

enum class KeyAction : std::uint8_t { Press, Release, Click };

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
  // `keysym` is one keysym name ("Shift_L", "eacute"), never a "+" sequence.
  std::string key(const std::string& keysym, KeyAction action);

 private:
  struct Handle;
  explicit XdoDevice(Handle* handle);
  Handle* handle_;
};

}  // namespace orvanel_core::input::detail
