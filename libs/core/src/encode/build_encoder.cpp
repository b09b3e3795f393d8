/*
 * Turns a quality preset into a ready encoder: H.264 at the preset's frame rate and bitrate or,
 * when that encoder cannot be created, JPEG at the preset's quality. The log names the choice and,
 * on a fallback, the cause.
 */
#include "orvanel_core/encode/build_encoder.hpp"

#include "orvanel_core/log/log.hpp"

namespace orvanel_core::encode {

using orvanel_protocol::messages::QualityPreset;

PresetSettings preset_settings(QualityPreset preset) {
  switch (preset) {
    case QualityPreset::Low: return {{8.0f, 400'000}, 40, "low"};
    case QualityPreset::High: return {{20.0f, 2'500'000}, 85, "high"};
    case QualityPreset::Medium: break;
  }
  // Medium breaks out of the switch to here, as does a value outside the enumeration.
  return {{15.0f, 1'200'000}, 62, "medium"};
}

std::unique_ptr<VideoEncoder> build_encoder_for(QualityPreset preset) {
  const PresetSettings s = preset_settings(preset);
  auto h264 = H264VideoEncoder::create(s.h264);
  if (h264) {
    ORVANEL_INFO("encode", "using H.264 encoder ({})", s.name);
    return std::move(h264).value();
  }
  ORVANEL_WARN("encode", "H.264 unavailable ({}); falling back to JPEG", h264.error());
  return std::make_unique<JpegVideoEncoder>(s.jpeg_quality);
}

}  // namespace orvanel_core::encode
