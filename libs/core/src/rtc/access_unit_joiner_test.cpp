/*
 * Feeds packets one by one to an AccessUnitJoiner and compares what each push returns with the
 * access units that packet should complete. A picture ends at a packet with the marker set, or at
 * the first packet with another timestamp when the marker was lost. Each table case uses one
 * joiner throughout, because a push depends on the units kept from the pushes before it. The
 * second test covers the size limit.
 */
#include "access_unit_joiner.hpp"

#include <gtest/gtest.h>

namespace {

using orvanel_core::rtc::AccessUnitJoiner;
using Bytes = std::vector<std::uint8_t>;

struct Packet {
  // Empty stands for a middle fragment or a refused packet, which still carries a timestamp and a
  // marker.
  Bytes units;
  std::uint32_t timestamp;
  bool marker;
  std::vector<Bytes> expected;  // the access units this packet completes
};

const Bytes kSps{0, 0, 0, 1, 0x67, 1};
const Bytes kPps{0, 0, 0, 1, 0x68, 2};
const Bytes kIdr{0, 0, 0, 1, 0x65, 3};
const Bytes kIdr2{0, 0, 0, 1, 0x65, 4};  // a second slice of the same picture
const Bytes kP{0, 0, 0, 1, 0x41, 5};

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(AccessUnitJoiner, HandsOverWholePictures) {
  const struct {
    const char* name;
    std::vector<Packet> packets;
  } cases[] = {
      {"parameter sets, two slices, then a one-packet picture",
       {{kSps, 90, false, {}},
        {kPps, 90, false, {}},
        {kIdr, 90, false, {}},
        {kIdr2, 90, true, {cat({kSps, kPps, kIdr, kIdr2})}},
        {kP, 180, true, {kP}}}},
      {"middle fragments and refused packets add nothing",
       {{kSps, 90, false, {}}, {{}, 90, false, {}}, {kIdr, 90, true, {cat({kSps, kIdr})}}}},
      {"a lost marker packet: the next timestamp ends the picture",
       {{kSps, 90, false, {}}, {kIdr, 90, false, {}}, {kP, 180, true, {cat({kSps, kIdr}), kP}}}},
      {"a marker packet that yielded nothing still ends the picture",
       {{kP, 90, false, {}}, {{}, 90, true, {kP}}, {{}, 180, true, {}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AccessUnitJoiner joiner;
    for (const auto& p : c.packets) EXPECT_EQ(joiner.push(p.units, p.timestamp, p.marker), p.expected);
  }
}

TEST(AccessUnitJoiner, DropsAPictureThatGrowsPastTheLimit) {
  AccessUnitJoiner joiner;
  // One of these fits within the limit, but two add up to one or two bytes over kMaxBytes, so the
  // second push is the one that goes past it.
  const Bytes big(AccessUnitJoiner::kMaxBytes / 2 + 1, 7);
  EXPECT_TRUE(joiner.push(big, 90, false).empty());
  EXPECT_TRUE(joiner.push(big, 90, false).empty());
  EXPECT_TRUE(joiner.push(kP, 90, true).empty()) << "the rest of a picture too large is dropped with it";
  EXPECT_EQ(joiner.push(kP, 180, true), std::vector<Bytes>{kP}) << "the next picture comes through";
}

}  // namespace
