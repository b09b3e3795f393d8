#include "orvanel_core/async/channel.hpp"

#include "orvanel_core/async/runtime.hpp"
#include "orvanel_core_test/async/test_support.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace asio = boost::asio;
using orvanel_core::async::make_channel;
using orvanel_core::async::Receiver;
using orvanel_core::async::Runtime;
using orvanel_core::async::Sender;
using orvanel_core::async::testing::run_to_end;

// Lambdas name the channel ends they use (`[&rx = rx]`): clang 14 captures no structured binding
// such as `auto [tx, rx] = make_channel<int>()`, not even through `[&]`.

struct Item {
  int producer;
  int seq;
};

TEST(Channel, ManyProducersOnThreadsKeepPerProducerOrderAndLoseNothing) {
  constexpr int kProducers = 8;
  constexpr int kPerProducer = 20000;
  Runtime rt;
  auto [tx, rx] = make_channel<Item>();
  std::vector<int> next(kProducers, 0);
  int received = 0;
  bool in_order = true;
  std::vector<std::thread> producers;
  std::latch go(kProducers);
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([p, sender = tx, &go] {
      go.arrive_and_wait();
      for (int i = 0; i < kPerProducer; ++i) ASSERT_TRUE(sender.send(Item{p, i}));
    });
  }
  tx.reset();  // the channel closes once every producer thread has finished
  ASSERT_TRUE(run_to_end(rt, [&, &rx = rx]() -> asio::awaitable<void> {
    while (auto item = co_await rx.receive()) {
      if (item->seq != next[item->producer]) in_order = false;
      next[item->producer] = item->seq + 1;
      ++received;
    }
  }));
  for (auto& t : producers) t.join();
  EXPECT_TRUE(in_order);
  EXPECT_EQ(received, kProducers * kPerProducer);
  EXPECT_TRUE(rx.closed());
}

TEST(Channel, ClosedOnlyAfterDrainAndLastSender) {
  auto [tx, rx] = make_channel<int>();
  Sender<int> second = tx;
  ASSERT_TRUE(tx.send(1));
  tx.reset();
  EXPECT_FALSE(rx.closed()) << "one sender is left";
  ASSERT_TRUE(second.send(2));
  second.reset();
  EXPECT_FALSE(rx.closed()) << "items are still queued";
  EXPECT_EQ(rx.try_receive(), 1);
  EXPECT_EQ(rx.try_receive(), 2);
  EXPECT_TRUE(rx.closed());
  EXPECT_EQ(rx.try_receive(), std::nullopt);
}

TEST(Channel, SendAfterReceiverGoneReturnsFalseAndDropsItem) {
  auto [tx, rx] = make_channel<std::shared_ptr<int>>();
  auto queued = std::make_shared<int>(1);
  auto late = std::make_shared<int>(2);
  ASSERT_TRUE(tx.send(queued));
  EXPECT_FALSE(tx.is_closed());
  rx.reset();
  EXPECT_TRUE(tx.is_closed());
  EXPECT_EQ(queued.use_count(), 1) << "the queued item is released with the receiver";
  EXPECT_FALSE(tx.send(late));
  EXPECT_EQ(late.use_count(), 1) << "the refused item is dropped, not kept";
  EXPECT_FALSE(Sender<int>().send(3));
}

TEST(Channel, ReceiveWaitsForCloseFromAnotherThread) {
  Runtime rt;
  auto [tx, rx] = make_channel<std::string>();
  std::thread closer([sender = std::move(tx)]() mutable {
    sender.send("last");
    sender.reset();
  });
  std::vector<std::optional<std::string>> got;
  ASSERT_TRUE(run_to_end(rt, [&, &rx = rx]() -> asio::awaitable<void> {
    got.push_back(co_await rx.receive());
    got.push_back(co_await rx.receive());
  }));
  closer.join();
  ASSERT_EQ(got.size(), 2U);
  EXPECT_EQ(got[0], "last");
  EXPECT_EQ(got[1], std::nullopt);
}

