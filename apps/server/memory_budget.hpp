#pragma once
// One bound on the memory that clients can make the service hold: messages being read and
// everything queued for writing. Large reads may fill it only up to a reserve, which is kept
// for small messages (registrations, requests), so a flood of large frames cannot starve them.
// Safe to use from every I/O thread.

#include "bytes.hpp"

#include <atomic>
#include <cstddef>
#include <memory>

namespace orvanel_server {

class MemoryBudget {
 public:
  explicit MemoryBudget(std::size_t limit) : limit_(limit), reserve_(limit / 8) {}
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

  // Takes n bytes if they fit: within the whole budget for a small message, within the budget
  // less the reserve otherwise.
  bool try_take(std::size_t n, bool small) {
    const std::size_t cap = small ? limit_ : limit_ - reserve_;
    std::size_t used = used_.load(std::memory_order_relaxed);
    do {
      if (used + n > cap) return false;
    } while (!used_.compare_exchange_weak(used, used + n, std::memory_order_relaxed));
    return true;
  }
  // Takes n bytes even past the limit (messages the service makes itself, always small).
  void take(std::size_t n) { used_.fetch_add(n, std::memory_order_relaxed); }
  void give(std::size_t n) {
    std::size_t used = used_.load(std::memory_order_relaxed);
    while (!used_.compare_exchange_weak(used, n < used ? used - n : 0, std::memory_order_relaxed)) {
    }
  }

  // `bytes` as a shared message whose size is taken from the budget until its last owner lets
  // go. The size must have been taken already.
  std::shared_ptr<const Bytes> hold(Bytes bytes) {
    const std::size_t n = bytes.size();
    return std::shared_ptr<const Bytes>(new Bytes(std::move(bytes)), [this, n](const Bytes* b) {
      give(n);
      delete b;
    });
  }

  // Bytes taken for a message while it is read: whatever is still held goes back to the budget
  // when the hold goes, unless it was handed on to the message with share().
  class Hold {
   public:
    explicit Hold(MemoryBudget& budget) : budget_(&budget) {}
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    ~Hold() { release(); }

    // Takes n more bytes if they fit (see try_take).
    bool try_add(std::size_t n, bool small) {
      if (!budget_->try_take(n, small)) return false;
      held_ += n;
      return true;
    }
    // Gives back all that is held.
    void release() {
      budget_->give(held_);
      held_ = 0;
    }
    // `bytes` as a shared message (see MemoryBudget::hold) that carries what this holds.
    std::shared_ptr<const Bytes> share(Bytes bytes) {
      const std::size_t n = bytes.size();
      if (n > held_) budget_->take(n - held_);
      if (n < held_) budget_->give(held_ - n);
      held_ = 0;
      return budget_->hold(std::move(bytes));
    }
    std::size_t held() const { return held_; }

   private:
    MemoryBudget* budget_;
    std::size_t held_ = 0;
  };

  std::size_t used() const { return used_.load(std::memory_order_relaxed); }
  std::size_t limit() const { return limit_; }

 private:
  std::size_t limit_;
  std::size_t reserve_;
  std::atomic<std::size_t> used_{0};
};

}  // namespace orvanel_server
