#include "orvanel_core/input/input_queue.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace msg = orvanel_protocol::messages;
using orvanel_core::input::InputQueue;
using orvanel_core::input::InputSink;
using orvanel_core::input::InputTarget;
using namespace std::chrono_literals;

// Records what it replays; holds the queue's thread inside apply() while closed.
struct Recorder {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = true;
  std::vector<std::string> seen;  // "move 0.5" / "key KeyA"
  InputTarget last_target;
  std::thread::id destroyed_on;
  bool destroyed = false;

  bool wait_for(std::size_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 10s, [&] { return seen.size() >= count; });
  }
  void set_open(bool o) {
    {
      std::lock_guard lock(mutex);
      open = o;
    }
    changed.notify_all();
  }
};

class RecordingSink final : public InputSink {
 public:
  explicit RecordingSink(Recorder& r) : r_(r) {}
  ~RecordingSink() override {
    std::lock_guard lock(r_.mutex);
    r_.destroyed = true;
    r_.destroyed_on = std::this_thread::get_id();
  }
  void apply(const msg::InputEvent& e, const InputTarget& target) override {
    std::unique_lock lock(r_.mutex);
    if (auto* m = std::get_if<msg::InputEvent::MouseMove>(&e.value))
      r_.seen.push_back("move " + std::to_string(m->x));
    else if (auto* k = std::get_if<msg::InputEvent::KeyDown>(&e.value))
      r_.seen.push_back("key " + k->code);
    r_.last_target = target;
    r_.changed.notify_all();
    r_.changed.wait(lock, [&] { return r_.open; });
  }

 private:
  Recorder& r_;
};

msg::InputEvent move(float x) { return msg::InputEvent{msg::InputEvent::MouseMove{x, 0.5f}}; }
msg::InputEvent key(std::string code) {
  return msg::InputEvent{msg::InputEvent::KeyDown{std::move(code), "a"}};
}

// Push `first` and wait until the sink holds it, so that later pushes wait in the queue.
void hold_with(InputQueue& q, Recorder& r, msg::InputEvent first) {
  r.set_open(false);
  q.push(std::move(first));
  ASSERT_TRUE(r.wait_for(1));
}

TEST(InputQueue, MovesCoalesceToTheNewestAndKeepTheirPlace) {
  Recorder r;
  InputQueue q(std::make_unique<RecordingSink>(r));
  hold_with(q, r, key("First"));
  for (int i = 0; i < 1000; ++i) q.push(move(static_cast<float>(i) / 1000));
  q.push(key("KeyA"));
  q.push(move(0.25f));
  q.push(move(0.75f));
  q.push(key("KeyB"));
  EXPECT_EQ(q.waiting(), 4u);
  r.set_open(true);
  ASSERT_TRUE(r.wait_for(5));
  const std::vector<std::string> want = {"key First", "move " + std::to_string(0.999f), "key KeyA",
                                         "move " + std::to_string(0.75f), "key KeyB"};
  std::lock_guard lock(r.mutex);
  EXPECT_EQ(r.seen, want);
}

TEST(InputQueue, AtMostTheBoundOfOtherEventsWaitAndMoreAreDropped) {
  Recorder r;
  InputQueue q(std::make_unique<RecordingSink>(r));
  hold_with(q, r, key("First"));
  for (int i = 0; i < 6000; ++i) q.push(key("K" + std::to_string(i)));
  q.push(move(0.5f));  // a move still gets in after the drops
  EXPECT_EQ(q.waiting(), InputQueue::kMaxWaiting + 1);
  r.set_open(true);
  ASSERT_TRUE(r.wait_for(InputQueue::kMaxWaiting + 2));
  std::lock_guard lock(r.mutex);
  EXPECT_EQ(r.seen[1], "key K0");
  EXPECT_EQ(r.seen[InputQueue::kMaxWaiting], "key K" + std::to_string(InputQueue::kMaxWaiting - 1));
  EXPECT_EQ(r.seen.back(), "move " + std::to_string(0.5f));
}

TEST(InputQueue, TargetGoesWithTheNextEvent) {
  Recorder r;
  InputQueue q(std::make_unique<RecordingSink>(r));
  q.set_target({10, 20, 300, 400});
  q.push(move(0.1f));
  ASSERT_TRUE(r.wait_for(1));
  std::lock_guard lock(r.mutex);
  EXPECT_EQ(r.last_target, (InputTarget{10, 20, 300, 400}));
}

// Ending the session: what waits is discarded, and the sink (the injector, which releases the
// keys and buttons it holds) goes away on the queue's own thread.
TEST(InputQueue, DestroyingDiscardsWhatWaitsAndEndsTheSinkOnItsThread) {
  Recorder r;
  {
    auto q = std::make_unique<InputQueue>(std::make_unique<RecordingSink>(r));
    hold_with(*q, r, key("First"));
    for (int i = 0; i < 100; ++i) q->push(key("K" + std::to_string(i)));
    InputQueue* raw = q.get();
    std::thread opener([&r, raw] {
      // Once the ending queue has let go of what waits (nothing can be replayed meanwhile: the
      // sink holds its thread), the event being replayed may finish. The queue's members live
      // until its destructor has joined its thread, which needs this.
      const auto deadline = std::chrono::steady_clock::now() + 10s;
      while (raw->waiting() != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
      r.set_open(true);
    });
    q.reset();
    opener.join();
  }
  std::lock_guard lock(r.mutex);
  EXPECT_TRUE(r.destroyed);
  EXPECT_NE(r.destroyed_on, std::this_thread::get_id());
  EXPECT_EQ(r.seen, std::vector<std::string>{"key First"});
}

}  // namespace
