/*
 * Exercises the queue that carries events from producer threads to a page. push() reports whether
 * the consumer has to be woken, woken() rearms that signal, and take() hands out a batch bounded
 * by event count and bytes, but just for names being listened to. reset() stands for a new
 * document: listeners are forgotten, and the last delivered event of each state key is queued
 * again ahead of what was still pending.
 */
#include "event_queue.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace webview::detail {
namespace {

std::vector<std::string> payloads(const std::vector<PendingEvent>& batch) {
  std::vector<std::string> out;
  for (const auto& e : batch) out.push_back(e.json);
  return out;
}

TEST(EventQueue, HoldsEventsUntilTheirNameIsListenedThenDeliversInOrder) {
  EventQueue q;
  EXPECT_TRUE(q.push({"a", "1", ""}));   // first push wakes the consumer
  EXPECT_FALSE(q.push({"b", "x", ""}));  // wake already pending
  EXPECT_FALSE(q.push({"a", "2", ""}));
  q.woken();
  EXPECT_TRUE(q.take(100, 1 << 20).empty());
  q.listen("a");
  EXPECT_EQ(payloads(q.take(100, 1 << 20)), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(q.size(), 1u);  // "b" still held
  // True again because woken() cleared the pending wake; without that call this push would report
  // false like the two before it.
  EXPECT_TRUE(q.push({"a", "3", ""}));
}

TEST(EventQueue, CoalescingReplacesThePendingEventAndKeepsPushOrder) {
  EventQueue q;
  q.listen("e");
  q.push({"e", "frame1", "f"});
  q.push({"e", "status", ""});
  q.push({"e", "frame2", "f"});
  q.push({"e", "frame3", "f"});
  // frame2 does not inherit the place of frame1: it queues behind "status", and frame3 then
  // replaces it there.
  EXPECT_EQ(payloads(q.take(100, 1 << 20)), (std::vector<std::string>{"status", "frame3"}));
  // Once handed over, a frame is no longer pending: the next one queues anew.
  q.push({"e", "frame4", "f"});
  q.push({"e", "other", ""});
  EXPECT_EQ(payloads(q.take(100, 1 << 20)), (std::vector<std::string>{"frame4", "other"}));
}

TEST(EventQueue, UnlistenDropsAndANewDocumentHoldsAgain) {
  EventQueue q;
  q.listen("e");
  q.push({"e", "1", ""});
  q.unlisten("e");
  // A name that was unlistened is dropped at once, unlike a name nobody has asked for yet, which
  // is held.
  q.push({"e", "2", ""});
  EXPECT_TRUE(q.take(100, 1 << 20).empty());
  EXPECT_EQ(q.size(), 0u);
  q.reset();
  q.push({"e", "3", ""});
  EXPECT_TRUE(q.take(100, 1 << 20).empty());
  q.listen("e");
  EXPECT_EQ(payloads(q.take(100, 1 << 20)), (std::vector<std::string>{"3"}));
}

TEST(EventQueue, ANewDocumentGetsTheLatestStateOfEachKeyFirstInItsOriginalOrder) {
  EventQueue q;
  q.listen("e");
  q.push({"e", "status-1", "", "status"});
  q.push({"e", "address", "", "registered"});
  q.push({"e", "frame", "f"});
  q.push({"e", "status-2", "", "status"});
  q.push({"e", "session", "", "session"});
  q.push({"e", "displays", "", "displays"});
  EXPECT_EQ(q.take(100, 1 << 20).size(), 6u);
  // The last field names state keys to forget, so neither "session" nor "displays" is replayed
  // after the reset.
  q.push({"e", "ended", "", "", {"session", "displays"}});
  q.push({"e", "status-3", "", "status"});  // pending when the page goes
  EXPECT_EQ(payloads(q.take(1, 1 << 20)), (std::vector<std::string>{"ended"}));

  q.reset();
  q.push({"e", "later", ""});
  EXPECT_TRUE(q.take(100, 1 << 20).empty());  // held until the new document listens
  q.listen("e");
  // "status-2" was the last status delivered and "status-3" was still pending, so both come.
  // "address" leads because it was pushed before "status-2", although "status-1" was older than
  // both.
  EXPECT_EQ(payloads(q.take(100, 1 << 20)), (std::vector<std::string>{"address", "status-2", "status-3", "later"}));

  // A document that ends before listening does not get the state twice.
  q.reset();
  q.reset();
  q.listen("e");
  // "status-3" has been delivered by now and supersedes "status-2"; "later" had no state key, so
  // it is not replayed.
  EXPECT_EQ(payloads(q.take(100, 1 << 20)), (std::vector<std::string>{"address", "status-3"}));
}

TEST(EventQueue, AClosedQueueDropsEverythingAndReplaysNothing) {
  EventQueue q;
  q.listen("e");
  q.push({"e", "status", "", "status"});
  // Delivered under a state key, this event would be replayed after a reset if the queue were
  // still open.
  EXPECT_EQ(q.take(100, 1 << 20).size(), 1u);
  q.push({"e", "pending", ""});
  q.close();
  EXPECT_EQ(q.size(), 0u);
  EXPECT_FALSE(q.push({"e", "after", ""}));
  q.reset();
  q.listen("e");
  EXPECT_TRUE(q.take(100, 1 << 20).empty());
}

TEST(EventQueue, ReplacedFramesAreCounted) {
  EventQueue q;
  q.listen("e");
  for (int i = 0; i < 10; ++i) q.push({"e", std::to_string(i), "f"});
  // The first of the ten pushes finds nothing to replace, hence nine.
  EXPECT_EQ(q.replaced(), 9u);
  EXPECT_EQ(payloads(q.take(100, 1 << 20)), (std::vector<std::string>{"9"}));
}

TEST(EventQueue, BatchesAreBoundedButNeverEmptyWhileSomethingWaits) {
  EventQueue q;
  q.listen("e");
  for (int i = 0; i < 5; ++i) q.push({"e", std::string(100, 'x'), ""});
  EXPECT_EQ(q.take(2, 1 << 20).size(), 2u);
  EXPECT_EQ(q.take(100, 10).size(), 1u);  // one event even when larger than the byte budget
  // Two events of 100 bytes are left. After the first the total is still below 150, so the second
  // is added too: the last event of a batch may overshoot the budget.
  EXPECT_EQ(q.take(100, 150).size(), 2u);
}

TEST(EventQueue, ProducersOnSeveralThreadsKeepTheirOwnOrder) {
  EventQueue q;
  q.listen("e");
  constexpr int kThreads = 4, kEach = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&q, t] {
      // The value holds both thread and index: thread 2, event 37 gives 200037, which the consumer
      // splits with / and %. This needs kEach to stay below 100000.
      for (int i = 0; i < kEach; ++i) q.push({"e", std::to_string(t * 100000 + i), ""});
    });
  }
  std::vector<int> last(kThreads, -1);
  int seen = 0;
  while (seen < kThreads * kEach) {
    // Takes while the producers are still pushing, so batches mix threads; just the order within
    // one thread is checked.
    for (const auto& e : q.take(1000, 1 << 20)) {
      const int v = std::stoi(e.json);
      EXPECT_EQ(v % 100000, last[v / 100000] + 1);
      last[v / 100000] = v % 100000;
      ++seen;
    }
  }
  for (auto& th : threads) th.join();
}

}  // namespace
}  // namespace webview::detail
