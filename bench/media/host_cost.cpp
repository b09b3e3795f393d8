// CPU time per picture of the host's Medium (or High) path on whatever the X server (DISPLAY)
// shows: capture of the first monitor scaled to 1280 wide (High: up to 1920), then H.264 at that
// preset's settings. Paced like a live source, so the content between pictures moves as it would
// in a session.
//
//   host_cost [--pictures N] [--fps F] [--path i420|rgba] [--preset medium|high]
//     prints "ours cpu_ms_per_picture=X capture_ms=C pictures=N bytes_per_picture=B"
//     (C: the capture and scaling share of X; rgba is the RGBA capture the encoder converts).
//   host_cost --psnr
//     compares the I420 capture with the RGBA capture converted by the encoder on the same
//     (still) screen: "psnr y_db=.. u_db=.. v_db=.. all_db=.." (99 when identical).

#include "orvanel_core/capture/screen_capturer.hpp"
#include "orvanel_core/encode/build_encoder.hpp"
#include "orvanel_core/encode/h264_encoder.hpp"
#include "orvanel_core/encode/i420.hpp"

#include <time.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

using orvanel_core::capture::I420Picture;

double process_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

double psnr_of(double se, double n) {
  const double mse = se / n;
  return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

double squared_error(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) {
  double se = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double d = double(a[i]) - double(b[i]);
    se += d * d;
  }
  return se;
}

int psnr_mode() {
  orvanel_core::capture::ScreenCapturer cap{.index = 0, .max_width = 1280};
  auto rgba = cap.capture();
  auto fast = cap.capture_i420();
  if (!rgba || !fast) {
    std::fprintf(stderr, "capture failed\n");
    return 1;
  }
  I420Picture today;
  orvanel_core::encode::rgba_to_i420(rgba->rgba.data(), rgba->width, rgba->height, today);
  if (today.width != fast->width || today.height != fast->height) {
    std::fprintf(stderr, "sizes differ\n");
    return 1;
  }
  const double sy = squared_error(today.y(), fast->y(), today.y_size());
  const double su = squared_error(today.u(), fast->u(), today.uv_size());
  const double sv = squared_error(today.v(), fast->v(), today.uv_size());
  std::printf("psnr y_db=%.2f u_db=%.2f v_db=%.2f all_db=%.2f size=%ux%u\n", psnr_of(sy, double(today.y_size())),
              psnr_of(su, double(today.uv_size())), psnr_of(sv, double(today.uv_size())),
              psnr_of(sy + su + sv, double(today.y_size() + 2 * today.uv_size())), today.width, today.height);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int pictures = 300;
  double fps = 25.0;
  bool i420 = true;
  bool high = false;
  for (int i = 1; i < argc; ++i) {
    const bool has_value = i + 1 < argc;
    if (std::strcmp(argv[i], "--psnr") == 0) return psnr_mode();
    if (std::strcmp(argv[i], "--pictures") == 0 && has_value) pictures = std::atoi(argv[++i]);
    else if (std::strcmp(argv[i], "--fps") == 0 && has_value) fps = std::atof(argv[++i]);
    else if (std::strcmp(argv[i], "--path") == 0 && has_value) i420 = std::strcmp(argv[++i], "rgba") != 0;
    else if (std::strcmp(argv[i], "--preset") == 0 && has_value) {
      const char* p = argv[++i];
      high = std::strcmp(p, "high") == 0;
      if (!high && std::strcmp(p, "medium") != 0) pictures = -1;
    }
    else pictures = -1;
  }
  if (pictures < 1 || pictures > 100000 || fps <= 0 || fps > 1000) {
    std::fprintf(stderr, "usage: host_cost [--pictures 1..100000] [--fps F] [--path i420|rgba] [--preset medium|high] | --psnr\n");
    return 2;
  }
  using orvanel_protocol::messages::QualityPreset;
  auto enc = orvanel_core::encode::H264VideoEncoder::create(
      orvanel_core::encode::preset_settings(high ? QualityPreset::High : QualityPreset::Medium).h264);
  if (!enc) {
    std::fprintf(stderr, "%s\n", enc.error().c_str());
    return 1;
  }
  // The widths the host's capture task takes at these presets.
  orvanel_core::capture::ScreenCapturer cap{.index = 0, .max_width = high ? 1920u : 1280u};
  const auto period = std::chrono::duration<double>(1.0 / fps);
  auto next = std::chrono::steady_clock::now();
  std::size_t bytes = 0;
  double cpu = 0, capture_cpu = 0;
  I420Picture picture;  // reused, as the host's capture task reuses its own
  for (int i = 0; i < pictures; ++i) {
    std::this_thread::sleep_until(next);
    next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(period);
    const double t0 = process_cpu_ms();
    orvanel::Result<orvanel_core::encode::EncodedFrame> unit = orvanel::Error{"not captured"};
    if (i420) {
      if (auto st = cap.capture_i420(picture); !st) {
        std::fprintf(stderr, "capture: %s\n", st.error().c_str());
        return 1;
      }
      capture_cpu += process_cpu_ms() - t0;
      unit = (*enc)->encode(picture);
    } else {
      auto frame = cap.capture();
      if (!frame) {
        std::fprintf(stderr, "capture: %s\n", frame.error().c_str());
        return 1;
      }
      capture_cpu += process_cpu_ms() - t0;
      unit = (*enc)->encode(*frame);
    }
    if (!unit) {
      std::fprintf(stderr, "encode: %s\n", unit.error().c_str());
      return 1;
    }
    cpu += process_cpu_ms() - t0;
    bytes += unit->bytes().size();
  }
  std::printf("ours cpu_ms_per_picture=%.3f capture_ms=%.3f pictures=%d bytes_per_picture=%zu\n", cpu / pictures,
              capture_cpu / pictures, pictures, bytes / static_cast<std::size_t>(pictures));
  return 0;
}
