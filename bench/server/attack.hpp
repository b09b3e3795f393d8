#pragma once
// Pieces shared by the attack mode's attackers: counters, the well-behaved host they may aim at,
// and pauses. See attack.cpp for the mode itself.

#include "load_common.hpp"

#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>

namespace orvanel_load {

struct Counters {
  std::atomic<long> ok{0};
  std::atomic<long> refused{0};
};

// The well-behaved host: registered from a network of its own before the attack starts.
struct GoodHost {
  std::mutex mu;
  std::string id;  // empty until registered
  long prompts = 0;  // requests that reached it, from anyone
  std::string get() {
    std::lock_guard lock(mu);
    return id;
  }
};

inline asio::awaitable<void> pause(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor);
  t.expires_after(d);
  co_await t.async_wait(tuple);
}

// The host's address, once it has one.
inline asio::awaitable<std::string> host_address(GoodHost& host) {
  for (;;) {
    if (auto id = host.get(); !id.empty()) co_return id;
    co_await pause(std::chrono::milliseconds(20));
  }
}

// The attacks on what one network may ask (attack_network.cpp). `n` numbers the attacker.
asio::awaitable<void> presence_attacker(std::uint16_t port, int n, Counters& c);
asio::awaitable<void> blind_attacker(std::uint16_t port, int n, Counters& c);
asio::awaitable<void> lockout_attacker(std::uint16_t port, int n, Counters& c, GoodHost& host);
asio::awaitable<void> slash64_attacker(std::uint16_t port, int n, Counters& c);
asio::awaitable<void> capfill_attacker(std::uint16_t port, int n, Counters& c);

// The attacks by a crowd of networks (attack_crowd.cpp).
asio::awaitable<void> poller_attacker(std::uint16_t port, int n, Counters& c, GoodHost& host);
asio::awaitable<void> scanner_attacker(std::uint16_t port, int n, Counters& c);
asio::awaitable<void> crowdfill_attacker(std::uint16_t port, int n, int networks, Counters& c);
asio::awaitable<void> slash48_attacker(std::uint16_t port, Counters& c);

// The networks the attacks come from (one IPv4 address each, or one IPv6 /64).
inline constexpr char kScanNetwork[] = "127.0.0.40";
inline constexpr char kBlindNetwork[] = "127.0.0.41";
inline constexpr char kCrowdNetwork[] = "127.0.0.42";
inline constexpr char kHousehold[] = "fd00:1:2:3::";  // the /64 fd00:1:2:3::/64
inline constexpr int kCapNetworks = 40;                 // 127.0.0.50 to 127.0.0.89

}  // namespace orvanel_load
