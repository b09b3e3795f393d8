#pragma once
// The host's capture task on the test's X server, with the two ends the engine's loop holds:
// the commands it sends the task and the pictures the task hands it. For the tests that link
// orvanel_core_test_capture.
//
//   async::Runtime runtime;
//   CaptureTask capture(runtime);
//   HostEncoded first = capture.next();

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

#include "engine/host_capture.hpp"
#include "orvanel_core/async/channel.hpp"
#include "orvanel_core/async/runtime.hpp"
#include "orvanel_core_test/async/receive_within.hpp"

namespace orvanel_core::engine::testing {

class CaptureTask {
 public:
  explicit CaptureTask(async::Runtime& runtime, std::shared_ptr<CaptureShelf> shelf = nullptr,
                       std::chrono::milliseconds keep_alive = kKeepAlive) {
    auto [ctx, crx] = async::make_channel<CaptureCmd>();
    auto [ftx, frx] = async::make_channel<HostEncoded>();
    commands = std::move(ctx);
    frames = std::move(frx);
    task = spawn_host_capture(runtime, std::move(crx), std::move(ftx), std::move(shelf), keep_alive);
  }
  ~CaptureTask() { task.abort(); }
  CaptureTask(const CaptureTask&) = delete;
  CaptureTask& operator=(const CaptureTask&) = delete;

  // The next picture within `limit`, still on its way (its ticket held) until the caller lets go
  // of it; none, with a test failure, when none came.
  std::optional<HostEncoded> next_held(std::chrono::milliseconds limit) {
    auto f = async::testing::receive_within(frames, limit);
    if (!f) ADD_FAILURE() << "no picture within " << limit.count() << " ms";
    return f;
  }

  async::Sender<CaptureCmd> commands;
  async::Receiver<HostEncoded> frames;
  async::TaskHandle task;
};

}  // namespace orvanel_core::engine::testing
