#pragma once
// H.264 RTP depacketizer (RFC 6184, non-interleaved mode): turns the payloads of one remote
// track's RTP packets, in order, into NAL units in Annex-B form (each unit preceded by the
// start code 00 00 00 01). Single NAL unit packets and STAP-A yield their units at once; an
// FU-A unit is reassembled and yielded with its end fragment.

#include "orvanel_protocol/result.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace orvanel_core::rtc {

class H264Depacketizer {
 public:
  // A fragmented unit that grows past this is dropped (a peer cannot make us hold more).
  static constexpr std::size_t kMaxUnitBytes = 16u << 20;

  // Takes one packet's payload and its RTP sequence number. Returns the Annex-B bytes the packet
  // completes (empty while a fragmented unit is still open), or an error for a payload it
  // rejects: under 2 bytes, an unsupported packet type, a malformed aggregate or fragment.
  // A gap in the sequence numbers inside a fragmented unit drops that unit: it cannot be
  // completed without the lost fragment.
  orvanel::Result<std::vector<std::uint8_t>> push(std::span<const std::uint8_t> payload,
                                                  std::uint16_t sequence);

 private:
  void drop_fragment() noexcept;

  std::vector<std::uint8_t> unit_;  // the unfinished FU-A unit, start code and header included
  bool in_fragment_ = false;
  std::uint16_t last_sequence_ = 0;
};

}  // namespace orvanel_core::rtc
