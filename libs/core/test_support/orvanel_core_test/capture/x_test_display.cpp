/*
 * Opens a connection to the default X display, reads the root window's size and colour masks, and
 * then paints on the root window or defines monitors by running xrandr as a child process. Drawing
 * and monitor calls end in a round trip to the server, so their requests have been handled on
 * return. Names of added monitors are kept so that the destructor can delete them. When connecting
 * fails, the constructor stops early and ok() is false.
 */
#include "orvanel_core_test/capture/x_test_display.hpp"

#include <xcb/xcb.h>

#include <algorithm>
#include <bit>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdlib>

namespace orvanel_test {
namespace {

std::uint32_t place(std::uint8_t v, std::uint32_t mask) {
  // Shifts the value up to the mask's lowest set bit: 0x80 under mask 0xFF00 becomes 0x8000. A
  // zero mask is handled apart because its shift would be 32, which is undefined for a 32-bit
  // value.
  return mask == 0 ? 0 : (std::uint32_t{v} << std::countr_zero(mask)) & mask;
}

bool run_xrandr(const std::vector<const char*>& args) {
  std::vector<char*> argv{const_cast<char*>("xrandr")};
  for (const char* a : args) argv.push_back(const_cast<char*>(a));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "xrandr", nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  // Waiting here reaps the child and means xrandr has finished before the caller goes on.
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

XTestDisplay::XTestDisplay() {
  conn_ = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(conn_)) return;
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
  root_ = screen->root;
  width_ = screen->width_in_pixels;
  height_ = screen->height_in_pixels;
  // The screen gives only the id of its root visual, so the visuals of each depth are searched for
  // the one that holds the masks.
  for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem > 0; xcb_depth_next(&d)) {
    for (auto v = xcb_depth_visuals_iterator(d.data); v.rem > 0; xcb_visualtype_next(&v)) {
      if (v.data->visual_id == screen->root_visual) {
        red_mask_ = v.data->red_mask;
        green_mask_ = v.data->green_mask;
        blue_mask_ = v.data->blue_mask;
      }
    }
  }
  gc_ = xcb_generate_id(conn_);
  xcb_create_gc(conn_, gc_, root_, 0, nullptr);
}

XTestDisplay::~XTestDisplay() {
  if (ok()) {
    // Loops over a copy because remove_monitor erases from added_ while the loop runs.
    for (const auto& name : std::vector<std::string>(added_)) remove_monitor(name);
    sync();
  }
  // Also runs after a failed connect, since xcb returns an object that must be released even then.
  xcb_disconnect(conn_);
}

bool XTestDisplay::ok() const { return conn_ && xcb_connection_has_error(conn_) == 0; }

// Monitors are defined through the xrandr tool: libxcb's SetMonitor request is refused by the
// server with BadLength.
void XTestDisplay::add_monitor(const std::string& name, std::uint16_t w, std::uint16_t h, std::int16_t x,
                               std::int16_t y, bool primary) {
  // Zero stands for the physical size in millimetres: 1280 by 720 at 1920,0 gives
  // 1280/0x720/0+1920+0.
  const std::string geometry = std::to_string(w) + "/0x" + std::to_string(h) + "/0+" + std::to_string(x) + "+" +
                               std::to_string(y);
  // The leading asterisk makes xrandr mark the monitor as primary; added_ keeps the name without
  // it.
  const std::string shown = primary ? "*" + name : name;
  run_xrandr({"--setmonitor", shown.c_str(), geometry.c_str(), "none"});
  if (std::find(added_.begin(), added_.end(), name) == added_.end()) added_.push_back(name);
  sync();
}

void XTestDisplay::remove_monitor(const std::string& name) {
  run_xrandr({"--delmonitor", name.c_str()});
  added_.erase(std::remove(added_.begin(), added_.end(), name), added_.end());
  sync();
}

void XTestDisplay::fill(std::int16_t x, std::int16_t y, std::uint16_t w, std::uint16_t h, std::uint8_t r,
                        std::uint8_t g, std::uint8_t b) {
  const std::uint32_t pixel = place(r, red_mask_) | place(g, green_mask_) | place(b, blue_mask_);
  xcb_change_gc(conn_, gc_, XCB_GC_FOREGROUND, &pixel);
  const xcb_rectangle_t rect{x, y, w, h};
  xcb_poly_fill_rectangle(conn_, root_, gc_, 1, &rect);
  sync();
}

void XTestDisplay::kill_client(std::uint32_t resource) {
  xcb_kill_client(conn_, resource);
  sync();
}

// The server handles a connection's requests in order, so this reply arrives only after the
// earlier ones were processed. The caller owns the reply, hence the free.
void XTestDisplay::sync() { std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr)); }

}  // namespace orvanel_test
