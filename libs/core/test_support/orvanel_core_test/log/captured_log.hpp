#pragma once
// For tests: every log line of the engine and the media transport, kept for a test to wait on
// what only the log tells (a pipeline that stopped, a peer that stopped answering).
//
//   auto lines = std::make_shared<log::CapturedLog>();
//   log::set_sink(lines);
//   EXPECT_EQ(lines->wait_count("stopped", 1, 10s), 1u);

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <spdlog/sinks/base_sink.h>

namespace orvanel_core::log {

class CapturedLog final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // Waits until at least `at_least` lines hold `text`, at most `limit`; how many do.
  std::size_t wait_count(const std::string& text, std::size_t at_least, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    std::size_t n = 0;
    added_.wait_for(lock, limit, [&] { return (n = count_locked(text)) >= at_least; });
    return n;
  }
  std::size_t count(const std::string& text) {
    std::lock_guard lock(mutex_);
    return count_locked(text);
  }
  // Every line so far, one a line (for a failed test's output).
  std::string text() {
    std::lock_guard lock(mutex_);
    std::string all;
    for (const auto& line : lines_) all += line + "\n";
    return all;
  }

 protected:
  // Called with mutex_ held.
  void sink_it_(const spdlog::details::log_msg& msg) override {
    if (lines_.size() < kMaxLines) lines_.emplace_back(msg.payload.data(), msg.payload.size());
    added_.notify_all();
  }
  void flush_() override {}

 private:
  std::size_t count_locked(const std::string& text) const {
    std::size_t n = 0;
    for (const auto& line : lines_) n += line.find(text) != std::string::npos;
    return n;
  }

  static constexpr std::size_t kMaxLines = 100000;
  std::vector<std::string> lines_;
  std::condition_variable added_;  // a line came
};

}  // namespace orvanel_core::log
