/*
 * Hands input events from the threads that push them to one thread of its own, which replays them
 * through the sink in order. push() and run() share the deque, its counters and the target under
 * one mutex, and apply() runs outside it, so a slow sink doesn't block callers. Destruction
 * discards what waits, then joins.
 */
#include "orvanel_core/input/input_queue.hpp"

#include <utility>
#include <variant>

#include "orvanel_core/log/log.hpp"

namespace orvanel_core::input {

namespace msg = orvanel_protocol::messages;

namespace {
bool is_move(const msg::InputEvent& e) { return std::holds_alternative<msg::InputEvent::MouseMove>(e.value); }
}  // namespace

InputQueue::InputQueue(std::unique_ptr<InputSink> sink) : sink_(std::move(sink)) {
  // Started in the body, once all members are constructed, because run() uses them at once.
  thread_ = std::thread([this] { run(); });
}

InputQueue::~InputQueue() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
    waiting_.clear();
    others_ = 0;
  }
  wake_.notify_all();
  thread_.join();
}

void InputQueue::push(msg::InputEvent event) {
  {
    std::lock_guard lock(mutex_);
    if (is_move(event)) {
      // Only neighbouring moves merge, so a click or key keeps its place between them. Moves
      // aren't counted in others_, yet at most one can wait between two other events, which bounds
      // the deque too.
      if (!waiting_.empty() && is_move(waiting_.back())) {
        waiting_.back() = std::move(event);
        return;
      }
    } else if (others_ >= kMaxWaiting) {
      if (!dropping_) {
        ORVANEL_WARN("input", "more than {} input events waiting: dropping input until they are replayed",
                     kMaxWaiting);
        dropping_ = true;
      }
      return;
    } else {
      ++others_;
    }
    waiting_.push_back(std::move(event));
  }
  wake_.notify_one();
}

void InputQueue::set_target(const InputTarget& target) {
  std::lock_guard lock(mutex_);
  target_ = target;
}

std::size_t InputQueue::waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_.size();
}

void InputQueue::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stop_ || !waiting_.empty(); });
    if (stop_) break;
    msg::InputEvent event = std::move(waiting_.front());
    waiting_.pop_front();
    if (!is_move(event)) --others_;
    // Only an empty queue re-arms the warning, so one backlog logs once.
    if (waiting_.empty()) dropping_ = false;
    const InputTarget target = target_;
    lock.unlock();
    sink_->apply(event, target);
    lock.lock();
  }
  lock.unlock();
  sink_.reset();  // on this thread: the injector releases what it holds here
}

}  // namespace orvanel_core::input
