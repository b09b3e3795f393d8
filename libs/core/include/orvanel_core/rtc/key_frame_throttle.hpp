#pragma once
// Spaces key-frame requests: at most one in each `gap` (500 ms). A request that comes sooner
// is refused; the caller asks again when it still needs one.

#include <chrono>
#include <optional>

namespace orvanel_core::rtc {

class KeyFrameThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kGap{500};

  // True when a request may go now (and counts it as gone).
  bool allow(Clock::time_point now) {
    if (last_ && now - *last_ < kGap) return false;
    last_ = now;
    return true;
  }

 private:
  std::optional<Clock::time_point> last_;
};

}  // namespace orvanel_core::rtc
