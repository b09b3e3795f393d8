#pragma once
// The machinery under every wait of the async primitives: a pending operation that completes
// exactly once (woken, cancelled, or abandoned when its io_context shuts down) and posts its
// completion handler to the handler's own executor.

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/query.hpp>
#include <boost/system/error_code.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

namespace orvanel_core::async::detail {

namespace asio = boost::asio;

// Something a channel or a mutex wakes. notify() may be called from any thread.
class Notifier {
 public:
  virtual ~Notifier() = default;
  virtual void notify() noexcept = 0;
};

class PendingOp {
 public:
  virtual ~PendingOp() = default;
  // Drops the handler without calling it (the io_context is shutting down).
  virtual void abandon() noexcept = 0;
};

// Keeps every pending operation of one execution context alive, and destroys their handlers
// when the context shuts down: a coroutine suspended in a wait then ends with the context (its
// locals, channel senders included, are destroyed) instead of leaking.
class OpRegistry final : public asio::execution_context::service {
 public:
  using key_type = OpRegistry;
  static inline asio::execution_context::id id;

  explicit OpRegistry(asio::execution_context& ctx) : asio::execution_context::service(ctx) {}

  void add(const std::shared_ptr<PendingOp>& op) {
    std::lock_guard lock(mu_);
    if (!closed_) ops_.emplace(op.get(), op);
  }
  // Returns false once the registry has shut down.
  bool accepting() {
    std::lock_guard lock(mu_);
    return !closed_;
  }
  void remove(const PendingOp* op) {
    std::shared_ptr<PendingOp> keep;
    std::lock_guard lock(mu_);
    if (auto it = ops_.find(op); it != ops_.end()) {
      keep = std::move(it->second);
      ops_.erase(it);
    }
  }

 private:
  void shutdown() override {
    std::unordered_map<const PendingOp*, std::shared_ptr<PendingOp>> ops;
    {
      std::lock_guard lock(mu_);
      closed_ = true;
      ops.swap(ops_);
    }
    for (auto& entry : ops) entry.second->abandon();
  }

  std::mutex mu_;
  bool closed_ = false;
  std::unordered_map<const PendingOp*, std::shared_ptr<PendingOp>> ops_;
};

// One pending wait for a completion handler of signature void(error_code). Derived classes arm
// their sources in start() and release them in release(); complete() may race from any thread,
// the first call wins.
template <class Handler>
class CompletionOp : public Notifier,
                     public PendingOp,
                     public std::enable_shared_from_this<CompletionOp<Handler>> {
 public:
  CompletionOp(Handler handler, const asio::any_io_executor& fallback)
      : handler_(std::move(handler)),
        ex_(asio::get_associated_executor(*handler_, fallback)),
        work_(asio::prefer(ex_, asio::execution::outstanding_work.tracked)),
        registry_(&asio::use_service<OpRegistry>(asio::query(fallback, asio::execution::context))) {}

  void notify() noexcept override { complete(boost::system::error_code()); }

  void complete(boost::system::error_code ec) noexcept {
    if (done_.exchange(true)) return;
    asio::post(ex_, [self = this->shared_from_this(), ec] { self->finish(ec); });
  }

  // Also when the operation has completed and its end is still queued: the context drops that
  // queued end without running it, so this is the last chance to let go of the sources (a
  // channel whose sender lives on elsewhere would otherwise keep the handler, and with it the
  // waiting coroutine, beyond the context's end).
  void abandon() noexcept override {
    done_ = true;
    if (finished_.exchange(true)) return;
    release();
    work_ = asio::any_io_executor();
    handler_.reset();
    ex_ = asio::any_io_executor();
  }

 protected:
  // Registers the operation and hooks up cancellation; call first in the derived start().
  // Returns false when the context has shut down (the handler is then dropped).
  bool begin() {
    auto self = this->shared_from_this();
    if (!registry_->accepting()) {
      done_ = true;
      work_ = asio::any_io_executor();
      handler_.reset();
      return false;
    }
    registry_->add(self);
    auto slot = asio::get_associated_cancellation_slot(*handler_);
    if (slot.is_connected()) {
      std::weak_ptr<CompletionOp> weak = self;
      slot.assign([weak](asio::cancellation_type type) {
        if (type == asio::cancellation_type::none) return;
        if (auto op = weak.lock()) op->cancel_requested();
      });
    }
    return true;
  }

  // A cancellation arrived: by default the wait ends with operation_aborted.
  virtual void cancel_requested() noexcept { complete(asio::error::operation_aborted); }
  // Disconnects the operation from whatever could still wake it.
  virtual void release() noexcept {}

 private:
  void finish(boost::system::error_code ec) {
    auto self = this->shared_from_this();
    if (finished_.exchange(true)) return;
    registry_->remove(this);
    release();
    if (!handler_) return;
    asio::get_associated_cancellation_slot(*handler_).clear();
    work_ = asio::any_io_executor();
    Handler h = std::move(*handler_);
    handler_.reset();
    std::move(h)(ec);
  }

  std::optional<Handler> handler_;
  asio::any_io_executor ex_;
  asio::any_io_executor work_;
  OpRegistry* registry_;
  std::atomic<bool> done_{false};      // woken, cancelled or abandoned: the first of them wins
  std::atomic<bool> finished_{false};  // its end has run, or it was abandoned
};

}  // namespace orvanel_core::async::detail
