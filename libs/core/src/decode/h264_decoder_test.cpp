/*
 * Checks the decoder in two ways. Streams made by the real encoder run through real H264Decoder
 * objects, and the JPEGs are compared with the source frames or with what a second decoder shows,
 * across restarts, warm starts, damage and moves. The configure and decode_unit steps run against
 * a scripted ISVCDecoder instead, whose fields set its answers beforehand and whose counters and
 * call list are read afterwards.
 */
#include "orvanel_core/decode/h264_decoder.hpp"

#include "orvanel_core_test/encode/test_stream.hpp"
#include "decode_steps.hpp"
#include "orvanel_core/encode/h264_encoder.hpp"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

namespace {

using orvanel_core::decode::DecodedPicture;
using orvanel_core::decode::H264Decoder;
using orvanel_core::encode::H264VideoEncoder;
using orvanel_test::split_nals;
using orvanel_test::synthetic_frame;

// Gives one access unit for each picture. Picture i is made from synthetic_frame(w, h, i), so a
// test can build the same source again to compare with. The tests rely on the first unit holding
// the parameter sets and an IDR slice, and on later ones referring back.
std::vector<std::vector<std::uint8_t>> encode_stream(std::uint32_t w, std::uint32_t h, int pictures) {
  auto enc = H264VideoEncoder::create({});
  EXPECT_TRUE(enc.ok());
  std::vector<std::vector<std::uint8_t>> units;
  for (int i = 0; i < pictures; ++i) {
    auto r = (*enc)->encode(synthetic_frame(w, h, static_cast<std::uint32_t>(i)));
    EXPECT_TRUE(r.ok());
    // std::get throws if the encoder answered with something other than H.264, which ends the test
    // at once.
    units.push_back(std::get<orvanel_core::encode::EncodedFrame::H264>(r.value().value).data);
  }
  return units;
}

// Where the IDR slice of an access unit starts (its parameter sets come before it); 0 if none.
std::size_t idr_slice_at(const std::vector<std::uint8_t>& unit) {
  // Tests cut the unit at this offset and decode both halves, so it has to point at the slice's
  // start code and not at its header byte.
  std::size_t at = 0;
  for (const auto& n : split_nals(unit)) {
    if (n.type == 5) at = n.offset;
  }
  return at;
}

// Pixels are three bytes each with no padding between rows.
struct Jpeg {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
};

// The header is read first because the buffer is sized from the width and height it gives.
Jpeg read_jpeg(const std::vector<std::uint8_t>& jpeg) {
  Jpeg out;
  tjhandle h = tjInitDecompress();
  int subsamp = 0, cs = 0;
  EXPECT_EQ(tjDecompressHeader3(h, jpeg.data(), jpeg.size(), &out.width, &out.height, &subsamp, &cs), 0);
  out.rgb.resize(std::size_t(out.width) * out.height * 3);
  // A pitch of 0 means tightly packed rows, which matches the size given to rgb.
  EXPECT_EQ(tjDecompress2(h, jpeg.data(), jpeg.size(), out.rgb.data(), out.width, 0, out.height, TJPF_RGB, 0), 0);
  tjDestroy(h);
  return out;
}

// Compares the red, green and blue of each pixel and skips the source's alpha, hence the steps of
// 4 and 3. The result is in decibels: a mean squared error of 650.25, or about 25.5 levels off,
// gives 10 * log10(65025 / 650.25) = 20, the bound used in this file.
double psnr_rgb(const std::vector<std::uint8_t>& rgba, const std::vector<std::uint8_t>& rgb) {
  double se = 0;
  const std::size_t n = rgb.size() / 3;
  for (std::size_t i = 0; i < n; ++i) {
    for (int c = 0; c < 3; ++c) {
      const double d = double(rgba[i * 4 + c]) - double(rgb[i * 3 + c]);
      se += d * d;
    }
  }
  const double mse = se / double(n * 3);
  // Equal pictures have no error to divide by, so they get a fixed high value.
  return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// Each unit must give its picture in the same call, with no delay of a frame.
TEST(H264Decoder, DecodesAStreamToJpegPicturesOfItsSize) {
  auto dec = H264Decoder::create();
  ASSERT_TRUE(dec.ok()) << dec.error();
  const auto units = encode_stream(1280, 720, 3);
  for (std::size_t i = 0; i < units.size(); ++i) {
    auto r = dec->decode_to_jpeg(units[i]);
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_TRUE(r->has_value()) << "unit " << i;
    EXPECT_EQ((*r)->width, 1280u);
    EXPECT_EQ((*r)->height, 720u);
    const Jpeg j = read_jpeg((*r)->jpeg);
    EXPECT_EQ(j.width, 1280);
    EXPECT_EQ(j.height, 720);
    // The colour path as a whole (limited-range BT.601 both ways, JPEG) keeps the
    // picture recognisable.
    EXPECT_GT(psnr_rgb(synthetic_frame(1280, 720, static_cast<std::uint32_t>(i)).rgba, j.rgb), 20.0);
  }
}

// Cuts the first unit in front of its IDR slice. The first half must be accepted without a
// picture, and the second can only decode if the decoder kept the parameter sets from the first.
TEST(H264Decoder, ParameterSetsAloneGiveNoPicture) {
  auto dec = H264Decoder::create();
  ASSERT_TRUE(dec.ok());
  const auto units = encode_stream(64, 48, 2);
  const std::size_t slice_at = idr_slice_at(units[0]);
  ASSERT_GT(slice_at, 0u);
  const std::span<const std::uint8_t> all(units[0]);
  auto sets = dec->decode_to_jpeg(all.first(slice_at));
  ASSERT_TRUE(sets.ok()) << sets.error();
  EXPECT_FALSE(sets->has_value());
  auto slice = dec->decode_to_jpeg(all.subspan(slice_at));
  ASSERT_TRUE(slice.ok()) << slice.error();
  ASSERT_TRUE(slice->has_value());
  EXPECT_EQ((*slice)->width, 64u);
  // This picture refers to the one before, so it also shows that the split left a usable
  // reference.
  auto next = dec->decode_to_jpeg(units[1]);
  ASSERT_TRUE(next.ok() && next->has_value());
}

// A decoder kept from the last session and restarted shows, of a new stream, exactly what a new
// decoder shows: never a picture that refers to the old stream's (same size, so the old
// pictures would serve as references), whichever way the new stream's units arrive.
TEST(H264Decoder, RestartedDecoderShowsANewStreamAsANewDecoderWould) {
  const auto old_stream = encode_stream(64, 48, 5);
  const auto stream = encode_stream(64, 48, 4);
  const std::size_t slice_at = idr_slice_at(stream[0]);
  ASSERT_GT(slice_at, 0u);
  const std::span<const std::uint8_t> first(stream[0]);
  using Units = std::vector<std::span<const std::uint8_t>>;
  struct Case {
    const char* how;
    Units units;
  };
  // The spans point into stream, which outlives the loop. In the last two cases the kept decoder
  // still has the old stream's parameter sets and could decode with them; the gate must refuse
  // instead. An IDR slice without new sets leaves the gate shut, so stream[1] after it is refused
  // as well.
  const Case cases[] = {
      {"whole units", {stream[0], stream[1], stream[2]}},
      {"parameter sets apart from the IDR picture", {first.first(slice_at), first.subspan(slice_at), stream[1]}},
      {"the IDR picture lost", {stream[1], stream[2], stream[3]}},
      {"the IDR picture without its parameter sets", {first.subspan(slice_at), stream[1]}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    auto kept = H264Decoder::create();
    auto fresh = H264Decoder::create();
    ASSERT_TRUE(kept.ok() && fresh.ok());
    // Fills the kept decoder with the old stream's parameter sets and reference pictures.
    for (const auto& unit : old_stream) ASSERT_TRUE(kept->decode_to_jpeg(unit).ok());
    kept->restart();
    for (std::size_t i = 0; i < c.units.size(); ++i) {
      auto from_kept = kept->decode_to_jpeg(c.units[i]);
      auto from_fresh = fresh->decode_to_jpeg(c.units[i]);
      // An error and an empty result both count as showing nothing, because the two decoders may
      // turn down a unit in different ways.
      const bool kept_shows = from_kept.ok() && from_kept->has_value();
      const bool fresh_shows = from_fresh.ok() && from_fresh->has_value();
      EXPECT_EQ(kept_shows, fresh_shows) << "unit " << i;
      if (kept_shows && fresh_shows) {
        // Equal samples compressed with the same settings give equal bytes, so a single pixel
        // taken from the old stream can show here.
        EXPECT_EQ((*from_kept)->jpeg, (*from_fresh)->jpeg) << "unit " << i;
      }
    }
  }
}

// The decoder warmed at start has decoded a plain picture of its own, and shows a session's
// stream as a new decoder would, from its first unit on and without a picture before it.
TEST(H264Decoder, WarmDecoderShowsAStreamAsANewDecoderWould) {
  // Warmed at the stream's own size, so the warm-up picture would fit as a reference if it were
  // let through.
  auto warm = H264Decoder::create_warm(64, 48);
  ASSERT_TRUE(warm.ok()) << warm.error();
  auto fresh = H264Decoder::create();
  ASSERT_TRUE(fresh.ok());
  const auto stream = encode_stream(64, 48, 3);
  // The unit refers to a picture the decoder hasn't been given. The fresh decoder gets the same
  // unit next, so that both have seen the same input before the stream starts.
  EXPECT_FALSE(warm->decode_to_jpeg(stream[1]).ok()) << "a picture before the stream's start";
  (void)fresh->decode_to_jpeg(stream[1]);
  for (const auto& unit : stream) {
    auto a = warm->decode_to_jpeg(unit);
    auto b = fresh->decode_to_jpeg(unit);
    // error() is read only when the call failed; a call that worked but gave no picture has its
    // own text.
    ASSERT_TRUE(a.ok() && a->has_value()) << (a.ok() ? "no picture" : a.error());
    ASSERT_TRUE(b.ok() && b->has_value());
    EXPECT_EQ((*a)->jpeg, (*b)->jpeg);
  }
}

// Parameter sets, a broken slice, then the intact slice and its follower: the failure must cost
// only the broken unit, with no restart needed.
TEST(H264Decoder, DamagedUnitIsAnErrorAndTheNextUnitStillDecodes) {
  auto dec = H264Decoder::create();
  ASSERT_TRUE(dec.ok());
  const auto units = encode_stream(64, 48, 2);
  const std::size_t slice_at = idr_slice_at(units[0]);
  const std::span<const std::uint8_t> first(units[0]);
  auto sets = dec->decode_to_jpeg(first.first(slice_at));
  ASSERT_TRUE(sets.ok() && !sets->has_value());
  // An intra slice whose header is cut short after a few bytes.
  const std::vector<std::uint8_t> damaged = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00, 0x00};
  auto bad = dec->decode_to_jpeg(damaged);
  ASSERT_FALSE(bad.ok());
  // rfind with position 0 can only match at the start, so this checks the prefix.
  EXPECT_EQ(bad.error().rfind("H.264 decode: ", 0), 0u) << bad.error();
  // The parameter sets given before the damage still serve the next slice, and its picture
  // serves as the reference of the one after.
  auto slice = dec->decode_to_jpeg(first.subspan(slice_at));
  ASSERT_TRUE(slice.ok()) << slice.error();
  ASSERT_TRUE(slice->has_value());
  auto next = dec->decode_to_jpeg(units[1]);
  ASSERT_TRUE(next.ok()) << next.error();
  ASSERT_TRUE(next->has_value());
  // The reference must be right too: a picture built on a damaged one could decode and still look
  // wrong.
  EXPECT_GT(psnr_rgb(synthetic_frame(64, 48, 1).rgba, read_jpeg((*next)->jpeg).rgb), 20.0);
}

// Feeds 50 rounds of pseudo-random bytes and then an empty unit, with no check on the answers: the
// test is that nothing crashes and that a proper stream still decodes afterwards.
TEST(H264Decoder, SurvivesGarbage) {
  auto dec = H264Decoder::create();
  ASSERT_TRUE(dec.ok());
  std::vector<std::uint8_t> junk(4096);
  // A fixed seed, so that a failing run can be repeated.
  std::uint32_t s = 12345;
  for (int round = 0; round < 50; ++round) {
    for (auto& b : junk) {
      s = s * 1103515245u + 12345u;
      // Takes bits 16 to 23, since the low bits of such a generator repeat after a short cycle.
      b = static_cast<std::uint8_t>(s >> 16);
    }
    // A start code in front makes the decoder read the junk as a NAL unit; the type byte after it
    // stays random.
    junk[0] = 0, junk[1] = 0, junk[2] = 1;
    (void)dec->decode_to_jpeg(junk);
  }
  (void)dec->decode_to_jpeg({});
  // Still a working decoder once a proper stream begins.
  const auto units = encode_stream(64, 48, 1);
  auto r = dec->decode_to_jpeg(units[0]);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->has_value());
}

// The second unit refers to the first, so it decodes only if the instance with its reference
// picture moved along. It passes through two moves, out of the result and from a to b.
TEST(H264Decoder, MovedDecoderKeepsItsState) {
  auto created = H264Decoder::create();
  ASSERT_TRUE(created.ok());
  const auto units = encode_stream(64, 48, 2);
  H264Decoder a = std::move(created).value();
  ASSERT_TRUE(a.decode_to_jpeg(units[0]).ok());
  H264Decoder b = std::move(a);
  auto r = b.decode_to_jpeg(units[1]);
  ASSERT_TRUE(r.ok() && r->has_value());
}

// A decoder instance that plays back scripted answers, for the buffering paths that OpenH264's
// own decoder only takes on streams our encoder never makes.
class ScriptedDecoder : public ISVCDecoder {
 public:
  // A picture to hand out; null_planes leaves out the luma plane, and one missing plane is enough
  // for decode_unit to report no picture.
  struct Picture {
    int width = 4, height = 2;
    bool null_planes = false;
  };
  DECODING_STATE decode_state = dsErrorFree;
  // The picture given by DecodeFrameNoDelay. When empty, the caller's info stays zeroed, which
  // reads as no picture ready.
  std::optional<Picture> ready;
  long remaining_rc = 0;
  int remaining = 0;
  DECODING_STATE flush_state = dsErrorFree;
  // The picture given by FlushFrame; empty means the flush succeeds without one.
  std::optional<Picture> flushed;
  int flush_calls = 0;

