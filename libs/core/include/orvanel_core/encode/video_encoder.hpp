#pragma once
// The host's picture encoder. Implemented by H264VideoEncoder and JpegVideoEncoder; chosen for a
// quality preset by build_encoder_for (build_encoder.hpp).

#include "orvanel_core/capture/captured_frame.hpp"
#include "orvanel_core/capture/i420_picture.hpp"
#include "orvanel_core/encode/encoded_frame.hpp"
#include "orvanel_protocol/result.hpp"

#include <string_view>

namespace orvanel_core::encode {

class VideoEncoder {
 public:
  virtual ~VideoEncoder() = default;
  // Encodes one picture. A buffer shorter than width × height × 4 is refused with an error.
  virtual orvanel::Result<EncodedFrame> encode(const capture::CapturedFrame& frame) = 0;
  // Encodes one picture already in I420 (ScreenCapturer::capture_i420), with no colour
  // conversion for H.264. A buffer shorter than its planes is refused with an error.
  virtual orvanel::Result<EncodedFrame> encode(const capture::I420Picture& picture) = 0;
  // The next picture starts a stream of its own, as the first picture of a new encoder would
  // (for H.264 an IDR picture with its parameter sets, and the keyframe cadence from there).
  virtual void restart() {}
  // The next picture is a key frame (for H.264 an IDR picture), the cadence going on as
  // before: the peer asked for one. Every JPEG picture is one already.
  virtual void force_key_frame() {}
  // "h264" or "jpeg".
  virtual std::string_view codec_name() const = 0;
};

}  // namespace orvanel_core::encode
