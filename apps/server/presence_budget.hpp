#pragma once
// What bounds a scan of who is online: each source network, and each /56 and /48 that holds an
// IPv6 network, may have only so many distinct addresses answered in presence queries an hour.
// Asking again for an address asked within the hour costs nothing, so a client that watches its
// few recent entries never comes near the bound.
//
// The ledgers stay within a number of bytes, half for ledgers that hold their ids and half for
// summaries. Past the first half, the least recently charged ledger is summed up: its ids are
// forgotten and only how many were charged when (to five minutes) is kept, so a crowd of
// networks cannot have its counts forgotten by its own numbers (asking again for a forgotten id
// costs again). Past the second half the least recently charged summaries go. A network's /48 is
// charged with each of its queries, so it is the last of its ledgers to go.
// Safe to use from every I/O thread; it has a lock of its own.

#include "source_network.hpp"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace orvanel_server {

class PresenceBudget {
 public:
  using Clock = std::chrono::steady_clock;

  // What a ledger costs, roughly: its own part (the deque's first block and map included), each id
  // it holds, each five minutes summed up.
  static constexpr std::size_t kLedgerBytes = 768;
  static constexpr std::size_t kIdBytes = 64;
  static constexpr std::size_t kSummedBytes = 32;

  PresenceBudget(const std::array<std::size_t, kLevels>& ids_per_window, Clock::duration window, std::size_t max_bytes)
      : max_(ids_per_window), window_(window), max_bytes_(max_bytes) {}

  // Charges the network's levels for the addresses of `ids` they have not asked for within the
  // window; false, with nothing charged, when they would take any level past its bound. `ids` are
  // nine-digit addresses as numbers (anything else can never be online and costs nothing).
  bool charge(std::string_view network, const std::vector<std::uint32_t>& ids, Clock::time_point now);

  // Forgets the ledgers whose every charge is older than the window (call now and then).
  void sweep(Clock::time_point now);
  std::size_t tracked() const;
  std::size_t bytes() const;

 private:
  struct Ledger {
    std::string key;                                                // level digit and network
    std::deque<std::pair<Clock::time_point, std::uint32_t>> order;  // oldest first
    std::unordered_set<std::uint32_t> ids;
    std::vector<std::pair<Clock::time_point, std::uint32_t>> summed;  // ids forgotten, by five minutes
    std::size_t summed_count = 0;
    bool summary = false;  // in summaries_, not in ledgers_
    std::size_t count() const { return ids.size() + summed_count; }
    std::size_t cost() const { return kLedgerBytes + kIdBytes * order.size() + kSummedBytes * summed.size(); }
  };
  using Lru = std::list<Ledger>;  // most recently charged first
  void expire(Ledger& l, Clock::time_point now);
  Lru::iterator find_or_add(const std::string& key);
  void drop(Lru::iterator it);
  void sum_up(Lru::iterator it);
  void fit();
  std::size_t& bytes_of(const Ledger& l) { return l.summary ? summary_bytes_ : ledger_bytes_; }

  std::array<std::size_t, kLevels> max_;
  Clock::duration window_;
  std::size_t max_bytes_;
  mutable std::mutex mu_;
  Lru ledgers_;
  Lru summaries_;
  std::unordered_map<std::string_view, Lru::iterator> by_key_;  // views into the lists' keys
  std::size_t ledger_bytes_ = 0;
  std::size_t summary_bytes_ = 0;
};

}  // namespace orvanel_server
