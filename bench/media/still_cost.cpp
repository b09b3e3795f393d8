// CPU of the host's capture task on whatever the X server (DISPLAY) shows, run as the engine
// runs it (the product's spawn_host_capture on a runtime of one thread per processor, a task
// of that runtime taking the pictures as the engine loop does): on a still screen this is the
// cost of the ticks and of the keep-alive picture, without the session around them.
//
//   still_cost [--seconds S] [--preset medium|high] [--keep-alive-ms MS]
//     prints "still cpu_pct=X pictures=N pictures_per_s=P switches_per_s=C"
//     (X: the process's CPU as a share of one core after 2 s to settle; C: its context switches
//     a second, voluntary and not).

#include "engine/host_capture.hpp"
#include "orvanel_core/async/runtime.hpp"

#include <sys/resource.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

namespace eng = orvanel_core::engine;
namespace async = orvanel_core::async;
using namespace std::chrono_literals;

double process_cpu_s() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

long switches() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_nvcsw + u.ru_nivcsw;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 10;
  bool high = false;
  long keep_alive_ms = eng::kKeepAlive.count();
  for (int i = 1; i < argc; ++i) {
    const bool has_value = i + 1 < argc;
    if (std::strcmp(argv[i], "--seconds") == 0 && has_value) seconds = std::atof(argv[++i]);
    else if (std::strcmp(argv[i], "--keep-alive-ms") == 0 && has_value) keep_alive_ms = std::atol(argv[++i]);
    else if (std::strcmp(argv[i], "--preset") == 0 && has_value) {
      const char* p = argv[++i];
      high = std::strcmp(p, "high") == 0;
      if (!high && std::strcmp(p, "medium") != 0) seconds = -1;
    } else {
      seconds = -1;
    }
  }
  if (seconds < 1 || seconds > 600 || keep_alive_ms < 100 || keep_alive_ms > 3'600'000) {
    std::fprintf(stderr, "usage: still_cost [--seconds 1..600] [--preset medium|high] [--keep-alive-ms 100..3600000]\n");
    return 2;
  }
  async::Runtime runtime;
  auto [cmd_tx, cmd_rx] = async::make_channel<eng::CaptureCmd>();
  auto [frame_tx, frame_rx] = async::make_channel<eng::HostEncoded>();
  std::atomic<int> pictures{0};
  auto taker = runtime.spawn([rx = std::move(frame_rx), &pictures]() mutable -> boost::asio::awaitable<void> {
    while (auto frame = co_await rx.receive()) pictures.fetch_add(1);  // the ticket goes with it
  });
  auto task = eng::spawn_host_capture(runtime, std::move(cmd_rx), std::move(frame_tx), nullptr,
                                      std::chrono::milliseconds(keep_alive_ms));
  if (high) {
    cmd_tx.send(eng::CaptureCmd{eng::CaptureCmd::SetQuality{orvanel_protocol::messages::QualityPreset::High}});
  }
  std::this_thread::sleep_for(2s);  // the first pictures, then still
  const int pictures0 = pictures.load();
  const long switches0 = switches();
  const double cpu0 = process_cpu_s();
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const double cpu = process_cpu_s() - cpu0;
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const long switched = switches() - switches0;
  const int shown = pictures.load() - pictures0;
  cmd_tx.reset();
  task.abort();
  taker.abort();
  runtime.shutdown();
  std::printf("still cpu_pct=%.3f pictures=%d pictures_per_s=%.2f switches_per_s=%.1f\n", 100 * cpu / elapsed, shown,
              shown / elapsed, switched / elapsed);
  return 0;
}
