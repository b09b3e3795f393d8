// Receivers that read slowly or not at all: what gives way (pictures, in a decodable order),
// what waits (everything else), and when the service gives up on a receiver.

#include "fixture.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include <atomic>
#include <thread>

namespace orvanel_server_test {
namespace {

// An H.264 access unit of about `size` bytes: one IDR slice or one P slice, numbered.
std::string access_unit(int number, bool idr, std::size_t size) {
  std::string au("\x00\x00\x00\x01", 4);
  au += idr ? '\x65' : '\x41';
  au += std::to_string(10000000 + number);
  au.resize(size, '\x5a');
  return au;
}

struct Picture {
  int number = -1;
  bool idr = false;
};

std::optional<Picture> read_picture(const Frame& f) {
  auto frame = orvanel_protocol::media::unpack_relay(orvanel_protocol::media::as_bytes(f.data));
  if (!frame || frame->kind != orvanel_protocol::media::KIND_H264 || frame->payload.size() < 13) return std::nullopt;
  const std::string_view p = orvanel_protocol::media::as_text(frame->payload);
  return Picture{std::stoi(std::string(p.substr(5, 8))) - 10000000, p[4] == '\x65'};
}

TEST_F(ServiceTest, AfterADroppedPictureTheViewerGetsNoneUntilAnIdr) {
  Node host = join();
  Node viewer = join();
  const std::string sid = live_session(viewer, host);
  ASSERT_FALSE(sid.empty());
  // The viewer reads nothing while the host sends an IDR, 40 P pictures of 1 MiB, an IDR and
  // three more P pictures.
  std::vector<Picture> sent;
  for (int i = 0; i < 45; ++i) sent.push_back(Picture{i, i == 0 || i == 41});
  for (const Picture& p : sent)
    ASSERT_TRUE(host->send_binary(relay_frame(2, sid, access_unit(p.number, p.idr, 1 << 20))));
  send(*host.ws, CM{CM::Disconnect{sid}});  // a marker after the last picture
  int last = -1;
  int received = 0;
  for (;;) {
    auto f = viewer->next(10s);
    ASSERT_TRUE(f) << "the marker never came";
    if (f->text) break;
    auto p = read_picture(*f);
    ASSERT_TRUE(p);
    // A picture that does not follow the one before it must decode on its own.
    if (p->number != last + 1) {
      EXPECT_TRUE(p->idr) << "picture " << p->number << " after " << last;
    }
    EXPECT_GT(p->number, last);
    last = p->number;
    ++received;
  }
  EXPECT_LT(received, 45);  // some were dropped, or the test shows nothing
  EXPECT_EQ(last, 44);      // the pictures after the second IDR all came
}

// Sends `count` relay frames of `size` bytes of an undroppable kind from another thread, as a
// client does that writes while its peer is busy.
std::thread send_in_background(WsClient& ws, const std::string& sid, int count, std::size_t size,
                               std::atomic<int>& written) {
  return std::thread([&ws, sid, count, size, &written] {
    for (int i = 0; i < count; ++i) {
      std::string payload = std::to_string(10000000 + i);
      payload.resize(size, 'k');
      if (!ws.send_binary(relay_frame(3, sid, payload))) return;
      ++written;
    }
  });
}

TEST_F(ServiceTest, MessagesForABusyHostWaitAndAllArrive) {
  Node host = join();
  Node viewer = join();
  const std::string sid = live_session(viewer, host);
  ASSERT_FALSE(sid.empty());
  // 40 MiB of input for a host that reads nothing for a while: more than a queue holds, so
  // the service holds back the sender instead.
  constexpr int kFrames = 40;
  std::atomic<int> written{0};
  std::thread sender = send_in_background(*viewer.ws, sid, kFrames, 1 << 20, written);
  for (int i = 0; i < 200 && written < 12; ++i) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(1s);  // the host stays busy past the point where queues are full
  for (int i = 0; i < kFrames; ++i) {
    auto f = host->next(10s);
    ASSERT_TRUE(f && !f->text) << i;
    auto frame = orvanel_protocol::media::unpack_relay(orvanel_protocol::media::as_bytes(f->data));
    ASSERT_TRUE(frame);
    EXPECT_EQ(orvanel_protocol::media::as_text(frame->payload).substr(0, 8), std::to_string(10000000 + i));
  }
  sender.join();
  EXPECT_EQ(written, kFrames);
}

TEST_F(ServiceTest, AClientThatReadsNothingIsClosedAfterTheStallTime) {
  start_server({"--stall-timeout", "2"});
  Node host = join();
  Node viewer = join();
  const std::string sid = live_session(viewer, host);
  ASSERT_FALSE(sid.empty());
  std::atomic<int> written{0};
  const auto start = std::chrono::steady_clock::now();
  std::thread sender = send_in_background(*viewer.ws, sid, 24, 1 << 20, written);
  sender.join();
  // The host never reads: it is closed, and its viewer told.
  auto left = expect<SM::PeerLeft>(*viewer.ws, 20s);
  ASSERT_TRUE(left);
  EXPECT_EQ(left->reason, "peer went offline");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_NE(server_->log().find("read nothing for 2 s"), std::string::npos);
}

TEST_F(ServiceTest, FramesPastTheMemoryBudgetAreDroppedAndTheirSendersTold) {
  start_server({"--memory-budget", "64"});  // large reads may use 56 MiB of it
  // Ten clients in five sessions each start a 7 MiB clipboard frame; then all of them end theirs.
  std::vector<Node> nodes;
  std::vector<std::string> sids;
  for (int i = 0; i < 5; ++i) {
    nodes.push_back(join());
    nodes.push_back(join());
    sids.push_back(live_session(nodes[nodes.size() - 2], nodes.back()));
    ASSERT_FALSE(sids.back().empty());
  }
  const std::string body(7 << 20, 'c');
  for (std::size_t i = 0; i < nodes.size(); ++i)
    ASSERT_TRUE(nodes[i]->send_fragment(relay_frame(6, sids[i / 2], body), false)) << i;
  for (auto& n : nodes) ASSERT_TRUE(n->send_fragment("", true));
  // Each frame either reaches the other side or its sender hears why not.
  int delivered = 0, busy = 0;
  for (const auto until = std::chrono::steady_clock::now() + 20s;
       delivered + busy < 10 && std::chrono::steady_clock::now() < until;) {
    for (auto& n : nodes) {
      while (auto f = n->next(10ms)) {
        if (f->text) {
          EXPECT_NE(f->data.find("busy"), std::string::npos) << f->data;
          ++busy;
        } else {
          EXPECT_EQ(f->data.size(), 3 + sids[0].size() + body.size());
          ++delivered;
        }
      }
    }
  }
  EXPECT_EQ(delivered + busy, 10);
  for (auto& n : nodes) expect_silence(*n.ws, 0ms);
  EXPECT_GE(busy, 2);
  EXPECT_GE(delivered, 1);
  // What was held is given back: a frame fits again.
  ASSERT_TRUE(nodes[0]->send_binary(relay_frame(6, sids[0], body)));
  auto f = nodes[1]->next(5s);
  ASSERT_TRUE(f && !f->text);
  EXPECT_NE(server_->log().find("memory budget spent"), std::string::npos);
}

TEST_F(ServiceTest, EachMessageGivesItsBytesBackToTheBudgetOnceHandled) {
  start_server({"--memory-budget", "64"});
  Node n = join();
  ASSERT_FALSE(n.id.empty());
  // Far more than the budget in all, one message at a time: each is read, answered (it is no
  // JSON) and its bytes given back, so none is refused for a spent budget.
  const std::string junk(200 * 1024, 'x');
  for (int i = 0; i < 400; ++i) {
    ASSERT_TRUE(n->send_text(junk)) << i;
    const std::string error = expect_error(*n.ws);
    ASSERT_EQ(error.find("busy"), std::string::npos) << i << ": " << error;
    ASSERT_NE(error.find("bad message"), std::string::npos) << i << ": " << error;
  }
}

TEST_F(ServiceTest, RelayFramesOutsideASessionAreSkippedUnread) {
  Node lone = join();
  // A frame larger than any limit, with no session to go to: skipped without an answer.
  ASSERT_TRUE(lone->send_binary(relay_frame(2, "no-session", std::string(12 * 1024 * 1024, 'x'))));
  expect_silence(*lone.ws);
  send(*lone.ws, CM{CM::QueryPresence{{lone.id}}});
  EXPECT_TRUE(expect<SM::Presence>(*lone.ws));
}

TEST_F(ServiceTest, AConnectionThatDoesNotRegisterIsClosedWithinTheHandshakeTime) {
  // One upgraded and silent, one that never finishes its HTTP request.
  auto silent = open();
  ASSERT_TRUE(silent);
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket raw(io);
  raw.connect({boost::asio::ip::make_address("127.0.0.1"), server_->port()});
  boost::asio::write(raw, boost::asio::buffer(std::string("GET /ws HTTP/1.1\r\nHost: x\r\n")));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(silent->wait_closed(15s));
  char byte;
  boost::system::error_code ec;
  raw.read_some(boost::asio::buffer(&byte, 1), ec);  // ends when the service closes it
  EXPECT_TRUE(ec);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 12s);
  EXPECT_NE(server_->log().find("not registered in time"), std::string::npos);
  // A client that registers stays.
  Node n = join();
  ASSERT_FALSE(n.id.empty());
  expect_silence(*n.ws, 6s);
  send(*n.ws, CM{CM::QueryPresence{{n.id}}});
  auto p = expect<SM::Presence>(*n.ws);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->online, std::vector<std::string>{n.id});
}

}  // namespace
}  // namespace orvanel_server_test
