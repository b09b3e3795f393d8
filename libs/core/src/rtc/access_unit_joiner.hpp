#pragma once
// Joins what the depacketizer yields for one remote track into whole access units: the NAL
// units of the packets that share an RTP timestamp, handed over with the packet that carries
// the marker bit (the last packet of a picture), or when a packet of a new timestamp shows the
// marker packet was lost. So a picture's parameter sets, SEI and every one of its slices reach
// the decoder in one call, as the host's encoder wrote them.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace orvanel_core::rtc {

class AccessUnitJoiner {
 public:
  // An access unit that grows past this is dropped whole (a peer cannot make us hold more).
  static constexpr std::size_t kMaxBytes = 16u << 20;

  // Takes one packet's Annex-B output (maybe empty: a middle fragment, or a packet the
  // depacketizer refused) with the packet's timestamp and marker bit. Returns the access units
  // this packet completes, oldest first: none, one, or two (the unit a new timestamp ended and
  // the packet's own one-packet unit).
  std::vector<std::vector<std::uint8_t>> push(std::span<const std::uint8_t> units, std::uint32_t timestamp,
                                              bool marker);

 private:
  void finish(std::vector<std::vector<std::uint8_t>>& out);

  std::vector<std::uint8_t> unit_;
  std::optional<std::uint32_t> timestamp_;
  bool too_large_ = false;  // the unit under way went past kMaxBytes: its rest is dropped too
};

}  // namespace orvanel_core::rtc
