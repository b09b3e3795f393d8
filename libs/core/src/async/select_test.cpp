#include "orvanel_core/async/select.hpp"

#include "orvanel_core/async/runtime.hpp"
#include "orvanel_core/async/test_clock.hpp"
#include "orvanel_core_test/async/test_support.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using orvanel_core::async::at;
using orvanel_core::async::Clock;
using orvanel_core::async::Instant;
using orvanel_core::async::make_channel;
using orvanel_core::async::on;
using orvanel_core::async::Runtime;
using orvanel_core::async::select;
using orvanel_core::async::TestClock;
using orvanel_core::async::testing::run_to_end;

// Lambdas name the channel ends they use (`[&rx = rx]`): clang 14 captures no structured binding
// such as `auto [tx, rx] = make_channel<int>()`, not even through `[&]`.

TEST(Select, FloodedSourceDoesNotStarveQuietOne) {
  Runtime rt;
  auto [flood_tx, flood_rx] = make_channel<int>();
  auto [quiet_tx, quiet_rx] = make_channel<int>();
  for (int i = 0; i < 100000; ++i) flood_tx.send(i);
  quiet_tx.send(1);
  int turns_until_quiet = 0;
  ASSERT_TRUE(run_to_end(rt, [&, &flood_rx = flood_rx, &quiet_rx = quiet_rx]() -> asio::awaitable<void> {
    bool quiet_served = false;
    while (!quiet_served && turns_until_quiet < 100000) {
      ++turns_until_quiet;
      co_await select(on(flood_rx, [](std::optional<int>) {}),
                      on(quiet_rx, [&](std::optional<int> v) { quiet_served = v.has_value(); }));
    }
  }));
  // Each turn serves the quiet source with probability 1/2; 64 misses in a row is 2^-64.
  EXPECT_LE(turns_until_quiet, 64);
}

TEST(Select, EveryReadyBranchWinsAboutEquallyOften) {
  constexpr int kTurns = 8000;
  Runtime rt;
  std::array<int, 8> wins{};
  auto [tx, rx] = make_channel<int>();
  for (int i = 0; i < kTurns; ++i) tx.send(i);
  const std::optional<Instant> past = Clock::now() - 1s;
  auto count = [&](std::size_t i) { return [&wins, i](auto&&...) { ++wins[i]; }; };
  // Four branches on one always-ready channel and four expired deadlines: all eight are ready on
  // every turn, so the winner is the random start.
  auto [tx1, rx1] = make_channel<int>();
  auto [tx2, rx2] = make_channel<int>();
  auto [tx3, rx3] = make_channel<int>();
  for (int i = 0; i < kTurns; ++i) {
    tx1.send(i);
    tx2.send(i);
    tx3.send(i);
  }
  ASSERT_TRUE(run_to_end(rt, [&, &rx = rx, &rx1 = rx1, &rx2 = rx2, &rx3 = rx3]() -> asio::awaitable<void> {
    for (int t = 0; t < kTurns; ++t) {
      co_await select(on(rx, count(0)), on(rx1, count(1)), on(rx2, count(2)), on(rx3, count(3)),
                      at(past, count(4)), at(past, count(5)), at(past, count(6)), at(past, count(7)));
    }
  }));
  // Expected 1000 each; a standard deviation is about 30, so 800..1200 is far outside chance.
  for (std::size_t i = 0; i < wins.size(); ++i) {
    EXPECT_GT(wins[i], 800) << "branch " << i;
    EXPECT_LT(wins[i], 1200) << "branch " << i;
  }
}

