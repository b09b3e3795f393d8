// A host engine under Xvfb, on the real connection service, against a scripted viewer with a
// real peer session in a private network namespace (a veth pair gives ICE an address). The
// viewer does what no page would over the direct path: it opens 500 more data channels, names
// 5,000 candidates after the answer and floods key events. The host keeps its pictures on the
// channel "session", keeps answering its commands, and ends the session at once.

#include <gst/webrtc/webrtc.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "../rtc/peer_connection.hpp"
#include "orvanel_core_test/rtc/rtc_test_support.hpp"
#include "session_end.hpp"
#include "orvanel_core_test/engine/engine_network.hpp"
#include "orvanel_protocol/media/frames.hpp"
#include "test_scale.hpp"

namespace orvanel_core::engine::testing {
namespace {

using Payload = msg::SignalPayload;
using orvanel_test::scaled;

const bool isolated = isolate_network(true);

// What the host does at once (answer a command, leave the session on Disconnect) takes it a few
// milliseconds; a second is what a user still takes for at once.
const auto kAtOnce = scaled(1s);
const long long kAnsweredMs = std::chrono::duration_cast<std::chrono::milliseconds>(kAtOnce).count();

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM"); -1 when missing.
long long status_kib(const std::string& field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field + ":", 0) == 0) return std::stoll(line.substr(field.size() + 1));
  return -1;
}

// A counter of /proc/net/snmp in this network namespace, such as ("Ip", "OutNoRoutes"); -1 when
// missing. Each group is a line of names followed by a line of values.
long long snmp_counter(const std::string& group, const std::string& name) {
  std::ifstream in("/proc/net/snmp");
  for (std::string names, values; std::getline(in, names) && std::getline(in, values);) {
    if (names.rfind(group + ":", 0) != 0) continue;
    std::istringstream n(names), v(values);
    for (std::string key, value; n >> key && v >> value;)
      if (key == name) return std::stoll(value);
  }
  return -1;
}

class HostileViewer : public EngineNetwork {
 protected:
  void SetUp() override {
    EngineNetwork::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    host = join(host_clock);
    const std::string host_id = last_id(*host);
    ASSERT_FALSE(host_id.empty());
    ws = scripted_peer("hostile-viewer");
    ASSERT_TRUE(ws);
    orvanel_server_test::send(*ws, CM{CM::Connect{host_id, std::nullopt}});
    auto incoming = host->wait_for<E::Incoming>();
    ASSERT_TRUE(incoming);
    sid = incoming->session_id;
    host->send(EngineCommand::AcceptSession{sid});
    ASSERT_TRUE(expect<SM::Accepted>(*ws, 15s));
    auto [tx, rx] = async::make_channel<rtc::RtcEvent>();
    events = std::move(rx);
    auto made = rt.run(rtc::RtcSession::create(test_config("").ice, rtc::RtcEventSender(tx),
                                               msg::Role::Viewer));
    ASSERT_TRUE(made) << made.error();
    peer = std::move(*made);
    // Signalling both ways until the data channel is open and pictures come on it.
    for (const auto until = Clock::now() + 30s; Clock::now() < until && messages < 3;) pump(50ms);
    ASSERT_GE(messages, 3u) << "no pictures on the channel \"session\"";
  }

  void TearDown() override {
    if (peer) (void)rt.run(peer->close());
  }

