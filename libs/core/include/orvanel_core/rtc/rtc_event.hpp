#pragma once
// What a peer session reports to the engine, on one unbounded channel shared by every session.
// Events carry no session identity.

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
  // The NAL units one RTP packet of the remote track completed, Annex-B with 4-byte start codes.
  struct Video {
    std::vector<std::uint8_t> data;
  };
  // The peer connection reached "connected", or the data channel opened (twice per session).
  struct Connected {};
  // The peer connection failed ("ice failed").
  struct Failed {
    std::string text;
  };

  std::variant<Signal, Message, Video, Connected, Failed> value;
};

using RtcEventSender = async::Sender<RtcEvent>;

}  // namespace orvanel_core::rtc
