#pragma once
// Whether the peer still answers. Every packet the peer connection receives is noted (on the
// host, the viewer's RTCP reports and SCTP acknowledgements; on the viewer, the host's media).
// A side that has kept sending for kSilenceLimit (no pause in its sends over kSendingGap) while
// nothing at all came back posts one
// RtcEvent::Failed: the peer is gone (its network vanished, or it stopped without closing) and
// the session moves to the relay. Nothing is judged before the peer was heard once: until then
// the connection is still being set up, which has deadlines of its own.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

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

  explicit PeerLiveness(RtcEventSender events) : events_(std::move(events)) {}

  // A packet came from the peer. Called on a streaming thread; never waits.
  void note_inbound() {
    last_inbound_.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
    inbound_.fetch_add(1, std::memory_order_relaxed);
  }
  // Packets received from the peer so far: the engine samples it on its own clock.
  std::uint64_t inbound() const { return inbound_.load(std::memory_order_relaxed); }
  // This side sends something to the peer now; posts Failed once when the peer is silent.
  void note_send();

 private:
  std::atomic<Clock::rep> last_inbound_{0};  // 0: the peer was never heard
  std::atomic<std::uint64_t> inbound_{0};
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
