// The host capture task on a real X server (a private Xvfb of 1920 x 1080).

#include "host_capture.hpp"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <thread>

#include "orvanel_core_test/async/receive_within.hpp"
#include "orvanel_core_test/capture/x_test_display.hpp"
#include "orvanel_core_test/engine/capture_task.hpp"
#include "orvanel_protocol/media/frames.hpp"
#include "picture_worker.hpp"

namespace orvanel_core::engine {
namespace {

using namespace std::chrono_literals;
namespace media = orvanel_protocol::media;
using orvanel_protocol::messages::QualityPreset;

void warp_pointer(int x, int y) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  auto* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  xcb_warp_pointer(c, XCB_NONE, screen->root, 0, 0, 0, 0, static_cast<std::int16_t>(x), static_cast<std::int16_t>(y));
  free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));  // a round trip: the warp is done
  xcb_disconnect(c);
}

// A window of its own on the test's X server, drawn by a client of its own: what an
// application on the host's screen does.
class TestWindow {
 public:
  TestWindow(std::int16_t x, std::int16_t y, std::uint16_t w, std::uint16_t h) : w_(w), h_(h) {
    c_ = xcb_connect(nullptr, nullptr);
    auto* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    window_ = xcb_generate_id(c_);
    const std::uint32_t background = screen->white_pixel;  // painted when the window is mapped
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, screen->root, x, y, w, h, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, XCB_CW_BACK_PIXEL, &background);
    gc_ = xcb_generate_id(c_);
    xcb_create_gc(c_, gc_, window_, 0, nullptr);
    xcb_map_window(c_, window_);
    sync();
  }
  ~TestWindow() { xcb_disconnect(c_); }
  // Fills the whole window with `pixel` (in the screen's own format).
  void fill(std::uint32_t pixel) {
    xcb_change_gc(c_, gc_, XCB_GC_FOREGROUND, &pixel);
    const xcb_rectangle_t all{0, 0, w_, h_};
    xcb_poly_fill_rectangle(c_, window_, gc_, 1, &all);
    sync();
  }

 private:
  void sync() { free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }
  xcb_connection_t* c_ = nullptr;
  xcb_window_t window_ = 0;
  xcb_gcontext_t gc_ = 0;
  std::uint16_t w_, h_;
};

class HostCapture : public ::testing::Test {
 protected:
  explicit HostCapture(std::chrono::milliseconds keep_alive = kKeepAlive) : capture(runtime, nullptr, keep_alive) {}
  ~HostCapture() override {
    task.abort();
    runtime.shutdown();
  }
  // The next picture, still on its way (its ticket held) until the caller lets go of it.
  HostEncoded next_held() {
    auto f = capture.next_held(5s);
    return f ? std::move(*f) : HostEncoded{};
  }
  // The next picture, taken as the engine loop takes it.
  HostEncoded next() {
    auto f = next_held();
    EXPECT_TRUE(f.ticket);
    f.ticket.reset();
    return f;
  }
  // The first frame that carries metadata, at most `limit` frames on.
  HostEncoded next_with_meta(int limit = 20) {
    for (int i = 0; i < limit; ++i) {
      auto f = next();
      if (f.meta) return f;
    }
    ADD_FAILURE() << "no metadata";
    return {};
  }

  // No picture comes for `span` (each one taken as the loop takes it).
  void expect_none_for(std::chrono::milliseconds span, const char* why) {
    if (auto f = async::testing::receive_within(frames, span)) ADD_FAILURE() << "a picture came: " << why;
  }

  async::Runtime runtime;
  testing::CaptureTask capture;
  async::Sender<CaptureCmd>& commands = capture.commands;
  async::Receiver<HostEncoded>& frames = capture.frames;
  async::TaskHandle& task = capture.task;
};

TEST_F(HostCapture, FirstFrameDescribesThePictureAndTheDisplay) {
  auto first = next();
  ASSERT_TRUE(first.meta);
  EXPECT_EQ(first.meta->width, 1280u);
  EXPECT_EQ(first.meta->height, 720u);
  EXPECT_EQ(first.meta->screen_width, 1920u);
  EXPECT_EQ(first.meta->screen_height, 1080u);
  ASSERT_FALSE(first.meta->displays.empty());
  EXPECT_EQ(first.meta->active_display, 0u);
  EXPECT_EQ(first.monitor_width, 1920u);
  EXPECT_EQ(first.monitor_height, 1080u);
  EXPECT_EQ(first.monitor_x, 0);
  if (first.kind == media::KIND_H264) {
    EXPECT_EQ(first.meta->codec, "h264");
    EXPECT_TRUE(first.video_sample);
    EXPECT_FALSE(first.payload.empty());
  } else {
    EXPECT_EQ(first.kind, media::KIND_JPEG);
    EXPECT_EQ(first.meta->codec, "jpeg");
    EXPECT_FALSE(first.video_sample);
  }
  EXPECT_TRUE(first.cursor);
  // Later frames carry no metadata until a command asks for it; the cursor follows the pointer,
  // as fractions of the display (a pointer off the display is not clamped: only one display
  // here, so that case stays with the arithmetic).
  warp_pointer(480, 270);
  bool seen = false;
  std::pair<float, float> last{-1.0f, -1.0f};
  for (int i = 0; i < 30 && !seen; ++i) {
    auto f = next();
    EXPECT_FALSE(f.meta);
    seen = f.cursor && f.cursor->first == 0.25f && f.cursor->second == 0.25f;
    if (f.cursor) last = *f.cursor;
  }
  EXPECT_TRUE(seen) << "last cursor " << last.first << "," << last.second;
}

