#pragma once
// Test helper: paints blocks of random colours (32 x 32, on a 24 x 12 grid at the screen's top
// left) over the test's X screen, 20 times a second, until it goes or `limit` has passed: every
// picture a host captures then differs from the last, as on a screen in use. Links
// orvanel_core_test_capture.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <random>
#include <thread>

#include "orvanel_core_test/capture/x_test_display.hpp"

namespace orvanel_test {

class ScreenPainter {
 public:
  // `blocks` blocks a round, from random numbers seeded with `seed`.
  ScreenPainter(int blocks, unsigned seed, std::optional<std::chrono::seconds> limit = std::nullopt) {
    thread_ = std::thread([this, blocks, seed, limit] {
      using Clock = std::chrono::steady_clock;
      XTestDisplay display;
      ok_ = display.ok();
      std::minstd_rand random(seed);
      const auto until = limit ? std::optional(Clock::now() + *limit) : std::nullopt;
      while (ok_ && !stop_ && (!until || Clock::now() < *until)) {
        for (int block = 0; block < blocks; ++block) {
          const auto x = static_cast<std::int16_t>((random() % 24) * 32);
          const auto y = static_cast<std::int16_t>((random() % 12) * 32);
          const auto r = static_cast<std::uint8_t>(random());
          const auto g = static_cast<std::uint8_t>(random());
          const auto b = static_cast<std::uint8_t>(random());
          display.fill(x, y, 32, 32, r, g, b);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    });
  }
  ~ScreenPainter() {
    stop_ = true;
    thread_.join();
  }
  ScreenPainter(const ScreenPainter&) = delete;
  ScreenPainter& operator=(const ScreenPainter&) = delete;

  // False once it found no connection to the test's X server.
  bool ok() const { return ok_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<bool> ok_{true};
  std::thread thread_;
};

}  // namespace orvanel_test
