#pragma once
// The viewer's input, carried out on the host beside the engine's loop: the loop hands each
// event over and never waits for the desktop; one thread of the queue's own replays them in
// order.
//
// The backlog is bounded: a pointer move replaces a move that waits right before it (only the
// newest position matters), and at most kMaxWaiting other events wait; more are dropped, with
// one log line for each run of drops. Destroying the queue discards what waits, lets the event
// being replayed finish, and destroys the sink on the queue's thread (the injector's sink then
// releases every key and button still held).
//
// Usage:
//   auto q = std::make_unique<InputQueue>(std::make_unique<InjectorSink>(std::move(injector)));
//   q->set_target({x, y, width, height});  // the captured monitor, whenever it changes
//   q->push(event);

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "orvanel_core/input/injector.hpp"
#include "orvanel_protocol/messages/input_event.hpp"

namespace orvanel_core::input {

// The rectangle of the X screen that pointer positions are mapped onto.
struct InputTarget {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  friend bool operator==(const InputTarget&, const InputTarget&) = default;
};

// Where queued events go; called on the queue's thread only.
class InputSink {
 public:
  virtual ~InputSink() = default;
  virtual void apply(const orvanel_protocol::messages::InputEvent& event, const InputTarget& target) = 0;
};

// Replays events through an InputInjector (errors are dropped, as the loop dropped them).
class InjectorSink final : public InputSink {
 public:
  explicit InjectorSink(InputInjector injector) : injector_(std::move(injector)) {}
  void apply(const orvanel_protocol::messages::InputEvent& event, const InputTarget& target) override;

 private:
  InputInjector injector_;
};

class InputQueue {
 public:
  static constexpr std::size_t kMaxWaiting = 256;

  explicit InputQueue(std::unique_ptr<InputSink> sink);
  InputQueue(const InputQueue&) = delete;
  InputQueue& operator=(const InputQueue&) = delete;
  ~InputQueue();

  // Never blocks on the desktop.
  void push(orvanel_protocol::messages::InputEvent event);
  void set_target(const InputTarget& target);

  // Events waiting, pointer moves included (for tests).
  std::size_t waiting() const;

 private:
  void run();

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<orvanel_protocol::messages::InputEvent> waiting_;
  std::size_t others_ = 0;  // waiting events that are not pointer moves
  bool dropping_ = false;   // a drop was logged and the backlog has not emptied since
  bool stop_ = false;
  InputTarget target_;
  std::unique_ptr<InputSink> sink_;
  std::thread thread_;
};

}  // namespace orvanel_core::input
