#include "orvanel_core/capture/screen_capturer.hpp"

#include "display_rules.hpp"
#include "pixels.hpp"
#include "session_access.hpp"

#include <libyuv/planar_functions.h>
#include <libyuv/scale.h>

#include <algorithm>
#include <string>

namespace orvanel_core::capture {
namespace detail {

void XSessionDeleter::operator()(XSession* s) const { delete s; }

orvanel::Result<XSession*> live_session(XSessionSlot& slot) {
  if (slot.ptr && !slot.ptr->broken()) return slot.ptr.get();
  slot.ptr.reset();
  auto opened = XSession::open();
  if (!opened) return std::move(opened).take_error();
  slot.ptr.reset(opened.value().release());
  return slot.ptr.get();
}

orvanel::Result<std::vector<Monitor>> read_monitors(XSessionSlot& slot) {
  for (int attempt = 0;; ++attempt) {
    auto session = live_session(slot);
    if (!session) return orvanel::make_error("monitor list", session.error());
    auto list = (*session)->monitors();
    if (list) return list;
    if (attempt == 0 && (*session)->broken()) continue;  // the server went away: one fresh try
    return orvanel::make_error("monitor list", list.error());
  }
}

}  // namespace detail

namespace {

orvanel::Error capture_error(std::string_view cause) { return orvanel::make_error("screen capture failed", cause); }

// Scales the server's pixels to max_width wide and writes the top-left out.width × out.height of
// the result as RGBA. Each channel is scaled as its own plane (bilinear, area-averaging when
// shrinking by more than half, so no source column or row is skipped): libyuv's
// interleaved ARGB scaler darkens every channel by one or two levels (white comes out 253).
void scale_to_rgba(const detail::RawImage& img, std::uint32_t max_width, detail::Size out,
                   std::vector<std::uint8_t>& scratch, std::uint8_t* dst) {
  const std::uint32_t sh = detail::scaled_height(img.width, img.height, max_width);
  const std::size_t src_plane = std::size_t{img.width} * img.height;
  const std::size_t dst_plane = std::size_t{max_width} * sh;
  const bool uses_fourth = img.layout.r == 3 || img.layout.g == 3 || img.layout.b == 3;
  scratch.resize(4 * src_plane + 3 * dst_plane);
  // Planes of the source's memory bytes 0..3 (libyuv's "ARGB" is B, G, R, A in memory).
  std::uint8_t* byte_plane[4] = {scratch.data(), scratch.data() + src_plane, scratch.data() + 2 * src_plane,
                                 scratch.data() + 3 * src_plane};
  const int sw = static_cast<int>(img.width);
  libyuv::SplitARGBPlane(img.data, static_cast<int>(img.stride), byte_plane[2], sw, byte_plane[1], sw, byte_plane[0],
                         sw, uses_fourth ? byte_plane[3] : nullptr, sw, sw, static_cast<int>(img.height));
  std::uint8_t* scaled[3];
  const int channel_byte[3] = {img.layout.r, img.layout.g, img.layout.b};
  const int dw = static_cast<int>(max_width);
  for (int c = 0; c < 3; ++c) {
    scaled[c] = scratch.data() + 4 * src_plane + static_cast<std::size_t>(c) * dst_plane;
    libyuv::ScalePlane(byte_plane[channel_byte[c]], sw, sw, static_cast<int>(img.height), scaled[c], dw, dw,
                       static_cast<int>(sh), libyuv::kFilterBox);
  }
  // Merged as libyuv "ARGB" with R and B swapped: memory order R, G, B, A (opaque).
  libyuv::MergeARGBPlane(scaled[2], dw, scaled[1], dw, scaled[0], dw, nullptr, 0, dst,
                         static_cast<int>(out.width) * 4, static_cast<int>(out.width), static_cast<int>(out.height));
}

}  // namespace

orvanel::Status ScreenCapturer::refresh_geometry() {
  auto monitors = detail::read_monitors(session);
  if (!monitors) return std::move(monitors).take_error();
  if (monitors->empty()) return orvanel::Error{"no display found"};
  const detail::Monitor& m = index < monitors->size() ? (*monitors)[index] : monitors->front();
  width = m.width.value_or(1);
  height = m.height.value_or(1);
  x = m.x.value_or(0);
  y = m.y.value_or(0);
  return {};
}

orvanel::Status ScreenCapturer::set_display(std::uint32_t display) {
  auto monitors = detail::read_monitors(session);
  if (!monitors) return std::move(monitors).take_error();
  if (monitors->empty()) return orvanel::Error{"no display found"};
  index = std::min<std::size_t>(display, monitors->size() - 1);
  return refresh_geometry();
}

orvanel::Result<CapturedFrame> ScreenCapturer::capture() {
  auto monitors = detail::read_monitors(session);
  if (!monitors) return std::move(monitors).take_error();
  if (monitors->empty()) return orvanel::Error{"no display found"};
  if (index >= monitors->size()) index = std::min(detail::first_primary(*monitors), monitors->size() - 1);
  const detail::Monitor& m = (*monitors)[index];
  if (!m.width || !m.height) return capture_error("monitor size unknown");
  if (max_width == 0) return capture_error("maximum width is 0");

  auto grab = [&]() -> orvanel::Result<detail::RawImage> {
    auto s = detail::live_session(session);
    if (!s) return std::move(s).take_error();
    return (*s)->grab(m.x.value_or(0), m.y.value_or(0), *m.width, *m.height);
  };
  auto raw = grab();
  if (!raw && session.ptr && session.ptr->broken()) raw = grab();
  if (!raw) return capture_error(raw.error());
  const detail::RawImage& img = *raw;
  if (img.size < img.stride * img.height || img.stride < std::size_t{img.width} * 4) {
    return capture_error("short image from the X server");
  }

  width = img.width;
  height = img.height;
  x = m.x.value_or(0);
  y = m.y.value_or(0);

  const detail::Size out = detail::output_size(img.width, img.height, max_width);
  CapturedFrame frame;
  frame.width = out.width;
  frame.height = out.height;
  frame.rgba.resize(std::size_t{out.width} * out.height * 4);
  if (img.width > max_width) {
    scale_to_rgba(img, max_width, out, session.scaled, frame.rgba.data());
  } else {
    detail::to_rgba(img.data, img.stride, img.layout, out.width, out.height, frame.rgba.data());
  }
  return frame;
}

}  // namespace orvanel_core::capture
