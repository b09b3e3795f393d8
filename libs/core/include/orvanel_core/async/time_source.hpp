#pragma once
// Where a task takes its time from. The engine and the signaling client are given one: steady
// time in the program; in tests a clock the test moves by hand (test_clock.hpp), so that what
// waits on a deadline ends when the test moves past it, not after real seconds.
//
// A time source tells now(), and for each wait on a deadline gives an alarm: a wait source
// (detail/wait_any.hpp) that turns ready once now() has reached its instant. Steady time gives
// none: select() then waits on a steady timer, as a plain deadline does.

#include <chrono>
#include <memory>

namespace orvanel_core::async {

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;

namespace detail {
class ChannelBase;
}

class TimeSource {
 public:
  virtual ~TimeSource() = default;
  virtual Instant now() const = 0;
  // A source ready once now() >= `when`, for one wait; none when a steady timer serves.
  virtual std::shared_ptr<detail::ChannelBase> alarm(Instant) const { return nullptr; }
};

namespace detail {
class SteadyTime final : public TimeSource {
 public:
  Instant now() const override { return Clock::now(); }
};
}  // namespace detail

// Steady time, for everything that is given no other source. Never destroyed, so a task that
// outlives static destruction can still ask it.
inline const std::shared_ptr<const TimeSource>& steady_time() {
  static const auto* steady = new std::shared_ptr<const TimeSource>(std::make_shared<detail::SteadyTime>());
  return *steady;
}

}  // namespace orvanel_core::async
