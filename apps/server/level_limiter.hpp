#pragma once
// A rate limit on a source network counted at each of its levels (see source_network.hpp), each
// level with its own burst. A request passes only when every level has a token; an IPv4
// address, the same at every level, is counted once. `suffix` names what else the key holds
// (a target, for instance).

#include "rate_limiter.hpp"
#include "source_network.hpp"

#include <array>
#include <string>

namespace orvanel_server {

class LevelLimiter {
 public:
  LevelLimiter(const std::array<unsigned, kLevels>& bursts, RateLimiter::Clock::duration period,
               std::size_t max_keys_each)
      : levels_{RateLimiter(bursts[0], period, max_keys_each), RateLimiter(bursts[1], period, max_keys_each),
                RateLimiter(bursts[2], period, max_keys_each)} {}

  // The first level without a token left (0 for the network, 1 for its /56, 2 for its /48), or
  // -1 when every level has one.
  int spent(const NetworkLevels& n, const std::string& suffix,
            RateLimiter::Clock::time_point now) {
    for (std::size_t i = 0; i < kLevels; ++i)
      if (own_level(n, i) && !levels_[i].available(n[i] + suffix, now)) return static_cast<int>(i);
    return -1;
  }
  // Takes a token at every level (call after spent() said -1).
  void charge(const NetworkLevels& n, const std::string& suffix,
              RateLimiter::Clock::time_point now) {
    for (std::size_t i = 0; i < kLevels; ++i)
      if (own_level(n, i)) levels_[i].allow(n[i] + suffix, now);
  }
  // spent(), then charge() when nothing was.
  bool allow(const NetworkLevels& n, const std::string& suffix,
             RateLimiter::Clock::time_point now) {
    if (spent(n, suffix, now) >= 0) return false;
    charge(n, suffix, now);
    return true;
  }

 private:
  std::array<RateLimiter, kLevels> levels_;
};

}  // namespace orvanel_server
