#pragma once
// One engine of the benchmark, started as the shell starts it (start_engine), with its events
// read as they arrive and each stamped with the moment it was taken off the channel.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "orvanel_core/engine/core_event.hpp"
#include "orvanel_core/engine/engine_command.hpp"
#include "orvanel_core/engine/engine_handle.hpp"

namespace orvanel_bench {

struct TimedEvent {
  orvanel_core::engine::CoreEvent event;
  std::chrono::steady_clock::time_point at;
};

class BenchEngine {
 public:
  explicit BenchEngine(const std::string& server_url);

  template <class C>
  void send(C command) const {
    handle_.send(orvanel_core::engine::EngineCommand{std::move(command)});
  }
  // The next event for which `pred` holds, waiting at most `limit`; earlier ones are dropped.
  std::optional<TimedEvent> next(const std::function<bool(const orvanel_core::engine::CoreEvent&)>& pred,
                                 std::chrono::milliseconds limit);
  // The next event, if one is already waiting.
  std::optional<TimedEvent> poll();
  template <class E>
  std::optional<TimedEvent> next_of(std::chrono::milliseconds limit) {
    return next([](const orvanel_core::engine::CoreEvent& e) { return std::holds_alternative<E>(e.value); }, limit);
  }
  std::optional<TimedEvent> next_status(const std::string& text, std::chrono::milliseconds limit);
  // Every status text taken off the channel so far, matched or not.
  const std::vector<std::string>& statuses() const { return statuses_; }

 private:
  orvanel_core::async::Receiver<orvanel_core::engine::CoreEvent> events_;
  orvanel_core::engine::EngineHandle handle_;
  std::vector<std::string> statuses_;
};

}  // namespace orvanel_bench
