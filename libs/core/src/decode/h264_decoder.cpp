/*
 * Turns units of an H.264 stream into JPEG pictures with an OpenH264 decoder. A unit first passes
 * the gate that holds after a restart, then any SPS in it updates the remembered colours, and then
 * the decoder runs; a picture that comes out, at once or by a flush, is checked and compressed
 * before the call returns. The step functions keep nothing between calls: the owned decoder
 * instance, the gate's flags and the colours live in H264Decoder. Units must come in stream order,
 * since later pictures refer to earlier ones.
 */
#include "orvanel_core/decode/h264_decoder.hpp"

#include "decode_steps.hpp"
#include "orvanel_core/encode/h264_encoder.hpp"
#include "orvanel_core/encode/jpeg_encoder.hpp"

#include <climits>
#include <string>
#include <utility>

namespace orvanel_core::decode {
namespace detail {
namespace {

constexpr std::uint8_t kJpegQuality = 70;

orvanel::Error decode_error(std::string_view cause) { return orvanel::make_error("H.264 decode", cause); }

// The digits come out lowest first, so each goes to the front: 0x12 gives "2", then "12". The
// do-while makes a state of 0 read "0x0" rather than "0x".
std::string state_text(long state) {
  std::string t = "decoding state 0x";
  static constexpr char kHex[] = "0123456789abcdef";
  std::string digits;
  // Unsigned, so that the shifts bring in zeros and the loop ends for a negative state too.
  auto v = static_cast<unsigned long>(state);
  do {
    digits.insert(digits.begin(), kHex[v & 0xf]);
    v >>= 4;
  } while (v != 0);
  return t + digits;
}

std::string size_text(int w, int h) { return std::to_string(w) + "x" + std::to_string(h); }

// The planes belong to the decoder and are only read here; the result holds its own JPEG bytes. A
// missing plane counts as no picture, while a bad size or stride is an error.
orvanel::Result<std::optional<DecodedPicture>> take_picture(unsigned char* const planes[3], const SBufferInfo& info,
                                                            SpsColour colour) {
  if (!planes[0] || !planes[1] || !planes[2]) return std::optional<DecodedPicture>{};
  const SSysMEMBuffer& b = info.UsrData.sSystemBuffer;
  const int w = b.iWidth;
  const int h = b.iHeight;
  if (w <= 0 || h <= 0) return decode_error("empty picture " + size_text(w, h));
  // Both sides are above zero by now, so the casts keep their values.
  if (!encode::fits_h264_limit(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h))) {
    return decode_error("picture " + size_text(w, h) + " exceeds 3840x2160");
  }
  // Chroma width rounds up: a picture 5 wide needs 3 chroma bytes a row. Negative strides fail
  // here too, before the casts to size_t would turn them into huge ones.
  if (b.iStride[0] < w || b.iStride[1] < (w + 1) / 2) return decode_error("bad plane strides");

