#include "sps_colour.hpp"

#include <vector>

namespace orvanel_core::decode::detail {
namespace {

// Reads the RBSP of a NAL unit (emulation prevention bytes 00 00 03 taken out) bit by bit. A
// read past the end sets `failed` and gives zeros.
class Bits {
 public:
  explicit Bits(std::span<const std::uint8_t> nal) {
    rbsp_.reserve(nal.size());
    int zeros = 0;
    for (std::uint8_t b : nal) {
      if (zeros >= 2 && b == 3) {
        zeros = 0;
        continue;
      }
      zeros = b == 0 ? zeros + 1 : 0;
      rbsp_.push_back(b);
    }
  }
  bool failed() const { return failed_; }

  std::uint32_t u(int n) {
    std::uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 1) | bit();
    return v;
  }
  // Exp-Golomb, as far as 32 bits: longer codes are no valid SPS.
  std::uint32_t ue() {
    int leading = 0;
    while (bit() == 0) {
      if (failed_ || ++leading > 31) {
        failed_ = true;
        return 0;
      }
    }
    return (std::uint32_t{1} << leading) - 1 + u(leading);
  }
  std::int32_t se() {
    const std::uint32_t k = ue();
    const auto half = static_cast<std::int32_t>((k + 1) / 2);
    return k % 2 ? half : -half;
  }

 private:
  std::uint32_t bit() {
    if (pos_ >= rbsp_.size() * 8) {
      failed_ = true;
      return 0;
    }
    const std::uint32_t b = (rbsp_[pos_ / 8] >> (7 - pos_ % 8)) & 1u;
    ++pos_;
    return b;
  }
  std::vector<std::uint8_t> rbsp_;
  std::size_t pos_ = 0;
  bool failed_ = false;
};

void skip_scaling_list(Bits& b, int size) {
  int last = 8;
  int next = 8;
  for (int j = 0; j < size && !b.failed(); ++j) {
    if (next != 0) next = (last + b.se() + 256) % 256;
    last = next == 0 ? last : next;
  }
}

bool has_chroma_format(std::uint32_t profile) {
  switch (profile) {
    case 100:
    case 110:
    case 122:
    case 244:
    case 44:
    case 83:
    case 86:
    case 118:
    case 128:
    case 138:
    case 139:
    case 134:
    case 135: return true;
    default: return false;
  }
}

}  // namespace

std::optional<SpsColour> sps_colour(std::span<const std::uint8_t> nal) {
  if (nal.empty() || (nal[0] & 0x1F) != 7) return std::nullopt;
  Bits b(nal.subspan(1));
  const std::uint32_t profile = b.u(8);
  b.u(8);  // constraint flags
  b.u(8);  // level
  b.ue();  // seq_parameter_set_id
  if (has_chroma_format(profile)) {
    const std::uint32_t chroma_format = b.ue();
    if (chroma_format == 3) b.u(1);
    b.ue();  // bit depths
    b.ue();
    b.u(1);
    if (b.u(1)) {  // scaling matrices
      const int lists = chroma_format != 3 ? 8 : 12;
      for (int i = 0; i < lists && !b.failed(); ++i) {
        if (b.u(1)) skip_scaling_list(b, i < 6 ? 16 : 64);
      }
    }
  }
  b.ue();  // log2_max_frame_num_minus4
  const std::uint32_t poc_type = b.ue();
  if (poc_type == 0) {
    b.ue();
  } else if (poc_type == 1) {
    b.u(1);
    b.se();
    b.se();
    const std::uint32_t cycle = b.ue();
    if (cycle > 255) return std::nullopt;
    for (std::uint32_t i = 0; i < cycle && !b.failed(); ++i) b.se();
  }
  b.ue();  // max_num_ref_frames
  b.u(1);
  b.ue();  // picture size in macroblocks
  b.ue();
  if (!b.u(1)) b.u(1);  // frame_mbs_only_flag, else mb_adaptive_frame_field_flag
  b.u(1);
  if (b.u(1)) {  // cropping
    for (int i = 0; i < 4; ++i) b.ue();
  }
  SpsColour colour;
  if (b.u(1)) {                            // VUI
    if (b.u(1) && b.u(8) == 255) b.u(32);  // aspect ratio, with an explicit one
    if (b.u(1)) b.u(1);                    // overscan
    if (b.u(1)) {                          // video signal type
      b.u(3);
      colour.full_range = b.u(1) != 0;
      if (b.u(1)) {
        b.u(8);  // primaries and transfer do not change the conversion to RGB
        b.u(8);
        if (b.u(8) == 1) colour.matrix = capture::YuvMatrix::Bt709;
      }
    }
  }
  if (b.failed()) return std::nullopt;
  return colour;
}

}  // namespace orvanel_core::decode::detail
