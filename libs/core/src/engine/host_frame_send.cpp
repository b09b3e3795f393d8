// The order in which one host picture and what goes with it leave for the viewer.

#include "host_frame_send.hpp"

#include "orvanel_protocol/json/writer.hpp"
#include "orvanel_protocol/media/frames.hpp"

namespace orvanel_core::engine {

namespace media = orvanel_protocol::media;

boost::asio::awaitable<void> send_host_frame(HostEncoded frame, HostFrameOut& out) {
  if (frame.meta) {
    const std::string json = frame.meta->serialize();
    co_await out.frame(media::KIND_META, media::as_bytes(json), nullptr);
  }
  // Moved into shared ownership, so the track can hold the unit while the last send reads the same
  // bytes; frame.payload is empty from here on.
  const auto unit = std::make_shared<const std::vector<std::uint8_t>>(std::move(frame.payload));
  if (frame.video_sample) co_await out.track(unit);
  if (frame.cursor) {
    orvanel_protocol::json::Writer w;
    // Fractions of the display: a pointer at 480,270 on 1920 x 1080 goes out as 0.25 and 0.25.
    w.begin_object()
        .field("x", static_cast<double>(frame.cursor->first))
        .field("y", static_cast<double>(frame.cursor->second))
        .end_object();
    const std::string json = std::move(w).take();
    co_await out.frame(media::KIND_CURSOR, media::as_bytes(json), nullptr);
  }
  // The ticket goes with this send alone, so the picture counts as on its way until then.
  co_await out.frame(frame.kind, *unit, std::move(frame.ticket));
}

}  // namespace orvanel_core::engine