  capture::I420View view;
  view.y = planes[0];
  view.u = planes[1];
  view.v = planes[2];
  view.y_stride = static_cast<std::size_t>(b.iStride[0]);
  view.uv_stride = static_cast<std::size_t>(b.iStride[1]);
  view.width = static_cast<std::uint32_t>(w);
  view.height = static_cast<std::uint32_t>(h);
  view.matrix = colour.matrix;
  view.full_range = colour.full_range;
  auto jpeg = encode::i420_to_jpeg(view, kJpegQuality);
  if (!jpeg) return std::move(jpeg).take_error();
  return std::optional<DecodedPicture>{DecodedPicture{std::move(jpeg).value(), view.width, view.height}};
}

}  // namespace

// The bound i + 3 < size keeps the header byte after 00 00 01 inside the unit, and a unit under
// four bytes gives no kinds. A four-byte start code is matched from its second zero.
NalKinds nal_kinds(std::span<const std::uint8_t> unit) {
  NalKinds k;
  for (std::size_t i = 0; i + 3 < unit.size(); ++i) {
    if (unit[i] != 0 || unit[i + 1] != 0 || unit[i + 2] != 1) continue;
    // The low five bits are the type: 0x65 gives 5, an IDR slice, and 0x41 gives 1, another slice.
    const int type = unit[i + 3] & 0x1f;
    k.sps = k.sps || type == 7;
    k.pps = k.pps || type == 8;
    k.idr = k.idr || type == 5;
    k.slice = k.slice || (type >= 1 && type <= 5);
    // With the loop's own step this moves past the three start code bytes.
    i += 2;
  }
  return k;
}

// Stops at the first failure and leaves the instance to the caller, which must destroy it.
orvanel::Status configure(ISVCDecoder& dec) {
  SDecodingParam params{};
  if (long rc = dec.Initialize(&params); rc != 0) return orvanel::Error{"Initialize failed (" + std::to_string(rc) + ")"};
  int trace = 0;
  int threads = 0;
  int concealment = 0;
  if (long rc = dec.SetOption(DECODER_OPTION_TRACE_LEVEL, &trace); rc != 0) {
    return orvanel::Error{"trace level option failed (" + std::to_string(rc) + ")"};
  }
  if (long rc = dec.SetOption(DECODER_OPTION_NUM_OF_THREADS, &threads); rc != 0) {
    return orvanel::Error{"thread count option failed (" + std::to_string(rc) + ")"};
  }
  if (long rc = dec.SetOption(DECODER_OPTION_ERROR_CON_IDC, &concealment); rc != 0) {
    return orvanel::Error{"error concealment option failed (" + std::to_string(rc) + ")"};
  }
  return {};
}

std::optional<SpsColour> last_sps_colour(std::span<const std::uint8_t> unit) {
  std::optional<SpsColour> found;
  for (std::size_t i = 0; i + 3 < unit.size(); ++i) {
    if (unit[i] != 0 || unit[i + 1] != 0 || unit[i + 2] != 1) continue;
    if ((unit[i + 3] & 0x1f) == 7) {
      // The SPS runs to the next start code (its own bytes never hold 00 00 01).
      std::size_t end = i + 3;
      while (end + 2 < unit.size() && !(unit[end] == 0 && unit[end + 1] == 0 && unit[end + 2] == 1)) ++end;
      // The search stops two bytes short of the end when no start code follows, so the last SPS is
      // stretched to the whole rest of the unit.
      if (end + 2 >= unit.size()) end = unit.size();
      // The span starts at the header byte. An SPS that can't be read leaves the colours of an
      // earlier one in place.
      if (auto c = sps_colour(unit.subspan(i + 3, end - (i + 3)))) found = c;
    }
    i += 2;
  }
  return found;
}

orvanel::Result<std::optional<DecodedPicture>> decode_unit(ISVCDecoder& dec, std::span<const std::uint8_t> unit,
                                                           SpsColour colour) {
  // The decoder takes the length as an int, which a larger size would overflow.
  if (unit.size() > static_cast<std::size_t>(INT_MAX)) return decode_error("unit too large");
  unsigned char* planes[3] = {nullptr, nullptr, nullptr};
  SBufferInfo info{};
  const DECODING_STATE state =
      dec.DecodeFrameNoDelay(unit.data(), static_cast<int>(unit.size()), planes, &info);
  // The state is checked before the buffer status, so a picture that comes with an error is
  // dropped.
  if (state != dsErrorFree) return decode_error(state_text(state));
  if (info.iBufferStatus == 1) return take_picture(planes, info, colour);

  int remaining = 0;
  if (long rc = dec.GetOption(DECODER_OPTION_NUM_OF_FRAMES_REMAINING_IN_BUFFER, &remaining); rc != 0) {
    return decode_error("buffer query failed (" + std::to_string(rc) + ")");
  }
  // Normal for a unit that holds only parameter sets.
  if (remaining <= 0) return std::optional<DecodedPicture>{};
  unsigned char* flushed[3] = {nullptr, nullptr, nullptr};
  SBufferInfo flush_info{};
  // At most one frame is flushed for each unit; further buffered frames stay in the decoder.
  const DECODING_STATE flush_state = dec.FlushFrame(flushed, &flush_info);
  if (flush_state != dsErrorFree) return decode_error("flush: " + state_text(flush_state));
  if (flush_info.iBufferStatus != 1) return decode_error("flush gave no picture");
  return take_picture(flushed, flush_info, colour);
}

}  // namespace detail

