// Sending one frame to the peer: over the data channel, else as a relay frame.

#include "media_send.hpp"

#include "orvanel_protocol/media/frames.hpp"

namespace orvanel_core::engine {

namespace media = orvanel_protocol::media;

boost::asio::awaitable<void> send_media(const LiveSession& session, const ServiceLink& service, std::uint8_t kind,
                                        std::span<const std::uint8_t> payload, std::shared_ptr<const void> ticket) {
  if (!session.path.relayed() && session.rtc) {
    auto sent = co_await session.rtc->send(media::pack_datachannel(kind, payload));
    if (sent) co_return;
  }
  service.relay(kind, session.session_id, payload, std::move(ticket));
}

}  // namespace orvanel_core::engine
