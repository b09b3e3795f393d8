#pragma once
// Waiting until one of several channels has news (an item, or its close), or a timer fires.

#include "orvanel_core/async/detail/pending_op.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/steady_timer.hpp>

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace orvanel_core::async::detail {

// The part of a channel the waits see: its lock and its one waiter slot (a channel has one
// receiver, so at most one wait is armed on it at a time).
class ChannelBase {
 public:
  virtual ~ChannelBase() = default;

  // Stores the waiter unless the channel is ready now; returns false (nothing stored) then.
  bool arm(std::shared_ptr<Notifier> waiter) {
    std::shared_ptr<Notifier> old;
    std::lock_guard lock(mu_);
    if (ready_locked()) return false;
    old = std::exchange(waiter_, std::move(waiter));
    return true;
  }

  void disarm(const Notifier* waiter) noexcept {
    std::shared_ptr<Notifier> old;
    std::lock_guard lock(mu_);
    if (waiter_.get() == waiter) old = std::move(waiter_);
  }

 protected:
  // With mu_ held: true when a receive would not wait (an item is queued, or it is closed).
  virtual bool ready_locked() const = 0;
  // With mu_ held: takes the armed waiter, to be notified once mu_ is released.
  std::shared_ptr<Notifier> take_waiter_locked() noexcept { return std::exchange(waiter_, nullptr); }

  mutable std::mutex mu_;

 private:
  std::shared_ptr<Notifier> waiter_;
};

template <class Handler>
class WaitAnyOp final : public CompletionOp<Handler> {
 public:
  WaitAnyOp(Handler h, const asio::any_io_executor& ex, std::vector<std::shared_ptr<ChannelBase>> sources,
            asio::steady_timer* timer)
      : CompletionOp<Handler>(std::move(h), ex), sources_(std::move(sources)), timer_(timer) {}

  void start() {
    if (!this->begin()) return;
    auto self = std::static_pointer_cast<WaitAnyOp>(this->shared_from_this());
    if (timer_ != nullptr) {
      std::weak_ptr<WaitAnyOp> weak = self;
      timer_->async_wait([weak](boost::system::error_code ec) {
        if (ec) return;
        if (auto op = weak.lock()) op->notify();
      });
    }
    // Arming is last: from the first armed source on, another thread may complete the wait.
    for (auto& source : sources_) {
      if (!source->arm(self)) {
        this->notify();
        return;
      }
    }
  }

 private:
  void release() noexcept override {
    for (auto& source : sources_) source->disarm(this);
    if (timer_ != nullptr) timer_->cancel();
  }

  std::vector<std::shared_ptr<ChannelBase>> sources_;
  asio::steady_timer* timer_;
};

// Completes (void(error_code)) when any source is ready or the timer (if given, already set to
// its expiry) fires; operation_aborted when cancelled. Nothing is taken from any source, so an
// abandoned wait loses no item. The timer must stay alive until the wait completes.
template <class Token>
auto async_wait_any(asio::any_io_executor ex, std::vector<std::shared_ptr<ChannelBase>> sources,
                    asio::steady_timer* timer, Token&& token) {
  return asio::async_initiate<Token, void(boost::system::error_code)>(
      [](auto handler, asio::any_io_executor e, std::vector<std::shared_ptr<ChannelBase>> s,
         asio::steady_timer* t) {
        using H = std::decay_t<decltype(handler)>;
        auto op = std::make_shared<WaitAnyOp<H>>(std::move(handler), e, std::move(s), t);
        op->start();
      },
      token, std::move(ex), std::move(sources), timer);
}

}  // namespace orvanel_core::async::detail
