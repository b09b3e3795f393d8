/*
 * Finds a key's bucket through a map into a list kept in order of use, tops it up by the time
 * passed and takes a token from it. The map's keys are views of the strings in the list nodes, so
 * a map entry has to be erased before its node.
 */
#include "rate_limiter.hpp"

#include <algorithm>

namespace orvanel_server {

double RateLimiter::refill(Bucket& b, Clock::time_point now) const {
  if (now > b.at) {
    const double elapsed = std::chrono::duration<double>(now - b.at).count();
    // Burst 5 and period 60 s: a token takes 12 s, and 18 s add 1.5.
    const double per_token = std::chrono::duration<double>(period_).count() / burst_;
    b.tokens = std::min<double>(burst_, b.tokens + elapsed / per_token);
    b.at = now;
  }
  return b.tokens;
}

void RateLimiter::sweep(Clock::time_point now) {
  if (now - last_sweep_ < period_) return;
  last_sweep_ = now;
  for (auto it = lru_.begin(); it != lru_.end();) {
    if (refill(*it, now) >= burst_) {
      buckets_.erase(it->key);
      it = lru_.erase(it);
    } else {
      ++it;
    }
  }
}

bool RateLimiter::allow(std::string_view key, Clock::time_point now) {
  sweep(now);
  auto it = buckets_.find(key);
  Lru::iterator b;
  if (it == buckets_.end()) {
    if (buckets_.size() >= max_keys_) {
      buckets_.erase(lru_.back().key);
      lru_.pop_back();
    }
    lru_.push_front(Bucket{std::string(key), static_cast<double>(burst_), now});
    b = lru_.begin();
    buckets_.emplace(b->key, b);
  } else {
    b = it->second;
    lru_.splice(lru_.begin(), lru_, b);
  }
  if (refill(*b, now) < 1.0) return false;
  b->tokens -= 1.0;
  return true;
}

// An unknown key is not added, and a known one keeps its place in the list.
bool RateLimiter::available(std::string_view key, Clock::time_point now) {
  auto it = buckets_.find(key);
  return it == buckets_.end() || refill(*it->second, now) >= 1.0;
}

}  // namespace orvanel_server
