#pragma once
// Test helper: a connection to the test's X server that defines RandR monitors and paints the
// root window. Monitors it defined are deleted again when it goes.

#include <cstdint>
#include <string>
#include <vector>

struct xcb_connection_t;

namespace orvanel_test {

class XTestDisplay {
 public:
  XTestDisplay();
  ~XTestDisplay();
  XTestDisplay(const XTestDisplay&) = delete;
  XTestDisplay& operator=(const XTestDisplay&) = delete;

  bool ok() const;
  std::uint32_t screen_width() const { return width_; }
  std::uint32_t screen_height() const { return height_; }

  void add_monitor(const std::string& name, std::uint16_t w, std::uint16_t h, std::int16_t x, std::int16_t y,
                   bool primary = false);
  void remove_monitor(const std::string& name);
  void fill(std::int16_t x, std::int16_t y, std::uint16_t w, std::uint16_t h, std::uint8_t r, std::uint8_t g,
            std::uint8_t b);
  // Ends the X client that owns this resource (the server closes its connection).
  void kill_client(std::uint32_t resource);
  void sync();

 private:
  xcb_connection_t* conn_ = nullptr;
  std::uint32_t root_ = 0;
  std::uint32_t gc_ = 0;
  std::uint32_t width_ = 0, height_ = 0;
  std::uint32_t red_mask_ = 0, green_mask_ = 0, blue_mask_ = 0;
  std::vector<std::string> added_;
};

}  // namespace orvanel_test
