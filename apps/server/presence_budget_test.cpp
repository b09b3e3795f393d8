#include "presence_budget.hpp"

#include <gtest/gtest.h>

#include <numeric>

namespace orvanel_server {
namespace {

using namespace std::chrono_literals;

std::vector<std::uint32_t> range(std::uint32_t from, std::uint32_t count) {
  std::vector<std::uint32_t> v(count);
  std::iota(v.begin(), v.end(), from);
  return v;
}

TEST(PresenceBudget, CountsDistinctIdsPerNetworkForAnHour) {
  PresenceBudget budget({100, 1000, 1000}, 1h, std::size_t{1} << 30);
  const auto t0 = PresenceBudget::Clock::now();
  EXPECT_TRUE(budget.charge("198.51.100.7", range(0, 60), t0));
  // The same ids again, and again within one query, cost nothing more.
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(budget.charge("198.51.100.7", range(0, 60), t0 + 1min));
  EXPECT_TRUE(budget.charge("198.51.100.7", std::vector<std::uint32_t>(50, 7), t0 + 1min));
  // 60 known + 41 new would pass 100: refused whole, nothing charged.
  EXPECT_FALSE(budget.charge("198.51.100.7", range(59, 42), t0 + 2min));
  EXPECT_TRUE(budget.charge("198.51.100.7", range(60, 40), t0 + 2min));
  EXPECT_FALSE(budget.charge("198.51.100.7", range(100, 1), t0 + 3min));
  // Other networks have their own budget.
  EXPECT_TRUE(budget.charge("2001:db8::/64", range(1000, 100), t0 + 3min));
  // An hour after the first charge its 60 ids are free again; the later 40 are not yet.
  EXPECT_TRUE(budget.charge("198.51.100.7", range(200, 60), t0 + 1h));
  EXPECT_FALSE(budget.charge("198.51.100.7", range(300, 1), t0 + 1h));
  EXPECT_EQ(budget.tracked(), 4u);  // the IPv6 network's /56 and /48 have ledgers of their own
  budget.sweep(t0 + 3h);
  EXPECT_EQ(budget.tracked(), 0u);
}

TEST(PresenceBudget, TheSlash56AndSlash48HaveTheirOwnLargerBounds) {
  PresenceBudget budget({100, 250, 400}, 1h, std::size_t{1} << 30);
  const auto t0 = PresenceBudget::Clock::now();
  // Two /64s of one /56 spend it; a third /64 there is refused though its own budget is whole.
  EXPECT_TRUE(budget.charge("2001:db8:1:100::/64", range(0, 100), t0));
  EXPECT_TRUE(budget.charge("2001:db8:1:101::/64", range(100, 100), t0));
  EXPECT_TRUE(budget.charge("2001:db8:1:102::/64", range(200, 50), t0));
  EXPECT_FALSE(budget.charge("2001:db8:1:102::/64", range(250, 1), t0));
  // Ids the /56 was asked for already cost it nothing.
  EXPECT_TRUE(budget.charge("2001:db8:1:102::/64", range(0, 50), t0));
  // Another /56 of the same /48 has 150 left of the /48's 400.
  EXPECT_TRUE(budget.charge("2001:db8:1:200::/64", range(1000, 100), t0));
  EXPECT_FALSE(budget.charge("2001:db8:1:201::/64", range(2000, 51), t0));
  EXPECT_TRUE(budget.charge("2001:db8:1:201::/64", range(2000, 50), t0));
  EXPECT_FALSE(budget.charge("2001:db8:1:202::/64", range(3000, 1), t0));
  // Another /48 is untouched; IPv4 addresses count alone.
  EXPECT_TRUE(budget.charge("2001:db8:2:100::/64", range(0, 100), t0));
  EXPECT_TRUE(budget.charge("198.51.100.7", range(0, 100), t0));
}

TEST(PresenceBudget, StaysWithinItsBytesAndACrowdKeepsItsCounts) {
  const std::size_t bound = 4 << 20;
  PresenceBudget budget({100, 1000, 1000}, 1h, bound);
  const auto t0 = PresenceBudget::Clock::now();
  auto network = [](std::uint32_t n) { return "10." + std::to_string(n / 250) + "." + std::to_string(n % 250) + ".1"; };
  // 2,000 networks spend their 100 ids: far more ledgers than the bytes hold.
  for (std::uint32_t n = 0; n < 2000; ++n) {
    ASSERT_TRUE(budget.charge(network(n), range(n * 100, 100), t0)) << n;
    ASSERT_LE(budget.bytes(), bound) << n;
  }
  // Summed up, the first networks still count what they were charged; the last keep their ids.
  EXPECT_FALSE(budget.charge(network(0), range(1'000'000, 1), t0 + 1min));
  EXPECT_TRUE(budget.charge(network(1999), range(1999 * 100, 100), t0 + 1min));
  EXPECT_FALSE(budget.charge(network(1999), range(1'000'000, 1), t0 + 1min));
  // An hour later they are free again.
  EXPECT_TRUE(budget.charge(network(0), range(1'000'000, 100), t0 + 1h + 5min));
  // With many more networks still, the oldest summaries go and the bytes hold.
  for (std::uint32_t n = 2000; n < 40000; ++n) {
    ASSERT_TRUE(budget.charge(network(n), range(n * 100, 100), t0 + 2h)) << n;
    ASSERT_LE(budget.bytes(), bound) << n;
  }
}

}  // namespace
}  // namespace orvanel_server
