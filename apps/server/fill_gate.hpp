#pragma once
// Bounds how many I/O threads may be filling large relay frames at once. Filling a large frame
// means writing fresh memory, which costs a page fault every 4 KiB; a few hundred connections
// streaming large frames would otherwise keep every I/O thread busy with it, and a handshake or
// a registration would wait its turn behind them. With the gate, the other threads stay free
// for everyone else, and the connections over the bound wait with their piece in hand (what
// they send meanwhile stays in their sockets).
//
// A slot is held only around work that does not wait: take it, copy, give it back. Waiters are
// served in the order they came. Safe to use from every I/O thread.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <deque>
#include <memory>
#include <mutex>

namespace orvanel_server {

class FillGate {
 public:
  explicit FillGate(unsigned slots) : free_(slots == 0 ? 1 : slots) {}
  FillGate(const FillGate&) = delete;
  FillGate& operator=(const FillGate&) = delete;

  // Waits for a slot; the caller resumes on `ex` (its own thread) holding it.
  boost::asio::awaitable<void> enter(boost::asio::any_io_executor ex) {
    std::shared_ptr<Waiter> w;
    {
      std::lock_guard lock(mu_);
      if (free_ > 0) {
        --free_;
        co_return;
      }
      w = std::make_shared<Waiter>(ex);
      waiting_.push_back(w);
    }
    // Woken by leave(), which hands over its slot. The timer never expires by itself.
    auto [ec] = co_await w->timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    (void)ec;
  }

  // Gives a slot taken with enter() back when it goes, whatever ends the work done with it.
  class Held {
   public:
    explicit Held(FillGate& gate) : gate_(&gate) {}
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() { gate_->leave(); }

   private:
    FillGate* gate_;
  };

  // Gives the slot back: to the longest waiter if there is one.
  void leave() {
    std::shared_ptr<Waiter> next;
    {
      std::lock_guard lock(mu_);
      if (waiting_.empty()) {
        ++free_;
        return;
      }
      next = std::move(waiting_.front());
      waiting_.pop_front();
    }
    // The waiter's wait began on its thread before it could be found here: the cancel, posted
    // to the same thread, runs after it.
    boost::asio::post(next->timer.get_executor(), [next] { next->timer.cancel(); });
  }

 private:
  struct Waiter {
    explicit Waiter(boost::asio::any_io_executor ex)
        : timer(ex, boost::asio::steady_timer::time_point::max()) {}
    boost::asio::steady_timer timer;
  };

  std::mutex mu_;
  unsigned free_;
  std::deque<std::shared_ptr<Waiter>> waiting_;
};

}  // namespace orvanel_server