// A receive parked on an empty channel and then cancelled ends with operation_aborted and takes
// no item; so does one cancelled after a send woke it but before it resumed, and there the item
// stays queued for the next receive. The io_context is run to idle before each step, so the
// receive is known to be waiting when the cancel or the send arrives.
TEST(Channel, CancelledReceiveLosesNoItem) {
  struct Case {
    const char* name;
    bool send_before_cancel;  // the send wakes the parked receive, the cancel follows at once
  };
  for (const Case& c : {Case{"cancel while waiting", false}, Case{"cancel after the wake-up", true}}) {
    SCOPED_TRACE(c.name);
    asio::io_context io;
    auto [tx, rx] = make_channel<int>();
    asio::cancellation_signal cancel;
    enum class Outcome { pending, item, aborted } outcome = Outcome::pending;
    std::optional<int> got;
    asio::co_spawn(io, rx.receive(), asio::bind_cancellation_slot(cancel.slot(),
        [&](std::exception_ptr e, std::optional<int> item) {
          if (e) {
            try {
              std::rethrow_exception(e);
            } catch (const boost::system::system_error& err) {
              EXPECT_EQ(err.code(), asio::error::operation_aborted);
              outcome = Outcome::aborted;
            }
          } else {
            got = item;
            outcome = Outcome::item;
          }
        }));
    io.poll();
    io.restart();
    ASSERT_EQ(outcome, Outcome::pending) << "the receive did not park on the empty channel";
    if (c.send_before_cancel) {
      ASSERT_TRUE(tx.send(7));
    }
    cancel.emit(asio::cancellation_type::terminal);
    io.poll();
    io.restart();
    ASSERT_NE(outcome, Outcome::pending);
    if (outcome == Outcome::item) {
      // The wake-up won: the item is delivered exactly once.
      EXPECT_TRUE(c.send_before_cancel);
      EXPECT_EQ(got, 7);
      EXPECT_EQ(rx.try_receive(), std::nullopt);
      continue;
    }
    if (!c.send_before_cancel) {
      ASSERT_TRUE(tx.send(7));
    }
    // The cancelled wait took nothing: the next receive gets the item.
    std::optional<int> next;
    asio::co_spawn(io, rx.receive(), [&](std::exception_ptr e, std::optional<int> item) {
      EXPECT_FALSE(e);
      next = item;
    });
    io.run();
    EXPECT_EQ(next, 7);
  }
}

// Receives cancelled at random moments while another thread sends never lose, duplicate or
// reorder an item. Whether a given cancel lands before, during or after a wait depends on
// scheduling; the test above covers each of those moments deterministically.
TEST(Channel, CancelsRacingWithSendsLoseNoItem) {
  constexpr int kRounds = 2000;
  asio::io_context io;
  auto [tx, rx] = make_channel<int>();
  int received = 0;
  std::thread producer([sender = tx] {
    for (int i = 0; i < kRounds; ++i) {
      // Paced, so that receives are often waiting when a send or a cancel arrives.
      std::this_thread::sleep_for(std::chrono::microseconds(i % 40));
      sender.send(i);
    }
  });
  tx.reset();
  asio::cancellation_signal cancel;
  std::vector<int> order;
  bool done = false;
  // Repeatedly starts a receive and cancels it soon after (before it starts, while it waits,
  // or after it got an item), from the io_context's own thread.
  auto emit = [&] { cancel.emit(asio::cancellation_type::terminal); };
  asio::co_spawn(io, [&, &rx = rx]() -> asio::awaitable<void> {
    for (int round = 0; !done; ++round) {
      auto one = asio::co_spawn(io, rx.receive(), asio::bind_cancellation_slot(cancel.slot(), asio::use_awaitable));
      switch (round % 3) {
        case 0: asio::post(io, emit); break;
        case 1: asio::post(io, [&] { asio::post(io, emit); }); break;
        default: asio::post(io, [&] { asio::post(io, [&] { asio::post(io, emit); }); }); break;
      }
      try {
        auto item = co_await std::move(one);
        if (!item) {
          done = true;
        } else {
          order.push_back(*item);
          ++received;
        }
      } catch (const boost::system::system_error& e) {
        EXPECT_EQ(e.code(), asio::error::operation_aborted);
      }
    }
  }, asio::detached);
  io.run();
  producer.join();
  EXPECT_EQ(received, kRounds);
  for (int i = 0; i < static_cast<int>(order.size()); ++i) ASSERT_EQ(order[static_cast<std::size_t>(i)], i);
}

// Two threads bounce a token through two channels; a lost wake-up leaves both waiting and the
// watchdog fails the test instead of hanging it.
TEST(Channel, NoLostWakeUpInPingPong) {
  constexpr int kRounds = 20000;
  Runtime rt;
  auto [ping_tx, ping_rx] = make_channel<int>();
  auto [pong_tx, pong_rx] = make_channel<int>();
  rt.spawn([rx = std::move(ping_rx), tx = std::move(pong_tx)]() mutable -> asio::awaitable<void> {
    while (auto v = co_await rx.receive()) tx.send(*v + 1);
  });
  int last = 0;
  ASSERT_TRUE(run_to_end(rt, [&, &ping_tx = ping_tx, &pong_rx = pong_rx]() -> asio::awaitable<void> {
    for (int i = 0; i < kRounds; ++i) {
      ping_tx.send(i);
      auto v = co_await pong_rx.receive();
      if (!v || *v != i + 1) co_return;
      last = *v;
    }
  }));
  EXPECT_EQ(last, kRounds);
}

TEST(Channel, WaitingReceiverKeepsIoContextRunning) {
  // A plain io_context must not run out of work while a receive waits on a foreign sender.
  asio::io_context io;
  auto [tx, rx] = make_channel<int>();
  std::optional<int> got;
  asio::co_spawn(io, [&, &rx = rx]() -> asio::awaitable<void> { got = co_await rx.receive(); }, asio::detached);
  std::thread late([sender = std::move(tx)] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    sender.send(7);
  });
  io.run();
  late.join();
  EXPECT_EQ(got, 7);
}

}  // namespace
