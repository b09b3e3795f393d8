#pragma once
// Whether the peer still answers. Every packet the peer connection receives is noted (on the
// host, the viewer's RTCP reports, SCTP acknowledgements and keep-alives; on the viewer, the
// host's media), its time kept in the engine's clock for the engine to judge the peer's silence.
// A side that has kept sending for kSilenceLimit (no pause in its sends over kSendingGap) while
// nothing at all came back posts one
// RtcEvent::Failed: the direct path is gone (its network vanished, or the peer stopped without
// closing); the engine moves to the relay if the peer still answers there. Nothing is judged before the peer was heard once: until then
// the connection is still being set up, which has deadlines of its own.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "orvanel_core/async/time_source.hpp"
#include "orvanel_core/rtc/rtc_event.hpp"

typedef struct _GstElement GstElement;

namespace orvanel_core::rtc {

class PeerLiveness {
 public:
  using Clock = std::chrono::steady_clock;
  // A receiver reports at least every 7.5 s while media comes, and acknowledges data within
  // 0.2 s: ten seconds of sending with no answer at all is no loaded machine's pause.
  static constexpr std::chrono::seconds kSilenceLimit{10};
  static constexpr std::chrono::seconds kSendingGap{5};

  // `clock`: the engine's time, in which the last packet's arrival is kept for it (none: steady).
  explicit PeerLiveness(RtcEventSender events, std::shared_ptr<const async::TimeSource> clock = nullptr)
      : clock_(clock ? std::move(clock) : async::steady_time()), events_(std::move(events)) {}

  // A packet came from the peer. Called on a streaming thread; never waits.
  void note_inbound() {
    last_inbound_.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
    heard_at_.store(clock_->now().time_since_epoch().count(), std::memory_order_relaxed);
  }
  // When the last packet of the peer came, in the engine's time; none before the first.
  std::optional<async::Instant> heard_at() const {
    const auto at = heard_at_.load(std::memory_order_relaxed);
    if (at == 0) return std::nullopt;
    return async::Instant(async::Clock::duration(at));
  }
  // This side sends something to the peer now; posts Failed once when the peer is silent.
  void note_send();

 private:
  std::atomic<Clock::rep> last_inbound_{0};  // 0: the peer was never heard
  const std::shared_ptr<const async::TimeSource> clock_;
  std::atomic<async::Clock::rep> heard_at_{0};
  std::mutex mutex_;
  std::optional<Clock::time_point> sending_since_;  // the first send after the last packet heard
  std::optional<Clock::time_point> last_send_;
  Clock::rep heard_at_send_ = 0;
  bool reported_ = false;
  RtcEventSender events_;
};

// Notes every packet that reaches any of the pipeline's network sources (those there now and
// those the peer connection adds later) in `liveness`.
void watch_inbound(GstElement* pipeline, const std::shared_ptr<PeerLiveness>& liveness);

}  // namespace orvanel_core::rtc