  // Calls of Initialize (recorded as -1) and SetOption (option id, value), in order; the call
  // whose entry equals `fail` returns 1.
  std::vector<std::pair<long, int>> calls;
  // The default matches neither Initialize's -1 nor an option that configure sets, so every call
  // succeeds.
  long fail = -2;
  bool zero_params = false;

  long EXTAPI Initialize(const SDecodingParam* p) override {
    const SDecodingParam zero{};
    // Compares the bytes as a whole, so a parameter that isn't zero shows up without naming the
    // fields.
    zero_params = p && std::memcmp(p, &zero, sizeof zero) == 0;
    calls.emplace_back(-1, 0);
    return fail == -1 ? 1 : 0;
  }
  long EXTAPI Uninitialize() override { return 0; }
  // Overridden only because the interface requires it; decode_unit doesn't call it.
  DECODING_STATE EXTAPI DecodeFrame(const unsigned char*, const int, unsigned char**, int*, int&, int&) override {
    return dsErrorFree;
  }
  DECODING_STATE EXTAPI DecodeFrameNoDelay(const unsigned char*, const int, unsigned char** dst,
                                           SBufferInfo* info) override {
    // Filled in whatever the state is, so a test can combine a picture with a failing state.
    if (ready) fill(*ready, dst, info);
    return decode_state;
  }
  DECODING_STATE EXTAPI DecodeFrame2(const unsigned char*, const int, unsigned char**, SBufferInfo*) override {
    return dsErrorFree;
  }
  DECODING_STATE EXTAPI FlushFrame(unsigned char** dst, SBufferInfo* info) override {
    ++flush_calls;
    if (flushed) fill(*flushed, dst, info);
    return flush_state;
  }
  DECODING_STATE EXTAPI DecodeParser(const unsigned char*, const int, SParserBsInfo*) override { return dsErrorFree; }
  DECODING_STATE EXTAPI DecodeFrameEx(const unsigned char*, const int, unsigned char*, int, int&, int&, int&,
                                      int&) override {
    return dsErrorFree;
  }
  long EXTAPI SetOption(DECODER_OPTION id, void* value) override {
    // Reads the value as an int, which is what configure passes for all of its options.
    calls.emplace_back(id, value ? *static_cast<int*>(value) : -1);
    return fail == id ? 1 : 0;
  }
  long EXTAPI GetOption(DECODER_OPTION id, void* out) override {
    if (id == DECODER_OPTION_NUM_OF_FRAMES_REMAINING_IN_BUFFER) *static_cast<int*>(out) = remaining;
    return remaining_rc;
  }

