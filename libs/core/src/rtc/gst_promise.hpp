#pragma once
// Bridges a GstPromise, replied on one of webrtcbin's threads, back to the awaiting coroutine:
// the coroutine resumes on its own executor, never on the GStreamer thread.

#include "orvanel_protocol/result.hpp"

#include <boost/asio/awaitable.hpp>
#include <gst/gst.h>

#include <functional>
#include <memory>

namespace orvanel_core::rtc::detail {

// The reply of a promise: its structure (copied; null when the promise was replied without one).
struct PromiseReply {
  std::shared_ptr<GstStructure> structure;
};

// Makes a promise, hands it to `start` (which passes it to an action signal) and waits for the
// reply. A promise that is interrupted, expires or is dropped unreplied gives an error; a reply
// whose structure carries an "error" field gives that error's message.
boost::asio::awaitable<orvanel::Result<PromiseReply>> await_promise(
    std::function<void(GstPromise*)> start);

}  // namespace orvanel_core::rtc::detail
