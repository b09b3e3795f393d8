#include "presence_budget.hpp"

#include <algorithm>

namespace orvanel_server {

void PresenceBudget::expire(Ledger& l, Clock::time_point now) {
  while (!l.order.empty() && now - l.order.front().first >= window_) {
    l.ids.erase(l.order.front().second);
    l.order.pop_front();
    bytes_ -= kIdBytes;
  }
}

PresenceBudget::Lru::iterator PresenceBudget::find_or_add(const std::string& key) {
  auto it = by_key_.find(key);
  if (it != by_key_.end()) {
    lru_.splice(lru_.begin(), lru_, it->second);
    return it->second;
  }
  lru_.push_front(Ledger{key, {}, {}});
  by_key_.emplace(lru_.front().key, lru_.begin());
  bytes_ += kLedgerBytes;
  return lru_.begin();
}

void PresenceBudget::drop(Lru::iterator it) {
  bytes_ -= kLedgerBytes + kIdBytes * it->order.size();
  by_key_.erase(it->key);
  lru_.erase(it);
}

bool PresenceBudget::charge(std::string_view network, const std::vector<std::uint32_t>& ids, Clock::time_point now) {
  const NetworkLevels levels = network_levels(network);
  std::lock_guard lock(mu_);
  std::vector<std::uint32_t> asked;
  for (std::uint32_t id : ids)
    if (std::find(asked.begin(), asked.end(), id) == asked.end()) asked.push_back(id);
  // Each level's ledger, the /48's first so that it is the most recently used of them.
  std::array<Lru::iterator, kLevels> ledger;
  std::array<std::vector<std::uint32_t>, kLevels> fresh;
  bool fits = true;
  for (std::size_t n = kLevels; n-- > 0;) {
    if (!own_level(levels, n)) continue;
    ledger[n] = find_or_add(std::to_string(n) + levels[n]);
    Ledger& l = *ledger[n];
    expire(l, now);
    for (std::uint32_t id : asked)
      if (!l.ids.count(id)) fresh[n].push_back(id);
    if (l.ids.size() + fresh[n].size() > max_[n]) fits = false;
  }
  if (fits) {
    for (std::size_t n = 0; n < kLevels; ++n) {
      if (!own_level(levels, n)) continue;
      Ledger& l = *ledger[n];
      for (std::uint32_t id : fresh[n]) {
        l.ids.insert(id);
        l.order.emplace_back(now, id);
      }
      bytes_ += kIdBytes * fresh[n].size();
    }
  }
  for (std::size_t n = 0; n < kLevels; ++n)
    if (own_level(levels, n) && ledger[n]->ids.empty()) drop(ledger[n]);
  // Over the bound: the least recently charged ledgers go (never the one just charged alone).
  while (bytes_ > max_bytes_ && lru_.size() > 1) drop(std::prev(lru_.end()));
  return fits;
}

void PresenceBudget::sweep(Clock::time_point now) {
  std::lock_guard lock(mu_);
  for (auto it = lru_.begin(); it != lru_.end();) {
    expire(*it, now);
    auto next = std::next(it);
    if (it->ids.empty()) drop(it);
    it = next;
  }
}

std::size_t PresenceBudget::tracked() const {
  std::lock_guard lock(mu_);
  return lru_.size();
}

std::size_t PresenceBudget::bytes() const {
  std::lock_guard lock(mu_);
  return bytes_;
}

}  // namespace orvanel_server