 private:
  void fill(const Picture& p, unsigned char** dst, SBufferInfo* info) {
    // Every sample is 128, so it doesn't matter that the U and V planes may overlap. The default 4
    // by 2 picture gets 8 * 2 + 64 = 80 bytes, with U at 8 and V at 24. The pointers handed out
    // last until the next fill.
    planes_.assign(std::size_t(p.width) * p.height * 2 + 64, 128);
    info->iBufferStatus = 1;
    info->UsrData.sSystemBuffer.iWidth = p.width;
    info->UsrData.sSystemBuffer.iHeight = p.height;
    info->UsrData.sSystemBuffer.iStride[0] = p.width;
    // Just the smallest chroma stride that decode_unit accepts.
    info->UsrData.sSystemBuffer.iStride[1] = (p.width + 1) / 2;
    dst[0] = p.null_planes ? nullptr : planes_.data();
    dst[1] = planes_.data() + std::size_t(p.width) * p.height;
    dst[2] = dst[1] + 16;
  }
  std::vector<unsigned char> planes_;
};

using orvanel_core::decode::detail::configure;
using orvanel_core::decode::detail::decode_unit;

// For each call in turn, makes it fail and checks that the calls stop there. The failing call is
// itself in the list, because the script records before it answers.
TEST(Configure, ZeroParametersThenTraceThreadsAndConcealmentInThisOrder) {
  using Calls = std::vector<std::pair<long, int>>;
  const std::pair<long, int> init{-1, 0}, trace{DECODER_OPTION_TRACE_LEVEL, 0},
      threads{DECODER_OPTION_NUM_OF_THREADS, 0}, concealment{DECODER_OPTION_ERROR_CON_IDC, 0};
  struct Case {
    long fail;  // the call that fails: -1 Initialize, else an option id
    Calls calls;
  };
  const Case cases[] = {
      {-2, {init, trace, threads, concealment}},
      {-1, {init}},
      {DECODER_OPTION_TRACE_LEVEL, {init, trace}},
      {DECODER_OPTION_NUM_OF_THREADS, {init, trace, threads}},
      {DECODER_OPTION_ERROR_CON_IDC, {init, trace, threads, concealment}},
  };
  for (const Case& c : cases) {
    ScriptedDecoder d;
    d.fail = c.fail;
    const auto st = configure(d);
    EXPECT_EQ(st.ok(), c.fail == -2) << "failing call " << c.fail;
    EXPECT_EQ(d.calls, c.calls) << "failing call " << c.fail;
    EXPECT_TRUE(d.zero_params);
  }
}
// A start code and a non-IDR slice header. The script ignores the bytes, so they only need to form
// a short unit.
const std::vector<std::uint8_t> kUnit = {0, 0, 0, 1, 0x41};

TEST(DecodeUnit, NoReadyPictureAndNothingBufferedIsNoPicture) {
  ScriptedDecoder d;
  auto r = decode_unit(d, kUnit);
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r->has_value());
  EXPECT_EQ(d.flush_calls, 0);
}

