/*
 * Decides whether a network's request to a target is served, testing in turn the network's own
 * wait, the target's token bucket and the network's share of what was served within the window.
 * check() gives only the verdict; the outcome is recorded by served(), which spends a token, or
 * refused(), which sets a wait, and given_back() undoes one served record. Targets are kept in
 * order of use, and bytes_ is a running estimate that fit() brings back under max_bytes_ by
 * dropping the least recently used.
 */
#include "target_shares.hpp"

#include <algorithm>
#include <functional>
#include <vector>

namespace orvanel_server {
namespace {

std::array<std::uint64_t, kLevels> hashed(const NetworkLevels& levels) {
  std::array<std::uint64_t, kLevels> keys{};
  for (std::size_t i = 0; i < kLevels; ++i)
    if (own_level(levels, i)) keys[i] = std::hash<std::string>{}(std::to_string(i) + levels[i]) | 1;
  return keys;
}

}  // namespace

TargetShares::Target& TargetShares::find_or_add(const std::string& target, Clock::time_point now) {
  auto it = by_id_.find(target);
  if (it != by_id_.end()) {
    lru_.splice(lru_.begin(), lru_, it->second);
    return lru_.front();
  }
  lru_.push_front(Target{target, static_cast<double>(per_target_), now, {}, {}, {}});
  by_id_.emplace(lru_.front().id, lru_.begin());
  bytes_ += kTargetBytes;
  return lru_.front();
}

double TargetShares::refill(Target& t, Clock::time_point now) const {
  if (now > t.filled) {
    const double per_token = std::chrono::duration<double>(window_).count() / per_target_;
    t.tokens =
        std::min<double>(per_target_, t.tokens + std::chrono::duration<double>(now - t.filled).count() / per_token);
    t.filled = now;
  }
  return t.tokens;
}

void TargetShares::expire(Target& t, Clock::time_point now) {
  while (!t.served.empty() && now - t.served.front().at >= window_) {
    t.served.pop_front();
    bytes_ -= kServedBytes;
  }
}

void TargetShares::fit() {
  // The front target stays even when it is over the bound alone; it is the one the caller has just
  // used.
  while (bytes_ > max_bytes_ && lru_.size() > 1) {
    Target& t = lru_.back();
    // Takes back what was added for the target, its records and its waits; a new kind of entry has
    // to be counted here too.
    bytes_ -= kTargetBytes + kServedBytes * t.served.size() + kWaitBytes * t.waits.size();
    by_id_.erase(t.id);
    lru_.pop_back();
  }
}

TargetShares::Verdict TargetShares::check(const std::string& target, const NetworkLevels& levels,
                                          Clock::time_point now) {
  auto it = by_id_.find(target);
  // A target without history is not added by asking about it.
  if (it == by_id_.end()) return Verdict::served;
  Target& t = *it->second;
  expire(t, now);
  const auto keys = hashed(levels);
  // Waits are kept under the narrowest network only, so a neighbour in the same /56 is not held up
  // by this one.
  if (auto w = t.waits.find(keys[0]); w != t.waits.end() && w->second.until > now) return Verdict::waiting;
  if (refill(t, now) < 1.0) return Verdict::target_spent;
  auto waiting = [&](std::uint64_t key) {
    auto w = t.waits.find(key);
    return w != t.waits.end() && w->second.until > now;
  };
  for (std::size_t i = 0; i < kLevels; ++i) {
    if (keys[i] == 0) continue;
    // Those of this level that were served within the window and do not wait, this one included.
    std::vector<std::uint64_t> asking{keys[i]};
    std::size_t mine = 0;
    for (const Served& s : t.served) {
      if (s.keys[i] == keys[i]) ++mine;
      // Each network counts once, and one that is waiting leaves its share to the others.
      if (s.keys[i] != 0 && !waiting(s.keys[0]) && std::find(asking.begin(), asking.end(), s.keys[i]) == asking.end())
        asking.push_back(s.keys[i]);
    }
    // With per_target_ 10 and three networks asking, the share is 3.33: a network with 3 served
    // may have a fourth, one with 4 is refused. A network asking alone can have all 10.
    if (static_cast<double>(mine) >= static_cast<double>(per_target_) / static_cast<double>(asking.size()))
      return Verdict::over_share;
  }
  return Verdict::served;
}

void TargetShares::served(const std::string& target, const NetworkLevels& levels, Clock::time_point now) {
  Target& t = find_or_add(target, now);
  expire(t, now);
  refill(t, now);
  // No test for a token here: without a check() first, the balance can fall below zero.
  t.tokens -= 1.0;
  t.served.push_back(Served{now, hashed(levels)});
  bytes_ += kServedBytes;
  fit();
}

void TargetShares::given_back(const std::string& target, const NetworkLevels& levels, Clock::time_point now) {
  auto it = by_id_.find(target);
  if (it == by_id_.end()) return;
  Target& t = *it->second;
  expire(t, now);
  const std::uint64_t key = hashed(levels)[0];
  for (auto s = t.served.rbegin(); s != t.served.rend(); ++s) {
    if (s->keys[0] != key) continue;
    // A reverse iterator's base() is one element further on, so next(s).base() is the record s
    // points to, the newest of this network.
    t.served.erase(std::next(s).base());
    bytes_ -= kServedBytes;
    refill(t, now);
    t.tokens = std::min<double>(per_target_, t.tokens + 1.0);
    return;
  }
}

void TargetShares::refused(const std::string& target, const NetworkLevels& levels, Clock::time_point now) {
  Target& t = find_or_add(target, now);
  expire(t, now);
  const std::uint64_t key = hashed(levels)[0];
  auto w = t.waits.find(key);
  if (w == t.waits.end()) {
    if (t.waits.size() >= kWaitsPerTarget) {
      // The wait that ended longest ago goes.
      auto oldest = std::min_element(t.waits.begin(), t.waits.end(),
                                     [](const auto& a, const auto& b) { return a.second.until < b.second.until; });
      t.waits.erase(oldest);
      bytes_ -= kWaitBytes;
    }
    w = t.waits.emplace(key, Wait{}).first;
    bytes_ += kWaitBytes;
  }
  Wait& wait = w->second;
  // Refusals less than a minute apart double the wait up to kLongestWait; the minute runs from the
  // last refusal, not from the wait's end. A zero length means the entry is new.
  const bool again = wait.length.count() > 0 && now - wait.last_refusal < std::chrono::minutes(1);
  wait.length = again ? std::min<Clock::duration>(wait.length * 2, kLongestWait) : kFirstWait;
  wait.last_refusal = now;
  wait.until = now + wait.length;
  // Waits that ended more than a minute ago have done their part (looked for once a second).
  if (t.waits.size() > 64 && now - t.cleaned >= std::chrono::seconds(1)) {
    t.cleaned = now;
    for (auto i = t.waits.begin(); i != t.waits.end();) {
      // By now another refusal would start at kFirstWait anyway, so forgetting the entry changes
      // no later wait.
      if (now - i->second.last_refusal >= std::chrono::minutes(1) && i->second.until <= now) {
        i = t.waits.erase(i);
        bytes_ -= kWaitBytes;
      } else {
        ++i;
      }
    }
  }
  fit();
}

}  // namespace orvanel_server
