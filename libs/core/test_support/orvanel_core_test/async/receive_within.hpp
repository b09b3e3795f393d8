#pragma once
// Taking from a channel on a plain test thread: the thread sleeps on a condition variable that
// the sender's push wakes, until an item comes, the channel closes or the deadline passes.

#include "orvanel_core/async/channel.hpp"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

namespace orvanel_core::async::testing {

// What a channel wakes when an item comes or its last sender goes.
class Wakeup final : public detail::Notifier {
 public:
  void notify() noexcept override {
    {
      std::lock_guard lock(mu_);
      woken_ = true;
    }
    cv_.notify_all();
  }
  // True when woken (since the last wait) before `until`.
  bool wait_until(std::chrono::steady_clock::time_point until) {
    std::unique_lock lock(mu_);
    const bool woken = cv_.wait_until(lock, until, [&] { return woken_; });
    woken_ = false;
    return woken;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool woken_ = false;
};

// The next item of `rx`; none once the channel is closed or at `until`. The channel has one
// receiver, so only the thread that owns `rx` may call this. A caller that waits often keeps one
// `wakeup` for all its waits (nothing is then allocated while it waits).
template <class T>
std::optional<T> receive_until(Receiver<T>& rx, std::chrono::steady_clock::time_point until,
                               std::shared_ptr<Wakeup> wakeup = nullptr) {
  const auto source = rx.wait_source();
  if (!source) return std::nullopt;
  if (!wakeup) wakeup = std::make_shared<Wakeup>();
  for (;;) {
    if (auto item = rx.try_receive()) return item;
    if (rx.closed()) return std::nullopt;
    if (!source->arm(wakeup)) continue;  // an item or the close came meanwhile
    const bool woken = wakeup->wait_until(until);
    source->disarm(wakeup.get());
    if (!woken) return rx.try_receive();  // one last look: it may have come as time ran out
  }
}

template <class T>
std::optional<T> receive_within(Receiver<T>& rx, std::chrono::milliseconds limit) {
  return receive_until(rx, std::chrono::steady_clock::now() + limit);
}

// Waits until every sender of `rx` is gone, taking (and dropping) what still comes; false at
// `limit`.
template <class T>
bool wait_closed(Receiver<T>& rx, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!rx.closed()) {
    if (!receive_until(rx, until) && !rx.closed() && std::chrono::steady_clock::now() >= until) return false;
  }
  return true;
}

}  // namespace orvanel_core::async::testing
