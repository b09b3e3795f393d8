#pragma once
// A time source that stands still until the test moves it. advance() wakes every wait whose
// deadline it reaches; a deadline set afterwards counts from the new now(). Since time moves
// only on advance(), a deadline "8 s from now" is an exact instant the test can name, and
// wait_armed() tells when some task has begun to wait on it (so the test moves time only once
// the deadline is set).
//
//   auto clock = std::make_shared<async::TestClock>();
//   config.clock = clock;                       // the engine under test takes its time from it
//   ASSERT_TRUE(clock->wait_armed(clock->now() + 8s, 15s));
//   clock->advance(8s);                         // the relay deadline passes at once

#include "orvanel_core/async/detail/wait_any.hpp"
#include "orvanel_core/async/time_source.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <vector>

namespace orvanel_core::async {

class TestClock final : public TimeSource {
 public:
  TestClock() : now_(std::make_shared<std::atomic<Clock::rep>>(Clock::now().time_since_epoch().count())) {}

  Instant now() const override { return Instant(Clock::duration(now_->load())); }

  std::shared_ptr<detail::ChannelBase> alarm(Instant when) const override {
    auto ring = std::make_shared<Ring>(now_, when);
    std::lock_guard lock(mu_);
    std::erase_if(rings_, [](const std::weak_ptr<Ring>& r) { return r.expired(); });
    rings_.push_back(ring);
    if (armed_.size() < kMaxRemembered) armed_.insert(when);
    armed_cv_.notify_all();
    return ring;
  }

  // Moves time on by `by` and wakes every wait whose deadline is now reached.
  void advance(Clock::duration by) {
    std::vector<std::shared_ptr<Ring>> due;
    {
      std::lock_guard lock(mu_);
      now_->fetch_add(by.count());
      const Instant now = this->now();
      for (const auto& weak : rings_)
        if (auto ring = weak.lock(); ring && ring->when() <= now) due.push_back(std::move(ring));
    }
    for (auto& ring : due) ring->wake();
  }

  // True once some task has waited on a deadline at exactly `when` (real time, at most `limit`).
  template <class Rep, class Period>
  bool wait_armed(Instant when, std::chrono::duration<Rep, Period> limit) const {
    std::unique_lock lock(mu_);
    return armed_cv_.wait_for(lock, limit, [&] { return armed_.count(when) > 0; });
  }

 private:
  class Ring final : public detail::ChannelBase {
   public:
    Ring(std::shared_ptr<const std::atomic<Clock::rep>> now, Instant when) : now_(std::move(now)), when_(when) {}
    Instant when() const { return when_; }
    void wake() {
      std::shared_ptr<detail::Notifier> waiter;
      {
        std::lock_guard lock(mu_);
        waiter = take_waiter_locked();
      }
      if (waiter) waiter->notify();
    }

   private:
    bool ready_locked() const override { return Instant(Clock::duration(now_->load())) >= when_; }
    std::shared_ptr<const std::atomic<Clock::rep>> now_;
    Instant when_;
  };

  static constexpr std::size_t kMaxRemembered = 4096;

  std::shared_ptr<std::atomic<Clock::rep>> now_;
  mutable std::mutex mu_;
  mutable std::condition_variable armed_cv_;
  mutable std::vector<std::weak_ptr<Ring>> rings_;
  mutable std::set<Instant> armed_;
};

}  // namespace orvanel_core::async