TEST(Select, DeadlinesFireAtOrAfterTheirTimeEarliestFirst) {
  Runtime rt;
  auto [tx, rx] = make_channel<int>();  // open and empty: never ready
  const Instant start = Clock::now();
  const std::optional<Instant> near = start + 40ms;
  const std::optional<Instant> far = start + 120ms;
  std::vector<std::pair<std::string, Instant>> fired;
  ASSERT_TRUE(run_to_end(rt, [&, &rx = rx]() -> asio::awaitable<void> {
    std::optional<Instant> a = far;
    std::optional<Instant> b = near;
    std::optional<Instant> none;
    while (a || b) {
      co_await select(on(rx, [](std::optional<int>) {}),
                      at(a, [&] { fired.emplace_back("far", Clock::now()); a.reset(); }),
                      at(none, [&] { fired.emplace_back("none", Clock::now()); }),
                      at(b, [&] { fired.emplace_back("near", Clock::now()); b.reset(); }));
    }
  }));
  ASSERT_EQ(fired.size(), 2U);
  EXPECT_EQ(fired[0].first, "near");
  EXPECT_GE(fired[0].second, *near);
  EXPECT_EQ(fired[1].first, "far");
  EXPECT_GE(fired[1].second, *far);
}

// On a clock the test moves, a deadline is due once time is moved to it, never before, however
// long real time takes; a wait that began before the move is woken by it.
TEST(Select, DeadlinesOnATestClockFireWhenTimeIsMovedToThem) {
  auto clock = std::make_shared<TestClock>();
  const Instant start = clock->now();
  auto [poke_tx, poke_rx] = make_channel<int>();
  auto [fired_tx, fired_rx] = make_channel<std::string>();
  Runtime rt;  // stopped before the channels go
  auto task = rt.spawn([&, &poke_rx = poke_rx, fired = std::move(fired_tx)]() -> asio::awaitable<void> {
    std::optional<Instant> near = start + 1h;
    std::optional<Instant> far = start + 2h;
    while (near || far) {
      co_await select(on(poke_rx, [&](std::optional<int>) { fired.send("poked"); }),
                      at(*clock, far, [&] { fired.send("far"); far.reset(); }),
                      at(*clock, near, [&] { fired.send("near"); near.reset(); }));
    }
  });
  const auto next = [&rx = fired_rx]() -> std::string {
    for (const auto until = Clock::now() + 30s; Clock::now() < until; std::this_thread::sleep_for(1ms))
      if (auto v = rx.try_receive()) return *v;
    return "nothing";
  };
  ASSERT_TRUE(clock->wait_armed(start + 1h, 30s));
  clock->advance(59min);
  poke_tx.send(1);  // a turn of the select: the near deadline is not due yet
  EXPECT_EQ(next(), "poked");
  clock->advance(1min);
  EXPECT_EQ(next(), "near");
  ASSERT_TRUE(clock->wait_armed(start + 2h, 30s));
  clock->advance(3h);
  EXPECT_EQ(next(), "far");
  EXPECT_EQ(clock->now(), start + 4h);
}

TEST(Select, ItemFromAnotherThreadWakesWaitingSelect) {
  Runtime rt;
  auto [tx, rx] = make_channel<std::string>();
  auto [idle_tx, idle_rx] = make_channel<int>();
  std::optional<std::string> got;
  std::thread sender([t = std::move(tx)] {
    std::this_thread::sleep_for(20ms);
    t.send("hello");
  });
  ASSERT_TRUE(run_to_end(rt, [&, &idle_rx = idle_rx, &rx = rx]() -> asio::awaitable<void> {
    co_await select(on(idle_rx, [](std::optional<int>) {}),
                    on(rx, [&](std::optional<std::string> v) { got = std::move(v); }),
                    at(Clock::now() + 30s, [] {}));
  }));
  sender.join();
  EXPECT_EQ(got, "hello");
}

TEST(Select, ClosedChannelIsReadyWithNone) {
  Runtime rt;
  auto [tx, rx] = make_channel<int>();
  tx.send(5);
  tx.reset();
  std::vector<std::optional<int>> got;
  ASSERT_TRUE(run_to_end(rt, [&, &rx = rx]() -> asio::awaitable<void> {
    for (int i = 0; i < 2; ++i) {
      co_await select(on(rx, [&](std::optional<int> v) { got.push_back(v); }), at(std::nullopt, [] {}));
    }
  }));
  ASSERT_EQ(got.size(), 2U);
  EXPECT_EQ(got[0], 5);
  EXPECT_EQ(got[1], std::nullopt);
}

