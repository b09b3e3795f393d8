/*
 * Checks how the display backend is chosen from three environment variables, and the exact warning
 * texts. Each table row is one run of DetectTest: it sets or unsets all three variables, then
 * compares the result of detect.
 */
#include "orvanel_core/platform/display_backend.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

using orvanel_core::platform::DisplayBackend;

// The three variables as one case: nullopt means unset.
struct Env {
  std::optional<std::string> session;
  std::optional<std::string> display;
  std::optional<std::string> wayland;
  DisplayBackend::Value expected;
};

// The environment belongs to the whole process, so an absent value is actively unset; otherwise
// one row's setting would leak into the next. An empty string still counts as set.
void put(const char* name, const std::optional<std::string>& value) {
  if (value) {
    setenv(name, value->c_str(), 1);
  } else {
    unsetenv(name);
  }
}

class DetectTest : public ::testing::TestWithParam<Env> {};

TEST_P(DetectTest, DecidesFromTheEnvironment) {
  const Env& e = GetParam();
  put("XDG_SESSION_TYPE", e.session);
  put("DISPLAY", e.display);
  put("WAYLAND_DISPLAY", e.wayland);
  EXPECT_EQ(DisplayBackend::detect().value(), e.expected);
}

// The rows pin the order of the checks. A session type naming a backend beats the other variables,
// and "wayland" beats "x11" when both occur, as in "x11-on-wayland". With "tty" or no session
// type, DISPLAY decides before WAYLAND_DISPLAY, and being set is enough: an empty DISPLAY still
// gives X11.
INSTANTIATE_TEST_SUITE_P(
    Table, DetectTest,
    ::testing::Values(
        Env{"Wayland", ":0", std::nullopt, DisplayBackend::Wayland},
        Env{"WAYLAND", ":0", "wayland-0", DisplayBackend::Wayland},
        Env{"X11", std::nullopt, "wayland-0", DisplayBackend::X11},
        Env{"x11", "", "", DisplayBackend::X11},
        Env{"x11-on-wayland", std::nullopt, std::nullopt, DisplayBackend::Wayland},
        Env{"tty", ":0", std::nullopt, DisplayBackend::X11},
        Env{std::nullopt, "", std::nullopt, DisplayBackend::X11},
        Env{std::nullopt, std::nullopt, "", DisplayBackend::Wayland},
        Env{std::nullopt, ":1", "wayland-1", DisplayBackend::X11},
        Env{"", std::nullopt, std::nullopt, DisplayBackend::Unknown},
        // Not valid UTF-8: counts as empty, even though it spells "wayland".
        Env{"\xff\xfewayland", std::nullopt, std::nullopt, DisplayBackend::Unknown},
        Env{"\xed\xa0\x80x11", std::nullopt, "", DisplayBackend::Wayland},  // a surrogate
        // Non-ASCII text around the word is still searched.
        Env{"\xc3\x89WAYLAND\xe2\x80\xa6", std::nullopt, std::nullopt, DisplayBackend::Wayland},
        Env{"tty", std::nullopt, std::nullopt, DisplayBackend::Unknown}));

TEST(DisplayBackendWarning, TextsAreExact) {
  EXPECT_EQ(DisplayBackend(DisplayBackend::X11).warning(), std::nullopt);
  const auto wayland = DisplayBackend(DisplayBackend::Wayland).warning();
  const auto unknown = DisplayBackend(DisplayBackend::Unknown).warning();
  // Stops the test here if either text is absent, since both are dereferenced below.
  ASSERT_TRUE(wayland && unknown);
  EXPECT_EQ(*wayland,
            "This Linux session is Wayland. Hosting (screen capture and input injection) requires an X11 session for "
            "this MVP. You can still view remote machines. Log in with an X11 session, or use XWayland-based "
            "environments.");
  // The length is a second check, which holds even if the same slip is made in both copies of the
  // text.
  EXPECT_EQ(wayland->size(), 213u);
  EXPECT_EQ(*unknown, "Could not detect a supported display server. Hosting may fail.");
  EXPECT_EQ(unknown->size(), 62u);
}

}  // namespace
