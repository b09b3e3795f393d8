// The order in which the host's pictures leave, taken from the real capture task on a private
// Xvfb: the viewer reads the size from META before it decodes the track's unit, and the
// picture's own frame comes last.

#include <gtest/gtest.h>

#include <thread>

#include "host_frame_send.hpp"
#include "orvanel_core_test/engine/capture_task.hpp"
#include "orvanel_protocol/media/frames.hpp"

namespace orvanel_core::engine {
namespace {

using namespace std::chrono_literals;
namespace media = orvanel_protocol::media;
using orvanel_protocol::messages::QualityPreset;

// Writes down every send, and where the bytes of the track's unit and of the picture lay.
class Recorder final : public HostFrameOut {
 public:
  boost::asio::awaitable<void> frame(std::uint8_t kind, std::span<const std::uint8_t> payload,
                                     std::shared_ptr<const void> ticket) override {
    sent.push_back(name(kind));
    if (kind == media::KIND_H264 || kind == media::KIND_JPEG) {
      picture_at = payload.data();
      picture_ticket = ticket != nullptr;
    }
    co_return;
  }
  boost::asio::awaitable<void> track(std::shared_ptr<const std::vector<std::uint8_t>> unit) override {
    sent.push_back("track");
    track_at = unit->data();
    co_return;
  }

  static std::string name(std::uint8_t kind) {
    switch (kind) {
      case media::KIND_META: return "META";
      case media::KIND_CURSOR: return "CURSOR";
      case media::KIND_H264: return "H264";
      case media::KIND_JPEG: return "JPEG";
      default: return "kind " + std::to_string(kind);
    }
  }

  std::vector<std::string> sent;
  const std::uint8_t* track_at = nullptr;
  const std::uint8_t* picture_at = nullptr;
  bool picture_ticket = false;
};

class HostFrameOrder : public ::testing::Test {
 protected:
  HostFrameOrder() : capture(runtime) {}
  ~HostFrameOrder() override {
    task.abort();
    runtime.shutdown();
  }
  HostEncoded next() {
    auto f = capture.next_held(10s);
    return f ? std::move(*f) : HostEncoded{};
  }
  // Sends the next frame that carries metadata (at most 30 on) and returns what went out.
  Recorder send_next_with_meta() {
    for (int i = 0; i < 30; ++i) {
      auto f = next();
      const bool meta = f.meta.has_value();
      Recorder out;
      runtime.block_on(send_host_frame(std::move(f), out));
      if (meta) return out;
    }
    ADD_FAILURE() << "no metadata";
    return {};
  }

  async::Runtime runtime;
  testing::CaptureTask capture;
  async::Sender<CaptureCmd>& commands = capture.commands;
  async::TaskHandle& task = capture.task;
};

TEST_F(HostFrameOrder, MetaTrackCursorThenThePictureFirstAndAfterAQualityChange) {
  const auto check = [](const Recorder& out) {
    ASSERT_FALSE(out.sent.empty());
    if (out.sent.back() == "H264") {
      EXPECT_EQ(out.sent, (std::vector<std::string>{"META", "track", "CURSOR", "H264"}));
      EXPECT_EQ(out.track_at, out.picture_at) << "the track and the frame share one buffer";
    } else {
      EXPECT_EQ(out.sent, (std::vector<std::string>{"META", "CURSOR", "JPEG"}));
    }
    EXPECT_TRUE(out.picture_ticket) << "the picture's frame carries its ticket";
  };
  {
    SCOPED_TRACE("first picture");
    check(send_next_with_meta());
  }
  for (auto preset : {QualityPreset::Low, QualityPreset::High}) {
    SCOPED_TRACE(static_cast<int>(preset));
    commands.send(CaptureCmd{CaptureCmd::SetQuality{preset}});
    check(send_next_with_meta());
  }
  // A picture without metadata keeps the rest of the order.
  Recorder plain;
  runtime.block_on(send_host_frame(next(), plain));
  ASSERT_FALSE(plain.sent.empty());
  EXPECT_NE(plain.sent.front(), "META");
  if (plain.sent.back() == "H264") {
    EXPECT_EQ(plain.sent, (std::vector<std::string>{"track", "CURSOR", "H264"}));
  }
}

}  // namespace
}  // namespace orvanel_core::engine
