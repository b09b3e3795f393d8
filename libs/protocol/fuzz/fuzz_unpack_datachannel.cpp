// Every non-empty frame unpacks to views inside it that pack back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "orvanel_protocol/media/frames.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace media = orvanel_protocol::media;
  const media::ByteView frame(data, size);
  auto f = media::unpack_datachannel(frame);
  if (f.has_value() != (size > 0)) std::abort();
  if (!f) return 0;
  if (f->payload.size() != 0 &&
      (f->payload.data() < data || f->payload.data() + f->payload.size() > data + size))
    std::abort();
  const media::Bytes again = media::pack_datachannel(f->kind, f->payload);
  if (again != media::Bytes(data, data + size)) std::abort();
  return 0;
}
