#pragma once
// The host's cursor positions on their way to the page, at most one every kInterval: a position
// that comes sooner waits, replaced by any newer one, and goes out once the interval is over. So
// a host that sends positions faster than anyone can see them costs the page a bounded rate of
// `cursor` events, and the newest position always arrives last.

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

#include "orvanel_core/async/channel.hpp"
#include "orvanel_core/async/runtime.hpp"
#include "orvanel_core/engine/core_event.hpp"

namespace orvanel_core::engine {

class CursorCoalescer {
 public:
  static constexpr std::chrono::milliseconds kInterval{8};

  CursorCoalescer(async::Runtime& runtime, async::Sender<CoreEvent> events);
  CursorCoalescer(const CursorCoalescer&) = delete;
  CursorCoalescer& operator=(const CursorCoalescer&) = delete;
  ~CursorCoalescer() { stop(); }

  // Never waits.
  void submit(CoreEvent::Cursor position);
  // Nothing more goes out, a position still waiting included: for the session's end, so no
  // position follows its `session_ended`.
  void stop();

 private:
  struct State {
    std::mutex mutex;
    std::optional<CoreEvent::Cursor> waiting;
    bool scheduled = false;  // a task sends `waiting` when the interval is over
    bool stopped = false;
    std::chrono::steady_clock::time_point last_sent{};
    async::Sender<CoreEvent> events;
  };

  async::Runtime* runtime_;
  std::shared_ptr<State> state_;
};

}  // namespace orvanel_core::engine
