// Capture tasks of one session after another sharing their parts (a private Xvfb of
// 1920 x 1080): each session's first picture shows the display as it is when that session
// starts, and starts a stream a new viewer's fresh decoder reads.

#include <gtest/gtest.h>

#include <thread>

#include "orvanel_core/decode/h264_decoder.hpp"
#include "host_capture.hpp"
#include "orvanel_protocol/media/frames.hpp"
#include "orvanel_core_test/engine/capture_task.hpp"
#include "orvanel_core_test/capture/x_test_display.hpp"

namespace orvanel_core::engine {
namespace {

using namespace std::chrono_literals;
namespace media = orvanel_protocol::media;

// One session's capture task: its first picture, then its end.
HostEncoded first_picture_of_a_session(async::Runtime& runtime, const std::shared_ptr<CaptureShelf>& shelf) {
  testing::CaptureTask capture(runtime, shelf);
  HostEncoded first;
  if (auto got = capture.next_held(10s)) first = std::move(*got);
  first.ticket.reset();
  capture.commands.reset();  // the session ends
  for (int i = 0; i < 2000 && !capture.task.finished(); ++i) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(capture.task.finished()) << "the task did not end";
  return first;
}

TEST(HostCaptureShelf, EachSessionShowsTheDisplayAsItIsThenAndStartsAFreshStream) {
  orvanel_test::XTestDisplay x;
  ASSERT_TRUE(x.ok()) << "no X server (run under Xvfb)";
  async::Runtime runtime;
  auto shelf = std::make_shared<CaptureShelf>();
  shelf->warm_up();

  using orvanel_test::XTestDisplay;
  struct Step {
    const char* between;  // what changes before the session
    void (*change)(XTestDisplay&);
    std::uint32_t screen_w, screen_h, picture_w, picture_h;
  };
  const Step steps[] = {
      {"nothing (the warm-up's parts)", [](XTestDisplay&) {}, 1920, 1080, 1280, 720},
      {"nothing (the last session's parts)", [](XTestDisplay&) {}, 1920, 1080, 1280, 720},
      {"a smaller primary display", [](XTestDisplay& d) { d.add_monitor("small", 800, 600, 0, 0, true); }, 800, 600,
       800, 600},
      {"a larger primary display again",
       [](XTestDisplay& d) {
         d.remove_monitor("small");
         d.add_monitor("large", 1920, 1080, 0, 0, true);
       },
       1920, 1080, 1280, 720},
      {"that display gone", [](XTestDisplay& d) { d.remove_monitor("large"); }, 1920, 1080, 1280, 720},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.between);
    step.change(x);
    x.sync();

    const HostEncoded first = first_picture_of_a_session(runtime, shelf);
    ASSERT_TRUE(first.meta) << "the first picture carries the session's metadata";
    EXPECT_EQ(first.meta->screen_width, step.screen_w);
    EXPECT_EQ(first.meta->screen_height, step.screen_h);
    EXPECT_EQ(first.meta->width, step.picture_w);
    EXPECT_EQ(first.meta->height, step.picture_h);
    ASSERT_EQ(first.kind, media::KIND_H264);
    auto decoder = decode::H264Decoder::create();
    ASSERT_TRUE(decoder.ok());
    auto picture = decoder->decode_to_jpeg(first.payload);
    ASSERT_TRUE(picture.ok()) << "a fresh decoder reads the session's first unit: " << picture.error();
    ASSERT_TRUE(picture->has_value()) << "the first unit holds a whole picture";
    EXPECT_EQ((*picture)->width, step.picture_w);
    EXPECT_EQ((*picture)->height, step.picture_h);
  }
  runtime.shutdown();
}

}  // namespace
}  // namespace orvanel_core::engine
