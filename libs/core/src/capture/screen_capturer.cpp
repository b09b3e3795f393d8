#include "orvanel_core/capture/screen_capturer.hpp"

#include "display_rules.hpp"
#include "orvanel_core/encode/i420.hpp"
#include "pixels.hpp"
#include "plane_scale.hpp"
#include "session_access.hpp"

#include <libyuv/convert.h>
#include <libyuv/planar_functions.h>
#include <libyuv/scale.h>

#include <algorithm>
#include <string>
#include <utility>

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

namespace {

// `read` on the slot's session, with one fresh session when the server went away meanwhile;
// errors are "monitor list: " + cause.
template <class Read>
auto read_with_one_retry(XSessionSlot& slot, Read read) -> decltype(read(std::declval<XSession&>())) {
  for (int attempt = 0;; ++attempt) {
    auto session = live_session(slot);
    if (!session) return orvanel::make_error("monitor list", session.error());
    auto seen = read(**session);
    if (seen) return seen;
    if (attempt == 0 && (*session)->broken()) continue;
    return orvanel::make_error("monitor list", seen.error());
  }
}

}  // namespace

orvanel::Result<std::vector<Monitor>> read_monitors(XSessionSlot& slot) {
  return read_with_one_retry(slot, [](XSession& s) { return s.monitors(); });
}

