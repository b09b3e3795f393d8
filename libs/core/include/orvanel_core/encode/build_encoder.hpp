#pragma once
// The host's encoder for a quality preset: H.264 with the preset's frame rate and bit rate, or,
// when no H.264 encoder can be created, JPEG at the preset's quality (logged at WARN).
//
//   std::unique_ptr<VideoEncoder> enc = build_encoder_for(QualityPreset::Medium);
//
// Presets:  Low 8 fps, 400 kbit/s, JPEG 40;  Medium 15 fps, 1.2 Mbit/s, JPEG 62;
//           High 20 fps, 2.5 Mbit/s, JPEG 85.

#include "orvanel_core/encode/h264_encoder.hpp"
#include "orvanel_core/encode/jpeg_encoder.hpp"
#include "orvanel_core/encode/video_encoder.hpp"
#include "orvanel_protocol/messages/quality_preset.hpp"

#include <memory>
#include <string_view>

namespace orvanel_core::encode {

struct PresetSettings {
  H264Settings h264;
  std::uint8_t jpeg_quality = 62;
  std::string_view name;  // as written in the log
};

PresetSettings preset_settings(orvanel_protocol::messages::QualityPreset preset);

// Never fails.
std::unique_ptr<VideoEncoder> build_encoder_for(orvanel_protocol::messages::QualityPreset preset);

}  // namespace orvanel_core::encode
