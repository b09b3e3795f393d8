// Sending one frame to the peer: over the data channel, else as a relay frame.

#include "engine_ops.hpp"
#include "orvanel_protocol/media/frames.hpp"

namespace orvanel_core::engine {

namespace media = orvanel_protocol::media;

boost::asio::awaitable<void> send_media(const LiveSession& session, const signaling::SignalingClient* client,
                                        std::uint8_t kind, std::span<const std::uint8_t> payload,
                                        std::shared_ptr<const void> ticket) {
  if (!session.relayed && session.rtc) {
    auto sent = co_await session.rtc->send(media::pack_datachannel(kind, payload));
    if (sent) co_return;
  }
  if (!client) co_return;
  auto frame = media::pack_relay(kind, session.session_id, payload);
  if (!frame) co_return;
  if (client->queued_bytes() + frame->size() < kPictureQueueLimit) ticket.reset();
  (void)client->send_binary(std::move(*frame), std::move(ticket));
}

}  // namespace orvanel_core::engine
