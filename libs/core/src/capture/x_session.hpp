#pragma once
// One connection to the X server named by DISPLAY: the RandR monitor list and images of the root
// window, through one reused MIT-SHM segment (GetImage when shared memory is unavailable).

#include "monitor.hpp"
#include "orvanel_protocol/result.hpp"
#include "pixels.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

struct xcb_connection_t;

namespace orvanel_core::capture::detail {

// An image of the root window, valid until the session's next grab or monitors_and_last_image.
struct RawImage {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;    // bytes readable at data
  std::size_t stride = 0;  // bytes between rows
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  PixelLayout layout;
};

// A rectangle of the root window in desktop coordinates.
struct Rect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Rect&) const = default;
};

class XSession {
 public:
  // Errors are the bare cause ("cannot open display ...").
  static orvanel::Result<std::unique_ptr<XSession>> open();
  ~XSession();
  XSession(const XSession&) = delete;
  XSession& operator=(const XSession&) = delete;

  // The connection has failed; the session must be replaced.
  bool broken() const;

  orvanel::Result<std::vector<Monitor>> monitors();
  orvanel::Result<RawImage> grab(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height);

  // The monitor list (names left out) and, asked for in the same round trip, a new image of the
  // rectangle this session grabbed last through shared memory: a capture loop whose monitor
  // stays where it is waits for the server once a picture instead of twice. `image` is empty
  // before the first grab, without shared memory, or when the server refused the image (the
  // rectangle has left the screen); errors are those of monitors().
  struct MonitorsAndImage {
    std::vector<Monitor> monitors;
    std::optional<RawImage> image;
    Rect rect;  // what `image` shows
  };
  orvanel::Result<MonitorsAndImage> monitors_and_last_image();

  bool using_shm() const { return shm_ok_; }
  // The shared-memory segment's X resource id, 0 before the first image (tests).
  std::uint32_t shm_segment() const { return shm_addr_ ? seg_ : 0; }
  // From now on images come through plain GetImage (tests of that path).
  void disable_shm() {
    release_segment();
    shm_ok_ = false;
  }

 private:
  XSession() = default;
  orvanel::Status setup();
  orvanel::Result<RawImage> grab_shm(std::int16_t x, std::int16_t y, std::uint16_t w, std::uint16_t h);
  std::size_t stride_for(std::uint16_t w) const;
  orvanel::Result<RawImage> grab_plain(std::int16_t x, std::int16_t y, std::uint16_t w, std::uint16_t h);
  bool ensure_segment(std::size_t size);
  void release_segment();

  xcb_connection_t* conn_ = nullptr;
  std::uint32_t root_ = 0;
  std::uint8_t depth_ = 0;
  unsigned bits_per_pixel_ = 0;
  unsigned scanline_pad_ = 0;
  PixelLayout layout_;
  bool format_ok_ = false;
  bool randr_ok_ = false;
  bool shm_ok_ = false;
  std::uint32_t seg_ = 0;
  int shmid_ = -1;
  std::uint8_t* shm_addr_ = nullptr;
  std::size_t shm_size_ = 0;
  std::unique_ptr<void, void (*)(void*)> reply_{nullptr, nullptr};  // the last GetImage reply
  std::optional<Rect> last_grab_;  // the rectangle of the last image given out
};

}  // namespace orvanel_core::capture::detail
