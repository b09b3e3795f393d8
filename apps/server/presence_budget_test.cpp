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
  PresenceBudget budget(100, 1h);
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
  EXPECT_EQ(budget.tracked(), 2u);
  budget.sweep(t0 + 3h);
  EXPECT_EQ(budget.tracked(), 0u);
}

}  // namespace
}  // namespace orvanel_server
