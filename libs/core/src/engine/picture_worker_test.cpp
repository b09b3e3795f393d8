#include "picture_worker.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "../encode/test_stream.hpp"
#include "orvanel_core/encode/h264_encoder.hpp"

namespace orvanel_core::engine {
namespace {

using namespace std::chrono_literals;

std::vector<std::vector<std::uint8_t>> stream(std::uint32_t w, std::uint32_t h, int count) {
  auto encoder = encode::H264VideoEncoder::create({});
  EXPECT_TRUE(encoder);
  std::vector<std::vector<std::uint8_t>> out;
  for (int i = 0; encoder && i < count; ++i) {
    auto unit = (*encoder)->encode(orvanel_test::synthetic_frame(w, h, static_cast<std::uint32_t>(i)));
    if (unit) out.push_back(std::get<encode::EncodedFrame::H264>(unit->value).data);
  }
  return out;
}

// Frames shown until none came for `quiet`; when `first` is given, the first may take that long
// (a loaded machine can take a while to decode a picture).
std::vector<CoreEvent::Frame> shown(async::Receiver<CoreEvent>& inbox, std::chrono::milliseconds quiet,
                                    std::chrono::milliseconds first = {}) {
  std::vector<CoreEvent::Frame> out;
  const auto start = std::chrono::steady_clock::now();
  for (auto last = start;;) {
    const auto now = std::chrono::steady_clock::now();
    const auto limit = out.empty() ? std::max(quiet, first) : quiet;
    if (now - last >= limit) break;
    if (auto e = inbox.try_receive()) {
      if (auto* f = std::get_if<CoreEvent::Frame>(&e->value)) out.push_back(*f);
      last = std::chrono::steady_clock::now();
    } else {
      std::this_thread::sleep_for(5ms);
    }
  }
  return out;
}

TEST(PictureWorker, FindsIdrSlicesBehindEitherStartCode) {
  const std::pair<std::vector<std::uint8_t>, bool> cases[] = {
      {{0, 0, 0, 1, 0x67, 1, 0, 0, 1, 0x65, 9}, true},
      {{0, 0, 1, 0x65}, true},
      {{0, 0, 0, 1, 0x41, 0x65, 0x65}, false},  // 0x65 bytes inside a slice are not a header
      {{0, 0, 1}, false},
      {{}, false},
  };
  for (const auto& [unit, idr] : cases) EXPECT_EQ(has_idr_slice(unit), idr);
}

// A picture over the announced size is refused, and so are the pictures that refer to it.
TEST(PictureWorker, RefusesPicturesLargerThanAnnouncedUntilTheNextIdr) {
  const auto units = stream(320, 180, 30);
  ASSERT_EQ(units.size(), 30u);
  ASSERT_TRUE(has_idr_slice(units[0]));
  ASSERT_FALSE(has_idr_slice(units[1]));
  auto decoder = decode::H264Decoder::create();
  ASSERT_TRUE(decoder);
  auto [tx, inbox] = async::make_channel<CoreEvent>();
  PictureWorker worker(std::move(*decoder), tx);

  worker.submit(units[0], 160, 90);
  EXPECT_TRUE(shown(inbox, 500ms).empty());
  for (int i = 0; i < 400 && worker.dropped() == 0; ++i) std::this_thread::sleep_for(50ms);
  ASSERT_EQ(worker.dropped(), 1u) << "the picture over the announced size was not refused";
  for (int i = 1; i < 30; ++i) worker.submit(units[i], 320, 180);
  EXPECT_TRUE(shown(inbox, 500ms).empty()) << "pictures that refer to a refused one showed";
  EXPECT_EQ(worker.dropped(), 30u);  // the refused picture and the 29 after it
  EXPECT_TRUE(worker.release()) << "an idle worker gives its decoder back";
}

// Pictures that come faster than they decode: one waits, the rest are dropped, and an IDR
// picture that waits is kept, so something shows even while the flood goes on.
TEST(PictureWorker, KeepsAtMostTheNewestPictureWaiting) {
  const auto units = stream(1280, 720, 30);
  ASSERT_EQ(units.size(), 30u);
  auto decoder = decode::H264Decoder::create();
  ASSERT_TRUE(decoder);
  auto [tx, inbox] = async::make_channel<CoreEvent>();
  PictureWorker worker(std::move(*decoder), tx);
  for (int round = 0; round < 20; ++round)
    for (const auto& unit : units) worker.submit(unit, 1280, 720);
  const auto frames = shown(inbox, 1s, 20s);
  EXPECT_FALSE(frames.empty());
  EXPECT_LT(frames.size(), 600u / 2) << "every picture was decoded";
  EXPECT_EQ(frames.size() + worker.dropped(), 600u);
}

}  // namespace
}  // namespace orvanel_core::engine
