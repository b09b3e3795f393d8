/*
 * Counts the distinct ids each source network has asked for within a sliding window, and refuses a
 * query that would pass a bound. charge finds the ledger of each level, expires old charges,
 * checks all levels and only then records the new ids; fit then brings the bytes back towards
 * their limits. The public methods take mu_ and the private ones rely on it being held. Each
 * change to a ledger must also adjust the byte total of the list it is in.
 */
#include "presence_budget.hpp"

#include <algorithm>

namespace orvanel_server {

void PresenceBudget::expire(Ledger& l, Clock::time_point now) {
  std::size_t& bytes = bytes_of(l);
  // Charges are in time order, so the loop stops at the first one still inside the window. One
  // made at t0 is free again at exactly t0 plus the window.
  while (!l.order.empty() && now - l.order.front().first >= window_) {
    l.ids.erase(l.order.front().second);
    l.order.pop_front();
    bytes -= kIdBytes;
  }
  std::size_t gone = 0;
  while (gone < l.summed.size() && now - l.summed[gone].first >= window_) {
    l.summed_count -= l.summed[gone].second;
    bytes -= kSummedBytes;
    ++gone;
  }
  l.summed.erase(l.summed.begin(), l.summed.begin() + static_cast<std::ptrdiff_t>(gone));
}

PresenceBudget::Lru::iterator PresenceBudget::find_or_add(const std::string& key) {
  auto it = by_key_.find(key);
  if (it != by_key_.end()) {
    Lru::iterator l = it->second;
    if (l->summary) {
      // The cost leaves one total before the flag changes and joins the other after it. splice
      // moves the node itself, so the iterator in by_key_ stays valid.
      summary_bytes_ -= l->cost();
      l->summary = false;
      ledger_bytes_ += l->cost();
      ledgers_.splice(ledgers_.begin(), summaries_, l);
    } else {
      ledgers_.splice(ledgers_.begin(), ledgers_, l);
    }
    return l;
  }
  ledgers_.push_front(Ledger{key, {}, {}, {}, 0, false});
  // The map's key is a view, so it must point into the list node's own string, not at the
  // caller's.
  by_key_.emplace(ledgers_.front().key, ledgers_.begin());
  ledger_bytes_ += kLedgerBytes;
  return ledgers_.begin();
}

void PresenceBudget::drop(Lru::iterator it) {
  bytes_of(*it) -= it->cost();
  // The map entry goes first, since its key points into the node erased next.
  by_key_.erase(it->key);
  (it->summary ? summaries_ : ledgers_).erase(it);
}

void PresenceBudget::sum_up(Lru::iterator it) {
  ledger_bytes_ -= it->cost();
  // The forgotten ids count from when they were charged, to five minutes (the first of each five
  // minutes stands for them all, so they come free no later than they would have).
  for (const auto& [at, id] : it->order) {
    (void)id;
    // Charges at minutes 0, 3 and 6 become two entries: 2 at minute 0 and 1 at minute 6.
    if (!it->summed.empty() && at - it->summed.back().first < std::chrono::minutes(5)) {
      ++it->summed.back().second;
    } else {
      it->summed.emplace_back(at, 1);
    }
    ++it->summed_count;
  }
  it->order.clear();
  it->ids = {};
  it->summary = true;
  summary_bytes_ += it->cost();
  summaries_.splice(summaries_.begin(), ledgers_, it);
}

void PresenceBudget::fit() {
  const std::size_t half = max_bytes_ / 2;
  // Never the ledgers just charged (at most one per level).
  while (ledger_bytes_ > half && ledgers_.size() > kLevels) sum_up(std::prev(ledgers_.end()));
  while (summary_bytes_ > half && !summaries_.empty()) drop(std::prev(summaries_.end()));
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
    // Ids forgotten by sum_up are still in count(). With a bound of 100, 60 ids held and 41 fresh
    // make 101, which refuses the query for every level.
    if (l.count() + fresh[n].size() > max_[n]) fits = false;
  }
  if (fits) {
    for (std::size_t n = 0; n < kLevels; ++n) {
      if (!own_level(levels, n)) continue;
      Ledger& l = *ledger[n];
      for (std::uint32_t id : fresh[n]) {
        l.ids.insert(id);
        l.order.emplace_back(now, id);
      }
      ledger_bytes_ += kIdBytes * fresh[n].size();
    }
  }
  // A refused or empty query may have just created ledgers; those with nothing charged are removed
  // again.
  for (std::size_t n = 0; n < kLevels; ++n)
    if (own_level(levels, n) && ledger[n]->count() == 0) drop(ledger[n]);
  fit();
  return fits;
}

void PresenceBudget::sweep(Clock::time_point now) {
  std::lock_guard lock(mu_);
  for (Lru* list : {&ledgers_, &summaries_}) {
    for (auto it = list->begin(); it != list->end();) {
      expire(*it, now);
      // Taken before drop, which invalidates it.
      auto next = std::next(it);
      if (it->count() == 0) drop(it);
      it = next;
    }
  }
}

std::size_t PresenceBudget::tracked() const {
  std::lock_guard lock(mu_);
  return ledgers_.size() + summaries_.size();
}

std::size_t PresenceBudget::bytes() const {
  std::lock_guard lock(mu_);
  return ledger_bytes_ + summary_bytes_;
}

}  // namespace orvanel_server
