#pragma once
// A token bucket per key: `burst` requests at once, then one more every `period / burst`.
// Keys whose bucket has refilled completely are forgotten, so memory follows recent activity;
// past `max_keys` the least recently used key goes first (it starts again with a full bucket).
// The time is the caller's.

#include <chrono>
#include <cstddef>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>

namespace orvanel_server {

class RateLimiter {
 public:
  using Clock = std::chrono::steady_clock;

  // What one key costs, roughly: its text twice (map and list), its bucket, the nodes.
  static constexpr std::size_t kKeyBytes = 160;

  RateLimiter(unsigned burst, Clock::duration period, std::size_t max_keys = 1'000'000)
      : burst_(burst), period_(period), max_keys_(max_keys == 0 ? 1 : max_keys) {}

  // Takes one token for the key; false when none is left.
  bool allow(std::string_view key, Clock::time_point now);
  // Whether the key has a token left, without taking it.
  bool available(std::string_view key, Clock::time_point now);

  std::size_t tracked() const { return buckets_.size(); }

 private:
  struct Bucket {
    std::string key;
    double tokens;
    Clock::time_point at;
  };
  using Lru = std::list<Bucket>;  // most recently used first
  double refill(Bucket& b, Clock::time_point now) const;
  void sweep(Clock::time_point now);

  unsigned burst_;
  Clock::duration period_;
  std::size_t max_keys_;
  Lru lru_;
  std::unordered_map<std::string_view, Lru::iterator> buckets_;  // views into lru_'s keys
  Clock::time_point last_sweep_{};
};

}  // namespace orvanel_server
