#pragma once
// The multi-threaded async runtime: one io_context run by a pool of worker threads named
// "orvanel-rt" (at least four whatever the core count, so that a blocking capture or teardown
// never starves the others). Every task runs on a strand of its own. An exception escaping a
// task, or a handler, is logged and the runtime goes on; it never terminates the process.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include <atomic>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace orvanel_core::async {

namespace asio = boost::asio;

namespace detail {
class TaskRegistry;
// Logs the exception that ended a task (nothing for none, nor for the cancellation that an
// abort asked for).
void report_task_end(std::exception_ptr e, bool aborted) noexcept;
}  // namespace detail

// Handle of a spawned task. Dropping it leaves the task running.
class TaskHandle {
 public:
  TaskHandle() = default;

  // Asks the task to stop: the operation it waits on is cancelled, and it ends at its next
  // suspension point. Harmless once the task (or the runtime) has ended.
  void abort() const;
  bool finished() const { return !state_ || state_->finished.load(); }

 private:
  friend class Runtime;
  friend class detail::TaskRegistry;
  struct State {
    explicit State(asio::io_context& ctx) : strand(asio::make_strand(ctx)) {}
    // The task's strand and its cancellation signal (which holds the strand too): both are
    // released when the io_context goes, since a strand must not outlive it.
    std::mutex mu;
    std::optional<asio::strand<asio::io_context::executor_type>> strand;
    std::optional<asio::cancellation_signal> signal{std::in_place};
    std::atomic<bool> aborted{false};
    std::atomic<bool> finished{false};
  };
  explicit TaskHandle(std::shared_ptr<State> state) : state_(std::move(state)) {}

  std::shared_ptr<State> state_;
};

class Runtime {
 public:
  // `threads` 0 means the core count; never fewer than four.
  explicit Runtime(unsigned threads = 0);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  unsigned thread_count() const { return static_cast<unsigned>(workers_.size()); }
  // Valid until shutdown().
  asio::io_context& context() { return *context_; }
  asio::any_io_executor executor() { return context_->get_executor(); }

  // Starts a task: an asio::awaitable<void>, or a callable returning one (the callable, and so
  // its captures, live as long as the task). Returns before any of the task has run: its first
  // step is posted to its strand, never run on the caller's thread.
  template <class Task>
  TaskHandle spawn(Task&& task) {
    auto state = std::make_shared<TaskHandle::State>(*context_);
    track(state);
    asio::post(*state->strand, [state, task = std::decay_t<Task>(std::forward<Task>(task))]() mutable {
      // On the strand now, so co_spawn's own dispatch starts the coroutine right here. An abort
      // asked for before this point is posted behind it and still reaches the task.
      std::unique_lock lock(state->mu);
      if (!state->strand || !state->signal) return;
      if (state->aborted) {
        state->finished = true;
        return;
      }
      auto strand = *state->strand;
      auto slot = state->signal->slot();
      lock.unlock();
      asio::co_spawn(strand, std::move(task), asio::bind_cancellation_slot(slot, [state](std::exception_ptr e) {
                       state->finished = true;
                       detail::report_task_end(e, state->aborted);
                     }));
    });
    return TaskHandle(std::move(state));
  }

  // Runs the task on the pool and blocks the calling thread (never a worker) until it ends;
  // rethrows what escaped it.
  template <class T>
  T block_on(asio::awaitable<T> task) {
    std::promise<T> done;
    auto result = done.get_future();
    if constexpr (std::is_void_v<T>) {
      asio::co_spawn(asio::make_strand(*context_), std::move(task), [&done](std::exception_ptr e) {
        if (e) done.set_exception(e); else done.set_value();
      });
    } else {
      asio::co_spawn(asio::make_strand(*context_), std::move(task), [&done](std::exception_ptr e, T value) {
        if (e) done.set_exception(e); else done.set_value(std::move(value));
      });
    }
    return result.get();
  }

  // Stops the workers, joins them and destroys every task still there (their locals with them).
  // Call from outside the pool. The destructor does it too.
  void shutdown();

 private:
  void work();
  void track(const std::shared_ptr<TaskHandle::State>& state);

  std::shared_ptr<asio::io_context> context_;
  std::unique_ptr<asio::executor_work_guard<asio::io_context::executor_type>> guard_;
  std::vector<std::thread> workers_;
};

}  // namespace orvanel_core::async
