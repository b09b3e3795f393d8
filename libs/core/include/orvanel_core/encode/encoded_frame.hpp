#pragma once
// The result of one encode: an H.264 access unit or a complete JPEG file.

#include <cstdint>
#include <variant>
#include <vector>

namespace orvanel_core::encode {

struct EncodedFrame {
  struct H264 {
    std::vector<std::uint8_t> data;  // one access unit, Annex-B (NAL units with start codes)
    bool keyframe = false;           // intra picture forced by the 30-picture rhythm
  };
  struct Jpeg {
    std::vector<std::uint8_t> data;  // one complete JPEG file
  };

  std::variant<H264, Jpeg> value;

  const H264* h264() const { return std::get_if<H264>(&value); }
  const Jpeg* jpeg() const { return std::get_if<Jpeg>(&value); }
  // The encoded bytes, whichever the codec.
  const std::vector<std::uint8_t>& bytes() const {
    return std::visit([](const auto& v) -> const std::vector<std::uint8_t>& { return v.data; }, value);
  }
};

}  // namespace orvanel_core::encode
