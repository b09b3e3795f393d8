#include "outgoing_queue.hpp"

#include <gtest/gtest.h>

namespace orvanel_server {
namespace {

OutItem media(std::string tag, std::size_t size) {
  tag.resize(size, '.');
  return OutItem{std::make_shared<const std::string>(std::move(tag)), false, true};
}
OutItem control(std::string text) { return OutItem{std::make_shared<const std::string>(std::move(text)), true, false}; }

std::vector<std::string> drain(OutgoingQueue& q) {
  std::vector<std::string> out;
  while (!q.empty()) {
    out.push_back(q.begin_front().data->substr(0, 2));
    q.pop_front();
  }
  return out;
}

TEST(OutgoingQueue, SlowReceiverLosesOldestMediaButNoMessage) {
  OutgoingQueue q(300, 1000);
  EXPECT_EQ(q.push(media("m1", 100)).dropped, 0u);
  EXPECT_EQ(q.push(control("c1")).dropped, 0u);
  EXPECT_EQ(q.push(media("m2", 100)).dropped, 0u);
  EXPECT_EQ(q.push(media("m3", 100)).dropped, 0u);
  // A fourth picture pushes out the oldest; the message between them stays in place.
  EXPECT_EQ(q.push(media("m4", 150)).dropped, 2u);
  EXPECT_EQ(drain(q), (std::vector<std::string>{"c1", "m3", "m4"}));
  EXPECT_EQ(q.media_bytes(), 0u);
  EXPECT_EQ(q.control_bytes(), 0u);
}

TEST(OutgoingQueue, FrameBeingWrittenIsNeverDropped) {
  OutgoingQueue q(200, 1000);
  q.push(media("m1", 150));
  ASSERT_EQ(q.begin_front().data->substr(0, 2), "m1");
  // Only the frame in flight stands in the way: the new one cannot fit and is the one dropped.
  auto r = q.push(media("m2", 100));
  EXPECT_EQ(r.dropped, 1u);
  EXPECT_FALSE(r.overflow);
  q.pop_front();
  EXPECT_TRUE(q.empty());
  EXPECT_EQ(q.push(media("m3", 200)).dropped, 0u);
}

TEST(OutgoingQueue, MessagesPastTheirCapOverflowInsteadOfBeingDropped) {
  OutgoingQueue q(100, 10);
  EXPECT_FALSE(q.push(control("12345")).overflow);
  EXPECT_FALSE(q.push(control("12345")).overflow);
  auto r = q.push(control("x"));
  EXPECT_TRUE(r.overflow);
  EXPECT_EQ(r.dropped, 0u);
  EXPECT_EQ(q.size(), 2u);
  // Media has its own budget and does not count against messages.
  EXPECT_FALSE(q.push(media("m1", 100)).overflow);
  EXPECT_EQ(q.size(), 3u);
}

}  // namespace
}  // namespace orvanel_server