  // Answers the host's signals, forwards this side's candidates, counts the host's messages.
  void pump(std::chrono::milliseconds wait) {
    if (auto f = ws->next(wait); f && f->text) {
      auto m = SM::deserialize(f->data);
      if (m) {
        if (auto* s = std::get_if<SM::Signal>(&m->value)) {
          auto reply = rt.run(peer->handle_signal(s->payload));
          if (reply && *reply) orvanel_server_test::send(*ws, CM{CM::Signal{sid, std::move(**reply)}});
        }
      }
    }
    while (auto e = events.try_receive()) {
      if (auto* s = std::get_if<rtc::RtcEvent::Signal>(&e->value)) {
        orvanel_server_test::send(*ws, CM{CM::Signal{sid, s->payload}});
      } else if (auto* v = std::get_if<rtc::RtcEvent::Video>(&e->value)) {
        for (std::size_t i = 0; i + 4 < v->data.size(); ++i) {
          if (v->data[i] == 0 && v->data[i + 1] == 0 && v->data[i + 2] == 1 && (v->data[i + 3] & 0x1F) == 5) {
            ++track_idr_pictures;
            break;
          }
        }
      } else if (auto* m = std::get_if<rtc::RtcEvent::Message>(&e->value)) {
        ++messages;
        auto frame = media::unpack_datachannel(m->data);
        if (frame && frame->kind == media::KIND_META) {
          if (auto read = msg::SessionMeta::deserialize(media::as_text(frame->payload))) meta = std::move(*read);
        } else if (frame && (frame->kind == media::KIND_H264 || frame->kind == media::KIND_JPEG) && !meta) {
          ++pictures_before_meta;
        }
      }
    }
  }

  // The host's messages on the channel "session" go on: more come within `limit`.
  bool messages_go_on(std::chrono::seconds limit) {
    const std::size_t before = messages;
    for (const auto until = Clock::now() + limit; Clock::now() < until;) {
      pump(20ms);
      if (messages >= before + 3) return true;
    }
    return false;
  }

  rtc::testing::Runtime rt;
  // The host's deadlines pass only when a test moves its clock; its pictures and the peer
  // session run in real time.
  const async::Instant host_start = host_clock->now();
  std::unique_ptr<TestEngine> host;
  std::unique_ptr<WsClient> ws;
  std::string sid;
  async::Receiver<rtc::RtcEvent> events;
  std::optional<rtc::RtcSession> peer;
  std::size_t messages = 0;
  std::optional<msg::SessionMeta> meta;  // the last metadata on the channel
  std::size_t pictures_before_meta = 0;  // pictures on the channel before any metadata
  std::size_t track_idr_pictures = 0;    // IDR pictures on the host's track
};

// Key frames asked for over RTCP come: asked every 600 ms for 6 s, the track brings an IDR
// picture for (nearly) each request, where the host's own every 30 pictures give 3 or 4.
TEST_F(HostileViewer, KeyFramesAskedForComeOnTheTrack) {
  for (const auto until = Clock::now() + 10s; Clock::now() < until && track_idr_pictures == 0;) pump(20ms);
  ASSERT_GT(track_idr_pictures, 0u) << "no picture on the track";
  const std::size_t before = track_idr_pictures;
  for (int i = 0; i < 10; ++i) {
    peer->request_key_frame();
    for (const auto until = Clock::now() + 600ms; Clock::now() < until;) pump(20ms);
  }
  for (const auto until = Clock::now() + 300ms; Clock::now() < until;) pump(20ms);
  EXPECT_GE(track_idr_pictures - before, 7u) << "the host did not answer the key-frame requests";
}

// A viewer that reads only the data channel (the host's first pictures and its first metadata
// went by relay, before the channel opened) learns the picture's size there, before its first
// picture there.
TEST_F(HostileViewer, AChannelOnlyViewerLearnsThePictureSize) {
  for (const auto until = Clock::now() + 15s; Clock::now() < until && !meta;) pump(20ms);
  ASSERT_TRUE(meta) << "no metadata on the data channel";
  EXPECT_EQ(meta->width, 1280u);
  EXPECT_EQ(meta->height, 720u);
  EXPECT_EQ(pictures_before_meta, 0u);
}

