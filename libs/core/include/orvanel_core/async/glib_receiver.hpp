#pragma once
// Consuming a channel on a GLib main loop (the GTK thread): each item is handed to a callback
// run by the main context, woken by the sender's push from whatever thread it comes.
//
// Create and destroy a GlibReceiver on the thread that runs its main context. Destroying it
// stops the callbacks and drops the receiving end (later sends return false). A callback may
// destroy the GlibReceiver that called it.

#include "orvanel_core/async/channel.hpp"

#include <glib.h>

#include <functional>
#include <memory>
#include <utility>

namespace orvanel_core::async {

namespace detail {

// What the GLib source runs; owned by the source and freed with it.
class GlibSink {
 public:
  virtual ~GlibSink() = default;
  // Hands over what is queued (a batch at most); false when finished (the channel closed).
  virtual bool drain(GSource* source) = 0;
  // The receiving end goes; called by the owner on the context's thread.
  virtual void detach() = 0;
};

// Creates the source (ready at once, so the first dispatch looks at the channel) and attaches it
// to `context` (nullptr: the default main context). The source owns `sink`.
GSource* attach_glib_source(GMainContext* context, std::unique_ptr<GlibSink> sink);
void destroy_glib_source(GSource* source);
std::shared_ptr<Notifier> glib_notifier(GSource* source);

template <class T>
class GlibChannelSink final : public GlibSink {
 public:
  GlibChannelSink(Receiver<T> rx, std::function<void(T)> on_item, std::function<void()> on_closed)
      : rx_(std::move(rx)), on_item_(std::move(on_item)), on_closed_(std::move(on_closed)) {}

  bool drain(GSource* source) override {
    if (!notifier_) notifier_ = glib_notifier(source);
    // Not ready again until a push re-arms it; reset before looking, so no push is missed.
    g_source_set_ready_time(source, -1);
    for (int n = 0; n < kBatch; ++n) {
      if (detached_) return false;
      auto item = rx_.try_receive();
      if (!item) {
        if (rx_.closed()) {
          finish();
          return false;
        }
        if (!rx_.wait_source()->arm(notifier_)) g_source_set_ready_time(source, 0);
        return true;
      }
      on_item_(std::move(*item));
    }
    if (detached_) return false;
    g_source_set_ready_time(source, 0);  // more may be queued: let other sources run first
    return true;
  }

  void detach() override {
    detached_ = true;
    if (notifier_ && rx_.wait_source()) rx_.wait_source()->disarm(notifier_.get());
    rx_.reset();
    notifier_.reset();
  }

 private:
  static constexpr int kBatch = 64;

  void finish() {
    detached_ = true;
    notifier_.reset();
    if (on_closed_) on_closed_();
  }

  Receiver<T> rx_;
  std::function<void(T)> on_item_;
  std::function<void()> on_closed_;
  std::shared_ptr<Notifier> notifier_;
  bool detached_ = false;
};

}  // namespace detail

template <class T>
class GlibReceiver {
 public:
  GlibReceiver(Receiver<T> rx, GMainContext* context, std::function<void(T)> on_item,
               std::function<void()> on_closed = {}) {
    auto sink = std::make_unique<detail::GlibChannelSink<T>>(std::move(rx), std::move(on_item), std::move(on_closed));
    sink_ = sink.get();
    source_ = detail::attach_glib_source(context, std::move(sink));
  }
  GlibReceiver(const GlibReceiver&) = delete;
  GlibReceiver& operator=(const GlibReceiver&) = delete;
  ~GlibReceiver() {
    sink_->detach();
    detail::destroy_glib_source(source_);
  }

 private:
  detail::GlibSink* sink_;
  GSource* source_;
};

}  // namespace orvanel_core::async
