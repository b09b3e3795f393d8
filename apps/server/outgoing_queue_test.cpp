#include "outgoing_queue.hpp"

#include <gtest/gtest.h>

namespace orvanel_server {
namespace {

OutItem media(std::string tag, std::size_t size) {
  tag.resize(size, '.');
  OutItem item;
  item.data = std::make_shared<const Bytes>(tag);
  item.droppable = true;
  return item;
}
OutItem control(std::string text) {
  OutItem item;
  item.data = std::make_shared<const Bytes>(text);
  item.text = true;
  return item;
}
OutItem picture(std::string tag, std::size_t size, bool idr, std::string stream = "s1") {
  OutItem item = media(std::move(tag), size);
  item.h264 = true;
  item.idr = idr;
  item.stream = std::move(stream);
  return item;
}

std::vector<std::string> drain(OutgoingQueue& q) {
  std::vector<std::string> out;
  while (!q.empty()) {
    out.emplace_back(q.begin_front().data->view().substr(0, 2));
    q.pop_front();
  }
  return out;
}

TEST(OutgoingQueue, SlowReceiverLosesOldestMediaButNoMessage) {
  OutgoingQueue q(300);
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
  OutgoingQueue q(200);
  q.push(media("m1", 150));
  ASSERT_EQ(q.begin_front().data->view().substr(0, 2), "m1");
  // Only the frame in flight stands in the way: the new one cannot fit and is the one dropped.
  auto r = q.push(media("m2", 100));
  EXPECT_EQ(r.dropped, 1u);
  q.pop_front();
  EXPECT_TRUE(q.empty());
  EXPECT_EQ(q.push(media("m3", 200)).dropped, 0u);
}

TEST(OutgoingQueue, MessagesWaitWhateverTheirSize) {
  OutgoingQueue q(100);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(q.push(control(std::string(1000, 'c'))).dropped, 0u);
  EXPECT_EQ(q.control_bytes(), 100'000u);
  // Media has its own cap and does not count against messages.
  EXPECT_EQ(q.push(media("m1", 100)).dropped, 0u);
  EXPECT_EQ(q.size(), 101u);
}

TEST(OutgoingQueue, AfterALostPictureItsStreamWaitsForAnIdr) {
  OutgoingQueue q(400);
  q.push(picture("i1", 100, true));
  q.push(picture("p1", 100, false));
  q.push(picture("q1", 100, false, "s2"));  // another session's stream is not affected
  q.push(picture("p2", 100, false));
  // Room for p3 costs i1, and with it p1 and p2, which depend on it.
  EXPECT_EQ(q.push(picture("p3", 150, false)).dropped, 4u);
  EXPECT_EQ(q.push(picture("p4", 10, false)).dropped, 1u);
  EXPECT_EQ(q.push(picture("i2", 100, true)).dropped, 0u);
  EXPECT_EQ(q.push(picture("p5", 100, false)).dropped, 0u);
  EXPECT_EQ(drain(q), (std::vector<std::string>{"q1", "i2", "p5"}));
  // A picture lost before the queue has the same effect.
  q.lost_picture("s1");
  EXPECT_EQ(q.push(picture("p6", 10, false)).dropped, 1u);
  EXPECT_EQ(q.push(picture("q2", 10, false, "s2")).dropped, 0u);
  EXPECT_EQ(q.push(picture("i3", 10, true)).dropped, 0u);
  EXPECT_EQ(drain(q), (std::vector<std::string>{"q2", "i3"}));
}

}  // namespace
}  // namespace orvanel_server
