// Per-picture cost of every stage of the media path. Needs an X server (DISPLAY) for the capture
// stages; run on one core:  taskset -c 0 bash scripts/with-xvfb.sh build/bench/media/media_bench

#include "orvanel_core_test/capture/x_test_display.hpp"
#include "desktop_scene.hpp"
#include "old_viewer_path.hpp"
#include "orvanel_core/capture/screen_capturer.hpp"
#include "orvanel_core/decode/h264_decoder.hpp"
#include "orvanel_core/decode/i420_to_rgba.hpp"
#include "orvanel_core/encode/h264_encoder.hpp"
#include "orvanel_core/encode/i420.hpp"
#include "orvanel_core/encode/jpeg_encoder.hpp"

#include <benchmark/benchmark.h>
#include <wels/codec_api.h>

#include <memory>
#include <vector>

namespace {

using orvanel_core::capture::CapturedFrame;
using orvanel_core::capture::ScreenCapturer;

constexpr std::uint32_t kSceneSteps = 60;

// The scene at 1280 × 720, the size the Medium preset sends.
const std::vector<CapturedFrame>& scene() {
  static const std::vector<CapturedFrame> frames = [] {
    std::vector<CapturedFrame> out;
    for (std::uint32_t i = 0; i < kSceneSteps; ++i) out.push_back(orvanel_bench::desktop_picture(1280, 720, i));
    return out;
  }();
  return frames;
}

// Paints the scene's first picture, enlarged to 1920 × 1080, onto the X screen.
bool paint_screen() {
  static const bool ok = [] {
    orvanel_test::XTestDisplay x;
    if (!x.ok()) return false;
    x.fill(0, 0, 1920, 1080, 58, 110, 165);
    x.fill(0, 0, 1920, 28, 32, 32, 36);
    x.fill(190, 135, 960, 810, 250, 250, 250);
    for (std::int16_t line = 0; line < 48; ++line) {
      for (std::int16_t word = 0; word < 12; ++word) {
        x.fill(static_cast<std::int16_t>(200 + word * 78), static_cast<std::int16_t>(170 + line * 16),
               static_cast<std::uint16_t>(30 + (line * 7 + word * 13) % 40), 9, 25, 25, 30);
      }
    }
    return true;
  }();
  return ok;
}

void capture_at(benchmark::State& state, std::uint32_t max_width) {
  if (!paint_screen()) {
    state.SkipWithError("no X server (DISPLAY)");
    return;
  }
  ScreenCapturer cap{.index = 0, .max_width = max_width};
  for (auto _ : state) {
    auto f = cap.capture();
    if (!f) {
      state.SkipWithError(f.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(f->rgba.data());
  }
}

void BM_Capture1080p(benchmark::State& state) { capture_at(state, 1920); }

// The capture the host's encoder takes: I420, converted once and scaled as planes.
void BM_CaptureI420ScaledTo1280(benchmark::State& state) {
  if (!paint_screen()) {
    state.SkipWithError("no X server (DISPLAY)");
    return;
  }
  ScreenCapturer cap{.index = 0, .max_width = 1280};
  for (auto _ : state) {
    auto f = cap.capture_i420();
    if (!f) {
      state.SkipWithError(f.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(f->data.data());
  }
}
void BM_CaptureScaledTo1280(benchmark::State& state) { capture_at(state, 1280); }

void BM_RgbaToI420_720p(benchmark::State& state) {
  const CapturedFrame& f = scene()[0];
  orvanel_core::encode::I420Picture pic;
  for (auto _ : state) {
    orvanel_core::encode::rgba_to_i420(f.rgba.data(), f.width, f.height, pic);
    benchmark::DoNotOptimize(pic.data.data());
  }
}

void BM_H264EncodeDesktop720p(benchmark::State& state) {
  auto enc = orvanel_core::encode::H264VideoEncoder::create({.frame_rate = 15.0f, .bitrate = 1'200'000});
  if (!enc) {
    state.SkipWithError(enc.error().c_str());
    return;
  }
  std::size_t i = 0, bytes = 0;
  for (auto _ : state) {
    auto r = (*enc)->encode(scene()[i++ % kSceneSteps]);
    if (!r) {
      state.SkipWithError(r.error().c_str());
      return;
    }
    bytes += r->bytes().size();
  }
  state.counters["bytes_per_picture"] = benchmark::Counter(static_cast<double>(bytes) / static_cast<double>(i));
}

std::vector<std::vector<std::uint8_t>> encoded_scene() {
  auto enc = orvanel_core::encode::H264VideoEncoder::create({});
  std::vector<std::vector<std::uint8_t>> units;
  for (const CapturedFrame& f : scene()) units.push_back((*enc)->encode(f)->bytes());
  return units;
}

// The viewer benchmarks take the argument `restart`: 1 makes a new decoder at every pass over the
// scene (every 60 pictures; its first picture then touches the decoder's fresh buffers, which
// this machine's page faults make dear), 0 keeps one decoder for the whole run, as a session
// does (the scene's intra pictures come every 30, so the stream can be decoded round and round).
void BM_ViewerDecodeToJpeg720p(benchmark::State& state) {
  static const auto units = encoded_scene();
  const bool restart = state.range(0) != 0;
  std::unique_ptr<orvanel_core::decode::H264Decoder> dec;
  std::size_t i = 0;
  for (auto _ : state) {
    if (i % kSceneSteps == 0 && (restart || !dec)) {  // start at the stream's intra picture
      state.PauseTiming();
      dec = std::make_unique<orvanel_core::decode::H264Decoder>(std::move(orvanel_core::decode::H264Decoder::create()).value());
      state.ResumeTiming();
    }
    auto r = dec->decode_to_jpeg(units[i++ % kSceneSteps]);
    if (!r || !r->has_value()) {
      state.SkipWithError("decode failed");
      return;
    }
    benchmark::DoNotOptimize(r->value().jpeg.data());
  }
}

// The viewer's earlier path (old_viewer_path.cpp), kept to compare against: full-range float
// conversion to RGBA, then JPEG from RGBA.
using orvanel_bench::old_i420_to_rgba;

// Decode with OpenH264 alone, then the picture to JPEG by the old or the current path.
void viewer_path(benchmark::State& state, bool old_path) {
  static const auto units = encoded_scene();
  const bool restart = state.range(0) != 0;
  ISVCDecoder* dec = nullptr;
  std::size_t i = 0;
  std::vector<std::uint8_t> rgba;
  for (auto _ : state) {
    if (i % kSceneSteps == 0 && (restart || !dec)) {  // start at the stream's intra picture
      state.PauseTiming();
      if (dec) {
        dec->Uninitialize();
        WelsDestroyDecoder(dec);
      }
      WelsCreateDecoder(&dec);
      SDecodingParam params{};
      dec->Initialize(&params);
      state.ResumeTiming();
    }
    const auto& unit = units[i++ % kSceneSteps];
    unsigned char* planes[3] = {nullptr, nullptr, nullptr};
    SBufferInfo info{};
    dec->DecodeFrameNoDelay(unit.data(), static_cast<int>(unit.size()), planes, &info);
    if (info.iBufferStatus != 1) {
      state.SkipWithError("no picture");
      return;
    }
    const SSysMEMBuffer& b = info.UsrData.sSystemBuffer;
    const orvanel_core::capture::I420View view{planes[0], planes[1], planes[2], std::size_t(b.iStride[0]),
                                               std::size_t(b.iStride[1]), std::uint32_t(b.iWidth),
                                               std::uint32_t(b.iHeight)};
    if (old_path) {
      rgba.assign(std::size_t{view.width} * view.height * 4, 0);
      old_i420_to_rgba(view, rgba.data());
      auto j = orvanel_core::encode::rgba_to_jpeg(rgba, view.width, view.height, 70);
      benchmark::DoNotOptimize(j->data());
    } else {
      auto j = orvanel_core::encode::i420_to_jpeg(view, 70);
      benchmark::DoNotOptimize(j->data());
    }
  }
  if (dec) {
    dec->Uninitialize();
    WelsDestroyDecoder(dec);
  }
}

void BM_ViewerOldPath720p(benchmark::State& state) { viewer_path(state, true); }
void BM_ViewerNewPath720p(benchmark::State& state) { viewer_path(state, false); }

void BM_I420ToJpegQ70_720p(benchmark::State& state) {
  orvanel_core::encode::I420Picture pic;
  orvanel_core::encode::rgba_to_i420(scene()[0].rgba.data(), 1280, 720, pic);
  for (auto _ : state) {
    auto j = orvanel_core::encode::i420_to_jpeg(pic.view(), 70);
    benchmark::DoNotOptimize(j->data());
  }
}

void BM_I420ToRgba720p(benchmark::State& state) {
  orvanel_core::encode::I420Picture pic;
  orvanel_core::encode::rgba_to_i420(scene()[0].rgba.data(), 1280, 720, pic);
  std::vector<std::uint8_t> rgba(std::size_t{1280} * 720 * 4);
  for (auto _ : state) {
    orvanel_core::decode::i420_to_rgba({pic.y(), pic.u(), pic.v(), pic.y_stride(), pic.uv_stride(), 1280, 720},
                                       rgba.data());
    benchmark::DoNotOptimize(rgba.data());
  }
}

void BM_RgbaToJpegQ70_720p(benchmark::State& state) {
  const CapturedFrame& f = scene()[0];
  for (auto _ : state) {
    auto j = orvanel_core::encode::rgba_to_jpeg(f.rgba, f.width, f.height, 70);
    benchmark::DoNotOptimize(j->data());
  }
}

// The host's whole tick at the Medium preset, as the capture task runs it: capture 1920 × 1080
// as I420 scaled to 1280 into one reused picture, encode.
void BM_HostTotalMedium(benchmark::State& state) {
  if (!paint_screen()) {
    state.SkipWithError("no X server (DISPLAY)");
    return;
  }
  ScreenCapturer cap{.index = 0, .max_width = 1280};
  auto enc = orvanel_core::encode::H264VideoEncoder::create({});
  orvanel_core::capture::I420Picture picture;
  for (auto _ : state) {
    if (auto st = cap.capture_i420(picture); !st) {
      state.SkipWithError(st.error().c_str());
      return;
    }
    auto r = (*enc)->encode(picture);
    benchmark::DoNotOptimize(r.ok());
  }
}

// The same through the RGBA capture, as before.
void BM_HostTotalMediumRgba(benchmark::State& state) {
  if (!paint_screen()) {
    state.SkipWithError("no X server (DISPLAY)");
    return;
  }
  ScreenCapturer cap{.index = 0, .max_width = 1280};
  auto enc = orvanel_core::encode::H264VideoEncoder::create({});
  for (auto _ : state) {
    auto f = cap.capture();
    if (!f) {
      state.SkipWithError(f.error().c_str());
      return;
    }
    auto r = (*enc)->encode(*f);
    benchmark::DoNotOptimize(r.ok());
  }
}

}  // namespace

BENCHMARK(BM_Capture1080p)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly()->UseRealTime();
BENCHMARK(BM_CaptureScaledTo1280)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly()->UseRealTime();
BENCHMARK(BM_CaptureI420ScaledTo1280)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly()->UseRealTime();
BENCHMARK(BM_RgbaToI420_720p)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();
BENCHMARK(BM_H264EncodeDesktop720p)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly()->UseRealTime();
BENCHMARK(BM_HostTotalMedium)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly()->UseRealTime();
BENCHMARK(BM_HostTotalMediumRgba)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly()->UseRealTime();
BENCHMARK(BM_I420ToRgba720p)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();
BENCHMARK(BM_RgbaToJpegQ70_720p)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();
BENCHMARK(BM_I420ToJpegQ70_720p)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();
BENCHMARK(BM_ViewerOldPath720p)->ArgName("restart")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly()->UseRealTime();
BENCHMARK(BM_ViewerNewPath720p)->ArgName("restart")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly()->UseRealTime();
BENCHMARK(BM_ViewerDecodeToJpeg720p)->ArgName("restart")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly()->UseRealTime();

BENCHMARK_MAIN();
