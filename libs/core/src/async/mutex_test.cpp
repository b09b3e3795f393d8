#include "orvanel_core/async/mutex.hpp"

#include "orvanel_core/async/channel.hpp"
#include "orvanel_core/async/runtime.hpp"
#include "orvanel_core_test/async/test_support.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using orvanel_core::async::make_channel;
using orvanel_core::async::Mutex;
using orvanel_core::async::Runtime;
using orvanel_core::async::testing::run_to_end;

// Lambdas name the channel ends they use (`[&rx = rx]`): clang 14 captures no structured binding
// such as `auto [tx, rx] = make_channel<int>()`, not even through `[&]`.

// Tasks on several workers update plain data under the mutex, suspending inside the critical
// section; a broken exclusion shows up as a lost update (and under ThreadSanitizer as a race).
TEST(AsyncMutex, ExcludesAcrossSuspensionsOnManyWorkers) {
  constexpr int kTasks = 16;
  constexpr int kRounds = 200;
  Runtime rt;
  Mutex mu;
  long counter = 0;
  int inside = 0;
  bool overlapped = false;
  auto [done_tx, done_rx] = make_channel<int>();
  for (int t = 0; t < kTasks; ++t) {
    rt.spawn([&, done = done_tx]() -> asio::awaitable<void> {
      for (int i = 0; i < kRounds; ++i) {
        auto guard = co_await mu.lock();
        if (++inside != 1) overlapped = true;
        const long seen = counter;
        if (i % 16 == 0) co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
        counter = seen + 1;
        --inside;
      }
      done.send(1);
    });
  }
  done_tx.reset();
  ASSERT_TRUE(run_to_end(rt, [&done_rx = done_rx]() -> asio::awaitable<void> {
    while (co_await done_rx.receive()) {
    }
  }));
  auto guard = mu.try_lock();
  ASSERT_TRUE(guard.owns_lock());
  EXPECT_EQ(counter, long{kTasks} * kRounds);
  EXPECT_FALSE(overlapped);
}

// A task aborted while waiting for the lock leaves the queue: it never holds the lock, and the
// lock passes on to the next waiter when the holder releases it.
TEST(AsyncMutex, AbortedWaiterNeverTakesTheLock) {
  Runtime rt;
  Mutex mu;
  auto held = mu.try_lock();
  ASSERT_TRUE(held.owns_lock());
  auto [step_tx, step_rx] = make_channel<int>();
  bool aborted_got_lock = false;
  auto aborted = rt.spawn([&, step = step_tx]() -> asio::awaitable<void> {
    step.send(1);
    auto g = co_await mu.lock();
    aborted_got_lock = true;
  });
  ASSERT_TRUE(run_to_end(rt, [&step_rx = step_rx]() -> asio::awaitable<void> { co_await step_rx.receive(); }));
  aborted.abort();
  ASSERT_TRUE(run_to_end(rt, [&]() -> asio::awaitable<void> {
    while (!aborted.finished()) {
      asio::steady_timer t(co_await asio::this_coro::executor, 1ms);
      co_await t.async_wait(asio::use_awaitable);
    }
  }));
  bool next_got_lock = false;
  auto next = rt.spawn([&]() -> asio::awaitable<void> {
    auto g = co_await mu.lock();
    next_got_lock = true;
  });
  held.unlock();
  ASSERT_TRUE(run_to_end(rt, [&]() -> asio::awaitable<void> {
    while (!next.finished()) {
      asio::steady_timer t(co_await asio::this_coro::executor, 1ms);
      co_await t.async_wait(asio::use_awaitable);
    }
  }));
  EXPECT_FALSE(aborted_got_lock);
  EXPECT_TRUE(next_got_lock);
  EXPECT_TRUE(mu.try_lock().owns_lock()) << "the last guard released the lock";
}

}  // namespace
