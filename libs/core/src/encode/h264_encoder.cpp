/*
 * Encodes RGBA or I420 pictures to H.264 units through OpenH264. Both encode overloads check the
 * size and buffer length, then meet in encode_planes, which sets the codec up for the picture's
 * size, asks for intra pictures where due and joins the codec's output into one buffer. The codec
 * is initialised by the first picture, not by create, because its size is not known earlier. The
 * picture count and a pending key frame request change only after a success, so a failed picture
 * neither shifts the 30-picture cadence nor loses the request.
 */
#include "orvanel_core/encode/h264_encoder.hpp"

#include "orvanel_core/encode/i420.hpp"

#include <wels/codec_api.h>

#include <string>

namespace orvanel_core::encode {
namespace {

std::string openh264_error(int code) {
  switch (code) {
    case cmInitParaError: return "invalid parameters (1)";
    case cmUnknownReason: return "unknown reason (2)";
    case cmMallocMemeError: return "out of memory (3)";
    case cmInitExpected: return "encoder not initialised (4)";
    case cmUnsupportedData: return "unsupported data (5)";
    default: return "error " + std::to_string(code);
  }
}

orvanel::Error encode_error(std::string_view cause) { return orvanel::make_error("H.264 encode", cause); }

void set_quiet(ISVCEncoder* enc) {
  int level = WELS_LOG_QUIET;
  enc->SetOption(ENCODER_OPTION_TRACE_LEVEL, &level);
}

}  // namespace

struct H264VideoEncoder::Impl {
  // Owned: made in create, destroyed in ~Impl.
  ISVCEncoder* enc = nullptr;
  H264Settings settings;
  H264Colour colour;
  // Set only when both InitializeExt and the data format option have succeeded. It decides whether
  // ~Impl must uninitialise and whether a new size goes through SetOption.
  bool initialised = false;
  std::uint32_t width = 0;  // the size the encoder was last initialised for
  std::uint32_t height = 0;
  I420Picture picture;  // reused across pictures
  SFrameBSInfo info{};

  ~Impl() {
    if (enc) {
      if (initialised) enc->Uninitialize();
      WelsDestroySVCEncoder(enc);
    }
  }

  // Starts from the codec's defaults and overrides what matters here. Size, rate and bitrate are
  // given twice, for the stream and for its single spatial layer, and must agree.
  SEncParamExt params(std::uint32_t w, std::uint32_t h) const {
    SEncParamExt p{};
    enc->GetDefaultParams(&p);
    p.iUsageType = CAMERA_VIDEO_REAL_TIME;
    p.iPicWidth = static_cast<int>(w);
    p.iPicHeight = static_cast<int>(h);
    p.iTargetBitrate = static_cast<int>(settings.bitrate);
    p.fMaxFrameRate = settings.frame_rate;
    p.iRCMode = RC_QUALITY_MODE;
    // With skipping on, rate control could drop a picture and give no data for it.
    p.bEnableFrameSkip = false;
    // Parameter sets keep the same ids from one IDR picture to the next.
    p.eSpsPpsIdStrategy = CONSTANT_ID;
    // Zero lets the codec choose its number of threads.
    p.iMultipleThreadIdc = 0;
    p.bEnableDenoise = false;
    SSpatialLayerConfig& layer = p.sSpatialLayers[0];
    layer.iVideoWidth = p.iPicWidth;
    layer.iVideoHeight = p.iPicHeight;
    layer.fFrameRate = settings.frame_rate;
    layer.iSpatialBitrate = p.iTargetBitrate;
    // Without `described` the signal type is left out of the VUI, so the range and matrix below
    // have no effect. sps_colour then reads the stream as limited-range BT.601, which is what
    // rgba_to_i420 produces.
    layer.bVideoSignalTypePresent = colour.described;
    layer.uiVideoFormat = VF_UNDEF;
    layer.bFullRange = colour.full_range;
    layer.bColorDescriptionPresent = colour.described;
    layer.uiColorPrimaries = colour.primaries;
    layer.uiTransferCharacteristics = colour.transfer;
    layer.uiColorMatrix = colour.matrix;
    return p;
  }

