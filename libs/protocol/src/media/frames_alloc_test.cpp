// Frames carry every picture of a session: packing allocates once and unpacking not at all.
#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include <gtest/gtest.h>

#include "orvanel_protocol/media/frames.hpp"

namespace {
// Counts calls to operator new in the whole program, so the tests compare the difference around a
// call and not the total.
std::atomic<long> g_allocations{0};
}  // namespace

// Replaces the global operator new. malloc may return null for zero bytes, which would look like a
// failure, so at least one is requested.
void* operator new(std::size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

namespace media = orvanel_protocol::media;

// The payload and id are built before the first count, so their own allocations stay out of it.
TEST(FrameAllocations, PackOnceUnpackNever) {
  const media::Bytes payload(1 << 20, 0x5A);
  const std::string id(40, 's');

  long before = g_allocations.load();
  media::Bytes dc = media::pack_datachannel(media::KIND_H264, payload);
  EXPECT_EQ(g_allocations.load() - before, 1);
  // Capacity equal to size shows that the one allocation was exact, with no growth or slack.
  EXPECT_EQ(dc.capacity(), dc.size());

  before = g_allocations.load();
  auto relay = media::pack_relay(media::KIND_H264, id, payload);
  ASSERT_TRUE(relay.ok());
  EXPECT_EQ(g_allocations.load() - before, 1);
  EXPECT_EQ(relay->capacity(), relay->size());

  // Both unpack results are checked only after the count is taken.
  before = g_allocations.load();
  auto a = media::unpack_datachannel(dc);
  auto b = media::unpack_relay(*relay);
  EXPECT_EQ(g_allocations.load() - before, 0);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->payload.size(), payload.size());
  EXPECT_EQ(b->payload.size(), payload.size());
}

}  // namespace
