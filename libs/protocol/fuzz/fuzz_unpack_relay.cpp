// Every frame either unpacks to views inside it that pack back to the same bytes, or gives
// none; reads never leave the frame.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "orvanel_protocol/json/utf8.hpp"
#include "orvanel_protocol/media/frames.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace media = orvanel_protocol::media;
  const media::ByteView frame(data, size);
  auto f = media::unpack_relay(frame);
  if (!f) return 0;
  if (!orvanel_protocol::json::is_valid_utf8(f->session_id)) std::abort();
  auto again = media::pack_relay(f->kind, f->session_id, f->payload);
  if (!again || *again != media::Bytes(data, data + size)) std::abort();
  return 0;
}
