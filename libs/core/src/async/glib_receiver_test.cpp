/*
 * Runs a GlibReceiver on a private main context in the test's own thread, so its callbacks touch
 * the test's locals without locking. One test feeds it from several threads until the channel
 * closes; the other destroys it in the middle of a delivery.
 */
#include "orvanel_core/async/glib_receiver.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace {

using orvanel_core::async::GlibReceiver;
using orvanel_core::async::make_channel;

struct Item {
  int producer;
  int seq;
};

// A private main context run on this thread, bounded by a timeout source.
class Loop {
 public:
  Loop() : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {}
  ~Loop() {
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }
  GMainContext* context() const { return context_; }
  void quit() { g_main_loop_quit(loop_); }
  // Runs until quit(); false when the limit passed first.
  bool run(guint limit_ms = 30000) {
    timed_out_ = false;
    GSource* timeout = g_timeout_source_new(limit_ms);
    g_source_set_callback(timeout, [](gpointer self) -> gboolean {
      static_cast<Loop*>(self)->timed_out_ = true;
      static_cast<Loop*>(self)->quit();
      return G_SOURCE_REMOVE;
    }, this, nullptr);
    g_source_attach(timeout, context_);
    g_main_loop_run(loop_);
    // After an early quit() the timeout is still attached and would cut a later run short; if it
    // has fired, this does nothing.
    g_source_destroy(timeout);
    g_source_unref(timeout);
    return !timed_out_;
  }

 private:
  // Declared before loop_, whose initializer uses it.
  GMainContext* context_;
  GMainLoop* loop_;
  bool timed_out_ = false;
};

TEST(GlibReceiver, ForeignThreadPushesArriveInOrderThenClose) {
  constexpr int kProducers = 4;
  constexpr int kPerProducer = 5000;
  Loop loop;
  auto [tx, rx] = make_channel<Item>();
  // The seq expected next from each producer: after {2, 41}, next[2] is 42, so a lost, repeated or
  // swapped item clears in_order.
  std::vector<int> next(kProducers, 0);
  int received = 0;
  bool in_order = true;
  bool closed = false;
  GlibReceiver<Item> consumer(std::move(rx), loop.context(), [&](Item item) {
    if (item.seq != next[static_cast<std::size_t>(item.producer)]) in_order = false;
    next[static_cast<std::size_t>(item.producer)] = item.seq + 1;
    ++received;
  }, [&] {
    closed = true;
    loop.quit();
  });
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([p, sender = tx] {
      for (int i = 0; i < kPerProducer; ++i) sender.send(Item{p, i});
    });
  }
  // The close callback ends the loop, so the test's own sender must go too, not just the
  // producers' copies.
  tx.reset();
  ASSERT_TRUE(loop.run());
  for (auto& t : producers) t.join();
  EXPECT_TRUE(closed);
  EXPECT_TRUE(in_order);
  EXPECT_EQ(received, kProducers * kPerProducer);
}

TEST(GlibReceiver, DestroyingStopsDeliveryAndRefusesSends) {
  Loop loop;
  auto [tx, rx] = make_channel<int>();
  std::optional<GlibReceiver<int>> consumer;
  std::vector<int> got;
  consumer.emplace(std::move(rx), loop.context(), [&](int v) {
    got.push_back(v);
    if (v == 2) {
      consumer.reset();  // from inside its own callback
      loop.quit();
    }
  });
  // All four are queued before the loop runs, so 3 and 4 are still undelivered when the callback
  // for 2 destroys the receiver.
  for (int i = 1; i <= 4; ++i) tx.send(i);
  ASSERT_TRUE(loop.run());
  EXPECT_EQ(got, (std::vector<int>{1, 2}));
  EXPECT_FALSE(tx.send(5));
  // Nothing is dispatched any more.
  while (g_main_context_iteration(loop.context(), FALSE)) {
  }
  EXPECT_EQ(got, (std::vector<int>{1, 2}));
}

}  // namespace
