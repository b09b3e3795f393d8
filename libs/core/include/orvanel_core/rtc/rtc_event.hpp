#pragma once
// What a peer session reports to the engine, on one channel shared by every session, bounded
// by its senders.
// Every event carries the generation of the session that posted it, stamped by its sender, so
// the engine can tell a late event of a replaced session from one of the live session.

#include "orvanel_core/async/channel.hpp"
#include "orvanel_protocol/messages/signal_payload.hpp"

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace orvanel_core::rtc {

struct RtcEvent {
  // A local ICE candidate for the peer (always SignalPayload::Ice).
  struct Signal {
    orvanel_protocol::messages::SignalPayload payload;
  };
  // One data-channel message, text and binary alike.
  struct Message {
    std::vector<std::uint8_t> data;
  };
  // One access unit of the remote track (the NAL units of the packets of one timestamp),
  // Annex-B with 4-byte start codes.
  struct Video {
    std::vector<std::uint8_t> data;
  };
  // The peer connection reached "connected", or the data channel opened (twice per session).
  struct Connected {};
  // The peer connection failed ("ice failed").
  struct Failed {
    std::string text;
  };

  // The session's data channel closed, or the peer connection closed, while the session was
  // not closing it itself.
  struct Closed {};

  // The peer asked for a key frame on the host's track (RTCP PLI or FIR).
  struct KeyFrameWanted {};

  std::variant<Signal, Message, Video, Connected, Failed, Closed, KeyFrameWanted> value;
  std::uint64_t session = 0;  // the generation of the session that posted it
};

// The sending end a peer session posts through: every event it sends carries `session`.
class RtcEventSender {
 public:
  RtcEventSender() = default;
  RtcEventSender(async::Sender<RtcEvent> tx, std::uint64_t session = 0)  // NOLINT(implicit)
      : tx_(std::move(tx)), session_(session) {}

  // Messages and video past kMaxQueued waiting events are dropped (true: not an error); the
  // few events that change the session's state always go.
  bool send(RtcEvent event) const {
    event.session = session_;
    const bool bulk = std::holds_alternative<RtcEvent::Message>(event.value) ||
                      std::holds_alternative<RtcEvent::Video>(event.value);
    if (bulk && tx_.queued() >= kMaxQueued) return true;
    return tx_.send(std::move(event));
  }

  // A peer that sends faster than the engine takes its events loses the newest, not memory.
  static constexpr std::size_t kMaxQueued = 1024;
  bool is_closed() const { return tx_.is_closed(); }
  void reset() { tx_.reset(); }

 private:
  async::Sender<RtcEvent> tx_;
  std::uint64_t session_ = 0;
};

}  // namespace orvanel_core::rtc
