#pragma once
// Unbounded multi-producer FIFO channel with one receiver.
//
// send() never blocks and may be called from any thread (GStreamer, GTK, runtime workers).
// Items of one sender arrive in the order sent. A send after the receiver is gone returns false
// and drops the item. The receiver sees the channel closed only once the queue is drained and
// the last sender is gone. receive() is cancellation-safe: an abandoned wait takes no item.

#include "orvanel_core/async/detail/wait_any.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <deque>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace orvanel_core::async {

namespace asio = boost::asio;

template <class T>
class Sender;
template <class T>
class Receiver;

namespace detail {

template <class T>
class ChannelState final : public ChannelBase {
 public:
  bool send(T&& item) {
    std::shared_ptr<Notifier> waiter;
    {
      std::lock_guard lock(mu_);
      if (!receiver_alive_) return false;
      queue_.push_back(std::move(item));
      waiter = take_waiter_locked();
    }
    if (waiter) waiter->notify();
    return true;
  }

  std::optional<T> try_receive() {
    std::lock_guard lock(mu_);
    if (queue_.empty()) return std::nullopt;
    std::optional<T> item(std::move(queue_.front()));
    queue_.pop_front();
    return item;
  }

  bool closed() const {
    std::lock_guard lock(mu_);
    return queue_.empty() && senders_ == 0;
  }

  bool receiver_alive() const {
    std::lock_guard lock(mu_);
    return receiver_alive_;
  }

  std::size_t size() const {
    std::lock_guard lock(mu_);
    return queue_.size();
  }

  void add_sender() {
    std::lock_guard lock(mu_);
    ++senders_;
  }

  void drop_sender() {
    std::shared_ptr<Notifier> waiter;
    {
      std::lock_guard lock(mu_);
      if (--senders_ == 0) waiter = take_waiter_locked();
    }
    if (waiter) waiter->notify();
  }

  void drop_receiver() {
    std::deque<T> dropped;
    std::shared_ptr<Notifier> waiter;
    std::lock_guard lock(mu_);
    receiver_alive_ = false;
    dropped.swap(queue_);
    waiter = take_waiter_locked();
    // `dropped` and `waiter` are released after the lock (declared before it).
  }

 private:
  bool ready_locked() const override { return !queue_.empty() || senders_ == 0; }

  std::deque<T> queue_;
  std::size_t senders_ = 0;
  bool receiver_alive_ = true;
};

}  // namespace detail

// The sending end; copy it to get another sender. A default-constructed sender sends nothing.
template <class T>
class Sender {
 public:
  Sender() = default;
  Sender(const Sender& other) : state_(other.state_) {
    if (state_) state_->add_sender();
  }
  Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
  Sender& operator=(const Sender& other) {
    if (this != &other) *this = Sender(other);
    return *this;
  }
  Sender& operator=(Sender&& other) noexcept {
    if (this != &other) {
      reset();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~Sender() { reset(); }

  // Queues the item and wakes the receiver; false (item dropped) when the receiver is gone.
  bool send(T item) const { return state_ && state_->send(std::move(item)); }

  // Items queued and not yet taken, for a sender that bounds what it queues.
  std::size_t queued() const { return state_ ? state_->size() : 0; }

  // True once the receiver is gone (every later send is dropped).
  bool is_closed() const { return !state_ || !state_->receiver_alive(); }

  // Drops this sender now; the channel closes when it was the last one.
  void reset() {
    if (state_) {
      state_->drop_sender();
      state_.reset();
    }
  }

 private:
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {
    state_->add_sender();
  }
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel();

  std::shared_ptr<detail::ChannelState<T>> state_;
};

// The receiving end (one per channel). Dropping it drops every queued item and makes every
// later send return false.
template <class T>
class Receiver {
 public:
  Receiver() = default;
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  Receiver(Receiver&& other) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      reset();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~Receiver() { reset(); }

  // The next item, or none when the channel is empty right now.
  std::optional<T> try_receive() { return state_ ? state_->try_receive() : std::nullopt; }

  // True when the queue is drained and every sender is gone; once true it stays true.
  bool closed() const { return !state_ || state_->closed(); }

  // Waits for the next item; none once the channel is closed. Throws operation_aborted
  // (losing no item) when the awaiting task is cancelled.
  asio::awaitable<std::optional<T>> receive() {
    for (;;) {
      if (auto item = try_receive()) co_return item;
      if (closed()) co_return std::nullopt;
      auto ex = co_await asio::this_coro::executor;
      std::vector<std::shared_ptr<detail::ChannelBase>> sources;
      sources.push_back(state_);
      co_await detail::async_wait_any(ex, std::move(sources), nullptr, asio::use_awaitable);
    }
  }

  void reset() {
    if (state_) {
      state_->drop_receiver();
      state_.reset();
    }
  }

  // For the waits (select, the GLib bridge).
  std::shared_ptr<detail::ChannelBase> wait_source() const { return state_; }

 private:
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel();

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto state = std::make_shared<detail::ChannelState<T>>();
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace orvanel_core::async
