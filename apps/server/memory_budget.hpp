#pragma once
// One bound on the memory that clients can make the service hold: messages being read and
// everything queued for writing. Large reads may fill it only up to a reserve, which is kept
// for small messages (registrations, requests), so a flood of large frames cannot starve them.
// Single-threaded like the hub.

#include <cstddef>
#include <memory>
#include <string>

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
    if (used_ + n > cap) return false;
    used_ += n;
    return true;
  }
  // Takes n bytes even past the limit (messages the service makes itself, always small).
  void take(std::size_t n) { used_ += n; }
  void give(std::size_t n) { used_ -= n < used_ ? n : used_; }

  // `bytes` as a shared frame whose size is taken from the budget until its last owner lets go.
  // The size must have been taken already.
  std::shared_ptr<const std::string> hold(std::string bytes) {
    const std::size_t n = bytes.size();
    return std::shared_ptr<const std::string>(new std::string(std::move(bytes)), [this, n](const std::string* s) {
      give(n);
      delete s;
    });
  }

  std::size_t used() const { return used_; }
  std::size_t limit() const { return limit_; }

 private:
  std::size_t limit_;
  std::size_t reserve_;
  std::size_t used_ = 0;
};

}  // namespace orvanel_server
