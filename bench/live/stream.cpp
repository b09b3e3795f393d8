// A running session measured per quality preset: pictures per second reaching the viewer's
// `frame` event, capture-to-event latency read from the stamp in each picture, CPU per picture
// on each side (the host engine runs in a process of its own; the benchmark's own threads are
// left out) and the bytes sent inside the namespace.

#include <cstdio>

#include "figures.hpp"
#include "host_process.hpp"
#include "stores/crypto.hpp"
#include "stamp.hpp"

namespace orvanel_bench {

namespace eng = orvanel_core::engine;
namespace msg = orvanel_protocol::messages;
using namespace std::chrono_literals;

namespace {

struct Preset {
  const char* name;
  double sent_per_s;  // the host's tick rate at this preset
};
constexpr Preset kPresets[] = {{"low", 8.0}, {"medium", 1000.0 / 66}, {"high", 20.0}};

// Everything sent inside the namespace: between addresses of the namespace the kernel takes
// loopback, whichever interface carries them.
std::uint64_t wire_bytes() { return tx_bytes("lo") + tx_bytes("orv0") + tx_bytes("orv1"); }

}  // namespace

// The viewer asks for the host's session (the host process accepts it) and waits for the first
// picture and the path; true when the session came up direct.
std::optional<bool> connect_viewer(BenchEngine& viewer, const std::string& host_id) {
  const std::size_t seen = viewer.statuses().size();
  viewer.send(eng::EngineCommand::Connect{host_id, std::nullopt});
  if (!viewer.next_of<eng::CoreEvent::SessionStarted>(30s) || !viewer.next_of<eng::CoreEvent::Frame>(30s))
    return std::nullopt;
  const auto until = Clock::now() + 20s;
  while (Clock::now() < until) {
    for (std::size_t i = seen; i < viewer.statuses().size(); ++i) {
      if (viewer.statuses()[i] == "Using a relayed connection") return false;
      if (viewer.statuses()[i] == "Connected") return true;
    }
    (void)viewer.next([](const eng::CoreEvent& e) { return std::holds_alternative<eng::CoreEvent::Status>(e.value); },
                      100ms);
  }
  return std::nullopt;
}

int run_stream(const std::string& self, const std::string& url, bool direct, double seconds,
               const StampPainter& painter) {
  if (!set_veth(direct)) return 1;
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
  const bool t_direct = *came_up_direct;
  std::printf("\nLive session, %s path (came up %s), %.0f s per preset:\n", direct ? "direct" : "relayed",
              t_direct ? "direct" : "relayed", seconds);
  std::printf("  %-7s %6s %9s %8s %14s %8s %11s %13s %10s\n", "preset", "sent/s", "shown/s", "size", "latency med/p95",
              "stamped", "host ms/pic", "viewer ms/pic", "wire KB/s");
  for (const Preset& p : kPresets) {
    viewer.send(eng::EngineCommand::SendInput{msg::InputEvent{msg::InputEvent::SetQuality{p.name}}});
    // Settle: the new size and rhythm, then measure.
    (void)viewer.next([](const eng::CoreEvent&) { return false; }, 2s);
    std::vector<double> latency;
    int pictures = 0, unreadable = 0;
    std::uint32_t width = 0, height = 0;
    const double cpu0 = process_cpu_s(), main0 = thread_cpu_s(), host0 = host->engine_cpu_s();
    const auto paint0 = painter.cpu_time();
    const std::uint64_t wire0 = wire_bytes();
    const auto start = Clock::now(), until = start + std::chrono::duration_cast<Clock::duration>(
                                                         std::chrono::duration<double>(seconds));
    while (Clock::now() < until) {
      auto e = viewer.next_of<eng::CoreEvent::Frame>(std::chrono::duration_cast<std::chrono::milliseconds>(
          until - Clock::now() + 1ms));
      if (!e || e->at >= until) break;
      const auto& frame = std::get<eng::CoreEvent::Frame>(e->event.value);
      ++pictures;
      width = frame.width;
      height = frame.height;
      const auto bytes = orvanel_core::stores::base64_decode(frame.data_b64);
      std::optional<std::uint16_t> stamp;
      if (bytes)
        stamp = read_stamp({reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()});
      if (!stamp) {
        ++unreadable;
        continue;
      }
      latency.push_back(static_cast<std::uint16_t>(stamp_clock(painter.epoch(), e->at) - *stamp));
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    const double own = (thread_cpu_s() - main0) +
                       std::chrono::duration<double>(painter.cpu_time() - paint0).count();
    const double cpu = process_cpu_s() - cpu0 - own;
    const double host_cpu = host->engine_cpu_s() - host0;
    const double wire = static_cast<double>(wire_bytes() - wire0) / elapsed / 1000;
    char size[32];
    std::snprintf(size, sizeof size, "%ux%u", width, height);
    std::printf("  %-7s %6.1f %9.1f %9s %6.0f / %4.0f ms %4d/%-4d %11.1f %13.1f %10.0f\n", p.name, p.sent_per_s,
                pictures / elapsed, size, quantile(latency, 0.5), quantile(latency, 0.95), pictures - unreadable,
                pictures, pictures ? host_cpu * 1000 / pictures : 0.0, pictures ? cpu * 1000 / pictures : 0.0, wire);
    std::fflush(stdout);
  }
  viewer.send(eng::EngineCommand::Disconnect{});
  const bool closed = viewer.next_of<eng::CoreEvent::SessionEnded>(15s).has_value();
  host.reset();  // closes the child's input: it ends
  set_veth(true);
  return closed ? 0 : 1;
}

}  // namespace orvanel_bench
