#pragma once
// Capture of one display as RGBA (or I420 for the video encoder), scaled down to at most
// max_width (height by the 32-bit float ratio, at least 2) and cropped to even sides. Fill the
// record, then call refresh_geometry:
//
//   ScreenCapturer cap{.index = primary_index().ok() ? ... : 0, .max_width = 1280};
//   if (auto st = cap.refresh_geometry(); !st) ...st.error()...   // "no display found", ...
//   auto frame = cap.capture();   // CapturedFrame, or "screen capture failed: ...", ...
//
// The capturer keeps its own X connection (opened on first use, reopened when it breaks) and one
// shared-memory segment across captures. A copy starts without a connection. Use it from one
// thread at a time.

#include "orvanel_core/capture/captured_frame.hpp"
#include "orvanel_core/capture/i420_picture.hpp"
#include "orvanel_protocol/result.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace orvanel_core::capture {

namespace detail {
class XSession;
struct XSessionDeleter {
  void operator()(XSession* s) const;
};
// Holds the capturer's connection; copying gives an empty slot.
struct XSessionSlot {
  XSessionSlot() = default;
  XSessionSlot(const XSessionSlot&) noexcept {}
  XSessionSlot& operator=(const XSessionSlot&) noexcept {
    ptr.reset();
    return *this;
  }
  XSessionSlot(XSessionSlot&&) noexcept = default;
  XSessionSlot& operator=(XSessionSlot&&) noexcept = default;
  ~XSessionSlot() = default;
  std::unique_ptr<XSession, XSessionDeleter> ptr;
  std::vector<std::uint8_t> scaled;  // scratch of the scaler, reused
  std::vector<std::uint8_t> planes;  // scratch of the I420 capture, reused
};
}  // namespace detail

struct ScreenCapturer {
  std::size_t index = 0;        // the chosen display's position in the monitor list
  std::uint32_t width = 1;      // its size, as last read (before scaling)
  std::uint32_t height = 1;
  std::int32_t x = 0;           // its corner in desktop coordinates
  std::int32_t y = 0;
  std::uint32_t max_width = 1280;

  // Chooses the display at `display` (clamped to the last one) and reads its geometry.
  orvanel::Status set_display(std::uint32_t display);
  // Reads the chosen display's geometry (the first display when `index` is past the end).
  orvanel::Status refresh_geometry();
  // Captures the chosen display; when `index` is past the end, moves to the primary display.
  orvanel::Result<CapturedFrame> capture();
  // The same picture (same display, size, scaling and even crop, same errors) as I420 for the
  // encoders: the rows filtered on the server's pixels, one conversion, the planes shrunk
  // across, at a fraction of the RGBA capture's cost. Colours as rgba_to_i420 gives them,
  // except that chroma is the average of each 2 × 2 block rather than its top-left pixel.
  // Shrinking by more than half goes through the RGBA capture (same cost, same picture).
  orvanel::Result<I420Picture> capture_i420();
  // The same into `pic`, whose buffer is reused from one picture to the next (after an error
  // it holds no usable picture).
  orvanel::Status capture_i420(I420Picture& pic);

  detail::XSessionSlot session{};
};

}  // namespace orvanel_core::capture
