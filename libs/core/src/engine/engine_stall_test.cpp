// A host session on a 1920x1080 screen with moving content, relayed through a scripted service
// that stops reading: the engine's memory stays bounded while a write is stuck, and the engine
// notices the stuck write at its limit. The capture runs in real time on the X server; the
// engine's deadlines run on a clock of the test's own.

#include <xcb/xcb.h>

#include <atomic>
#include <fstream>
#include <random>
#include <thread>

#include "orvanel_core_test/engine/engine_test_support.hpp"
#include "orvanel_protocol/messages/input_event.hpp"
#include "orvanel_core_test/engine/scripted_engine.hpp"

namespace orvanel_core::engine::testing {
namespace {

namespace media = orvanel_protocol::media;
using orvanel_protocol::messages::InputEvent;
using E = CoreEvent;

// Loopback only: the peer session finds no address, so every picture takes the relay.
const bool isolated = isolate_network();

// Resident memory of this process (the engine runs in it), in bytes.
std::size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// Covers the screen with a window whose colour changes and on which a block of noise moves,
// about 30 times a second, so every picture differs and encodes to many bytes.
class MovingContent {
 public:
  MovingContent() : thread_([this] { run(); }) {}
  ~MovingContent() {
    stop_ = true;
    thread_.join();
  }
  MovingContent(const MovingContent&) = delete;
  MovingContent& operator=(const MovingContent&) = delete;

 private:
  void run() {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
      xcb_disconnect(c);
      return;
    }
    auto* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const std::uint16_t w = screen->width_in_pixels, h = screen->height_in_pixels;
    const xcb_window_t window = xcb_generate_id(c);
    const std::uint32_t values[] = {screen->black_pixel, 1};
    xcb_create_window(c, screen->root_depth, window, screen->root, 0, 0, w, h, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(c, window);
    const xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, window, 0, nullptr);
    constexpr std::uint16_t kBlockW = 480, kBlockH = 270;
    std::vector<std::uint32_t> noise(std::size_t{kBlockW} * kBlockH);
    std::minstd_rand random(7);
    for (std::uint32_t step = 0; !stop_; ++step) {
      const std::uint32_t colour = (step * 0x050301u) & 0xffffffu;
      xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &colour);
      const xcb_rectangle_t all{0, 0, w, h};
      xcb_poly_fill_rectangle(c, window, gc, 1, &all);
      for (auto& px : noise) px = random();
      const auto x = static_cast<std::int16_t>((step * 23) % (w - kBlockW));
      const auto y = static_cast<std::int16_t>((step * 11) % (h - kBlockH));
      xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, gc, kBlockW, kBlockH, x, y, 0, screen->root_depth,
                    static_cast<std::uint32_t>(noise.size() * 4), reinterpret_cast<const std::uint8_t*>(noise.data()));
      std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));  // a round trip: drawn
      std::this_thread::sleep_for(33ms);
    }
    xcb_disconnect(c);
  }

  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The service stops reading in the middle of a relayed 1080p host session: from second 10 to
// second 25 of the stall (the engine's time standing still, so the write stays stuck) the
// engine's resident memory grows by far less than the pictures captured meanwhile would take;
// then the write limit passes, the engine drops the connection and reconnects.
TEST(EngineStall, MemoryStaysBoundedWhileTheServiceStopsReading) {
  if (!isolated) GTEST_SKIP() << "needs root for a private network namespace";
  auto clock = std::make_shared<async::TestClock>();
  const auto start = clock->now();
  ScriptedEngine rig(clock);
  ASSERT_TRUE(rig.registered);
  ScriptedService& service = rig.service;
  TestEngine& engine = rig.engine;
  MovingContent content;
  ASSERT_TRUE(rig.host_session("s1"));
  service.send_relay(media::KIND_INPUT, "s1", InputEvent{InputEvent::SetQuality{"high"}}.serialize());

  // Pictures flow over the relay: their rate before the stall.
  const auto pictures = [&] {
    std::size_t bytes = 0;
    for (const auto& f : service.relay_frames()) {
      auto frame = media::unpack_relay(f);
      if (frame && (frame->kind == media::KIND_H264 || frame->kind == media::KIND_JPEG)) bytes += f.size();
    }
    return bytes;
  };
  const auto until_flowing = std::chrono::steady_clock::now() + 20s;
  while (pictures() < 1024 * 1024 && std::chrono::steady_clock::now() < until_flowing) std::this_thread::sleep_for(50ms);
  const std::size_t before = pictures();
  std::this_thread::sleep_for(3s);
  const double rate = static_cast<double>(pictures() - before) / 3.0;
  ASSERT_GT(rate, 0.0) << "no pictures reached the service";

  service.stop_reading();
  engine.skip_to_end();
  const auto stalled = std::chrono::steady_clock::now();
  std::size_t at_ten = 0, peak = 0;
  while (std::chrono::steady_clock::now() - stalled < 25s) {
    std::this_thread::sleep_for(250ms);
    const auto rss = resident_bytes();
    if (std::chrono::steady_clock::now() - stalled < 10s) continue;
    if (at_ten == 0) at_ten = rss;
    peak = std::max(peak, rss);
  }
  const double growth_mib = static_cast<double>(peak - std::min(peak, at_ten)) / (1 << 20);
  std::printf("pictures before the stall: %.0f KB/s; resident at 10 s %.1f MiB, peak to 25 s %.1f MiB (+%.1f MiB)\n",
              rate / 1024, static_cast<double>(at_ten) / (1 << 20), static_cast<double>(peak) / (1 << 20),
              growth_mib);
  // Queued without a bound, the pictures of those 15 s would add about rate x 15 s (some 10 MiB
  // at 700 KB/s); the bound leaves the resident size flat (half a MiB measured).
  std::printf("unbounded, the pictures of those 15 s would take %.1f MiB\n", rate * 15 / (1 << 20));
  EXPECT_LT(growth_mib, 6.0);

  // The stuck write ends at its 30 s limit; the reconnect follows 1 s after the loss, and the
  // loop still answers.
  ASSERT_TRUE(move_to(*clock, start + 30s)) << "no write waits on a 30 s limit";
  ASSERT_TRUE(move_to(*clock, start + 31s)) << "the stuck write went unnoticed";
  EXPECT_TRUE(engine.wait_status("Reconnecting\u2026"));
  engine.skip_to_end();
  engine.send(EngineCommand::SetUnattended{true, std::nullopt});
  EXPECT_TRUE(engine.wait_for<E::Error>(
      [](const E::Error& e) { return e.message == "Set a password before enabling unattended access."; }, 10s));
}

}  // namespace
}  // namespace orvanel_core::engine::testing
