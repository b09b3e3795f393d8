#include "orvanel_core/async/runtime.hpp"

#include "orvanel_core/log/log.hpp"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include <pthread.h>

#include <algorithm>

namespace orvanel_core::async {
namespace detail {

// Tracks the handles' states of one io_context. It is created after the context's strand
// service, so it is destroyed after every task (their frames go when the context shuts down)
// and before the strand service: the right moment to release the states' strands.
class TaskRegistry final : public asio::execution_context::service {
 public:
  using key_type = TaskRegistry;
  static inline asio::execution_context::id id;

  explicit TaskRegistry(asio::execution_context& ctx) : asio::execution_context::service(ctx) {}
  ~TaskRegistry() override {
    for (auto& weak : tasks_) {
      if (auto state = weak.lock()) {
        std::lock_guard state_lock(state->mu);
        state->signal.reset();
        state->strand.reset();
      }
    }
  }

  void track(const std::shared_ptr<TaskHandle::State>& state) {
    std::lock_guard lock(mu_);
    if (tasks_.size() >= prune_at_) {
      std::erase_if(tasks_, [](const auto& weak) { return weak.expired(); });
      prune_at_ = std::max<std::size_t>(64, tasks_.size() * 2);
    }
    tasks_.push_back(state);
  }

 private:
  void shutdown() override {}

  std::mutex mu_;
  std::vector<std::weak_ptr<TaskHandle::State>> tasks_;
  std::size_t prune_at_ = 64;
};

void report_task_end(std::exception_ptr e, bool aborted) noexcept {
  if (!e) return;
  try {
    std::rethrow_exception(e);
  } catch (const boost::system::system_error& err) {
    if (aborted && err.code() == asio::error::operation_aborted) return;
    ORVANEL_ERROR("async", "task failed: {}", err.what());
  } catch (const std::exception& err) {
    ORVANEL_ERROR("async", "task failed: {}", err.what());
  } catch (...) {
    ORVANEL_ERROR("async", "task failed: unknown exception");
  }
}

}  // namespace detail

void TaskHandle::abort() const {
  if (!state_) return;
  state_->aborted = true;
  std::lock_guard lock(state_->mu);
  if (!state_->strand) return;
  asio::post(*state_->strand, [state = state_] {
    std::lock_guard inner(state->mu);
    if (state->signal) state->signal->emit(asio::cancellation_type::terminal);
  });
}

Runtime::Runtime(unsigned threads)
    : context_(std::make_shared<asio::io_context>()),
      guard_(std::make_unique<asio::executor_work_guard<asio::io_context::executor_type>>(context_->get_executor())) {
  // The strand service first, then the registry (see TaskRegistry).
  (void)asio::make_strand(*context_);
  asio::use_service<detail::TaskRegistry>(*context_);
  if (threads == 0) threads = std::thread::hardware_concurrency();
  threads = std::max(threads, 4U);
  workers_.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
}

Runtime::~Runtime() { shutdown(); }

void Runtime::work() {
  pthread_setname_np(pthread_self(), "orvanel-rt");
  for (;;) {
    try {
      context_->run();
      return;
    } catch (const std::exception& err) {
      ORVANEL_ERROR("async", "handler failed: {}", err.what());
    } catch (...) {
      ORVANEL_ERROR("async", "handler failed: unknown exception");
    }
  }
}

void Runtime::track(const std::shared_ptr<TaskHandle::State>& state) {
  asio::use_service<detail::TaskRegistry>(*context_).track(state);
}

void Runtime::shutdown() {
  if (!context_) return;
  guard_.reset();
  context_->stop();
  for (auto& worker : workers_) {
    if (worker.joinable()) worker.join();
  }
  // Destroying the context destroys the suspended tasks with their locals.
  context_.reset();
}

}  // namespace orvanel_core::async
