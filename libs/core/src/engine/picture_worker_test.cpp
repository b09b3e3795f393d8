#include "picture_worker.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "orvanel_core_test/encode/test_stream.hpp"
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

// The NAL units of an Annex-B unit, each with a four-byte start code.
std::vector<std::vector<std::uint8_t>> nal_units(const std::vector<std::uint8_t>& unit) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i + 2 < unit.size(); ++i) {
    if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 1) {
      starts.push_back(i + 3);
      i += 2;
    }
  }
  std::vector<std::vector<std::uint8_t>> out;
  for (std::size_t k = 0; k < starts.size(); ++k) {
    std::size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : unit.size();
    while (end > starts[k] + 1 && unit[end - 1] == 0) --end;
    std::vector<std::uint8_t> nal{0, 0, 0, 1};
    nal.insert(nal.end(), unit.begin() + static_cast<std::ptrdiff_t>(starts[k]),
               unit.begin() + static_cast<std::ptrdiff_t>(end));
    out.push_back(std::move(nal));
  }
  return out;
}

bool wait_idle(const PictureWorker& worker) {
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (!worker.idle()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// Units fed as a track reader hands them over (one NAL unit per packet, parameter sets back to
// back with the IDR slice) or as whole access units, with what has to show and how many key
// frames have to be asked for. Each picture is decoded before the next is given, so no
// picture is dropped for coming too fast: what shows depends on the order alone; the units
// without a picture come back to back with the picture after them.
TEST(PictureWorker, ShowsEveryPictureWhateverTheUnitsAroundIt) {
  const auto units = stream(320, 180, 32);
  ASSERT_EQ(units.size(), 32u);
  const auto first = nal_units(units[0]);
  ASSERT_EQ(first.size(), 3u) << "expected SPS, PPS and one IDR slice";
  const auto& sps = first[0];
  const auto& pps = first[1];
  const auto& idr = first[2];
  ASSERT_EQ(sps[4] & 0x1F, 7);
  ASSERT_EQ(pps[4] & 0x1F, 8);
  ASSERT_EQ(idr[4] & 0x1F, 5);
  const auto second = nal_units(units[30]);
  ASSERT_EQ(second.size(), 3u);
  const auto& idr30 = second[2];
  // SEI (user data unregistered: type 5, 16 bytes of UUID) and an access unit delimiter.
  const std::vector<std::uint8_t> sei{0, 0, 0, 1, 0x06, 0x05, 0x10, 1,  2,  3,  4,  5,
                                      6, 7, 8, 9, 10,   11,   12,   13, 14, 15, 16, 0x80};
  const std::vector<std::uint8_t> aud{0, 0, 0, 1, 0x09, 0xF0};
  auto broken = idr;  // an IDR slice whose second half is lost
  broken.resize(broken.size() / 2);
  auto p = [&](int from, int to) {  // P pictures from..to (inclusive), one unit each
    std::vector<std::vector<std::uint8_t>> out;
    for (int i = from; i <= to; ++i) out.push_back(units[static_cast<std::size_t>(i)]);
    return out;
  };
  using Feed = std::vector<std::vector<std::uint8_t>>;
  auto join = [](std::initializer_list<Feed> parts) {
    Feed out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
  };
  struct Case {
    const char* name;
    Feed feed;
    std::size_t shown;
    std::uint64_t requests;
  };
  const Case cases[] = {
      {"whole access units", p(0, 9), 10, 0},
      {"SPS, PPS, IDR back to back", join({{sps, pps, idr}, p(1, 9)}), 10, 0},
      {"parameter sets twice before the IDR", join({{sps, pps, sps, pps, idr}, p(1, 9)}), 10, 0},
      {"SEI and delimiters between", join({{aud, sps, sei, pps, sei, idr, aud}, p(1, 4), {aud, sei}, p(5, 9)}), 10, 0},
      {"parameter sets alone, then the whole access unit", join({{sps, pps}, p(0, 9)}), 10, 0},
      // A lost P picture: the ones after it refer to it and cannot show; each asks for a
      // key frame, and the next IDR picture shows again.
      {"a lost P picture", join({p(0, 2), p(4, 29), {sps, pps, idr30}, p(31, 31)}), 5, 26},
      // A broken IDR: it fails, the P pictures after it are dropped (each asking for a key
      // frame), and the next IDR, its parameter sets coming as units of their own while
      // pictures were being dropped, shows.
      {"a broken IDR", join({{sps, pps, broken}, p(1, 29), {sps, pps}, {idr30}, p(31, 31)}), 2, 30},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoder = decode::H264Decoder::create();
    ASSERT_TRUE(decoder);
    auto [tx, inbox] = async::make_channel<CoreEvent>();
    std::atomic<std::uint64_t> asked{0};
    PictureWorker worker(std::move(*decoder), tx, [&asked] { ++asked; });
    for (const auto& unit : c.feed) {
      worker.submit(unit, 320, 180);
      // The units beside the pictures come back to back with them, as from a track.
      if (has_picture_slice(unit)) {
        ASSERT_TRUE(wait_idle(worker));
      }
    }
    EXPECT_EQ(shown(inbox, 300ms).size(), c.shown);
    EXPECT_EQ(worker.key_frame_requests(), c.requests);
    EXPECT_EQ(asked.load(), c.requests);
  }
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

TEST(PictureWorker, KeepsTheUnitsBesideThePictureSlices) {
  const std::vector<std::uint8_t> unit{0, 0, 0, 1, 0x67, 1, 2, 0, 0, 1, 0x41, 9, 9, 0, 0, 0, 1, 0x68, 3, 0};
  EXPECT_TRUE(has_picture_slice(unit));
  EXPECT_EQ(non_picture_units(unit), (std::vector<std::uint8_t>{0, 0, 0, 1, 0x67, 1, 2, 0, 0, 0, 1, 0x68, 3}));
  EXPECT_FALSE(has_picture_slice(std::vector<std::uint8_t>{0, 0, 1, 0x67, 1, 0, 0, 1, 0x06, 5}));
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
  EXPECT_EQ(worker.key_frame_requests(), worker.dropped()) << "a dropped picture asks for a key frame";
}

// A worker released while it decodes a picture hands its decoder to `late` once that picture
// is done, even though the worker itself is destroyed at once (as when a session ends); the
// decoder still decodes. Pictures keep coming until the release, so the worker is nearly
// always decoding one then; a release that finds it idle gives the decoder back at once.
TEST(PictureWorker, ReleasedMidPictureHandsItsDecoderOverAfterIt) {
  const auto units = stream(1280, 720, 1);
  ASSERT_EQ(units.size(), 1u);
  const auto& idr = units[0];
  ASSERT_TRUE(has_idr_slice(idr));
  struct Slot {
    std::mutex mutex;
    std::condition_variable came;
    int calls = 0;
    std::optional<decode::H264Decoder> decoder;
  };
  int mid_picture = 0;
  for (int attempt = 0; attempt < 50 && mid_picture == 0; ++attempt) {
    auto made = decode::H264Decoder::create();
    ASSERT_TRUE(made);
    auto [tx, inbox] = async::make_channel<CoreEvent>();
    auto slot = std::make_shared<Slot>();
    std::optional<decode::H264Decoder> back;
    {
      PictureWorker worker(std::move(*made), tx);
      int frames = 0;
      const auto until = std::chrono::steady_clock::now() + 30s;
      for (int sent = 0; frames < 2 && sent < 100000 && std::chrono::steady_clock::now() < until; ++sent) {
        worker.submit(idr, 1280, 720);
        while (auto e = inbox.try_receive()) frames += std::holds_alternative<CoreEvent::Frame>(e->value);
        std::this_thread::yield();
      }
      ASSERT_GE(frames, 2) << "no pictures shown";
      back = worker.release([slot](decode::H264Decoder decoder) {
        std::lock_guard lock(slot->mutex);
        ++slot->calls;
        slot->decoder = std::move(decoder);
        slot->came.notify_all();
      });
    }
    if (!back) {
      ++mid_picture;
      std::unique_lock lock(slot->mutex);
      ASSERT_TRUE(slot->came.wait_for(lock, 30s, [&] { return slot->calls > 0; }))
          << "the decoder of a picture under way was lost";
      EXPECT_EQ(slot->calls, 1);
      back = std::move(slot->decoder);
    }
    ASSERT_TRUE(back);
    back->restart();
    auto picture = back->decode_to_jpeg(idr);
    ASSERT_TRUE(picture && *picture) << "the decoder given back does not decode";
    EXPECT_EQ((**picture).width, 1280u);
  }
  EXPECT_GT(mid_picture, 0) << "every release found the worker idle";
}

}  // namespace
}  // namespace orvanel_core::engine
