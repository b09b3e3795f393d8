/*
 * Checks naming, list building, primary choice and sizing on hand-built Monitor values, with no X
 * server involved. Fields left unset stand for properties that could not be read. White space
 * detection is exercised through display_name, and scaled_height and even_crop through
 * output_size.
 */
#include "display_rules.hpp"

#include <gtest/gtest.h>

namespace {

using orvanel_core::capture::detail::display_name;
using orvanel_core::capture::detail::first_primary;
using orvanel_core::capture::detail::make_display_list;
using orvanel_core::capture::detail::Monitor;
using orvanel_core::capture::detail::output_size;
using orvanel_core::capture::detail::Size;

TEST(DisplayName, FallsBackToScreenNumberWhenNothingVisible) {
  struct Case {
    std::optional<std::string> name;
    std::size_t position;
    std::string shown;
  };
  // Positions count from 0 and labels from 1, so position 4 expects "Screen 5".
  const Case cases[] = {
      {std::nullopt, 0, "Screen 1"},
      {"", 1, "Screen 2"},
      {"   ", 2, "Screen 3"},
      {"\t\n", 0, "Screen 1"},
      {"\xe3\x80\x80\xc2\xa0", 4, "Screen 5"},  // ideographic and no-break spaces only
      {"  left", 0, "  left"},                   // kept as read, not trimmed
      {"HDMI-1 ", 0, "HDMI-1 "},
      {"caf\xc3\xa9", 0, "caf\xc3\xa9"},
      {"bad\xff", 0, "bad\xef\xbf\xbd"},  // invalid UTF-8 repaired
      {"\xff", 3, "\xef\xbf\xbd"},        // a replacement character is visible
  };
  for (const Case& c : cases) {
    Monitor m;
    m.name = c.name;
    EXPECT_EQ(display_name(m, c.position), c.shown) << c.name.value_or("(unreadable)");
  }
}

TEST(MakeDisplayList, UnreadableValuesBecomeZeroAndNotPrimary) {
  Monitor a;
  a.name = "DP-1";
  a.primary = true;
  a.width = 2560;
  a.height = 1440;
  Monitor b;  // nothing readable
  const auto list = make_display_list({a, b});
  // Stops the test on a wrong size, since the checks below index both entries.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].index, 0u);
  EXPECT_EQ(list[0].name, "DP-1");
  EXPECT_EQ(list[0].width, 2560u);
  EXPECT_EQ(list[0].height, 1440u);
  EXPECT_TRUE(list[0].primary);
  EXPECT_EQ(list[1].index, 1u);
  EXPECT_EQ(list[1].name, "Screen 2");
  EXPECT_EQ(list[1].width, 0u);
  EXPECT_EQ(list[1].height, 0u);
  EXPECT_FALSE(list[1].primary);
  EXPECT_TRUE(make_display_list({}).empty());
}

TEST(FirstPrimary, FirstReadablePrimaryOrZero) {
  Monitor plain, primary, unreadable;
  plain.primary = false;
  primary.primary = true;
  EXPECT_EQ(first_primary({}), 0u);
  EXPECT_EQ(first_primary({plain, plain}), 0u);
  // The unset and false entries are passed over, and of the two primaries the earlier one, at
  // position 2, wins.
  EXPECT_EQ(first_primary({unreadable, plain, primary, primary}), 2u);
}

TEST(OutputSize, ScaleThenEvenCrop) {
  struct Case {
    std::uint32_t w, h, max;
    Size out;
  };
  // For 1366 × 768 at 800 the height is about 449.8, truncated to 449 and then cropped to 448.
  const Case cases[] = {
      {1920, 1080, 1280, {1280, 720}},
      {1366, 768, 1280, {1280, 718}},  // 719 after scaling
      {1366, 768, 800, {800, 448}},
      {1280, 1024, 1280, {1280, 1024}},
      {1025, 769, 1280, {1024, 768}},  // not scaled, only cropped
      {920, 552, 800, {800, 478}},     // ratio first: 479.99997 -> 479; 552*800/920 would be 480
      {5000, 3, 800, {800, 2}},        // scaled height below 2
      {1, 1, 1280, {1, 1}},
      {1, 7, 1280, {1, 7}},  // a side of 1 keeps the other odd
      {7, 1, 1280, {7, 1}},
      {3, 3, 2, {2, 2}},
  };
  for (const Case& c : cases) {
    // The streamed text names the failing row, since all cases share this one check.
    EXPECT_EQ(output_size(c.w, c.h, c.max), c.out) << c.w << "x" << c.h << " at " << c.max;
  }
}

}  // namespace
