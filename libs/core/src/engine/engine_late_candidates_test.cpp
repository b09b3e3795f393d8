// A host engine under Xvfb, on the real connection service, against a scripted viewer with a
// real peer session in a private network namespace (a veth pair gives ICE an address). Once its
// session is up, the viewer names 200 more candidates, each a UDP port of the namespace where the
// test listens (ranked above the pair in use, so the agent checks each it takes): the host's ICE agent checks those it takes, and takes no more than 64 named
// after the answer, so no packet ever reaches a port past the 64th.

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "orvanel_core_test/engine/engine_network.hpp"
#include "orvanel_core_test/engine/scripted_rtc_peer.hpp"
#include "test_scale.hpp"

namespace orvanel_core::engine::testing {
namespace {

using Payload = msg::SignalPayload;

const bool isolated = isolate_network(true);

constexpr int kNamed = 200;
// Below the ports the system hands out, so none is an ICE agent's own.
constexpr std::uint16_t kFirstPort = 21000;

// One UDP socket per named candidate, on the veth address the peers meet on: what the host's
// ICE agent sends to a candidate arrives here, and nothing answers it.
class Listeners {
 public:
  Listeners() {
    for (int i = 0; i < kNamed; ++i) {
      const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      sockaddr_in at{};
      at.sin_family = AF_INET;
      at.sin_port = htons(static_cast<std::uint16_t>(kFirstPort + i));
      at.sin_addr.s_addr = htonl(0x7F000002);  // 127.0.0.2
      if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
        if (fd >= 0) ::close(fd);
        return;
      }
      fds_.push_back(fd);
    }
    counts_.assign(fds_.size(), 0);
  }
  ~Listeners() {
    for (int fd : fds_) ::close(fd);
  }
  bool ok() const { return fds_.size() == kNamed; }
  // Takes every datagram waiting, counted per candidate.
  void drain() {
    std::vector<pollfd> polls;
    for (int fd : fds_) polls.push_back({fd, POLLIN, 0});
    if (::poll(polls.data(), polls.size(), 0) <= 0) return;
    char buffer[2048];
    for (std::size_t i = 0; i < fds_.size(); ++i)
      while ((polls[i].revents & POLLIN) && ::recv(fds_[i], buffer, sizeof buffer, 0) > 0) ++counts_[i];
  }
  long long packets(int from, int to) const {
    long long n = 0;
    for (int i = from; i < to; ++i) n += counts_[static_cast<std::size_t>(i)];
    return n;
  }

 private:
  std::vector<int> fds_;
  std::vector<long long> counts_;
};

class LateCandidates : public EngineNetwork {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(EngineNetwork::SetUp());
    if (IsSkipped()) return;
    host = join(host_clock);
    const std::string host_id = last_id(*host);
    ASSERT_FALSE(host_id.empty());
    ws = scripted_peer("late-candidates");
    ASSERT_TRUE(ws);
    orvanel_server_test::send(*ws, CM{CM::Connect{host_id, std::nullopt}});
    auto incoming = host->wait_for<E::Incoming>();
    ASSERT_TRUE(incoming);
    sid = incoming->session_id;
    host->send(EngineCommand::AcceptSession{incoming->session_id});
    ASSERT_TRUE(expect<SM::Accepted>(*ws, 15s));
    peer.emplace(*ws, sid);
    ASSERT_TRUE(peer->start(msg::Role::Viewer));
    for (const auto until = Clock::now() + 30s; Clock::now() < until && !connected;) pump(50ms);
    ASSERT_TRUE(connected) << "the direct path never came up";
    ASSERT_TRUE(host->wait_status("Connected", 15s));
  }

  // Answers the host's signals and forwards this side's candidates.
  void pump(std::chrono::milliseconds wait) {
    peer->pump(wait, [&](const rtc::RtcEvent& e) {
      if (std::holds_alternative<rtc::RtcEvent::Connected>(e.value)) connected = true;
    });
  }

  std::unique_ptr<TestEngine> host;
  std::unique_ptr<WsClient> ws;
  std::string sid;
  std::optional<ScriptedRtcPeer> peer;
  bool connected = false;
};

// The viewer's own candidates went after the answer too, so the host's 64 are used up within
// the first 64 named here: from the 65th on, none gets a packet. Some of the first do, or the
// count would show nothing of the host's checks.
TEST_F(LateCandidates, NoPacketGoesToACandidatePastTheSixtyFourth) {
  Listeners listeners;
  ASSERT_TRUE(listeners.ok()) << "cannot listen on 127.0.0.2";
  // Ten at a time, a quarter of a second apart: the agent keeps at most 100 pairs to check and
  // drops the newest beyond, so candidates named all at once would be dropped there whatever
  // the host's own bound; named in this rhythm, the agent would check every one it is given.
  for (int i = 0; i < kNamed; ++i) {
    const std::string text = "candidate:" + std::to_string(900 + i) + " 1 UDP 2015364095 127.0.0.2 " +
                             std::to_string(kFirstPort + i) + " typ host";
    orvanel_server_test::send(*ws, CM{CM::Signal{sid, Payload{Payload::Ice{{text, std::string{}, std::uint16_t{0}}}}}});
    if (i % 10 != 9) continue;
    for (const auto until = Clock::now() + 250ms; Clock::now() < until;) {
      pump(20ms);
      listeners.drain();
    }
  }
  // Until the first check has come and then none for 3 s (30 s at most), answering the host's
  // signals meanwhile: a slow build may take the candidates in only seconds after they were named.
  long long seen = 0;
  auto last_change = Clock::now();
  const auto quiet = orvanel_test::scaled(3s);
  for (const auto until = Clock::now() + orvanel_test::scaled(30s);
       Clock::now() < until && (seen == 0 || Clock::now() - last_change < quiet);) {
    pump(50ms);
    listeners.drain();
    if (const long long now = listeners.packets(0, kNamed); now != seen) {
      seen = now;
      last_change = Clock::now();
    }
  }
  const long long first = listeners.packets(0, 64);
  const long long past = listeners.packets(64, kNamed);
  std::printf("%d late candidates: %lld packets to the first 64, %lld to the %d past them\n", kNamed, first, past,
              kNamed - 64);
  EXPECT_GT(first, 0) << "the host checked none of the candidates it took";
  EXPECT_EQ(past, 0) << "the host sent to candidates past its bound";
  EXPECT_LT(command_round_trip(*host).count(), orvanel_test::scaled(1000ms).count());
}

}  // namespace
}  // namespace orvanel_core::engine::testing
