// A live direct session on a screen where nothing moves (or only a clock that changes once a
// second): the host process's CPU as a share of one core, per preset, and the pictures a second
// the viewer shows meanwhile.

#include <xcb/xcb.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "figures.hpp"
#include "host_process.hpp"
#include "stamp.hpp"

namespace orvanel_bench {

namespace eng = orvanel_core::engine;
namespace msg = orvanel_protocol::messages;
using namespace std::chrono_literals;

namespace {

// Repaints a 240 × 40 box in the screen's corner with the next of ten shades once a second, as
// a clock's seconds would change it.
class SecondsClock {
 public:
  SecondsClock() : thread_([this] { run(); }) {}
  ~SecondsClock() {
    stop_ = true;
    thread_.join();
  }
  SecondsClock(const SecondsClock&) = delete;
  SecondsClock& operator=(const SecondsClock&) = delete;

 private:
  void run() {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
      xcb_disconnect(c);
      return;
    }
    auto* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, screen->root, 0, nullptr);
    for (std::uint32_t second = 0; !stop_; ++second) {
      const std::uint32_t shade = (second % 10) * 25;
      const std::uint32_t pixel = (shade << 16) | (shade << 8) | shade;
      xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &pixel);
      const xcb_rectangle_t box{static_cast<std::int16_t>(screen->width_in_pixels - 260), 20, 240, 40};
      xcb_poly_fill_rectangle(c, screen->root, gc, 1, &box);
      xcb_flush(c);
      for (int i = 0; i < 20 && !stop_; ++i) std::this_thread::sleep_for(50ms);
    }
    xcb_disconnect(c);
  }

  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace

int run_still(const std::string& self, const std::string& url, double seconds, bool clock) {
  if (!set_veth(true)) return 1;
  auto host = HostProcess::start(self, url);
  if (!host) {
    std::printf("host process did not register\n");
    return 1;
  }
  BenchEngine viewer(url);
  if (!viewer.next_of<eng::CoreEvent::Registered>(20s)) return 1;
  const auto came_up_direct = connect_viewer(viewer, host->id());
  if (!came_up_direct) {
    std::printf("session did not start\n");
    return 1;
  }
  std::optional<SecondsClock> ticking;
  if (clock) ticking.emplace();
  std::printf("\nLive session on a %s screen, came up %s, %.0f s per preset:\n",
              clock ? "still (but for a clock changing once a second)" : "still",
              *came_up_direct ? "direct" : "relayed", seconds);
  std::printf("  %-7s %12s %9s\n", "preset", "host % core", "shown/s");
  for (const char* preset : {"medium", "high"}) {
    viewer.send(eng::EngineCommand::SendInput{msg::InputEvent{msg::InputEvent::SetQuality{preset}}});
    (void)viewer.next([](const eng::CoreEvent&) { return false; }, 3s);  // the new size, then still
    int pictures = 0;
    const double host0 = host->engine_cpu_s();
    const auto start = Clock::now(),
               until = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    while (Clock::now() < until) {
      auto e = viewer.next_of<eng::CoreEvent::Frame>(
          std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now() + 1ms));
      if (!e || e->at >= until) break;
      ++pictures;
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    const double host_cpu = host->engine_cpu_s() - host0;
    std::printf("  %-7s %12.2f %9.2f\n", preset, 100 * host_cpu / elapsed, pictures / elapsed);
    std::fflush(stdout);
  }
  viewer.send(eng::EngineCommand::Disconnect{});
  const bool closed = viewer.next_of<eng::CoreEvent::SessionEnded>(15s).has_value();
  host.reset();
  return closed ? 0 : 1;
}

}  // namespace orvanel_bench