TEST_F(HostCapture, CommandsChangeTheSizeAndSendTheMetadataAgain) {
  (void)next();
  commands.send(CaptureCmd{CaptureCmd::SetQuality{QualityPreset::Low}});
  auto low = next_with_meta();
  ASSERT_TRUE(low.meta);
  EXPECT_EQ(low.meta->width, 800u);
  EXPECT_EQ(low.meta->height, 450u);
  commands.send(CaptureCmd{CaptureCmd::SetQuality{QualityPreset::High}});
  auto high = next_with_meta();
  ASSERT_TRUE(high.meta);
  EXPECT_EQ(high.meta->width, 1920u);
  // A display past the end of the list: the capturer keeps to the last one, and the metadata
  // goes out again all the same.
  commands.send(CaptureCmd{CaptureCmd::SelectDisplay{7}});
  auto other = next_with_meta();
  ASSERT_TRUE(other.meta);
  EXPECT_EQ(other.meta->active_display, 0u);
}

bool has_idr(const std::vector<std::uint8_t>& unit) {
  for (std::size_t i = 0; i + 3 < unit.size(); ++i) {
    if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 1 && (unit[i + 3] & 0x1F) == 5) return true;
  }
  return false;
}

// A key frame the viewer asks for is the next picture, between the encoder's own ones, and
// sends no metadata again.
TEST_F(HostCapture, AKeyFrameAskedForComesNext) {
  auto first = next();
  ASSERT_EQ(first.kind, media::KIND_H264);
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(has_idr(next().payload));
  commands.send(CaptureCmd{CaptureCmd::KeyFrame{}});
  bool idr = false;
  for (int i = 0; i < 3 && !idr; ++i) {  // the command may land after the next tick began
    auto f = next();
    EXPECT_FALSE(f.meta);
    idr = has_idr(f.payload);
  }
  EXPECT_TRUE(idr) << "no IDR picture after the request";
}

// While a picture is still on its way nothing is captured; letting go of it brings the next
// one, and never a burst of the ticks missed meanwhile.
TEST_F(HostCapture, KeepsAtMostOnePictureOnItsWay) {
  auto held = next_held();
  std::this_thread::sleep_for(1s);  // fifteen ticks pass
  EXPECT_FALSE(frames.try_receive()) << "captured while the previous picture was on its way";
  held.ticket.reset();
  (void)next();
  int count = 0;
  const auto until = std::chrono::steady_clock::now() + 1s;
  while (std::chrono::steady_clock::now() < until) {
    if (auto f = frames.try_receive()) ++count;
    std::this_thread::sleep_for(2ms);
  }
  EXPECT_LE(count, 20) << "at most one picture per 66 ms tick";
}

// Nothing moves on the test's screen: after the first picture one a second goes out, and never
// sooner. The test takes each picture a little after the host sent it, by however long its own
// thread waited, so a single gap can read short by that much: six seconds' pictures are measured
// together (only the first one's wait counts there), each gap against half a second. Among them
// a key frame within 4 s, so a viewer that lost a picture is not left waiting for a change.
TEST_F(HostCapture, AStillScreenSendsOnePictureASecondAndAKeyFrameWithinFour) {
  (void)next();
  const auto first = std::chrono::steady_clock::now();
  auto last = first;
  int key = -1;
  for (int i = 0; i < 6; ++i) {
    auto f = next();
    if (key < 0 && has_idr_slice(f.payload)) key = i;
    const auto now = std::chrono::steady_clock::now();
    const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(now - last);
    EXPECT_GE(gap, 500ms) << "picture " << i << " of a still screen";
    EXPECT_LE(gap, 3s) << "picture " << i << ": the stream went quiet";
    EXPECT_FALSE(f.meta);
    EXPECT_FALSE(f.payload.empty());
    last = now;
  }
  EXPECT_GE(last - first, 5500ms) << "more than one picture a second on a still screen";
  EXPECT_GE(key, 2) << "a key frame in every picture of a still screen";
  EXPECT_LE(key, 4) << "no key frame within 4 s of a still screen";
}

// With the keep-alive out of the way (an hour), every picture is one that a change sent: a
// drawing in any window, the pointer, a command. Damage that leaves the same pixels sends none.
class HostCaptureNoKeepAlive : public HostCapture {
 protected:
  HostCaptureNoKeepAlive() : HostCapture(std::chrono::hours(1)) {}
};

TEST_F(HostCaptureNoKeepAlive, OnlyAChangeSendsAPicture) {
  orvanel_test::XTestDisplay x;
  ASSERT_TRUE(x.ok()) << "no X server (run under Xvfb)";
  (void)next();
  expect_none_for(1s, "nothing changed");

  TestWindow window(200, 200, 300, 200);  // mapped: its background is drawn
  (void)next();
  window.fill(0x00ff8000);
  (void)next();
  expect_none_for(1s, "nothing changed after the window's picture");
  window.fill(0x00ff8000);  // drawn again, to the same pixels
  expect_none_for(1s, "the same pixels drawn again");

  x.fill(0, 0, 64, 64, 10, 200, 30);  // on the root window
  (void)next();

  warp_pointer(960, 540);
  auto moved = next();
  ASSERT_TRUE(moved.cursor);
  EXPECT_EQ(moved.cursor->first, 0.5f);
  EXPECT_EQ(moved.cursor->second, 0.5f);
  expect_none_for(1s, "the pointer is still again");

  commands.send(CaptureCmd{CaptureCmd::SelectDisplay{0}});
  EXPECT_TRUE(next().meta);
}

TEST_F(HostCapture, EndsWhenItsCommandChannelCloses) {
  (void)next();
  commands.reset();
  for (int i = 0; i < 400 && !task.finished(); ++i) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(task.finished());
}

}  // namespace
}  // namespace orvanel_core::engine
