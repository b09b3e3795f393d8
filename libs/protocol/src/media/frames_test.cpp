/*
 * Pins the byte layout of both frame kinds and the rules for refusing a bad one. Packed frames are
 * compared with literal bytes, then unpacked again, and the pointers of the results are checked to
 * lie inside the frame.
 */
#include "orvanel_protocol/media/frames.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace media = orvanel_protocol::media;
using Bytes = media::Bytes;

// An empty payload is valid and leaves just the kind byte, but a frame with no bytes at all has no
// kind and is refused.
TEST(Frames, DataChannelLayout) {
  EXPECT_EQ(media::pack_datachannel(4, media::ByteView{}), Bytes{0x04});
  EXPECT_EQ(media::pack_datachannel(media::KIND_INPUT, "{}"), (Bytes{0x03, '{', '}'}));
  EXPECT_FALSE(media::unpack_datachannel(media::ByteView{}).has_value());
  // The kinds include 0 and 255 to show that unpacking hands back whatever byte it finds.
  for (const std::uint8_t kind : {0, 1, 6, 7, 255}) {
    const Bytes frame = media::pack_datachannel(kind, "xyz");
    auto f = media::unpack_datachannel(frame);
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->kind, kind);
    EXPECT_EQ(media::as_text(f->payload), "xyz");
    EXPECT_EQ(f->payload.data(), frame.data() + 1);  // a view, not a copy
  }
  const Bytes one{0x04};
  auto f = media::unpack_datachannel(one);
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->kind, 4);
  EXPECT_TRUE(f->payload.empty());
}

TEST(Frames, RelayLayout) {
  auto packed = media::pack_relay(1, "s1", Bytes{0xAA});
  ASSERT_TRUE(packed.ok());
  // Kind 01, length 00 02, the letters s and 1, then the payload byte.
  EXPECT_EQ(*packed, (Bytes{0x01, 0x00, 0x02, 0x73, 0x31, 0xAA}));
  auto f = media::unpack_relay(*packed);
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->kind, 1);
  EXPECT_EQ(f->session_id, "s1");
  EXPECT_EQ(f->payload.size(), 1u);
  EXPECT_EQ(f->payload[0], 0xAA);
  // The id starts after the three header bytes and is a view into the packed frame.
  EXPECT_EQ(f->session_id.data(), reinterpret_cast<const char*>(packed->data() + 3));

  // A 300-byte id: the length field is big-endian.
  const std::string id(300, 'i');
  auto big = media::pack_relay(media::KIND_H264, id, "p");
  ASSERT_TRUE(big.ok());
  // 300 is 0x012C, so both length bytes are non-zero and differ, and swapping them would show.
  EXPECT_EQ((*big)[1], 0x01);
  EXPECT_EQ((*big)[2], 0x2C);
  EXPECT_EQ(big->size(), 3u + 300u + 1u);
  auto g = media::unpack_relay(*big);
  ASSERT_TRUE(g.has_value());
  EXPECT_EQ(g->session_id, id);
  EXPECT_EQ(media::as_text(g->payload), "p");

  // The longest id the field holds, and one byte more, which is refused.
  EXPECT_TRUE(media::pack_relay(2, std::string(65535, 'a'), "").ok());
  auto too_long = media::pack_relay(2, std::string(65536, 'a'), "");
  ASSERT_FALSE(too_long.ok());
  EXPECT_EQ(too_long.error(), "pack relay: session id longer than 65535 bytes");
}

// Covers frames shorter than the header, an id length that is exact, one too long or far too long,
// and ids that are not valid UTF-8. The payload may hold any bytes, such as the NUL in one case.
TEST(Frames, RelayUnpackRejectsMalformedFrames) {
  struct Case {
    Bytes frame;
    bool ok;
    std::uint8_t kind;
    std::string id, payload;
  } cases[] = {
      {{}, false, 0, "", ""},
      {{0x05, 0x00}, false, 0, "", ""},
      {{0x05, 0x00, 0x00}, true, 5, "", ""},
      {{0x05, 0x00, 0x04, 'a', 'b', 'c'}, false, 0, "", ""},  // id runs past the end
      {{0x05, 0x00, 0x03, 'a', 'b', 'c'}, true, 5, "abc", ""},
      {{0x05, 0xFF, 0xFF, 'a'}, false, 0, "", ""},
      {{0x00, 0x00, 0x01, 'a', 'z'}, true, 0, "a", "z"},
      {{0xFF, 0x00, 0x01, 'a'}, true, 255, "a", ""},
      {{0x01, 0x00, 0x02, 0xC3, 0xA9, 0x00}, true, 1, "\xC3\xA9", std::string(1, '\0')},
      {{0x01, 0x00, 0x01, 0xC3, 0xA9}, false, 0, "", ""},  // id cut inside a character
      {{0x01, 0x00, 0x02, 0xFF, 0xFE}, false, 0, "", ""},
      {{0x01, 0x00, 0x03, 0xED, 0xA0, 0x80}, false, 0, "", ""},  // a surrogate
  };
  for (const auto& c : cases) {
    auto f = media::unpack_relay(c.frame);
    // Stops the test on a mismatch, because the lines below dereference f.
    ASSERT_EQ(f.has_value(), c.ok) << testing::PrintToString(c.frame);
    if (!c.ok) continue;
    EXPECT_EQ(f->kind, c.kind);
    EXPECT_EQ(f->session_id, c.id);
    EXPECT_EQ(media::as_text(f->payload), c.payload);
  }
}

}  // namespace