// The winner's handler, with its awaits, ends before select returns: items queued meanwhile
// wait for later turns and are served in order.
TEST(Select, HandlerIsAwaitedInPlace) {
  Runtime rt;
  auto [tx, rx] = make_channel<int>();
  for (int i = 0; i < 5; ++i) tx.send(i);
  std::vector<std::string> log;
  ASSERT_TRUE(run_to_end(rt, [&, &rx = rx]() -> asio::awaitable<void> {
    for (int turn = 0; turn < 5; ++turn) {
      co_await select(on(rx, [&](std::optional<int> v) -> asio::awaitable<void> {
        log.push_back("start " + std::to_string(*v));
        asio::steady_timer pause(co_await asio::this_coro::executor, 5ms);
        co_await pause.async_wait(asio::use_awaitable);
        log.push_back("end " + std::to_string(*v));
      }));
      log.push_back("returned");
    }
  }));
  std::vector<std::string> want;
  for (int i = 0; i < 5; ++i) {
    want.push_back("start " + std::to_string(i));
    want.push_back("end " + std::to_string(i));
    want.push_back("returned");
  }
  EXPECT_EQ(log, want);
}

// An aborted select that was waiting takes nothing: the item sent afterwards is still there.
TEST(Select, AbortedWaitLosesNoItem) {
  Runtime rt;
  auto [tx, rx] = make_channel<int>();
  auto [started_tx, started_rx] = make_channel<int>();
  bool handler_ran = false;
  auto task = rt.spawn([&, &rx = rx, s = std::move(started_tx)]() -> asio::awaitable<void> {
    s.send(0);
    co_await select(on(rx, [&](std::optional<int>) { handler_ran = true; }),
                    at(Clock::now() + 1h, [] {}));
  });
  ASSERT_TRUE(run_to_end(rt, [&started_rx = started_rx]() -> asio::awaitable<void> { co_await started_rx.receive(); }));
  task.abort();
  ASSERT_TRUE(run_to_end(rt, [&]() -> asio::awaitable<void> {
    while (!task.finished()) {
      asio::steady_timer poll(co_await asio::this_coro::executor, 1ms);
      co_await poll.async_wait(asio::use_awaitable);
    }
  }));
  tx.send(42);
  EXPECT_FALSE(handler_ran);
  EXPECT_EQ(rx.try_receive(), 42);
}

namespace shutdown_case {

// Waits on `rx` until `deadline`; `probe` lives as long as the waiting coroutine does.
asio::awaitable<void> wait_until(orvanel_core::async::Receiver<int> rx, Instant deadline, std::shared_ptr<int> probe) {
  (void)probe;
  co_await select(on(rx, [](std::optional<int>) {}), at(deadline, [] {}));
}

}  // namespace shutdown_case

// The context goes while a wait's deadline has fired and its end is still queued (a program
// stopping its threads just then): the waiting coroutine ends with the context, and nothing of
// it is left for the channel, whose sender lives on elsewhere, to reach later.
TEST(Select, AWaitEndedButNotYetResumedGoesWithItsContext) {
  auto [tx, rx] = make_channel<int>();
  auto probe = std::make_shared<int>(0);
  std::weak_ptr<int> alive = probe;
  {
    asio::io_context io;
    asio::co_spawn(io, shutdown_case::wait_until(std::move(rx), Clock::now() + 20ms, std::move(probe)),
                   asio::detached);
    // The coroutine starts and waits; then the deadline's timer fires, which queues the wait's
    // end. Nothing more runs: the context goes with that end still queued.
    io.poll();
    ASSERT_FALSE(alive.expired()) << "the coroutine should be waiting";
    std::this_thread::sleep_for(40ms);
    ASSERT_EQ(io.run_one(), 1u);  // the timer's handler: the wait's end is queued, not run
    ASSERT_FALSE(alive.expired());
  }
  const bool gone = alive.expired();
  EXPECT_TRUE(gone) << "the waiting coroutine outlived its context, held by the channel";
  if (!gone) new orvanel_core::async::Sender<int>(std::move(tx));  // never touch what the context freed
}

}  // namespace