TEST_F(HostileViewer, ExtraChannelsAreClosedAndPicturesStayOnTheSessionChannel) {
  GstElement* webrtc = peer->peer_connection->webrtc();
  const long long rss_before = status_kib("VmRSS");
  for (int i = 0; i < 500; ++i) {
    GstWebRTCDataChannel* channel = nullptr;
    const std::string label = i % 2 ? "session" : "extra-" + std::to_string(i);  // a second "session" too
    g_signal_emit_by_name(webrtc, "create-data-channel", label.c_str(), nullptr, &channel);
    if (channel) g_object_unref(channel);
  }
  EXPECT_LT(command_round_trip(*host).count(), kAnsweredMs);
  EXPECT_TRUE(messages_go_on(10s)) << "the host's pictures left the channel \"session\"";
  EXPECT_LT(command_round_trip(*host).count(), kAnsweredMs);
  // Host and scripted viewer share this process: the growth is both sides' together.
  std::printf("500 extra data channels: the process (host and viewer) grew by %.1f MiB (VmRSS)\n",
              static_cast<double>(status_kib("VmRSS") - rss_before) / 1024);
  for (const auto& text : host->statuses()) EXPECT_NE(text, "Using a relayed connection");
  host->skip_to_end();
  host->send(EngineCommand::Disconnect{});
  EXPECT_TRUE(host->wait_for<E::SessionEnded>(nullptr, kAtOnce));
}

// The viewer goes on opening channels while the host leaves the session: each open reaches the
// host on a stream of its own, the last ones while the host's association is closing. The host
// leaves the session, and the process (host and viewer) lives on.
TEST_F(HostileViewer, ChannelsOpenedWhileTheHostLeavesEndOnlyTheSession) {
  GstElement* webrtc = peer->peer_connection->webrtc();
  host->skip_to_end();
  host->send(EngineCommand::Disconnect{});
  // Until the host's close of the channel "session" has come, and 400 opens past it.
  std::size_t past_close = 0;
  bool closed = false;
  for (int i = 0; i < 1000 && past_close < 400; ++i) {
    GstWebRTCDataChannel* channel = nullptr;
    const std::string label = "late-" + std::to_string(i);
    g_signal_emit_by_name(webrtc, "create-data-channel", label.c_str(), nullptr, &channel);
    if (channel) g_object_unref(channel);
    while (auto e = events.try_receive()) closed = closed || std::holds_alternative<rtc::RtcEvent::Closed>(e->value);
    if (closed) ++past_close;
    std::this_thread::sleep_for(2ms);  // opens spread over the host's teardown, not sent at once
  }
  EXPECT_TRUE(closed) << "the host's close of the channel never came";
  EXPECT_TRUE(host->wait_for<E::SessionEnded>(nullptr, kAtOnce));
  EXPECT_LT(command_round_trip(*host).count(), kAnsweredMs);
}

TEST_F(HostileViewer, LateCandidatesAndAKeyFloodCostTheHostBoundedWork) {
  // The candidates name addresses that no route of this namespace reaches: each check the
  // host's ICE agent sends to one is counted as a packet without a route.
  const long long unrouted_before = snmp_counter("Ip", "OutNoRoutes");
  const auto named = Clock::now();
  for (int i = 0; i < 5000; ++i) {
    const std::string text = "candidate:" + std::to_string(i) + " 1 UDP 2015364095 10.77." + std::to_string(i / 250) +
                             "." + std::to_string(i % 250 + 1) + " " + std::to_string(40000 + i % 1000) + " typ host";
    orvanel_server_test::send(*ws, CM{CM::Signal{sid, Payload{Payload::Ice{{text, std::string{}, std::uint16_t{0}}}}}});
  }
  EXPECT_LT(command_round_trip(*host).count(), kAnsweredMs);
  EXPECT_TRUE(messages_go_on(10s));
  // Until the checks to those addresses have stopped for 3 s (30 s at most).
  long long unrouted = snmp_counter("Ip", "OutNoRoutes");
  auto last_change = Clock::now();
  for (const auto until = Clock::now() + 30s; Clock::now() < until && Clock::now() - last_change < 3s;) {
    pump(100ms);
    if (const long long now = snmp_counter("Ip", "OutNoRoutes"); now != unrouted) {
      unrouted = now;
      last_change = Clock::now();
    }
  }
  std::printf("5,000 late candidates: %lld packets to their addresses, the last %.1f s after they were named\n",
              unrouted - unrouted_before, std::chrono::duration<double>(last_change - named).count());

  // Key events as fast as the channel takes them, for a few seconds, while the host is asked
  // to answer.
  std::atomic<bool> stop{false};
  std::atomic<std::size_t> sent{0};
  std::thread flood([&] {
    const auto down = media::pack_datachannel(media::KIND_INPUT, std::string_view(R"({"type":"key_down","code":"ShiftLeft","key":"Shift"})"));
    const auto up = media::pack_datachannel(media::KIND_INPUT, std::string_view(R"({"type":"key_up","code":"ShiftLeft","key":"Shift"})"));
    while (!stop) {
      auto a = rt.run(peer->send(down));
      auto b = rt.run(peer->send(up));
      if (a && b) sent += 2;
    }
  });
  std::vector<long long> answers;
  for (const auto until = Clock::now() + 5s; Clock::now() < until;) answers.push_back(command_round_trip(*host).count());
  stop = true;
  flood.join();
  EXPECT_GT(sent.load(), 1000u);
  std::printf("key flood: %zu events in 5 s; the host answered in at most %lld ms (%zu answers)\n", sent.load(),
              *std::max_element(answers.begin(), answers.end()), answers.size());
  for (long long ms : answers) EXPECT_LT(ms, kAnsweredMs) << "the host's loop lagged behind the key flood";
  EXPECT_TRUE(messages_go_on(10s));
  host->skip_to_end();
  host->send(EngineCommand::Disconnect{});
  EXPECT_TRUE(host->wait_for<E::SessionEnded>(nullptr, kAtOnce));
}