  // Makes the codec ready for w x h and does nothing if it already is. The stored size changes
  // only at the end, so after a failed change the next picture tries again.
  orvanel::Status ensure_size(std::uint32_t w, std::uint32_t h) {
    if (initialised && w == width && h == height) return {};
    SEncParamExt p = params(w, h);
    if (!initialised) {
      set_quiet(enc);  // before as well as after: nothing reaches standard error
      if (int rc = enc->InitializeExt(&p); rc != 0) return encode_error(openh264_error(rc));
      set_quiet(enc);
      int format = videoFormatI420;
      if (int rc = enc->SetOption(ENCODER_OPTION_DATAFORMAT, &format); rc != 0) {
        // `initialised` is still false here, so ~Impl would not undo the InitializeExt above.
        enc->Uninitialize();
        return encode_error(openh264_error(rc));
      }
      initialised = true;
    } else {
      if (int rc = enc->SetOption(ENCODER_OPTION_SVC_ENCODE_PARAM_EXT, &p); rc != 0) {
        return encode_error(openh264_error(rc));
      }
      // Pictures of the new size cannot build on those of the old one, so the stream restarts with
      // an intra picture.
      enc->ForceIntraFrame(true);
    }
    width = w;
    height = h;
    return {};
  }
};

orvanel::Result<std::unique_ptr<H264VideoEncoder>> H264VideoEncoder::create(const H264Settings& settings,
                                                                          const H264Colour& colour) {
  auto impl = std::make_unique<Impl>();
  impl->settings = settings;
  impl->colour = colour;
  if (int rc = WelsCreateSVCEncoder(&impl->enc); rc != 0 || !impl->enc) {
    impl->enc = nullptr;
    // A zero code with no encoder is reported as out of memory.
    return orvanel::make_error("H.264 encoder init", openh264_error(rc != 0 ? rc : cmMallocMemeError));
  }
  set_quiet(impl->enc);
  return std::unique_ptr<H264VideoEncoder>(new H264VideoEncoder(std::move(impl)));
}

H264VideoEncoder::H264VideoEncoder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
H264VideoEncoder::~H264VideoEncoder() = default;

// Both overloads call this before the codec is touched, so a refused size leaves its state as it
// was.
orvanel::Status H264VideoEncoder::check_size(std::uint32_t w, std::uint32_t h) const {
  if (w == 0 || h == 0) return encode_error("empty picture");
  if (!fits_h264_limit(w, h)) {
    return encode_error("picture " + std::to_string(w) + "x" + std::to_string(h) + " exceeds 3840x2160");
  }
  // I420 halves each side, so an odd side cannot be described to the codec without it reading
  // past the chroma planes.
  if (w % 2 != 0 || h % 2 != 0) {
    return encode_error("odd picture size " + std::to_string(w) + "x" + std::to_string(h));
  }
  return {};
}

orvanel::Result<EncodedFrame> H264VideoEncoder::encode(const capture::CapturedFrame& frame) {
  const std::uint32_t w = frame.width;
  const std::uint32_t h = frame.height;
  if (w == 0 || h == 0) return encode_error("empty picture");
  // Widened first because the size limit is checked only later: 65536 x 16384 x 4 would wrap to 0
  // in 32 bits and let an empty buffer pass.
  const std::size_t needed = std::size_t{w} * h * 4;
  if (frame.rgba.size() < needed) {
    return encode_error("picture buffer holds " + std::to_string(frame.rgba.size()) + " bytes, " +
                        std::to_string(w) + "x" + std::to_string(h) + " needs " + std::to_string(needed));
  }
  if (auto st = check_size(w, h); !st) return std::move(st).take_error();
  rgba_to_i420(frame.rgba.data(), w, h, impl_->picture);
  return encode_planes(impl_->picture);
}

orvanel::Result<EncodedFrame> H264VideoEncoder::encode(const capture::I420Picture& picture) {
  if (auto st = check_size(picture.width, picture.height); !st) return std::move(st).take_error();
  // For 64x48: 3072 bytes of luma and twice 768 of chroma, 4608 in all.
  const std::size_t needed = picture.y_size() + 2 * picture.uv_size();
  if (picture.data.size() < needed) {
    return encode_error("picture buffer holds " + std::to_string(picture.data.size()) + " bytes, " +
                        std::to_string(picture.width) + "x" + std::to_string(picture.height) + " needs " +
                        std::to_string(needed));
  }
  return encode_planes(picture);
}

orvanel::Result<EncodedFrame> H264VideoEncoder::encode_planes(const capture::I420Picture& pic) {
  const std::uint32_t w = pic.width;
  const std::uint32_t h = pic.height;
  // True for counts 0, 30, 60 and so on. frame_count_ holds successes only.
  const bool forced = frame_count_ % 30 == 0;
  if (forced) impl_->enc->ForceIntraFrame(true);  // result ignored; fails before the first init
  if (auto st = impl_->ensure_size(w, h); !st) return std::move(st).take_error();
  // Comes after ensure_size, since a request made before the first initialisation fails. It is
  // left out when the cadence has already asked.
  if (key_frame_wanted_ && !forced) impl_->enc->ForceIntraFrame(true);

  SSourcePicture src{};
  src.iColorFormat = videoFormatI420;
  src.iPicWidth = static_cast<int>(w);
  src.iPicHeight = static_cast<int>(h);
  src.iStride[0] = static_cast<int>(pic.y_stride());
  src.iStride[1] = static_cast<int>(pic.uv_stride());
  src.iStride[2] = static_cast<int>(pic.uv_stride());
  // OpenH264 reads the planes only.
  src.pData[0] = const_cast<std::uint8_t*>(pic.y());
  src.pData[1] = const_cast<std::uint8_t*>(pic.u());
  src.pData[2] = const_cast<std::uint8_t*>(pic.v());
  src.uiTimeStamp = 0;

  SFrameBSInfo& info = impl_->info;
  // Kept in Impl between pictures, so the last picture's results are cleared.
  info = SFrameBSInfo{};
  if (int rc = impl_->enc->EncodeFrame(&src, &info); rc != 0) return encode_error(openh264_error(rc));

  EncodedFrame::H264 unit;
  std::size_t total = 0;
  // Adds up the sizes first so that the buffer is allocated once.
  for (int l = 0; l < info.iLayerNum; ++l) {
    const SLayerBSInfo& layer = info.sLayerInfo[l];
    for (int n = 0; n < layer.iNalCount; ++n) total += static_cast<std::size_t>(layer.pNalLengthInByte[n]);
  }
  unit.data.reserve(total);
  for (int l = 0; l < info.iLayerNum; ++l) {
    const SLayerBSInfo& layer = info.sLayerInfo[l];
    std::size_t size = 0;
    for (int n = 0; n < layer.iNalCount; ++n) size += static_cast<std::size_t>(layer.pNalLengthInByte[n]);
    // A layer's NAL units lie one after another from pBsBuf, start codes included. That memory
    // belongs to the codec and is reused by later calls, hence the copy.
    unit.data.insert(unit.data.end(), layer.pBsBuf, layer.pBsBuf + size);
  }
  // Marks the cadence only: an intra picture caused by a new size or a key frame request stays
  // unmarked.
  unit.keyframe = forced;
  key_frame_wanted_ = false;
  ++frame_count_;
  return EncodedFrame{std::move(unit)};
}

}  // namespace orvanel_core::encode