orvanel::Result<XSession::MonitorsAndImage> read_monitors_and_last_image(XSessionSlot& slot) {
  return read_with_one_retry(slot, [](XSession& s) { return s.monitors_and_last_image(); });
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

namespace {

// Steps shared by both captures: the monitor list, the fallback to the primary display, the
// image, and the capturer's geometry.
orvanel::Result<detail::RawImage> grab_chosen(ScreenCapturer& cap) {
  auto seen = detail::read_monitors_and_last_image(cap.session);
  if (!seen) return std::move(seen).take_error();
  const std::vector<detail::Monitor>& monitors = seen->monitors;
  if (monitors.empty()) return orvanel::Error{"no display found"};
  if (cap.index >= monitors.size()) cap.index = std::min(detail::first_primary(monitors), monitors.size() - 1);
  const detail::Monitor& m = monitors[cap.index];
  if (!m.width || !m.height) return capture_error("monitor size unknown");
  if (cap.max_width == 0) return capture_error("maximum width is 0");

  // The image that came with the list serves when it shows the chosen monitor where it is now.
  const detail::Rect chosen{m.x.value_or(0), m.y.value_or(0), *m.width, *m.height};
  auto grab = [&]() -> orvanel::Result<detail::RawImage> {
    auto s = detail::live_session(cap.session);
    if (!s) return std::move(s).take_error();
    return (*s)->grab(chosen.x, chosen.y, chosen.width, chosen.height);
  };
  auto raw = seen->image && seen->rect == chosen ? orvanel::Result<detail::RawImage>{*seen->image} : grab();
  if (!raw && cap.session.ptr && cap.session.ptr->broken()) raw = grab();
  if (!raw) return capture_error(raw.error());
  const detail::RawImage& img = *raw;
  if (img.size < img.stride * img.height || img.stride < std::size_t{img.width} * 4) {
    return capture_error("short image from the X server");
  }
  cap.width = img.width;
  cap.height = img.height;
  cap.x = m.x.value_or(0);
  cap.y = m.y.value_or(0);
  return raw;
}

// Server pixels to I420 at their own size, for the layouts libyuv reads directly (B, G, R in
// memory, or R, G, B); false for any other.
bool server_to_i420(const detail::RawImage& img, std::uint32_t w, std::uint32_t h, std::uint8_t* y, int y_stride,
                    std::uint8_t* u, std::uint8_t* v, int uv_stride) {
  const int stride = static_cast<int>(img.stride);
  if (img.layout == detail::PixelLayout{2, 1, 0}) {
    return libyuv::ARGBToI420(img.data, stride, y, y_stride, u, uv_stride, v, uv_stride, static_cast<int>(w),
                              static_cast<int>(h)) == 0;
  }
  if (img.layout == detail::PixelLayout{0, 1, 2}) {
    return libyuv::ABGRToI420(img.data, stride, y, y_stride, u, uv_stride, v, uv_stride, static_cast<int>(w),
                              static_cast<int>(h)) == 0;
  }
  return false;
}

}  // namespace

orvanel::Result<CapturedFrame> ScreenCapturer::capture() {
  auto raw = grab_chosen(*this);
  if (!raw) return std::move(raw).take_error();
  const detail::RawImage& img = *raw;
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

orvanel::Result<I420Picture> ScreenCapturer::capture_i420() {
  I420Picture pic;
  if (auto st = capture_i420(pic); !st) return std::move(st).take_error();
  return pic;
}

orvanel::Status ScreenCapturer::capture_i420(I420Picture& pic) {
  auto raw = grab_chosen(*this);
  if (!raw) return std::move(raw).take_error();
  const detail::RawImage& img = *raw;
  const detail::Size out = detail::output_size(img.width, img.height, max_width);
  pic.width = out.width;
  pic.height = out.height;
  pic.data.resize(pic.y_size() + 2 * pic.uv_size());  // every byte is written below
  const int dst_y = static_cast<int>(pic.y_stride());
  const int dst_uv = static_cast<int>(pic.uv_stride());

  bool done = false;
  if (out.width >= 2 && out.height >= 2) {
    if (img.width <= max_width) {
      // Not scaled: the even crop is a smaller source rectangle.
      done = server_to_i420(img, out.width, out.height, pic.y(), dst_y, pic.u(), pic.v(), dst_uv);
    } else if (std::uint64_t{max_width} * 2 >= img.width &&
               std::uint64_t{detail::scaled_height(img.width, img.height, max_width)} * 2 >= img.height) {
      // Converted at full size, then each plane scaled bilinearly (shrinking by at most half,
      // so no source column or row is skipped). An odd scaled side is scaled into scratch
      // first and cropped. Shrinking further goes through RGBA below: libyuv's area filter
      // loses a level on the planes.
      const std::uint32_t sw = img.width, sh = img.height;
      const std::uint32_t csw = (sw + 1) / 2, csh = (sh + 1) / 2;
      const std::uint32_t dw = max_width, dh = detail::scaled_height(img.width, img.height, max_width);
      const std::uint32_t cdw = (dw + 1) / 2, cdh = (dh + 1) / 2;
      const bool crop = dw != out.width || dh != out.height;
      std::vector<std::uint8_t>& scratch = session.planes;
      const bool direct_layout =
          img.layout == detail::PixelLayout{2, 1, 0} || img.layout == detail::PixelLayout{0, 1, 2};
      if (!crop && dw % 4 == 0 && detail::is_three_to_two(sw, dw) && detail::is_three_to_two(sh, dh) &&
          direct_layout) {
        // 3 to 2 on both sides (1920 × 1080 to 1280 × 720): two output rows at a time from
        // three source rows, through scratch rows that stay in the cache.
        detail::shrink_pixels_to_i420_three_to_two(
            img.data, img.stride, img.layout == detail::PixelLayout{2, 1, 0} ? libyuv::ARGBToI420 : libyuv::ABGRToI420,
            pic.y(), pic.y_stride(), pic.u(), pic.v(), pic.uv_stride(), dw, dh, scratch);
        return {};
      }
      if (!crop && dw % 4 == 0 && detail::is_three_to_two(sw, dw) && direct_layout) {
        // 3 to 2 across (1920 to 1280): the rows first, on the pixels as they are (each byte
        // filtered on its own), then I420 at the full width and the planes shrunk across.
        const std::size_t rows_size = std::size_t{sw} * 4 * dh;
        const std::size_t y_size = std::size_t{sw} * dh;
        const std::size_t c_size = std::size_t{csw} * cdh;
        scratch.resize(rows_size + y_size + 2 * c_size);
        std::uint8_t* rows = scratch.data();
        std::uint8_t* ry = rows + rows_size;
        std::uint8_t* ru = ry + y_size;
        std::uint8_t* rv = ru + c_size;
        const int row_bytes = static_cast<int>(sw * 4);
        libyuv::ScalePlane(img.data, static_cast<int>(img.stride), row_bytes, static_cast<int>(sh), rows, row_bytes,
                           row_bytes, static_cast<int>(dh), libyuv::kFilterBox);
        detail::RawImage vertical = img;
        vertical.data = rows;
        vertical.stride = static_cast<std::size_t>(row_bytes);
        vertical.height = dh;
        if (server_to_i420(vertical, sw, dh, ry, static_cast<int>(sw), ru, rv, static_cast<int>(csw))) {
          detail::shrink_rows_three_to_two(ry, sw, pic.y(), pic.y_stride(), dw, dh);
          detail::shrink_rows_three_to_two(ru, csw, pic.u(), pic.uv_stride(), dw / 2, dh / 2);
          detail::shrink_rows_three_to_two(rv, csw, pic.v(), pic.uv_stride(), dw / 2, dh / 2);
          return {};
        }
      }
      const std::size_t full = std::size_t{sw} * sh + 2 * std::size_t{csw} * csh;
      scratch.resize(full + (crop ? std::size_t{dw} * dh + 2 * std::size_t{cdw} * cdh : 0));
      std::uint8_t* fy = scratch.data();
      std::uint8_t* fu = fy + std::size_t{sw} * sh;
      std::uint8_t* fv = fu + std::size_t{csw} * csh;
      if (server_to_i420(img, sw, sh, fy, static_cast<int>(sw), fu, fv, static_cast<int>(csw))) {
        std::uint8_t* ty = crop ? scratch.data() + full : pic.y();
        std::uint8_t* tu = crop ? ty + std::size_t{dw} * dh : pic.u();
        std::uint8_t* tv = crop ? tu + std::size_t{cdw} * cdh : pic.v();
        const int ty_stride = crop ? static_cast<int>(dw) : dst_y;
        const int tuv_stride = crop ? static_cast<int>(cdw) : dst_uv;
        done = libyuv::I420Scale(fy, static_cast<int>(sw), fu, static_cast<int>(csw), fv, static_cast<int>(csw),
                                 static_cast<int>(sw), static_cast<int>(sh), ty, ty_stride, tu, tuv_stride, tv,
                                 tuv_stride, static_cast<int>(dw), static_cast<int>(dh), libyuv::kFilterBox) == 0;
        if (done && crop) {
          libyuv::CopyPlane(ty, ty_stride, pic.y(), dst_y, static_cast<int>(out.width), static_cast<int>(out.height));
          libyuv::CopyPlane(tu, tuv_stride, pic.u(), dst_uv, static_cast<int>(out.width / 2),
                            static_cast<int>(out.height / 2));
          libyuv::CopyPlane(tv, tuv_stride, pic.v(), dst_uv, static_cast<int>(out.width / 2),
                            static_cast<int>(out.height / 2));
        }
      }
    }
  }
  if (!done) {
    // A one-pixel side, shrinking by more than half, or an unusual pixel layout: through RGBA,
    // as the encoder would convert it.
    auto frame = capture();
    if (!frame) return std::move(frame).take_error();
    encode::rgba_to_i420(frame->rgba.data(), frame->width, frame->height, pic);
  }
  return {};
}

}  // namespace orvanel_core::capture
