/*
 * Checks the depacketizer against a table of packet sequences and then against a fragmented unit
 * that never ends. The table covers each packet type it accepts, lost and interrupted fragments,
 * malformed aggregates and the types it refuses. Every case has a depacketizer of its own, fed in
 * order, so a later packet also shows what state the earlier ones left behind.
 */
#include "orvanel_core/rtc/h264_depacketizer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using orvanel_core::rtc::H264Depacketizer;
using Bytes = std::vector<std::uint8_t>;

// Three outcomes are told apart: a finished unit, an empty expected for a fragment that is
// accepted but finishes nothing, and rejected, for which expected is not looked at.
struct Packet {
  std::uint16_t sequence;
  Bytes payload;
  Bytes expected;       // Annex-B output when accepted
  bool rejected = false;
};

struct Case {
  std::string name;
  std::vector<Packet> packets;  // fed in order to one depacketizer
};

// Puts the four-byte start code in front of a unit, as the depacketizer does for each one it gives
// out.
Bytes sc(const Bytes& unit) {
  Bytes out{0, 0, 0, 1};
  for (auto b : unit) out.push_back(b);
  return out;
}

// The inner copy returns the position after a, which is where b begins.
Bytes cat(const Bytes& a, const Bytes& b) {
  Bytes out(a.size() + b.size());
  std::copy(b.begin(), b.end(), std::copy(a.begin(), a.end(), out.begin()));
  return out;
}

// FU indicator 0x7c: F=0, NRI=3, type 28. FU header: S=0x80, E=0x40, type 5 (IDR slice).
const Bytes kIdrHeader{0x65};

// The first payload byte selects the path by its low five bits: 0x78 is type 24 (STAP-A), 0x7c and
// 0x3c are type 28 (FU-A). In the NRI case, 0x3c keeps 0x20 and the FU header 0x81 adds type 1, so
// the unit begins with 0x21. In the lost-middle case, sequence 3 after 1 breaks the fragment, and
// the packet after it shows that single units still get through.
std::vector<Case> cases() {
  return {
      {"single NAL unit", {{1, {0x67, 0x42, 0xe0, 0x1f}, sc({0x67, 0x42, 0xe0, 0x1f})}}},
      {"two-byte single NAL unit", {{1, {0x41, 0x9a}, sc({0x41, 0x9a})}}},
      {"STAP-A with SPS and PPS",
       {{1, {0x78, 0x00, 0x03, 0x67, 0x42, 0xe0, 0x00, 0x02, 0x68, 0xce},
         cat(sc({0x67, 0x42, 0xe0}), sc({0x68, 0xce}))}}},
      {"FU-A start, middle and end",
       {{7, {0x7c, 0x85, 0xaa, 0xbb}, {}},
        {8, {0x7c, 0x05, 0xcc}, {}},
        {9, {0x7c, 0x45, 0xdd, 0xee}, sc({0x65, 0xaa, 0xbb, 0xcc, 0xdd, 0xee})}}},
      {"FU-A across sequence wrap",
       {{65535, {0x7c, 0x85, 0x01}, {}}, {0, {0x7c, 0x45, 0x02}, sc({0x65, 0x01, 0x02})}}},
      {"FU-A keeps NRI of the indicator",
       {{1, {0x3c, 0x81, 0x10}, {}}, {2, {0x3c, 0x41, 0x11}, sc({0x21, 0x10, 0x11})}}},
      {"FU-A with a lost middle drops the unit",
       {{1, {0x7c, 0x85, 0xaa}, {}},
        {3, {0x7c, 0x45, 0xbb}, {}, true},
        {4, {0x41, 0x9a}, sc({0x41, 0x9a})}}},
      {"FU-A end without start",
       {{1, {0x7c, 0x45, 0xaa}, {}, true}}},
      {"FU-A middle without start",
       {{1, {0x7c, 0x05, 0xaa}, {}, true}}},
      {"FU-A with start and end bits",
       {{1, {0x7c, 0xc5, 0xaa, 0xbb}, sc({0x65, 0xaa, 0xbb})}}},
      {"FU-A with start and end bits ends an unfinished unit",
       {{1, {0x7c, 0x85, 0x11}, {}},
        {2, {0x7c, 0xc1, 0xaa}, sc({0x61, 0xaa})},
        {3, {0x7c, 0x45, 0x22}, {}, true}}},
      {"new FU-A start replaces an unfinished one",
       {{1, {0x7c, 0x85, 0xaa}, {}},
        {2, {0x7c, 0x81, 0xbb}, {}},
        {3, {0x7c, 0x41, 0xcc}, sc({0x61, 0xbb, 0xcc})}}},
      {"single NAL unit interrupts an FU-A",
       {{1, {0x7c, 0x85, 0xaa}, {}},
        {2, {0x41, 0x9a}, sc({0x41, 0x9a})},
        {3, {0x7c, 0x45, 0xbb}, {}, true}}},
      {"empty payload", {{1, {}, {}, true}}},
      {"one-byte payload", {{1, {0x41}, {}, true}}},
      {"one-byte payload then a good packet",
       {{1, {0x41}, {}, true}, {2, {0x41, 0x9a}, sc({0x41, 0x9a})}}},
      {"STAP-A with a size past the end", {{1, {0x78, 0x00, 0x05, 0x67, 0x42}, {}, true}}},
      {"STAP-A with a zero size", {{1, {0x78, 0x00, 0x00}, {}, true}}},
      {"STAP-A with a dangling size byte", {{1, {0x78, 0x00, 0x01, 0x67, 0x00}, {}, true}}},
      {"type 0", {{1, {0x00, 0x01}, {}, true}}},
      {"STAP-B", {{1, {0x19, 0x00, 0x01}, {}, true}}},
      {"MTAP16", {{1, {0x1a, 0x00, 0x01}, {}, true}}},
      {"MTAP24", {{1, {0x1b, 0x00, 0x01}, {}, true}}},
      {"FU-B", {{1, {0x1d, 0x85, 0x00, 0x01}, {}, true}}},
      {"type 30", {{1, {0x1e, 0x00}, {}, true}}},
      {"type 31", {{1, {0x1f, 0x00}, {}, true}}},
  };
}

