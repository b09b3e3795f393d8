#include "orvanel_core/async/runtime.hpp"

#include "orvanel_core/async/channel.hpp"
#include "orvanel_core/log/log.hpp"
#include "orvanel_core_test/async/test_support.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <pthread.h>

#include <chrono>
#include <latch>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using orvanel_core::async::make_channel;
using orvanel_core::async::Runtime;
using orvanel_core::async::testing::run_to_end;

// Lambdas name the channel ends they use (`[&rx = rx]`): clang 14 captures no structured binding
// such as `auto [tx, rx] = make_channel<int>()`, not even through `[&]`.

std::string thread_name() {
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

TEST(Runtime, AtLeastFourWorkersNamedOrvanelRt) {
  Runtime rt(1);
  ASSERT_GE(rt.thread_count(), 4U);
  // Four tasks that each hold a worker until all four have arrived: only four distinct, named
  // workers let this finish.
  std::latch all_running(4);
  std::mutex mu;
  std::set<std::string> names;
  std::set<std::thread::id> ids;
  auto [done_tx, done_rx] = make_channel<int>();
  for (int i = 0; i < 4; ++i) {
    rt.spawn([&, done = done_tx]() -> asio::awaitable<void> {
      {
        std::lock_guard lock(mu);
        names.insert(thread_name());
        ids.insert(std::this_thread::get_id());
      }
      all_running.arrive_and_wait();
      done.send(1);
      co_return;
    });
  }
  done_tx.reset();
  ASSERT_TRUE(run_to_end(rt, [&done_rx = done_rx]() -> asio::awaitable<void> {
    while (co_await done_rx.receive()) {
    }
  }));
  EXPECT_EQ(names, std::set<std::string>{"orvanel-rt"});
  EXPECT_EQ(ids.size(), 4U);
}

// Three tasks block their workers (a capture, a teardown); a fourth still gets served.
TEST(Runtime, BlockedWorkersDoNotStarveOthers) {
  // Made before the runtime, so it outlives the workers: a released task may still be inside
  // `wait` when the test's body ends, until the runtime's shutdown joins it.
  std::latch release(1);
  Runtime rt(4);
  for (int i = 0; i < 3; ++i) {
    rt.spawn([&]() -> asio::awaitable<void> {
      release.wait();
      co_return;
    });
  }
  bool served = false;
  EXPECT_TRUE(run_to_end(rt, [&]() -> asio::awaitable<void> {
    asio::steady_timer t(co_await asio::this_coro::executor, 1ms);
    co_await t.async_wait(asio::use_awaitable);
    served = true;
  }, 20000ms));
  release.count_down();
  EXPECT_TRUE(served);
}

TEST(Runtime, EscapingExceptionIsLoggedAndRuntimeGoesOn) {
  std::ostringstream out;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
  sink->set_pattern("%l|%!|%v");
  orvanel_core::log::set_sink(sink);
  {
    Runtime rt;
    auto failing = rt.spawn([]() -> asio::awaitable<void> {
      throw std::runtime_error("capture init: no display");
      co_return;
    });
    // A plain handler that throws out of the io_context is logged too.
    asio::post(rt.context(), [] { throw std::logic_error("stray handler"); });
    bool later_ran = false;
    ASSERT_TRUE(run_to_end(rt, [&]() -> asio::awaitable<void> {
      while (!failing.finished()) {
        asio::steady_timer t(co_await asio::this_coro::executor, 1ms);
        co_await t.async_wait(asio::use_awaitable);
      }
      later_ran = true;
    }));
    EXPECT_TRUE(later_ran);
    rt.shutdown();
  }
  orvanel_core::log::set_sink(nullptr);
  const std::string text = out.str();
  EXPECT_NE(text.find("error|async|task failed: capture init: no display"), std::string::npos) << text;
  EXPECT_NE(text.find("error|async|handler failed: stray handler"), std::string::npos) << text;
}

// A task spawned from another task (the engine loop starting its capture task) must not run
// its first steps inside the spawn call, on the caller's thread, before the caller goes on.
thread_local bool inside_spawn_call = false;

TEST(Runtime, SpawnReturnsBeforeAnyOfTheTaskRuns) {
  Runtime rt;
  auto [seen_tx, seen_rx] = make_channel<bool>();
  ASSERT_TRUE(run_to_end(rt, [&, seen = seen_tx, &seen_rx = seen_rx]() -> asio::awaitable<void> {
    inside_spawn_call = true;
    rt.spawn([seen]() -> asio::awaitable<void> {
      seen.send(inside_spawn_call);
      co_return;
    });
    inside_spawn_call = false;
    auto ran_inside = co_await seen_rx.receive();
    EXPECT_EQ(ran_inside, std::optional<bool>(false));
  }));
}

TEST(Runtime, AbortStopsWaitingTaskQuietly) {
  std::ostringstream out;
  orvanel_core::log::set_sink(std::make_shared<spdlog::sinks::ostream_sink_mt>(out));
  Runtime rt;
  auto [tx, rx] = make_channel<int>();
  bool after_wait = false;
  auto task = rt.spawn([&]() -> asio::awaitable<void> {
    asio::steady_timer t(co_await asio::this_coro::executor, 1h);
    co_await t.async_wait(asio::use_awaitable);
    after_wait = true;
  });
  EXPECT_FALSE(task.finished());
  task.abort();
  ASSERT_TRUE(run_to_end(rt, [&]() -> asio::awaitable<void> {
    while (!task.finished()) {
      asio::steady_timer t(co_await asio::this_coro::executor, 1ms);
      co_await t.async_wait(asio::use_awaitable);
    }
  }));
  rt.shutdown();
  orvanel_core::log::set_sink(nullptr);
  EXPECT_FALSE(after_wait);
  EXPECT_EQ(out.str(), "") << "an asked-for abort is not a failure";
  task.abort();  // after the runtime is gone: harmless
}

// Shutting down ends suspended tasks: their locals go, so a channel whose last sender sat in
// such a task closes.
TEST(Runtime, ShutdownDestroysSuspendedTasks) {
  auto [events_tx, events_rx] = make_channel<int>();
  auto [never_tx, never_rx] = make_channel<int>();
  {
    Runtime rt;
    auto [started_tx, started_rx] = make_channel<int>();
    rt.spawn([events = std::move(events_tx), rx = std::move(never_rx),
              started = std::move(started_tx)]() mutable -> asio::awaitable<void> {
      started.send(1);
      co_await rx.receive();  // waits forever: never_tx stays open
      events.send(2);
    });
    ASSERT_TRUE(run_to_end(rt, [&started = started_rx]() -> asio::awaitable<void> { co_await started.receive(); }));
    EXPECT_FALSE(events_rx.closed());
  }
  EXPECT_TRUE(events_rx.closed());
  EXPECT_TRUE(never_tx.is_closed()) << "the waiting receiver went with its task";
}

TEST(Runtime, BlockOnReturnsValueAndRethrows) {
  Runtime rt;
  EXPECT_EQ(rt.block_on([]() -> asio::awaitable<int> { co_return 41 + 1; }()), 42);
  EXPECT_THROW(rt.block_on([]() -> asio::awaitable<void> {
                 throw std::runtime_error("engine");
                 co_return;
               }()),
               std::runtime_error);
}

}  // namespace
