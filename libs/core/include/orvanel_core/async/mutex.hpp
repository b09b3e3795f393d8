#pragma once
// A mutex that a task awaits without blocking its thread. Waiters get the lock in FIFO order;
// a cancelled wait leaves the queue and takes no lock.
//
//   auto guard = co_await slot_mutex.lock();   // released when `guard` goes

#include "orvanel_core/async/detail/pending_op.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>

namespace orvanel_core::async {

namespace asio = boost::asio;

class Mutex {
 public:
  class [[nodiscard]] Guard {
   public:
    Guard() = default;
    Guard(Guard&& other) noexcept : m_(std::exchange(other.m_, nullptr)) {}
    Guard& operator=(Guard&& other) noexcept {
      if (this != &other) {
        unlock();
        m_ = std::exchange(other.m_, nullptr);
      }
      return *this;
    }
    ~Guard() { unlock(); }
    void unlock() {
      if (m_ != nullptr) std::exchange(m_, nullptr)->unlock();
    }
    bool owns_lock() const { return m_ != nullptr; }

   private:
    friend class Mutex;
    explicit Guard(Mutex* m) : m_(m) {}
    Mutex* m_ = nullptr;
  };

  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  // Waits for the lock; throws operation_aborted (holding nothing) when the task is cancelled.
  asio::awaitable<Guard> lock();

  // The lock when it is free now; otherwise a guard that owns nothing.
  Guard try_lock() { return try_acquire() ? Guard(this) : Guard(); }

 private:
  template <class Handler>
  class LockOp final : public detail::CompletionOp<Handler> {
   public:
    LockOp(Handler h, const asio::any_io_executor& ex, Mutex* m)
        : detail::CompletionOp<Handler>(std::move(h), ex), m_(m) {}

    void start() {
      if (!this->begin()) return;
      if (m_->enqueue(std::static_pointer_cast<LockOp>(this->shared_from_this()))) this->notify();
    }

   private:
    // Only a waiter still queued ends with operation_aborted; one the lock was already handed to
    // completes normally and its guard releases the lock.
    void cancel_requested() noexcept override {
      if (m_->dequeue(this)) this->complete(asio::error::operation_aborted);
    }
    void release() noexcept override {}

    Mutex* m_;
  };

  template <class Token>
  auto async_acquire(asio::any_io_executor ex, Token&& token) {
    return asio::async_initiate<Token, void(boost::system::error_code)>(
        [this](auto handler, asio::any_io_executor e) {
          using H = std::decay_t<decltype(handler)>;
          std::make_shared<LockOp<H>>(std::move(handler), e, this)->start();
        },
        token, std::move(ex));
  }

  bool try_acquire() {
    std::lock_guard lock(mu_);
    if (locked_) return false;
    locked_ = true;
    return true;
  }

  // Takes the lock for the waiter (true) or queues it.
  bool enqueue(std::shared_ptr<detail::Notifier> waiter) {
    std::lock_guard lock(mu_);
    if (!locked_) {
      locked_ = true;
      return true;
    }
    waiters_.push_back(std::move(waiter));
    return false;
  }

  bool dequeue(const detail::Notifier* waiter) {
    std::shared_ptr<detail::Notifier> removed;
    std::lock_guard lock(mu_);
    auto it = std::find_if(waiters_.begin(), waiters_.end(), [&](auto& w) { return w.get() == waiter; });
    if (it == waiters_.end()) return false;
    removed = std::move(*it);
    waiters_.erase(it);
    return true;
  }

  // Hands the lock straight to the first waiter, so it stays held across the hand-over.
  void unlock() {
    std::shared_ptr<detail::Notifier> next;
    {
      std::lock_guard lock(mu_);
      if (waiters_.empty()) {
        locked_ = false;
        return;
      }
      next = std::move(waiters_.front());
      waiters_.pop_front();
    }
    next->notify();
  }

  std::mutex mu_;
  bool locked_ = false;
  std::deque<std::shared_ptr<detail::Notifier>> waiters_;
};

inline asio::awaitable<Mutex::Guard> Mutex::lock() {
  if (try_acquire()) co_return Guard(this);
  auto ex = co_await asio::this_coro::executor;
  co_await async_acquire(ex, asio::use_awaitable);
  co_return Guard(this);
}

}  // namespace orvanel_core::async
