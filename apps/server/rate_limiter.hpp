#pragma once
// A token bucket per key: `burst` requests at once, then one more every `period / burst`.
// Keys whose bucket has refilled completely are forgotten, so memory follows recent activity.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>

namespace orvanel_server {

class RateLimiter {
 public:
  using Clock = std::chrono::steady_clock;

  RateLimiter(unsigned burst, Clock::duration period) : burst_(burst), period_(period) {}

  // Takes one token for the key; false when none is left.
  bool allow(std::string_view key, Clock::time_point now = Clock::now());
  // Returns one token taken for the key (never beyond the burst).
  void give_back(std::string_view key, Clock::time_point now = Clock::now());
  // Whether the key has a token left, without taking it.
  bool available(std::string_view key, Clock::time_point now = Clock::now());

  std::size_t tracked() const { return buckets_.size(); }

 private:
  struct Bucket {
    double tokens;
    Clock::time_point at;
  };
  double refill(Bucket& b, Clock::time_point now) const;
  void sweep(Clock::time_point now);

  unsigned burst_;
  Clock::duration period_;
  std::unordered_map<std::string, Bucket> buckets_;
  Clock::time_point last_sweep_{};
};

}  // namespace orvanel_server
