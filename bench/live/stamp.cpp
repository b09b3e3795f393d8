/*
 * Paints a clock value on the X root window as 32 blocks and recovers it from a JPEG of that
 * screen. StampPainter works on a thread and X connection of its own until it is destroyed, while
 * read_stamp keeps no state between calls. The two share only the layout: block i shows bit i of a
 * 32-bit word, white for 1, with the value in the low half and its complement in the high half. A
 * value read back can be compared only with stamp_clock results for the same epoch.
 */
#include "stamp.hpp"

#include <turbojpeg.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <ctime>
#include <vector>

namespace orvanel_bench {
namespace {

constexpr int kBits = 16;
constexpr int kBlocks = 2 * kBits;  // value, then its complement
constexpr int kStripHeight = 60;
constexpr auto kStampPeriod = std::chrono::milliseconds(2);
constexpr int kSceneEvery = 8;  // stamp periods between two moves of the tiles
constexpr int kTile = 64;
constexpr int kSceneTop = 96;
constexpr int kSceneRows = 8;

// Counts the calling thread alone, so run() has to sample it itself and publish the figure through
// cpu_ns_ for cpu_time() to read.
long long thread_cpu_ns() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<long long>(ts.tv_sec) * 1'000'000'000LL + ts.tv_nsec;
}

}  // namespace

// The cast wraps every 65,536 ms: 65,540 ms after the epoch gives 4. Differences between two
// stamps therefore have to be taken in 16 bits.
std::uint16_t stamp_clock(Clock::time_point epoch, Clock::time_point at) {
  return static_cast<std::uint16_t>(std::chrono::duration_cast<std::chrono::milliseconds>(at - epoch).count());
}

std::optional<std::uint16_t> read_stamp(std::span<const std::uint8_t> jpeg) {
  tjhandle tj = tjInitDecompress();
  if (!tj) return std::nullopt;
  int w = 0, h = 0, sub = 0, cs = 0;
  std::optional<std::uint16_t> out;
  if (tjDecompressHeader3(tj, jpeg.data(), static_cast<unsigned long>(jpeg.size()), &w, &h, &sub, &cs) == 0 &&
      w > 0 && h > 0) {
    // A quarter of the size is plenty for blocks a thirty-second of the width across.
    const tjscalingfactor quarter{1, 4};
    // TJSCALED rounds up as the library does, so the buffer matches the decoded picture exactly.
    const int sw = TJSCALED(w, quarter), sh = TJSCALED(h, quarter);
    std::vector<std::uint8_t> gray(static_cast<std::size_t>(sw) * static_cast<std::size_t>(sh));
    if (tjDecompress2(tj, jpeg.data(), static_cast<unsigned long>(jpeg.size()), gray.data(), sw, sw, sh, TJPF_GRAY,
                      TJFLAG_FASTDCT) == 0) {
      // The strip is kStripHeight rows of a 1080-row screen, scaled like the rest.
      const int y = (kStripHeight / 2) * sh / 1080;
      std::uint32_t bits = 0;
      for (int i = 0; i < kBlocks; ++i) {
        // The middle of block i, away from edges blurred by compression and scaling: with sw = 480
        // a block is 15 pixels wide and block 0 is read at x = 7.
        const int x = (2 * i + 1) * sw / (2 * kBlocks);
        if (gray[static_cast<std::size_t>(y) * static_cast<std::size_t>(sw) + static_cast<std::size_t>(x)] >= 128)
          bits |= 1u << i;
      }
      const auto value = static_cast<std::uint16_t>(bits & 0xFFFF);
      const auto check = static_cast<std::uint16_t>(bits >> 16);
      // A strip of one colour fails too: all black gives 0 twice, all white 0xFFFF twice.
      if (static_cast<std::uint16_t>(~value) == check) out = value;
    }
  }
  tjDestroy(tj);
  return out;
}

// The probe only tests the display; run() opens its own connection. Starting the thread in the
// body lets cpu_ns_, declared after thread_, be initialised first.
StampPainter::StampPainter(Clock::time_point epoch) : epoch_(epoch) {
  xcb_connection_t* probe = xcb_connect(nullptr, nullptr);
  ok_ = probe && xcb_connection_has_error(probe) == 0;
  if (probe) xcb_disconnect(probe);
  if (ok_) thread_ = std::thread([this] { run(); });
}

StampPainter::~StampPainter() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

std::chrono::nanoseconds StampPainter::cpu_time() const { return std::chrono::nanoseconds(cpu_ns_.load()); }

void StampPainter::run() {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_window_t root = screen->root;
  const int width = screen->width_in_pixels;
  const xcb_gcontext_t gc = xcb_generate_id(c);
  xcb_create_gc(c, gc, root, 0, nullptr);
  auto fill = [&](std::uint32_t pixel, const std::vector<xcb_rectangle_t>& rects) {
    if (rects.empty()) return;
    xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &pixel);
    xcb_poly_fill_rectangle(c, root, gc, static_cast<std::uint32_t>(rects.size()), rects.data());
  };
  // Xvfb's 24-bit visual: 0xRRGGBB.
  const std::uint32_t palette[] = {0x202830, 0x3060a0, 0xd0d0c0, 0x70a040, 0xa04030, 0xe0b040};
  constexpr int kColours = sizeof(palette) / sizeof(palette[0]);
  std::vector<xcb_rectangle_t> black, white, tiles[kColours];
  const int block = width / kBlocks;
  auto next = Clock::now();
  for (std::uint32_t step = 0; !stop_; ++step) {
    const std::uint16_t value = stamp_clock(epoch_, Clock::now());
    const std::uint32_t bits = value | (static_cast<std::uint32_t>(static_cast<std::uint16_t>(~value)) << 16);
    black.clear();
    white.clear();
    for (int i = 0; i < kBlocks; ++i) {
      const xcb_rectangle_t r{static_cast<std::int16_t>(i * block), 0, static_cast<std::uint16_t>(block),
                              kStripHeight};
      ((bits >> i) & 1u ? white : black).push_back(r);
    }
    fill(0x000000, black);
    fill(0xffffff, white);
    if (step % kSceneEvery == 0) {
      const std::uint32_t move = step / kSceneEvery;
      for (auto& t : tiles) t.clear();
      for (int row = 0; row < kSceneRows; ++row)
        for (int col = 0; col * kTile < width; ++col) {
          // Each move advances every tile by one colour: row 1, column 0 goes from index 3 to 4,
          // and index 5 wraps to 0.
          const auto colour = static_cast<std::size_t>((static_cast<std::uint32_t>(col + row * 3) + move) % kColours);
          tiles[colour].push_back(xcb_rectangle_t{static_cast<std::int16_t>(col * kTile),
                                                  static_cast<std::int16_t>(kSceneTop + row * kTile), kTile, kTile});
        }
      for (int i = 0; i < kColours; ++i) fill(palette[i], tiles[i]);
    }
    // The server handles a client's requests in order, so this reply arrives only after the fills
    // above were processed.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));  // painted before the next stamp
    cpu_ns_ = thread_cpu_ns();
    next += kStampPeriod;
    std::this_thread::sleep_until(next);
    // More than a period late: restart the schedule from now instead of painting a burst of
    // overdue steps.
    if (Clock::now() > next + kStampPeriod) next = Clock::now();
  }
  xcb_free_gc(c, gc);
  xcb_disconnect(c);
}

}  // namespace orvanel_bench
