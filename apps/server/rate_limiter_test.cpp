#include "rate_limiter.hpp"

#include <gtest/gtest.h>

namespace orvanel_server {
namespace {

using namespace std::chrono_literals;

TEST(RateLimiter, BurstThenOneTokenPerShare) {
  RateLimiter r(5, 60s);
  const auto t0 = RateLimiter::Clock::time_point{} + 1000s;
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(r.allow("a", t0)) << i;
  EXPECT_FALSE(r.allow("a", t0));
  EXPECT_FALSE(r.allow("a", t0 + 11s));
  EXPECT_TRUE(r.allow("a", t0 + 12s));  // one of five a minute
  EXPECT_FALSE(r.allow("a", t0 + 13s));
  // Keys are independent.
  EXPECT_TRUE(r.allow("b", t0 + 13s));
}

TEST(RateLimiter, ForgetsKeysThatHaveRefilled) {
  RateLimiter r(5, 60s);
  const auto t0 = RateLimiter::Clock::time_point{} + 1000s;
  for (int i = 0; i < 100; ++i) r.allow("k" + std::to_string(i), t0);
  EXPECT_EQ(r.tracked(), 100u);
  EXPECT_TRUE(r.allow("fresh", t0 + 61s));
  EXPECT_EQ(r.tracked(), 1u);
  // A forgotten key starts with a full burst again.
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(r.allow("k1", t0 + 61s));
  EXPECT_FALSE(r.allow("k1", t0 + 61s));
}

TEST(RateLimiter, PastItsKeysTheLeastRecentlyUsedGoes) {
  RateLimiter r(1, 60s, 3);
  const auto t0 = RateLimiter::Clock::time_point{} + 1000s;
  for (const char* k : {"a", "b", "c"}) EXPECT_TRUE(r.allow(k, t0));
  EXPECT_FALSE(r.allow("a", t0));  // a is now the most recently used
  EXPECT_TRUE(r.allow("d", t0));   // b goes
  EXPECT_EQ(r.tracked(), 3u);
  EXPECT_TRUE(r.allow("b", t0));   // forgotten: a full bucket again; c goes
  EXPECT_FALSE(r.allow("a", t0));
  EXPECT_FALSE(r.allow("d", t0));
  EXPECT_TRUE(r.allow("c", t0));
}

}  // namespace
}  // namespace orvanel_server
