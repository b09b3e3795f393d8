#pragma once
// The binary frames of a live session: one kind byte, then the payload (data channel), or the
// kind byte, a 16-bit big-endian session id length, the id, then the payload (relay).
//
// Usage:
//   auto dc = media::pack_datachannel(media::KIND_META, meta.serialize());
//   if (auto f = media::unpack_datachannel(message)) handle(f->kind, f->payload);
//   auto relay = media::pack_relay(media::KIND_INPUT, session_id, event.serialize());
//   if (!relay) drop();                            // session id over 65535 bytes
//   if (auto f = media::unpack_relay(message); f && f->session_id == live_id) ...
//   std::string_view text = media::as_text(f->payload);
//
// Unpacked payloads and ids are views into the frame passed in: they live as long as it does.
// Unknown kind values pass through unchanged.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "orvanel_protocol/result.hpp"

namespace orvanel_protocol::media {

inline constexpr std::uint8_t KIND_JPEG = 1;       // one JPEG picture
inline constexpr std::uint8_t KIND_H264 = 2;       // one H.264 access unit, Annex-B
inline constexpr std::uint8_t KIND_INPUT = 3;      // one InputEvent, compact JSON
inline constexpr std::uint8_t KIND_META = 4;       // one SessionMeta, compact JSON
inline constexpr std::uint8_t KIND_CURSOR = 5;     // {"x":..,"y":..}
inline constexpr std::uint8_t KIND_CLIPBOARD = 6;  // clipboard text, UTF-8
// Nothing but "still here": sent every few seconds by both sides, over each path the session
// has; a receiver that does not know it ignores it, as it ignores every kind it does not know.
inline constexpr std::uint8_t KIND_KEEPALIVE = 7;  // no payload

inline constexpr std::size_t kMaxSessionIdBytes = 65535;

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline ByteView as_bytes(std::string_view s) noexcept {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}
inline std::string_view as_text(ByteView b) noexcept {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

struct DataChannelFrame {
  std::uint8_t kind = 0;
  ByteView payload;
};

struct RelayFrame {
  std::uint8_t kind = 0;
  std::string_view session_id;
  ByteView payload;
};

Bytes pack_datachannel(std::uint8_t kind, ByteView payload);
inline Bytes pack_datachannel(std::uint8_t kind, std::string_view payload) {
  return pack_datachannel(kind, as_bytes(payload));
}
// None for an empty frame.
std::optional<DataChannelFrame> unpack_datachannel(ByteView frame) noexcept;

// Refuses a session id longer than kMaxSessionIdBytes, which the length field cannot hold.
orvanel::Result<Bytes> pack_relay(std::uint8_t kind, std::string_view session_id, ByteView payload);
inline orvanel::Result<Bytes> pack_relay(std::uint8_t kind, std::string_view session_id,
                                         std::string_view payload) {
  return pack_relay(kind, session_id, as_bytes(payload));
}
// None when the frame is shorter than its header or its id, or the id is not valid UTF-8.
std::optional<RelayFrame> unpack_relay(ByteView frame) noexcept;

}  // namespace orvanel_protocol::media
