#pragma once
// The benchmark's own picture stamp: a strip of black and white blocks across the top of the
// screen that carries a 16-bit millisecond clock and its complement, painted on the X server
// every 2 ms, with moving coloured tiles below it so every captured picture differs. The
// viewer reads the clock back from the JPEG of its `frame` event.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <thread>

namespace orvanel_bench {

using Clock = std::chrono::steady_clock;

// Milliseconds since `epoch`, as painted into (and read back from) the stamp.
std::uint16_t stamp_clock(Clock::time_point epoch, Clock::time_point at);

// The stamp read from a JPEG of the whole screen, scaled to any width; none when the strip
// is unreadable (for example captured half painted).
std::optional<std::uint16_t> read_stamp(std::span<const std::uint8_t> jpeg);

class StampPainter {
 public:
  explicit StampPainter(Clock::time_point epoch);
  ~StampPainter();
  StampPainter(const StampPainter&) = delete;
  StampPainter& operator=(const StampPainter&) = delete;

  bool ok() const { return ok_; }
  Clock::time_point epoch() const { return epoch_; }
  // CPU time the painting thread has used so far.
  std::chrono::nanoseconds cpu_time() const;

 private:
  void run();

  Clock::time_point epoch_;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::atomic<long long> cpu_ns_{0};
};

}  // namespace orvanel_bench
