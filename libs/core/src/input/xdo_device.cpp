#include "xdo_device.hpp"

extern "C" {
#include <xdo.h>
}

namespace orvanel_core::input::detail {

struct XdoDevice::Handle {
  xdo_t* xdo;
};

std::unique_ptr<XdoDevice> XdoDevice::open() {
  // Opening the display here first keeps libxdo from printing its own complaint when there is
  // none; libxdo closes it again in xdo_free.
  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) return nullptr;
  xdo_t* xdo = xdo_new_with_opened_display(dpy, nullptr, 1);
  if (xdo == nullptr) {
    XCloseDisplay(dpy);
    return nullptr;
  }
  return std::unique_ptr<XdoDevice>(new XdoDevice(new Handle{xdo}));
}

XdoDevice::XdoDevice(Handle* handle) : handle_(handle), keyboard_(std::make_unique<XKeyboard>(handle->xdo->xdpy)) {}

XdoDevice::~XdoDevice() {
  keyboard_.reset();  // gives lent keycodes back while the display is open
  xdo_free(handle_->xdo);
  delete handle_;
}

std::string XdoDevice::move_pointer(std::int32_t x, std::int32_t y) {
  if (xdo_move_mouse(handle_->xdo, x, y, 0) != XDO_SUCCESS) return "libxdo could not move the pointer";
  return {};
}

std::string XdoDevice::button(int x_button, bool down) {
  const int rc = down ? xdo_mouse_down(handle_->xdo, CURRENTWINDOW, x_button)
                      : xdo_mouse_up(handle_->xdo, CURRENTWINDOW, x_button);
  if (rc != XDO_SUCCESS) {
    return std::string("libxdo could not ") + (down ? "press" : "release") + " button " +
           std::to_string(x_button);
  }
  return {};
}

std::string XdoDevice::click(int x_button) {
  if (xdo_click_window(handle_->xdo, CURRENTWINDOW, x_button) != XDO_SUCCESS) {
    return "libxdo could not click button " + std::to_string(x_button);
  }
  return {};
}

}  // namespace orvanel_core::input::detail
