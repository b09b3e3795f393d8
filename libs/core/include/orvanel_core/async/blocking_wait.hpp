#pragma once
// Blocks a plain thread, one outside the runtime (a test's, say), until a channel has news (an
// item queued, or its close) or a deadline passes, in place of polling it.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "orvanel_core/async/channel.hpp"

namespace orvanel_core::async {

namespace detail {

class ThreadNotifier final : public Notifier {
 public:
  void notify() noexcept override {
    {
      std::lock_guard lock(mu_);
      fired_ = true;
    }
    cv_.notify_all();
  }
  bool wait_until(std::chrono::steady_clock::time_point until) {
    std::unique_lock lock(mu_);
    return cv_.wait_until(lock, until, [&] { return fired_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool fired_ = false;
};

}  // namespace detail

// True once `rx` has an item or is closed, false when `until` passed first. The receiver's one
// waiter slot is taken meanwhile, so nothing else may wait on `rx` at the same time.
template <class T>
bool wait_ready_until(const Receiver<T>& rx, std::chrono::steady_clock::time_point until) {
  const auto source = rx.wait_source();
  if (!source) return true;
  auto waiter = std::make_shared<detail::ThreadNotifier>();
  if (!source->arm(waiter)) return true;
  const bool fired = waiter->wait_until(until);
  source->disarm(waiter.get());
  return fired;
}

}  // namespace orvanel_core::async
