#pragma once
// The order of the user's input on its way into the web view.
//
// The web view hands keys to the page one at a time, each once the page has answered for the
// one before, and pointer events the same way but in a queue of their own: a click made just
// after some keys could take effect before them, and keys typed just after a click before it.
// So every key, button and pointer event, once sent, is waited on (the caller learns when the
// view has handled it), and what comes meanwhile is held, in order, until then:
//
//   InputOrder<Ev> order(512);
//   if (order.must_wait(kind)) { for (auto& e : order.hold(kind, copy(ev))) send(e); }
//   else { send(ev); if (waited_on(kind)) ask_answer(order.sent()); }
//   ...
//   for (auto& e : order.answered(turn)) send(e);   // the answer for the event of `turn` came
//   if (order.waiting()) ask_answer(order.turn());  // the last of those is waited on now
//
// A scroll takes another road into the page and is not waited on: it waits only behind held
// events. A pointer move held right after another held one replaces it. The hold is bounded:
// past `bound` held events, or when the caller gives up on an answer, everything held goes
// out at once, in order.

#include <cstddef>
#include <deque>
#include <utility>
#include <vector>

namespace webview::detail {

enum class InputKind { Key, Button, Pointer, Scroll };

// Whether the view answers for an event of this kind before it sends the next of its queue.
constexpr bool waited_on(InputKind kind) { return kind != InputKind::Scroll; }

template <class Event>
class InputOrder {
 public:
  explicit InputOrder(std::size_t bound) : bound_(bound) {}

  bool must_wait(InputKind kind) const {
    return !held_.empty() || (waiting_ && waited_on(kind));
  }

  // An event the view answers for went to it: what comes next waits. Returns the event's turn.
  unsigned sent() {
    waiting_ = true;
    return ++turn_;
  }

  bool waiting() const { return waiting_; }
  unsigned turn() const { return turn_; }
  std::size_t held() const { return held_.size(); }

  // Holds an event that must wait. Returns what goes to the view now: nothing, or everything
  // held, this event last, once the bound is reached.
  std::vector<Event> hold(InputKind kind, Event e) {
    if (kind == InputKind::Pointer && !held_.empty() && held_.back().first == InputKind::Pointer) {
      held_.back().second = std::move(e);
      return {};
    }
    held_.emplace_back(kind, std::move(e));
    if (held_.size() < bound_) return {};
    return take_all();
  }

  // The view has handled the event of `turn`: the held events that go now, in order, up to and
  // including the next one it answers for, which is then the one waited on. An answer for an
  // earlier turn, or after the caller gave up, changes nothing.
  std::vector<Event> answered(unsigned turn) {
    std::vector<Event> out;
    if (!waiting_ || turn != turn_) return out;
    waiting_ = false;
    while (!held_.empty()) {
      auto [kind, e] = std::move(held_.front());
      held_.pop_front();
      out.push_back(std::move(e));
      if (waited_on(kind)) {
        sent();
        break;
      }
    }
    return out;
  }

  // No answer is waited on any more: everything held goes now, in order.
  std::vector<Event> give_up() {
    waiting_ = false;
    ++turn_;
    return take_all();
  }

 private:
  std::vector<Event> take_all() {
    std::vector<Event> out;
    out.reserve(held_.size());
    for (auto& [kind, e] : held_) out.push_back(std::move(e));
    held_.clear();
    return out;
  }

  std::size_t bound_;
  std::deque<std::pair<InputKind, Event>> held_;
  bool waiting_ = false;
  unsigned turn_ = 0;
};

}  // namespace webview::detail