TEST(DecodeUnit, OneBufferedFrameIsFlushedForTheSameUnit) {
  ScriptedDecoder d;
  d.remaining = 1;
  // Differs from the default 4 by 2, so the size checked below shows that the flushed picture
  // arrived.
  d.flushed = ScriptedDecoder::Picture{6, 4};
  auto r = decode_unit(d, kUnit);
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_TRUE(r->has_value());
  EXPECT_EQ((*r)->width, 6u);
  EXPECT_EQ((*r)->height, 4u);
  EXPECT_EQ(d.flush_calls, 1);
}

TEST(DecodeUnit, AReadyPictureIsTakenWithoutFlushing) {
  ScriptedDecoder d;
  d.ready = ScriptedDecoder::Picture{8, 2};
  // Frames still in the buffer must not cause a flush when a picture is ready.
  d.remaining = 3;
  auto r = decode_unit(d, kUnit);
  ASSERT_TRUE(r.ok() && r->has_value());
  EXPECT_EQ((*r)->width, 8u);
  EXPECT_EQ(d.flush_calls, 0);
}

TEST(DecodeUnit, Failures) {
  struct Case {
    const char* what;
    // A plain function pointer is enough, as the lambdas capture nothing.
    void (*setup)(ScriptedDecoder&);
    const char* error;  // nullptr: no picture, no error
  };
  // The texts are compared in full, prefix included. The two size cases each break one bound: 3841
  // is one over the long side, while 2162 by 2162 stays under 3840 both ways and is over the short
  // side's 2160.
  const Case cases[] = {
      {"decoding state", [](ScriptedDecoder& d) { d.decode_state = dsBitstreamError; }, "H.264 decode: decoding state 0x4"},
      {"buffer query", [](ScriptedDecoder& d) { d.remaining_rc = 1; }, "H.264 decode: buffer query failed (1)"},
      {"flush state",
       [](ScriptedDecoder& d) {
         // Without a buffered frame decode_unit would return before it calls FlushFrame.
         d.remaining = 1;
         d.flush_state = dsRefLost;
       },
       "H.264 decode: flush: decoding state 0x2"},
      {"flush without picture", [](ScriptedDecoder& d) { d.remaining = 1; }, "H.264 decode: flush gave no picture"},
      {"null plane", [](ScriptedDecoder& d) { d.ready = ScriptedDecoder::Picture{4, 2, true}; }, nullptr},
      {"beyond the encoder's limit",
       [](ScriptedDecoder& d) { d.ready = ScriptedDecoder::Picture{3841, 16}; },
       "H.264 decode: picture 3841x16 exceeds 3840x2160"},
      {"portrait beyond the limit",
       [](ScriptedDecoder& d) { d.ready = ScriptedDecoder::Picture{2162, 2162}; },
       "H.264 decode: picture 2162x2162 exceeds 3840x2160"},
  };
  for (const Case& c : cases) {
    ScriptedDecoder d;
    c.setup(d);
    auto r = decode_unit(d, kUnit);
    if (c.error) {
      ASSERT_FALSE(r.ok()) << c.what;
      EXPECT_EQ(r.error(), c.error) << c.what;
    } else {
      ASSERT_TRUE(r.ok()) << c.what;
      EXPECT_FALSE(r->has_value()) << c.what;
    }
  }
}

}  // namespace