// The viewer closes its peer connection without a word to the service, so the host waits for
// the service's peer_left; a new viewer's session replaces that one meanwhile. The old
// session's wait goes with it: the new session lives on until it falls back to the relay.
TEST_F(HostileViewer, ASessionThatReplacesOneWhosePeerLeftIsNotEndedForIt) {
  (void)rt.run(peer->close());
  peer.reset();
  // The host has seen the channel close: the old session is lost unless peer_left comes first.
  ASSERT_TRUE(host_clock->wait_armed(host_start + kLostGrace, 30s)) << "the host never noticed the closed channel";
  auto second = WsClient::connect(server->port());
  ASSERT_TRUE(second);
  orvanel_server_test::send(*second, CM{CM::Register{"script", "Linux", false, "second-viewer"}});
  ASSERT_TRUE(expect<SM::Registered>(*second));
  std::string host_id;
  for (const auto& e : host->seen())
    if (auto* r = std::get_if<E::Registered>(&e.value)) host_id = r->id;
  host->skip_to_end();
  // A second on, so that the new session's deadlines are instants of their own.
  host_clock->advance(1s);
  orvanel_server_test::send(*second, CM{CM::Connect{host_id, std::nullopt}});
  auto incoming = host->wait_for<E::Incoming>();
  ASSERT_TRUE(incoming);
  ASSERT_NE(incoming->session_id, sid);
  const std::size_t from = host->seen().size();
  host->send(EngineCommand::AcceptSession{incoming->session_id});
  ASSERT_TRUE(expect<SM::Accepted>(*second, 15s));
  // Nothing answers the new session's offer: it goes over the relay after 8 s, still live,
  // though the old session's deadline has long passed by then.
  ASSERT_TRUE(move_to(*host_clock, host_start + 9s)) << "the new session has no 8 s relay deadline";
  EXPECT_TRUE(host->wait_status("Using a relayed connection", 20s));
  // The old session ends as the new one starts; nothing ends the new one.
  const auto& seen = host->seen();
  bool started = false;
  for (std::size_t i = from; i < seen.size(); ++i) {
    started = started || std::holds_alternative<E::SessionStarted>(seen[i].value);
    if (auto* ended = std::get_if<E::SessionEnded>(&seen[i].value); ended && started)
      ADD_FAILURE() << "the new session ended: " << ended->reason;
  }
  EXPECT_TRUE(started);
}

}  // namespace
}  // namespace orvanel_core::engine::testing