TEST(H264Depacketizer, Table) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    H264Depacketizer d;
    for (std::size_t i = 0; i < c.packets.size(); ++i) {
      SCOPED_TRACE("packet " + std::to_string(i));
      const auto& p = c.packets[i];
      auto out = d.push(p.payload, p.sequence);
      if (p.rejected) {
        EXPECT_FALSE(out.ok());
        if (!out.ok()) {
          // Each error has to start with the name of its source; the rest of the text is left
          // open.
          EXPECT_EQ(out.error().rfind("h264 depacketizer: ", 0), 0u) << out.error();
        }
      } else {
        ASSERT_TRUE(out.ok()) << out.error();
        EXPECT_EQ(*out, p.expected);
      }
    }
  }
}

// A sender that never sets the end bit must not make unit_ grow without end. The start fragment
// has sequence 0 and the middle ones count on from 1, so the refusal comes from the size and not
// from a gap.
TEST(H264Depacketizer, EndlessFragmentIsBounded) {
  H264Depacketizer d;
  Bytes chunk(60000, 0x11);
  chunk[0] = 0x7c;
  chunk[1] = 0x85;
  ASSERT_TRUE(d.push(chunk, 0).ok());
  chunk[1] = 0x05;
  std::uint16_t seq = 1;
  bool dropped = false;
  // Each push stores 59998 of the chunk's 60000 bytes, as the two FU-A bytes are not kept; the two
  // extra chunks make up for that.
  for (std::size_t sent = 0; sent < H264Depacketizer::kMaxUnitBytes + 2 * chunk.size(); sent += chunk.size()) {
    if (!d.push(chunk, seq++).ok()) {
      dropped = true;
      break;
    }
  }
  EXPECT_TRUE(dropped);
  // After the drop the next unit is read normally.
  auto out = d.push(Bytes{0x41, 0x9a}, seq);
  // The refused push already advanced seq, so this packet is next in order, and it finds no
  // leftover of the dropped unit.
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(*out, sc({0x41, 0x9a}));
}

}  // namespace
