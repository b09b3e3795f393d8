#pragma once
// Everything of orvanel_core::encode: VideoEncoder, EncodedFrame, H264VideoEncoder,
// JpegVideoEncoder, rgba_to_jpeg, build_encoder_for.

#include "orvanel_core/encode/build_encoder.hpp"
#include "orvanel_core/encode/encoded_frame.hpp"
#include "orvanel_core/encode/h264_encoder.hpp"
#include "orvanel_core/encode/jpeg_encoder.hpp"
#include "orvanel_core/encode/video_encoder.hpp"
