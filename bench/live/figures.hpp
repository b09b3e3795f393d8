#pragma once
// Small helpers of the live benchmark: order statistics, CPU clocks, interface byte counters,
// the veth pair the namespace provides, and one session opened between two engines.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "bench_engine.hpp"

namespace orvanel_bench {

class StampPainter;

inline double quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const auto i = static_cast<std::size_t>(q * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}
inline double maximum(const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }

inline double process_cpu_s() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}
inline double thread_cpu_s() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Bytes sent through an interface of this process's network namespace (/proc/self/net/dev;
// /sys/class/net shows the namespace sysfs was mounted in).
inline std::uint64_t tx_bytes(const std::string& interface) {
  std::ifstream in("/proc/self/net/dev");
  std::string line;
  while (std::getline(in, line)) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    const auto name_start = line.find_first_not_of(' ');
    if (line.substr(name_start, colon - name_start) != interface) continue;
    std::istringstream fields(line.substr(colon + 1));
    std::uint64_t v[9] = {};
    for (auto& x : v) fields >> x;
    return v[8];  // receive: bytes packets errs drop fifo frame compressed multicast; then transmit bytes
  }
  return 0;
}

// Up: the peers find each other's veth address and meet directly. Down: ICE has no address
// (loopback is skipped), so the session takes the relay after the viewer's deadline.
bool set_veth(bool up);

inline double ms_between(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

struct SessionTimes {
  double started_ms = -1;       // Accept -> viewer's session_started
  double host_started_ms = -1;  // Accept -> host's session_started
  double first_picture_ms = -1; // Accept -> viewer's first `frame`
  bool direct = false;          // the viewer reported "Connected", never the relay
};

// Connect from the viewer, Accept on the host, wait for both session_started events and the
// first picture, then for the path ("Connected" or the relay). None when any step times out.
std::optional<SessionTimes> open_session(BenchEngine& host, BenchEngine& viewer, const std::string& host_id);
// Disconnect from the viewer and wait until both sides have ended the session.
bool close_session(BenchEngine& host, BenchEngine& viewer);

// The modes of live_bench.
// `first_after`: the pause between both engines registering and the first session, as a user
// would take a moment to ask; 0 starts it at once, while the engines still warm up.
int run_startup_child(const std::string& url, int sessions, std::chrono::milliseconds first_after);
int run_startup(const std::string& self, const std::string& url, int rounds, bool direct,
                std::chrono::milliseconds first_after);
int run_stream(const std::string& self, const std::string& url, bool direct, double seconds,
               const StampPainter& painter);
// `clock`: a box on the screen changes once a second; otherwise nothing moves.
int run_still(const std::string& self, const std::string& url, double seconds, bool clock);
std::optional<bool> connect_viewer(BenchEngine& viewer, const std::string& host_id);

}  // namespace orvanel_bench
