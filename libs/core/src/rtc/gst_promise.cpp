/*
 * Turns the reply to a GstPromise into the result of a coroutine. await_promise stores the
 * coroutine's handler in a heap-allocated waiter and gives it to the promise as callback data.
 * on_change completes it with the reply, on_destroy completes it with an error if nothing came
 * before and then deletes it, and the handler is posted to its own executor.
 */
#include "gst_promise.hpp"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <string>

namespace orvanel_core::rtc::detail {
namespace {

using Outcome = orvanel::Result<PromiseReply>;

// Completes the awaiting coroutine once, on its own executor.
struct Waiter {
  virtual ~Waiter() = default;
  virtual void resume(Outcome outcome) = 0;
  void complete(Outcome outcome) {
    // A replied promise calls this twice, from on_change and later from on_destroy. The exchange
    // drops the second outcome, as the handler has been moved away by then.
    if (!done.exchange(true)) resume(std::move(outcome));
  }
  std::atomic<bool> done{false};
};

template <class Handler>
struct HandlerWaiter final : Waiter {
  explicit HandlerWaiter(Handler h) : handler(std::move(h)) {}
  void resume(Outcome outcome) override {
    auto executor = boost::asio::get_associated_executor(handler);
    boost::asio::post(executor, [h = std::move(handler), o = std::move(outcome)]() mutable {
      std::move(h)(std::move(o));
    });
  }
  Handler handler;
};

Outcome read_reply(GstPromise* promise) {
  // Called from the change callback, when the promise is no longer pending, so this returns at
  // once.
  if (gst_promise_wait(promise) != GST_PROMISE_RESULT_REPLIED) {
    return orvanel::Error{"operation interrupted"};
  }
  const GstStructure* reply = gst_promise_get_reply(promise);
  if (!reply) return PromiseReply{};
  if (gst_structure_has_field(reply, "error")) {
    GError* error = nullptr;
    gst_structure_get(reply, "error", G_TYPE_ERROR, &error, nullptr);
    std::string text = error && error->message ? error->message : "unknown error";
    if (error) g_error_free(error);
    return orvanel::Error{std::move(text)};
  }
  // The promise owns its reply, hence the copy.
  return PromiseReply{std::shared_ptr<GstStructure>(gst_structure_copy(reply), gst_structure_free)};
}

void on_change(GstPromise* promise, gpointer data) {
  static_cast<Waiter*>(data)->complete(read_reply(promise));
}

void on_destroy(gpointer data) {
  auto* waiter = static_cast<Waiter*>(data);
  waiter->complete(orvanel::Error{"no reply"});
  delete waiter;
}

}  // namespace

boost::asio::awaitable<Outcome> await_promise(std::function<void(GstPromise*)> start) {
  return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(Outcome)>(
      [start = std::move(start)](auto handler) mutable {
        Waiter* waiter = new HandlerWaiter<decltype(handler)>(std::move(handler));
        GstPromise* promise = gst_promise_new_with_change_func(on_change, waiter, on_destroy);
        start(promise);
        // Drops our own reference. If start kept none, on_destroy runs here and the coroutine gets
        // "no reply".
        gst_promise_unref(promise);
      },
      boost::asio::use_awaitable);
}

}  // namespace orvanel_core::rtc::detail
