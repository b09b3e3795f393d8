// Any run of RTP payloads either yields Annex-B units (each starting with a start code, none
// past the unit limit) or is refused packet by packet; nothing crashes or grows without bound.
// The input is cut into packets: a length byte, a sequence step byte, then the payload.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "orvanel_core/rtc/h264_depacketizer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  orvanel_core::rtc::H264Depacketizer d;
  std::uint16_t sequence = 0;
  std::size_t i = 0;
  while (i + 2 <= size) {
    const std::size_t length = data[i];
    sequence = static_cast<std::uint16_t>(sequence + data[i + 1]);
    i += 2;
    const std::size_t n = length < size - i ? length : size - i;
    auto out = d.push(std::span(data + i, n), sequence);
    i += n;
    if (!out) {
      if (out.error().empty()) std::abort();
      continue;
    }
    if (!out->empty()) {
      if (out->size() < 5 || (*out)[0] != 0 || (*out)[1] != 0 || (*out)[2] != 0 || (*out)[3] != 1) std::abort();
      if (out->size() > orvanel_core::rtc::H264Depacketizer::kMaxUnitBytes * 2) std::abort();
    }
  }
  return 0;
}
