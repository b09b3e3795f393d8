#pragma once
// Running a coroutine to its end on a real runtime in a test, with a watchdog instead of a hang.

#include "orvanel_core/async/runtime.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

namespace orvanel_core::async::testing {

inline constexpr auto kWatchdog = std::chrono::seconds(60);

// Runs `task` on `rt`; false (after aborting it) when it has not ended within the watchdog.
template <class Task>
bool run_to_end(Runtime& rt, Task&& task, std::chrono::milliseconds limit = kWatchdog) {
  auto done = std::make_shared<std::promise<void>>();
  auto ended = done->get_future();
  auto handle = rt.spawn([t = std::forward<Task>(task), done]() mutable -> boost::asio::awaitable<void> {
    try {
      co_await t();
      done->set_value();
    } catch (...) {
      done->set_exception(std::current_exception());
    }
  });
  if (ended.wait_for(limit) == std::future_status::ready) {
    ended.get();  // rethrows what ended the task
    return true;
  }
  handle.abort();
  return false;
}

}  // namespace orvanel_core::async::testing
