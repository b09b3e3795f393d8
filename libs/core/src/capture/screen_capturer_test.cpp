/*
 * Drives the screen capturer against a live X server, painting known colours and placing named
 * monitors, then comparing the pictures' sizes and pixels with what was painted. A typical test
 * fills the screen, adds a monitor, looks its index up by name and hands that index to a capturer.
 * The lookup has to follow the adding, because an index holds only for the monitor list it was
 * read from. Other tests break the connection, withhold shared memory or hide the display, to
 * exercise the capturer's fallbacks and error texts.
 */
#include "orvanel_core/capture/screen_capturer.hpp"

#include "orvanel_core/capture/displays.hpp"
#include "x_session.hpp"
#include "orvanel_core_test/capture/x_test_display.hpp"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

namespace {

using orvanel_core::capture::list_displays;
using orvanel_core::capture::primary_index;
using orvanel_core::capture::ScreenCapturer;
using orvanel_test::XTestDisplay;

// Reads the list afresh on each call, so the result reflects monitors added or removed just
// before. A failed list and an absent name both give nullopt; callers assert on the result before
// using it.
std::optional<std::size_t> index_of(const std::string& name) {
  auto list = list_displays();
  if (!list) return std::nullopt;
  for (const auto& d : *list) {
    if (d.name == name) return d.index;
  }
  return std::nullopt;
}

// Rows are packed without padding, so the offset is (y × width + x) × 4: at width 1280, pixel (10,
// 10) starts at byte 51240. Nothing checks the range, so a caller must know the frame's size
// first.
std::array<std::uint8_t, 4> pixel(const orvanel_core::capture::CapturedFrame& f, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = &f.rgba[(std::size_t{y} * f.width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

class CaptureTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on to paint on a
  // display that did not open.
  void SetUp() override { ASSERT_TRUE(x.ok()) << "no X server (run under Xvfb)"; }
  XTestDisplay x;
};

TEST_F(CaptureTest, SizeTable) {
  struct Case {
    std::uint16_t w, h;
    std::uint32_t max_width;
    std::uint32_t out_w, out_h;
  };
  // Heights are truncated, then made even: 768 × 1280 / 1366 is 719.6, so 719, then 718. At 1025 ×
  // 769 nothing is scaled and only the odd column and row go. For 920 × 552 at 800 the exact
  // quotient is 480, yet 478 is expected, so plain integer arithmetic in the size rule would fail
  // this row.
  const Case cases[] = {
      {1920, 1080, 1280, 1280, 720}, {1366, 768, 1280, 1280, 718}, {1366, 768, 800, 800, 448},
      {1280, 1024, 1280, 1280, 1024}, {1025, 769, 1280, 1024, 768}, {920, 552, 800, 800, 478},
      {1920, 2, 800, 800, 2},  // far wider than tall: the scaled height would be 0
  };
  // One flat colour leaves scaling nothing to blend, so the corner pixel can be compared exactly
  // and a filter that darkens a channel by even one level fails.
  x.fill(0, 0, 1920, 1080, 40, 80, 120);
  for (const Case& c : cases) {
    x.add_monitor("sized", c.w, c.h, 0, 0);
    const auto at = index_of("sized");
    ASSERT_TRUE(at);
    ScreenCapturer cap{.index = *at, .max_width = c.max_width};
    // Reads only the monitor list, so the size is checked here before a picture has been taken.
    ASSERT_TRUE(cap.refresh_geometry().ok());
    EXPECT_EQ(cap.width, c.w);
    EXPECT_EQ(cap.height, c.h);
    auto frame = cap.capture();
    ASSERT_TRUE(frame.ok()) << frame.error();
    EXPECT_EQ(frame->width, c.out_w) << c.w << "x" << c.h << " at " << c.max_width;
    EXPECT_EQ(frame->height, c.out_h) << c.w << "x" << c.h << " at " << c.max_width;
    EXPECT_EQ(frame->rgba.size(), std::size_t{c.out_w} * c.out_h * 4);
    // The capturer keeps the display's size before scaling and cropping.
    EXPECT_EQ(cap.width, c.w);
    EXPECT_EQ(cap.height, c.h);
    EXPECT_EQ(pixel(*frame, c.out_w - 1, c.out_h - 1), (std::array<std::uint8_t, 4>{40, 80, 120, 255}));
    x.remove_monitor("sized");
  }
}

TEST_F(CaptureTest, ChannelOrderAndPlacementThroughBothImagePaths) {
  x.fill(0, 0, 960, 1080, 0x12, 0x34, 0x56);
  x.fill(960, 0, 960, 1080, 0xC8, 0x64, 0x0A);
  x.add_monitor("whole", 1920, 1080, 0, 0);
  const auto at = index_of("whole");
  ASSERT_TRUE(at);
  ScreenCapturer cap{.index = *at, .max_width = 1920};
  auto shm = cap.capture();
  ASSERT_TRUE(shm.ok()) << shm.error();
  // The session is opened by the capture itself, so the pointer is meaningful only after it.
  ASSERT_TRUE(cap.session.ptr);
  EXPECT_TRUE(cap.session.ptr->using_shm());
  const std::array<std::uint8_t, 4> left{0x12, 0x34, 0x56, 0xFF}, right{0xC8, 0x64, 0x0A, 0xFF};
  EXPECT_EQ(pixel(*shm, 0, 0), left);
  // Columns 959 and 960 straddle the colour boundary, so a picture shifted by a single column
  // fails.
  EXPECT_EQ(pixel(*shm, 959, 1079), left);
  EXPECT_EQ(pixel(*shm, 960, 0), right);
  EXPECT_EQ(pixel(*shm, 1919, 1079), right);

  // The session is healthy, so the next capture keeps it and has to fetch the image without shared
  // memory. The screen is unchanged in between, which allows the whole buffers to be compared.
  cap.session.ptr->disable_shm();
  auto plain = cap.capture();
  ASSERT_TRUE(plain.ok()) << plain.error();
  EXPECT_EQ(plain->rgba, shm->rgba);

  // Scaled: each half stays on its side.
  cap.max_width = 1280;
  auto scaled = cap.capture();
  ASSERT_TRUE(scaled.ok());
  // The boundary moves to column 640 (960 × 2 / 3); the samples lie far from it, where no blending
  // reaches.
  EXPECT_EQ(pixel(*scaled, 10, 10), left);
  EXPECT_EQ(pixel(*scaled, 1270, 710), right);
}

TEST_F(CaptureTest, ShrinkingToAThirdKeepsEveryThinLine) {
  // One-pixel black columns every 6 pixels on white, scaled to a third of the width: a filter
  // that samples only two source columns per output column would skip every one of them.
  x.fill(0, 0, 1920, 1080, 255, 255, 255);
  for (std::int16_t lx = 0; lx < 1920; lx += 6) x.fill(lx, 0, 1, 1080, 0, 0, 0);
  x.add_monitor("lined", 1920, 1080, 0, 0);
  const auto at = index_of("lined");
  ASSERT_TRUE(at);
  ScreenCapturer cap{.index = *at, .max_width = 640};
  auto frame = cap.capture();
  ASSERT_TRUE(frame.ok()) << frame.error();
  ASSERT_EQ(frame->width, 640u);
  ASSERT_EQ(frame->height, 360u);
  // An even output column averages one black and two white source columns, about 170; the odd
  // column after it averages three white ones, 255. The limit of 230 separates the two.
  for (std::uint32_t line = 0; line < 320; ++line) {
    const auto p = pixel(*frame, 2 * line, 180);  // source columns 6 × line .. 6 × line + 2
    EXPECT_LT(p[0], 230) << "line at source column " << 6 * line << " lost";
    EXPECT_GT(pixel(*frame, 2 * line + 1, 180)[0], 230) << "white between lines " << line;
  }
}

// Exit codes of the child in the test below.
enum ShmChild { kShmChildOk = 0, kShmChildFailed = 1, kShmChildWrong = 2, kShmChildNoNamespace = 77 };

TEST_F(CaptureTest, FirstCaptureFallsBackToGetImageWhenNoSegmentCanBeMade) {
  x.fill(0, 0, 64, 64, 20, 200, 90);
  // A child in its own IPC namespace whose segment size limit is one page: the capturer cannot
  // make its shared-memory segment, and the namespace (with its limit) goes with the child.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child leaves through _exit on each path, so it never returns into the test runner or runs
  // the destructor of the fixture it shares with the parent.
  if (child == 0) {
    if (unshare(CLONE_NEWIPC) != 0) _exit(kShmChildNoNamespace);
    FILE* limit = std::fopen("/proc/sys/kernel/shmmax", "w");
    // The text is buffered, so a refused write may show only when the file is closed; that is why
    // fclose is checked too.
    if (!limit || std::fputs("4096", limit) < 0 || std::fclose(limit) != 0) _exit(kShmChildNoNamespace);
    ScreenCapturer cap{.index = 0, .max_width = 1920};
    auto first = cap.capture();
    if (!first) _exit(kShmChildFailed);
    if (pixel(*first, 0, 0) != std::array<std::uint8_t, 4>{20, 200, 90, 255}) _exit(kShmChildWrong);
    // The second capture shows that the session still works after the fallback and has not gone
    // over to shared memory.
    auto second = cap.capture();
    if (!second || cap.session.ptr->using_shm()) _exit(kShmChildFailed);
    _exit(kShmChildOk);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kShmChildNoNamespace) GTEST_SKIP() << "needs root for a private IPC namespace";
  EXPECT_EQ(WEXITSTATUS(status), kShmChildOk) << "1: a capture failed, 2: wrong colour";
}

TEST_F(CaptureTest, ChoosingDisplays) {
  x.add_monitor("left", 800, 600, 0, 0);
  x.add_monitor("right", 640, 480, 800, 100, true);
  auto list = list_displays();
  ASSERT_TRUE(list.ok()) << list.error();
  const auto left = index_of("left"), right = index_of("right");
  ASSERT_TRUE(left && right);
  // Using a display's index as a subscript relies on the list being ordered by index.
  EXPECT_TRUE((*list)[*right].primary);
  EXPECT_FALSE((*list)[*left].primary);
  EXPECT_EQ((*list)[*right].width, 640u);
  auto primary = primary_index();
  ASSERT_TRUE(primary.ok());
  EXPECT_EQ(*primary, *right);

  // A stored index past the end falls back to the primary display, and is stored.
  ScreenCapturer cap{.index = 50, .max_width = 1280};
  auto frame = cap.capture();
  ASSERT_TRUE(frame.ok()) << frame.error();
  EXPECT_EQ(cap.index, *right);
  EXPECT_EQ(frame->width, 640u);
  EXPECT_EQ(cap.x, 800);
  EXPECT_EQ(cap.y, 100);

  // refresh_geometry past the end reads the first display and leaves the index alone.
  ScreenCapturer past{.index = 50};
  ASSERT_TRUE(past.refresh_geometry().ok());
  EXPECT_EQ(past.index, 50u);
  EXPECT_EQ(past.width, (*list)[0].width);

  // set_display clamps to the last display.
  ASSERT_TRUE(past.set_display(7).ok());
  // Compared with the list's size and not a fixed number, since the server may have displays
  // besides the two added here.
  EXPECT_EQ(past.index, list->size() - 1);
  EXPECT_EQ(past.width, list->back().width);
  ASSERT_TRUE(past.set_display(static_cast<std::uint32_t>(*left)).ok());
  EXPECT_EQ(past.width, 800u);
  EXPECT_EQ(past.height, 600u);
}

TEST_F(CaptureTest, NamesWithoutVisibleCharactersBecomeScreenN) {
  x.add_monitor("   ", 100, 100, 0, 0);
  x.add_monitor("  spaced", 100, 100, 100, 0);
  auto list = list_displays();
  ASSERT_TRUE(list.ok());
  bool blank_seen = false, spaced_seen = false;
  for (const auto& d : *list) {
    // The number counts from one: the display at index 0 becomes "Screen 1".
    if (d.name == "Screen " + std::to_string(d.index + 1)) blank_seen = true;
    if (d.name == "  spaced") spaced_seen = true;
    EXPECT_NE(d.name, "   ");
  }
  EXPECT_TRUE(blank_seen);
  EXPECT_TRUE(spaced_seen);
}

TEST_F(CaptureTest, ReconnectsWhenTheConnectionBreaks) {
  x.fill(0, 0, 64, 64, 200, 10, 10);
  ScreenCapturer cap{.index = 0, .max_width = 1920};
  ASSERT_TRUE(cap.capture().ok());
  ASSERT_TRUE(cap.session.ptr);
  // The segment's id belongs to the capturer's own connection, so killing its owner cuts that
  // connection and leaves the fixture's alone.
  const std::uint32_t segment = cap.session.ptr->shm_segment();
  ASSERT_NE(segment, 0u);
  x.kill_client(segment);  // the server drops the capturer's connection
  // The broken session is replaced inside this call by the single retry, so the caller sees no
  // error.
  auto again = cap.capture();
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(pixel(*again, 0, 0), (std::array<std::uint8_t, 4>{200, 10, 10, 255}));
  EXPECT_FALSE(cap.session.ptr->broken());
}

// The image asked for together with the monitor list serves only while the monitor is where it
// was: every picture shows the monitor's place and size as they are at that picture, and what
// the screen shows then.
TEST_F(CaptureTest, EachPictureShowsTheMonitorWhereItIsNow) {
  using Rgba = std::array<std::uint8_t, 4>;
  const Rgba red{200, 0, 0, 255}, green{0, 200, 0, 255}, blue{0, 0, 200, 255}, yellow{200, 200, 0, 255};
  x.fill(0, 0, 960, 540, 200, 0, 0);
  x.fill(960, 0, 960, 540, 0, 200, 0);
  x.fill(0, 540, 960, 540, 0, 0, 200);
  x.fill(960, 540, 960, 540, 200, 200, 0);
  struct Step {
    std::uint16_t w, h;
    std::int16_t x, y;
    bool ok;
    Rgba colour;
  };
  // Each visible rectangle lies within one colour quarter: 640 × 480 at (1000, 0) ends at column
  // 1640 and row 480, inside green. The failing one would reach column 2200 on a screen 1920 wide.
  const Step steps[] = {
      {640, 480, 0, 0, true, red},          {640, 480, 0, 0, true, red},  // unchanged
      {640, 480, 1000, 0, true, green},                                    // moved, same size
      {800, 500, 1000, 560, true, yellow},                                 // moved and grown
      {400, 400, 1800, 900, false, {}},                                    // partly off the screen
      {400, 400, 100, 600, true, blue},                                    // back on it
  };
  // One capturer serves all steps, so an image remembered from the previous place would show up as
  // the wrong colour or size.
  ScreenCapturer cap{.index = 0, .max_width = 1920};
  for (const Step& st : steps) {
    x.add_monitor("moving", st.w, st.h, st.x, st.y);
    const auto at = index_of("moving");
    ASSERT_TRUE(at);
    cap.index = *at;
    auto frame = cap.capture();
    // Removed before the checks, because a fatal one would leave the monitor behind.
    x.remove_monitor("moving");
    const std::string where = std::to_string(st.w) + "x" + std::to_string(st.h) + " at " + std::to_string(st.x) +
                              "," + std::to_string(st.y);
    ASSERT_EQ(frame.ok(), st.ok) << where << (frame.ok() ? "" : ": " + frame.error());
    if (!st.ok) continue;
    EXPECT_EQ(frame->width, st.w) << where;
    EXPECT_EQ(frame->height, st.h) << where;
    EXPECT_EQ(pixel(*frame, 0, 0), st.colour) << where;
    EXPECT_EQ(pixel(*frame, st.w - 1, st.h - 1), st.colour) << where;
  }
  // The same place again after the screen changed there.
  x.add_monitor("moving", 400, 400, 100, 600);
  x.fill(100, 600, 400, 400, 10, 120, 130);
  const auto at = index_of("moving");
  ASSERT_TRUE(at);
  cap.index = *at;
  // This capture makes the session remember the rectangle; the repaint that follows would expose a
  // reused old image.
  ASSERT_TRUE(cap.capture().ok());
  x.fill(100, 600, 400, 400, 90, 30, 160);
  auto rgba = cap.capture();
  ASSERT_TRUE(rgba.ok()) << rgba.error();
  EXPECT_EQ(pixel(*rgba, 200, 200), (Rgba{90, 30, 160, 255}));
}

TEST_F(CaptureTest, MonitorOutsideTheScreenIsACaptureError) {
  x.add_monitor("off", 400, 400, 1800, 900);
  const auto at = index_of("off");
  ASSERT_TRUE(at);
  ScreenCapturer cap{.index = *at};
  auto frame = cap.capture();
  ASSERT_FALSE(frame.ok());
  // rfind with position 0 matches only at the start, so this tests for a prefix.
  EXPECT_EQ(frame.error().rfind("screen capture failed: ", 0), 0u) << frame.error();
}

TEST_F(CaptureTest, WithoutAnXServerEveryOperationFails) {
  // Copied into a string because the pointer from getenv need not survive unsetenv.
  const std::string display = std::getenv("DISPLAY");
  unsetenv("DISPLAY");
  auto list = list_displays();
  auto primary = primary_index();
  ScreenCapturer cap;
  auto frame = cap.capture();
  auto refreshed = cap.refresh_geometry();
  // Restored ahead of the assertions: a fatal one returns at once and would leave later tests
  // without a display.
  setenv("DISPLAY", display.c_str(), 1);
  ASSERT_FALSE(list.ok());
  EXPECT_EQ(list.error().rfind("monitor list: ", 0), 0u) << list.error();
  EXPECT_FALSE(primary.ok());
  ASSERT_FALSE(frame.ok());
  // The capture fails while reading the monitor list, so the error carries that prefix and not the
  // capture one.
  EXPECT_EQ(frame.error().rfind("monitor list: ", 0), 0u) << frame.error();
  EXPECT_FALSE(refreshed.ok());
  // And the same capturer works once the display is back.
  EXPECT_TRUE(cap.capture().ok());
}

TEST_F(CaptureTest, CopiedCapturerOpensItsOwnConnection) {
  ScreenCapturer a{.index = 0};
  ASSERT_TRUE(a.capture().ok());
  ScreenCapturer b = a;
  // Copying takes the settings but leaves the session slot empty; the copy connects at its first
  // capture.
  EXPECT_FALSE(b.session.ptr);
  EXPECT_EQ(b.index, a.index);
  EXPECT_TRUE(b.capture().ok());
  EXPECT_NE(a.session.ptr.get(), b.session.ptr.get());
}

}  // namespace
