#pragma once
// What bounds a scan of who is online: each source network may have only so many distinct
// addresses answered in presence queries an hour. Asking again for an address asked within the
// hour costs nothing, so a client that watches its few recent entries never comes near the
// bound. Safe to use from every I/O thread; it has a lock of its own.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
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

  PresenceBudget(std::size_t ids_per_window, Clock::duration window) : max_(ids_per_window), window_(window) {}

  // Charges the network for the addresses of `ids` it has not asked for within the window; false,
  // with nothing charged, when they would take it past the bound. `ids` are nine-digit addresses
  // as numbers (anything else can never be online and costs nothing).
  bool charge(std::string_view network, const std::vector<std::uint32_t>& ids, Clock::time_point now = Clock::now());

  // Forgets the networks whose every charge is older than the window (call now and then).
  void sweep(Clock::time_point now = Clock::now());
  std::size_t tracked() const;

 private:
  struct Asked {
    std::deque<std::pair<Clock::time_point, std::uint32_t>> order;  // oldest first
    std::unordered_set<std::uint32_t> ids;
  };
  void expire(Asked& a, Clock::time_point now) const;

  std::size_t max_;
  Clock::duration window_;
  mutable std::mutex mu_;
  std::unordered_map<std::string, Asked> by_network_;
};

}  // namespace orvanel_server
