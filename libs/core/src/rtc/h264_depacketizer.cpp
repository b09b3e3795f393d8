/*
 * Turns RTP payloads of H.264 into NAL units with Annex-B start codes. Single units and STAP-A
 * packets are complete in one push, while FU-A fragments collect in unit_ until the one with the
 * end bit. An accepted fragment that does not finish its unit gives an empty result, not an error.
 * Packets must be pushed in the order of their sequence numbers, since a gap discards the unit in
 * progress.
 */
#include "orvanel_core/rtc/h264_depacketizer.hpp"

namespace orvanel_core::rtc {
namespace {

constexpr std::uint8_t kStartCode[] = {0, 0, 0, 1};
constexpr std::uint8_t kStapA = 24;
constexpr std::uint8_t kFuA = 28;

void append_unit(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> unit) {
  out.insert(out.end(), std::begin(kStartCode), std::end(kStartCode));
  out.insert(out.end(), unit.begin(), unit.end());
}

}  // namespace

void H264Depacketizer::drop_fragment() noexcept {
  unit_.clear();
  in_fragment_ = false;
}

orvanel::Result<std::vector<std::uint8_t>> H264Depacketizer::push(
    std::span<const std::uint8_t> payload, std::uint16_t sequence) {
  // Compared before last_sequence_ is overwritten. The cast makes the numbers wrap: after 65535
  // the follower is 0, not 65536.
  const bool follows = in_fragment_ && sequence == static_cast<std::uint16_t>(last_sequence_ + 1);
  last_sequence_ = sequence;
  if (payload.size() < 2) {
    drop_fragment();
    return orvanel::Error{"h264 depacketizer: payload too short"};
  }
  const std::uint8_t type = payload[0] & 0x1f;
  std::vector<std::uint8_t> out;

  if (type >= 1 && type <= 23) {
    drop_fragment();
    append_unit(out, payload);
    return out;
  }

  if (type == kStapA) {
    drop_fragment();
    std::size_t pos = 1;
    while (pos < payload.size()) {
      if (payload.size() - pos < 2) return orvanel::Error{"h264 depacketizer: truncated STAP-A"};
      // The size is big-endian: 0x00 0x03 announces a unit of three bytes.
      const std::size_t size = (std::size_t{payload[pos]} << 8) | payload[pos + 1];
      pos += 2;
      if (size == 0 || size > payload.size() - pos) {
        return orvanel::Error{"h264 depacketizer: bad STAP-A unit size"};
      }
      append_unit(out, payload.subspan(pos, size));
      pos += size;
    }
    if (out.empty()) return orvanel::Error{"h264 depacketizer: empty STAP-A"};
    return out;
  }

  if (type == kFuA) {
    const std::uint8_t fu = payload[1];
    const bool start = (fu & 0x80) != 0;
    const bool end = (fu & 0x40) != 0;
    const auto data = payload.subspan(2);
    if (start) {  // with the end bit too, the fragment is the whole unit
      drop_fragment();
      unit_.assign(std::begin(kStartCode), std::end(kStartCode));
      // Rebuilds the NAL header that fragmentation split up: 0x7c gives its top bits 0x60, 0x85
      // gives type 5, together 0x65.
      unit_.push_back(static_cast<std::uint8_t>((payload[0] & 0xe0) | (fu & 0x1f)));
      in_fragment_ = true;
    } else if (!follows) {
      drop_fragment();
      return orvanel::Error{"h264 depacketizer: FU-A fragment without its start"};
    }
    // Tested before the insert, so unit_ never grows past the limit, start code included.
    if (unit_.size() + data.size() > kMaxUnitBytes) {
      drop_fragment();
      return orvanel::Error{"h264 depacketizer: fragmented unit too large"};
    }
    unit_.insert(unit_.end(), data.begin(), data.end());
    if (!end) return out;
    out.swap(unit_);
    drop_fragment();
    return out;
  }

  drop_fragment();
  return orvanel::Error{"h264 depacketizer: unsupported packet type"};
}

}  // namespace orvanel_core::rtc
