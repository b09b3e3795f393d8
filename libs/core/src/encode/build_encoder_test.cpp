/*
 * Builds an encoder for each preset, encodes one small picture with it and compares the complete
 * log text, so a silent fallback to JPEG would show in the codec name, the unit's type and the
 * log.
 */
#include "orvanel_core/encode/build_encoder.hpp"

#include "orvanel_core/log/log.hpp"
#include "orvanel_core_test/encode/test_stream.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <sstream>

namespace {

using orvanel_core::encode::build_encoder_for;
using orvanel_protocol::messages::QualityPreset;

TEST(BuildEncoderFor, GivesH264ForEveryPresetAndLogsIt) {
  std::ostringstream out;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
  // Level and message only: without a time stamp the text can be compared exactly.
  sink->set_pattern("%l|%v");
  orvanel_core::log::set_sink(sink);
  for (QualityPreset p : {QualityPreset::Low, QualityPreset::Medium, QualityPreset::High}) {
    auto enc = build_encoder_for(p);
    ASSERT_TRUE(enc);
    EXPECT_EQ(enc->codec_name(), "h264");
    auto r = enc->encode(orvanel_test::synthetic_frame(32, 32));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_NE(r->h264(), nullptr);
  }
  // The sink writes to the local `out`, so the logger lets go of it first.
  orvanel_core::log::set_sink(nullptr);
  EXPECT_EQ(out.str(),
            "info|using H.264 encoder (low)\ninfo|using H.264 encoder (medium)\ninfo|using H.264 encoder (high)\n");
}

}  // namespace