orvanel::Result<H264Decoder> H264Decoder::create() {
  ISVCDecoder* dec = nullptr;
  if (long rc = WelsCreateDecoder(&dec); rc != 0 || !dec) {
    return orvanel::make_error("H.264 decoder init", "WelsCreateDecoder failed (" + std::to_string(rc) + ")");
  }
  if (auto st = detail::configure(*dec); !st) {
    // No H264Decoder owns the instance yet, so it has to be freed here.
    WelsDestroyDecoder(dec);
    return orvanel::make_error("H.264 decoder init", st.error());
  }
  return H264Decoder(dec);
}

// A moved-from decoder holds null and has nothing to release.
H264Decoder::~H264Decoder() {
  if (dec_) {
    dec_->Uninitialize();
    WelsDestroyDecoder(dec_);
  }
}

// The source is left without an instance, and its decode_to_jpeg then answers with an error.
H264Decoder::H264Decoder(H264Decoder&& other) noexcept
    : dec_(std::exchange(other.dec_, nullptr)),
      awaiting_stream_start_(std::exchange(other.awaiting_stream_start_, false)),
      sps_since_restart_(other.sps_since_restart_),
      pps_since_restart_(other.pps_since_restart_),
      matrix_(other.matrix_),
      full_range_(other.full_range_) {}

H264Decoder& H264Decoder::operator=(H264Decoder&& other) noexcept {
  if (this != &other) {
    // Takes over the old instance and frees it at the end of this block. Without the
    // self-assignment check, a self-move would free the decoder's own instance.
    H264Decoder gone(std::move(*this));
    dec_ = std::exchange(other.dec_, nullptr);
    awaiting_stream_start_ = std::exchange(other.awaiting_stream_start_, false);
    sps_since_restart_ = other.sps_since_restart_;
    pps_since_restart_ = other.pps_since_restart_;
    matrix_ = other.matrix_;
    full_range_ = other.full_range_;
  }
  return *this;
}

orvanel::Result<std::optional<DecodedPicture>> H264Decoder::decode_to_jpeg(std::span<const std::uint8_t> unit) {
  if (!dec_) return detail::decode_error("decoder moved away");
  if (awaiting_stream_start_) {
    // Parameter sets go through (they replace the old stream's); pictures wait for an IDR
    // picture with both parameter sets given since the restart.
    const detail::NalKinds k = detail::nal_kinds(unit);
    const bool sps = sps_since_restart_ || k.sps;
    const bool pps = pps_since_restart_ || k.pps;
    // A refused unit doesn't reach the decoder, so this returns before the flags are stored:
    // parameter sets inside it don't count as given. An IDR slice alone is refused until both sets
    // have come, in this unit or an earlier one.
    if (k.slice && !(k.idr && sps && pps)) return detail::decode_error("waiting for the start of the stream");
    sps_since_restart_ = sps;
    pps_since_restart_ = pps;
    if (k.idr) awaiting_stream_start_ = false;
  }
  // The colours of the stream's pictures, from its last SPS (our host's stream: none or
  // limited-range BT.601, both read the same).
  if (auto c = detail::last_sps_colour(unit)) {
    // Kept in members because later units without an SPS still need these colours.
    matrix_ = c->matrix;
    full_range_ = c->full_range;
  }
  return detail::decode_unit(*dec_, unit, detail::SpsColour{full_range_, matrix_});
}

}  // namespace orvanel_core::decode
