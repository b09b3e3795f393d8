/*
 * Draws a predictable I420 picture, compresses it to Annex-B H.264 and turns such bytes back into
 * a picture whose brightness can be scored against the source. Encoder and decoder each own one
 * OpenH264 handle from constructor to destructor and carry stream state between calls, so access
 * units belong in encoding order. Only luma survives the round trip.
 */
#pragma once
// OpenH264 encoder and decoder for the peer-session tests: a known picture is encoded, sent on
// the track, and what arrives is decoded and compared with it.

#include <wels/codec_api.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace orvanel_core::rtc::testing {

struct I420Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> y, u, v;
};

// Vertical bars of eight grey levels with a diagonal band: easy to tell from a wrong picture.
inline I420Picture test_picture(int width, int height, int shift) {
  // Chroma stays at 128, the neutral value, so the picture is pure grey; each chroma plane has
  // half the width and height.
  I420Picture p{width, height, std::vector<std::uint8_t>(std::size_t(width) * height),
                std::vector<std::uint8_t>(std::size_t(width / 2) * (height / 2), 128),
                std::vector<std::uint8_t>(std::size_t(width / 2) * (height / 2), 128)};
  for (int row = 0; row < height; ++row) {
    for (int col = 0; col < width; ++col) {
      // Bars run from 32 to 200 in steps of 24, and shift rotates them: at width 640, column 80 is
      // bar 1, level 56 with shift 0, but level 32 with shift 7.
      int level = 32 + ((col * 8 / width + shift) % 8) * 24;
      // The band's 235 is brighter than any bar. A height below 16 gives no band, as height / 16
      // is then 0.
      if (std::abs(row - col * height / width) < height / 16) level = 235;
      p.y[std::size_t(row) * width + col] = static_cast<std::uint8_t>(level);
    }
  }
  return p;
}

class TestEncoder {
 public:
  TestEncoder(int width, int height) {
    WelsCreateSVCEncoder(&enc_);
    int quiet = WELS_LOG_QUIET;
    enc_->SetOption(ENCODER_OPTION_TRACE_LEVEL, &quiet);
    SEncParamBase param{};
    param.iUsageType = CAMERA_VIDEO_REAL_TIME;
    param.fMaxFrameRate = 15;
    param.iPicWidth = width;
    param.iPicHeight = height;
    param.iTargetBitrate = 4'000'000;
    param.iRCMode = RC_QUALITY_MODE;
    ok_ = enc_->Initialize(&param) == 0;
    int format = videoFormatI420;
    enc_->SetOption(ENCODER_OPTION_DATAFORMAT, &format);
  }
  ~TestEncoder() {
    enc_->Uninitialize();
    WelsDestroySVCEncoder(enc_);
  }
  bool ok() const { return ok_; }

  // One access unit in Annex-B form (the first is SPS PPS IDR).
  std::vector<std::uint8_t> encode(const I420Picture& p, bool idr) {
    if (idr) enc_->ForceIntraFrame(true);
    SSourcePicture src{};
    src.iColorFormat = videoFormatI420;
    src.iPicWidth = p.width;
    src.iPicHeight = p.height;
    src.iStride[0] = p.width;
    src.iStride[1] = src.iStride[2] = p.width / 2;
    src.pData[0] = const_cast<unsigned char*>(p.y.data());
    src.pData[1] = const_cast<unsigned char*>(p.u.data());
    src.pData[2] = const_cast<unsigned char*>(p.v.data());
    SFrameBSInfo info{};
    std::vector<std::uint8_t> out;
    // An empty result means that encoding failed or that the encoder produced no layers for this
    // picture.
    if (enc_->EncodeFrame(&src, &info) != cmResultSuccess) return out;
    for (int l = 0; l < info.iLayerNum; ++l) {
      const SLayerBSInfo& layer = info.sLayerInfo[l];
      // A layer's NAL units lie back to back in pBsBuf, so the sum of their lengths is the layer's
      // byte count.
      std::size_t size = 0;
      for (int n = 0; n < layer.iNalCount; ++n) size += std::size_t(layer.pNalLengthInByte[n]);
      out.insert(out.end(), layer.pBsBuf, layer.pBsBuf + size);
    }
    return out;
  }

 private:
  ISVCEncoder* enc_ = nullptr;
  bool ok_ = false;
};

class TestDecoder {
 public:
  TestDecoder() {
    WelsCreateDecoder(&dec_);
    SDecodingParam param{};
    dec_->Initialize(&param);
    int quiet = WELS_LOG_QUIET;
    dec_->SetOption(DECODER_OPTION_TRACE_LEVEL, &quiet);
  }
  ~TestDecoder() {
    dec_->Uninitialize();
    WelsDestroyDecoder(dec_);
  }

  // Feeds Annex-B bytes; a picture when one is complete.
  std::optional<I420Picture> decode(const std::vector<std::uint8_t>& annex_b) {
    unsigned char* planes[3] = {};
    SBufferInfo info{};
    // A successful call may still yield no picture; iBufferStatus is 1 only when the planes hold
    // one.
    if (dec_->DecodeFrameNoDelay(annex_b.data(), int(annex_b.size()), planes, &info) != 0 ||
        info.iBufferStatus != 1) {
      return std::nullopt;
    }
    const auto& sys = info.UsrData.sSystemBuffer;
    I420Picture p{sys.iWidth, sys.iHeight, {}, {}, {}};
    // Rows are copied singly because the stride may exceed the width; the padding must not enter
    // y. The chroma planes stay empty.
    for (int row = 0; row < sys.iHeight; ++row) {
      p.y.insert(p.y.end(), planes[0] + row * sys.iStride[0],
                 planes[0] + row * sys.iStride[0] + sys.iWidth);
    }
    return p;
  }

 private:
  ISVCDecoder* dec_ = nullptr;
};

// Mean absolute difference of the luma planes.
inline double luma_difference(const I420Picture& a, const I420Picture& b) {
  // Unequal sizes or no pixels score 1e9, far above the real maximum of 255, so an upper-limit
  // check fails. Otherwise {10, 20} against {13, 19} gives (3 + 1) / 2 = 2.
  if (a.y.size() != b.y.size() || a.y.empty()) return 1e9;
  double sum = 0;
  for (std::size_t i = 0; i < a.y.size(); ++i) sum += std::abs(int(a.y[i]) - int(b.y[i]));
  return sum / double(a.y.size());
}

}  // namespace orvanel_core::rtc::testing
