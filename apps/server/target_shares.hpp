#pragma once
// How the connect requests a target may receive in a minute are shared among the networks that
// ask for it. The target's budget is a bucket: all of it at once, then a request's worth back
// every window / budget. While several networks ask, each network, and each /56 and /48 (see
// source_network.hpp), gets at most its share: the target's budget divided by the number of
// them that were served within the minute and are not waiting. A network refused for a target
// waits before it is served again: a second, and each refusal within a minute of the one before
// doubles the wait (a request during the wait is refused too), up to 10 minutes. So networks
// that poll a target end up waiting, and those that ask now and then are served.
// Targets are remembered within a number of bytes; past it, the least recently asked go.
// Not thread-safe: the hub calls it under its lock.

#include "source_network.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>

namespace orvanel_server {

class TargetShares {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr std::size_t kTargetBytes = 256;
  static constexpr std::size_t kServedBytes = 48;
  static constexpr std::size_t kWaitBytes = 96;
  static constexpr std::size_t kWaitsPerTarget = 4096;
  static constexpr Clock::duration kFirstWait = std::chrono::seconds(1);
  static constexpr Clock::duration kLongestWait = std::chrono::minutes(10);

  TargetShares(unsigned per_target, Clock::duration window, std::size_t max_bytes)
      : per_target_(per_target), window_(window), max_bytes_(max_bytes) {}

  enum class Verdict { served, waiting, over_share, target_spent };
  // Whether a request from `levels` to `target` may go through now; nothing is recorded.
  Verdict check(const std::string& target, const NetworkLevels& levels, Clock::time_point now);
  // The request went through.
  void served(const std::string& target, const NetworkLevels& levels, Clock::time_point now);
  // The target refused a request that went through for a full queue: it took none of the
  // target's attention, so its token and its place among the network's served go back.
  void given_back(const std::string& target, const NetworkLevels& levels, Clock::time_point now);
  // The request was refused, for whatever reason: the network's wait for this target grows.
  void refused(const std::string& target, const NetworkLevels& levels, Clock::time_point now);

  std::size_t bytes() const { return bytes_; }
  std::size_t tracked() const { return lru_.size(); }

 private:
  struct Wait {
    Clock::duration length{};
    Clock::time_point until{};
    Clock::time_point last_refusal{};
  };
  struct Served {
    Clock::time_point at;
    std::array<std::uint64_t, kLevels> keys;  // hashed level texts; 0 for a level it lacks
  };
  struct Target {
    std::string id;
    double tokens = 0;  // the target's budget: a bucket of per_target, refilled over the window
    Clock::time_point filled{};
    std::deque<Served> served;                      // within the window, oldest first
    std::unordered_map<std::uint64_t, Wait> waits;  // by hashed network
    Clock::time_point cleaned{};                    // when waits that had done their part last went
  };
  using Lru = std::list<Target>;  // most recently asked first

  Target& find_or_add(const std::string& target, Clock::time_point now);
  double refill(Target& t, Clock::time_point now) const;
  void expire(Target& t, Clock::time_point now);
  void fit();

  unsigned per_target_;
  Clock::duration window_;
  std::size_t max_bytes_;
  Lru lru_;
  std::unordered_map<std::string_view, Lru::iterator> by_id_;
  std::size_t bytes_ = 0;
};

}  // namespace orvanel_server
