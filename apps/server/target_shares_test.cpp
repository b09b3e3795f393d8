#include "target_shares.hpp"

#include <gtest/gtest.h>

namespace orvanel_server {
namespace {

using namespace std::chrono_literals;
using V = TargetShares::Verdict;

NetworkLevels net(int n) { return network_levels("10.0." + std::to_string(n / 250) + "." + std::to_string(n % 250)); }

// Asks once: served (and recorded) or refused (and the wait grows).
bool ask(TargetShares& s, const NetworkLevels& from, TargetShares::Clock::time_point at) {
  if (s.check("target", from, at) == V::served) {
    s.served("target", from, at);
    return true;
  }
  s.refused("target", from, at);
  return false;
}

TEST(TargetShares, ARefusedNetworkWaitsLongerWithEachRefusalUpToTenMinutes) {
  TargetShares s(60, 1min, 1 << 20);
  const auto t0 = TargetShares::Clock::time_point{} + 1000s;
  s.refused("target", net(1), t0);
  EXPECT_EQ(s.check("target", net(1), t0 + 999ms), V::waiting);
  EXPECT_EQ(s.check("target", net(1), t0 + 1s), V::served);
  EXPECT_EQ(s.check("target", net(2), t0), V::served);  // others do not wait
  // Each refusal within a minute doubles: 2 s, 4 s, ... 512 s, then 600 s.
  auto at = t0 + 1s;
  for (int i = 1; i <= 9; ++i) s.refused("target", net(1), at);
  EXPECT_EQ(s.check("target", net(1), at + 511s), V::waiting);
  EXPECT_EQ(s.check("target", net(1), at + 512s), V::served);
  s.refused("target", net(1), at);
  s.refused("target", net(1), at);
  EXPECT_EQ(s.check("target", net(1), at + 599s), V::waiting);
  EXPECT_EQ(s.check("target", net(1), at + 600s), V::served);
  // A refusal more than a minute after the one before starts again at a second.
  s.refused("target", net(1), at + 700s);
  EXPECT_EQ(s.check("target", net(1), at + 701s), V::served);
}

// A request the target refused for a full queue gives its token and its place back: refused
// requests cannot spend the target's budget or a network's share.
TEST(TargetShares, ARequestGivenBackCostsNeitherTheTargetNorItsNetwork) {
  TargetShares s(2, 1min, 1 << 20);
  const auto t0 = TargetShares::Clock::time_point{} + 1000s;
  EXPECT_TRUE(ask(s, net(1), t0));
  EXPECT_TRUE(ask(s, net(2), t0));
  EXPECT_EQ(s.check("target", net(3), t0), V::target_spent);
  s.given_back("target", net(2), t0);
  EXPECT_EQ(s.check("target", net(3), t0), V::served);
  for (int i = 0; i < 5; ++i) s.given_back("target", net(1), t0);  // one was taken: one goes back
  EXPECT_TRUE(ask(s, net(3), t0));
  EXPECT_TRUE(ask(s, net(4), t0));
  EXPECT_EQ(s.check("target", net(5), t0), V::target_spent);
  s.given_back("nobody", net(1), t0);  // nothing was taken there: nothing changes
}

TEST(TargetShares, PollersEndUpWaitingAndThoseWhoAskNowAndThenAreServed) {
  TargetShares s(60, 1min, 1 << 20);
  const auto t0 = TargetShares::Clock::time_point{} + 1000s;
  int polite = 0, asked = 0;
  // 100 networks ask every 100 ms for ten minutes; one asks every 12 s.
  for (int tick = 0; tick < 6000; ++tick) {
    const auto at = t0 + tick * 100ms;
    for (int n = 0; n < 100; ++n) ask(s, net(n), at);
    if (tick % 120 == 0) {
      ++asked;
      polite += ask(s, net(1000), at) ? 1 : 0;
    }
  }
  EXPECT_GE(polite * 10, asked * 9) << polite << " of " << asked;
}

TEST(TargetShares, EachNetworkGetsItsShareWhileOthersAsk) {
  TargetShares s(60, 1min, 1 << 20);
  const auto t0 = TargetShares::Clock::time_point{} + 1000s;
  // Alone, a network may have the target's whole budget.
  for (int i = 0; i < 30; ++i) ASSERT_TRUE(ask(s, net(1), t0)) << i;
  // With three networks served, each has at most a third.
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(ask(s, net(2), t0)) << i;
  EXPECT_EQ(s.check("target", net(3), t0), V::served);
  s.served("target", net(3), t0);
  EXPECT_EQ(s.check("target", net(2), t0), V::over_share);
  EXPECT_EQ(s.check("target", net(1), t0), V::over_share);
  // The /48 of IPv6 networks shares alike: two /64s of one /48 against net(1), net(2), net(3).
  const NetworkLevels a = network_levels("2001:db8:1:1::/64");
  const NetworkLevels b = network_levels("2001:db8:1:2::/64");
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(ask(s, a, t0)) << i;
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(ask(s, b, t0)) << i;
  // The target's 60 are spent; one comes back a second later.
  EXPECT_EQ(s.check("target", net(4), t0), V::target_spent);
  EXPECT_EQ(s.check("target", net(4), t0 + 1s), V::served);
}

TEST(TargetShares, StaysWithinItsBytes) {
  const std::size_t bound = 256 * 1024;
  TargetShares s(60, 1min, bound);
  const auto t0 = TargetShares::Clock::time_point{} + 1000s;
  for (int t = 0; t < 5000; ++t) {
    const std::string target = std::to_string(100000000 + t);
    for (int n = 0; n < 20; ++n) {
      s.served(target, net(n), t0);
      s.refused(target, net(n + 100), t0);
    }
    ASSERT_LE(s.bytes(), bound) << t;
  }
  EXPECT_LT(s.tracked(), 5000u);
}

}  // namespace
}  // namespace orvanel_server
