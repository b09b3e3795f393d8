/*
 * Checks that Result and Status hold either success or an error text, using a helper that fails on
 * odd numbers.
 */
#include "orvanel_protocol/result.hpp"

#include <gtest/gtest.h>

namespace {

orvanel::Result<int> half(int n) {
  // The label and the message are joined with a colon and a space.
  if (n % 2 != 0) return orvanel::make_error("half", "odd number");
  return n / 2;
}

TEST(Result, CarriesValueOrLabelledError) {
  auto a = half(8);
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(*a, 4);
  auto b = half(3);
  ASSERT_FALSE(b.ok());
  EXPECT_EQ(b.error(), "half: odd number");
}

TEST(Result, VoidStatus) {
  orvanel::Status ok;
  EXPECT_TRUE(ok.ok());
  orvanel::Status bad = orvanel::Error{"disk full"};
  EXPECT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "disk full");
}

}  // namespace
