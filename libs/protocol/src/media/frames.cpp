/*
 * Packs and unpacks two binary frame layouts: a kind byte followed by the payload, and the same
 * with a length-prefixed session id in between. Packing copies into a new buffer, while unpacking
 * returns views into the caller's frame, which must outlive them. Kind values are passed on
 * unchecked.
 */
#include "orvanel_protocol/media/frames.hpp"

#include "orvanel_protocol/json/utf8.hpp"

namespace orvanel_protocol::media {

Bytes pack_datachannel(std::uint8_t kind, ByteView payload) {
  Bytes out;
  out.reserve(1 + payload.size());
  out.push_back(kind);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

std::optional<DataChannelFrame> unpack_datachannel(ByteView frame) noexcept {
  if (frame.empty()) return std::nullopt;
  return DataChannelFrame{frame[0], frame.subspan(1)};
}

orvanel::Result<Bytes> pack_relay(std::uint8_t kind, std::string_view session_id, ByteView payload) {
  if (session_id.size() > kMaxSessionIdBytes)
    return orvanel::Error{"pack relay: session id longer than 65535 bytes"};
  Bytes out;
  out.reserve(3 + session_id.size() + payload.size());
  out.push_back(kind);
  // High byte first: a length of 300 is stored as 01 2C.
  out.push_back(static_cast<std::uint8_t>(session_id.size() >> 8));
  out.push_back(static_cast<std::uint8_t>(session_id.size() & 0xFF));
  const ByteView id = as_bytes(session_id);
  out.insert(out.end(), id.begin(), id.end());
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

std::optional<RelayFrame> unpack_relay(ByteView frame) noexcept {
  // Kind and length take three bytes; both id and payload may be empty, so exactly three is a
  // complete frame.
  if (frame.size() < 3) return std::nullopt;
  const std::size_t len = (std::size_t{frame[1]} << 8) | frame[2];
  // len is at most 65535 and frame.size() >= 3, so this comparison cannot overflow.
  if (frame.size() - 3 < len) return std::nullopt;
  const std::string_view id = as_text(frame.subspan(3, len));
  // pack_relay does not make this test, so it can build a frame that is refused here.
  if (!json::is_valid_utf8(id)) return std::nullopt;
  return RelayFrame{frame[0], id, frame.subspan(3 + len)};
}

}  // namespace orvanel_protocol::media
