// Two real peer sessions (host and viewer) in one process, inside a private network namespace,
// exchanging their signals in process.

#include "orvanel_core_test/log/captured_log.hpp"
#include "orvanel_core/log/log.hpp"
#include "orvanel_core_test/rtc/h264_test_fixture.hpp"
#include "peer_connection.hpp"
#include "orvanel_core_test/rtc/rtc_test_support.hpp"

#include <gst/webrtc/webrtc.h>

#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <string_view>

namespace orvanel_core::rtc::testing {
namespace {

using orvanel_protocol::messages::IceCandidate;
using orvanel_protocol::messages::Role;
using Bytes = std::vector<std::uint8_t>;

constexpr auto kConnectLimit = 15s;

class PeerSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (netns_addresses().empty()) {
      GTEST_FAIL() << "run through scripts/with-netns.sh: WebRTC tests need their own namespace";
    }
    // A GLib critical (a reference released twice, a bad object handed to GStreamer) fails the
    // test instead of scrolling past.
    g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_ERROR));
  }

  RtcSession make(Role role, Inbox& inbox, IceConfig ice = local_ice()) {
    auto s = rt.run(RtcSession::create(std::move(ice), inbox.sender, role));
    EXPECT_TRUE(s.ok()) << s.error();
    if (!s.ok()) std::abort();
    return std::move(*s);
  }

  std::optional<SignalPayload> signal(const RtcSession& s, SignalPayload p) {
    auto r = rt.run(s.handle_signal(std::move(p)));
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? std::move(*r) : std::nullopt;
  }

  // Offer, answer and candidates, with each side's candidates handed over before the remote
  // description they belong with, so both sides queue and then flush them.
  void connect(const RtcSession& host, Inbox& host_in, const RtcSession& viewer, Inbox& viewer_in) {
    auto offer = rt.run(host.create_offer());
    ASSERT_TRUE(offer.ok()) << offer.error();
    const auto host_candidates = host_in.take_signals(300ms);
    ASSERT_FALSE(host_candidates.empty());
    for (const auto& c : host_candidates) ASSERT_FALSE(signal(viewer, c));
    EXPECT_EQ(pending_count(viewer), host_candidates.size());
    EXPECT_FALSE(remote_description_set(viewer));

    auto answer = signal(viewer, *offer);
    ASSERT_TRUE(answer);
    ASSERT_TRUE(std::holds_alternative<SignalPayload::Answer>(answer->value));
    EXPECT_EQ(pending_count(viewer), 0u);
    EXPECT_TRUE(remote_description_set(viewer));

    const auto viewer_candidates = viewer_in.take_signals(300ms);
    ASSERT_FALSE(viewer_candidates.empty());
    for (const auto& c : viewer_candidates) ASSERT_FALSE(signal(host, c));
    EXPECT_EQ(pending_count(host), viewer_candidates.size());
    EXPECT_FALSE(remote_description_set(host));
    EXPECT_FALSE(signal(host, *answer));
    EXPECT_EQ(pending_count(host), 0u);
    EXPECT_TRUE(remote_description_set(host));

    // Connected twice on each side: the peer connection and the data channel.
    for (Inbox* in : {&host_in, &viewer_in}) {
      ASSERT_TRUE(in->take<RtcEvent::Connected>(kConnectLimit));
      ASSERT_TRUE(in->take<RtcEvent::Connected>(kConnectLimit));
    }
    // Candidates found later go straight to the peer connection.
    for (auto& c : host_in.take_signals(20ms)) signal(viewer, c);
    for (auto& c : viewer_in.take_signals(20ms)) signal(host, c);
  }

  Runtime rt;
};

TEST_F(PeerSessionTest, ConnectsWithQueuedCandidates) {
  Inbox host_in, viewer_in;
  auto host = make(Role::Host, host_in);
  auto viewer = make(Role::Viewer, viewer_in);
  EXPECT_TRUE(host.video_track);
  EXPECT_FALSE(viewer.video_track);

  auto early = rt.run(host.send(Bytes{1, 2, 3}));
  ASSERT_FALSE(early.ok());
  EXPECT_EQ(early.error(), "data channel not open");
  EXPECT_TRUE(rt.run(viewer.send_video_sample(Bytes{0, 0, 0, 1, 0x65})).ok());
  EXPECT_TRUE(rt.run(viewer.flush_ice()).ok());

  connect(host, host_in, viewer, viewer_in);
  EXPECT_TRUE(viewer.data_channel->channel);
  EXPECT_TRUE(host.data_channel->channel);
  EXPECT_EQ(host_in.count<RtcEvent::Failed>() + viewer_in.count<RtcEvent::Failed>(), 0u);
  EXPECT_TRUE(rt.run(host.close()).ok());
  EXPECT_TRUE(rt.run(viewer.close()).ok());
}

TEST_F(PeerSessionTest, OfferCarriesTheH264TrackAndTheDataChannel) {
  Inbox host_in;
  auto host = make(Role::Host, host_in);
  auto offer = rt.run(host.create_offer());
  ASSERT_TRUE(offer.ok()) << offer.error();
  const auto& sdp = std::get<SignalPayload::Offer>(offer->value).sdp;
  EXPECT_NE(sdp.find("m=video "), std::string::npos) << sdp;
  EXPECT_NE(sdp.find("a=rtpmap:96 H264/90000"), std::string::npos) << sdp;
  EXPECT_NE(sdp.find("a=fmtp:96 level-asymmetry-allowed=1;packetization-mode=1;"
                     "profile-level-id=42e01f\r\n"),
            std::string::npos)
      << sdp;
  EXPECT_NE(sdp.find("a=sendonly"), std::string::npos) << sdp;
  EXPECT_NE(sdp.find("m=application "), std::string::npos) << sdp;
  EXPECT_NE(sdp.find("a=group:BUNDLE "), std::string::npos) << sdp;

  // Local candidates: one signal each, in the bundled form.
  const auto candidates = host_in.take_signals(300ms);
  ASSERT_FALSE(candidates.empty());
  for (const auto& c : candidates) {
    const auto& ice = std::get<SignalPayload::Ice>(c.value).candidate;
    EXPECT_EQ(ice.candidate.rfind("candidate:", 0), 0u) << ice.candidate;
    EXPECT_EQ(ice.sdp_mid, std::optional<std::string>(""));
    EXPECT_EQ(ice.sdp_mline_index, std::optional<std::uint16_t>(0));
  }
}

TEST_F(PeerSessionTest, DataChannelMessagesBothWays) {
  Inbox host_in, viewer_in;
  auto host = make(Role::Host, host_in);
  auto viewer = make(Role::Viewer, viewer_in);
  connect(host, host_in, viewer, viewer_in);

  struct Direction {
    const char* name;
    const RtcSession* from;
    Inbox* to;
  };
  for (const auto& d : {Direction{"host to viewer", &host, &viewer_in},
                        Direction{"viewer to host", &viewer, &host_in}}) {
    SCOPED_TRACE(d.name);
    for (std::size_t size : {std::size_t{1}, std::size_t{65536}}) {
      Bytes message(size);
      for (std::size_t i = 0; i < size; ++i) message[i] = std::uint8_t(i * 7 + size);
      ASSERT_TRUE(rt.run(d.from->send(message)).ok()) << size;
      auto got = d.to->take<RtcEvent::Message>(5s);
      ASSERT_TRUE(got) << size;
      EXPECT_EQ(got->data, message) << size;
    }
    auto too_big = rt.run(d.from->send(Bytes(65537, 0x5a)));
    ASSERT_FALSE(too_big.ok());
    EXPECT_EQ(too_big.error().rfind("dc send: ", 0), 0u) << too_big.error();
    // The channel stays open, and the refused message never arrives.
    ASSERT_TRUE(rt.run(d.from->send(Bytes{42})).ok());
    auto next = d.to->take<RtcEvent::Message>(5s);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->data, Bytes{42});
  }

  // A message the peer sends as text arrives like a binary one.
  GError* error = nullptr;
  ASSERT_TRUE(gst_webrtc_data_channel_send_string_full(viewer.data_channel->channel.get(),
                                                       "{\"x\":1}", &error));
  auto text = host_in.take<RtcEvent::Message>(5s);
  ASSERT_TRUE(text);
  EXPECT_EQ(std::string(text->data.begin(), text->data.end()), "{\"x\":1}");

  // After close, sending fails and a second close is harmless.
  EXPECT_TRUE(rt.run(host.close()).ok());
  EXPECT_TRUE(rt.run(host.close()).ok());
  EXPECT_FALSE(rt.run(host.send(Bytes{1})).ok());
  EXPECT_TRUE(rt.run(viewer.close()).ok());
}

TEST_F(PeerSessionTest, VideoSamplesArriveAsDecodableUnits) {
  for (auto [w, h] : {std::pair{1280, 720}, std::pair{1920, 1080}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    Inbox host_in, viewer_in;
    auto host = make(Role::Host, host_in);
    auto viewer = make(Role::Viewer, viewer_in);
    connect(host, host_in, viewer, viewer_in);

    TestEncoder encoder(w, h);
    ASSERT_TRUE(encoder.ok());
    TestDecoder decoder;
    std::optional<I420Picture> last;
    const int frames = 4;
    for (int i = 0; i < frames; ++i) {
      auto unit = encoder.encode(test_picture(w, h, i), i == 0);
      ASSERT_FALSE(unit.empty());
      ASSERT_TRUE(rt.run(host.send_video_sample(std::move(unit))).ok());
    }
    // Each Video event is whole NAL units with 4-byte start codes; decode them as they come.
    int pictures = 0;
    while (pictures < frames) {
      auto video = viewer_in.take<RtcEvent::Video>(5s);
      ASSERT_TRUE(video) << "after " << pictures << " pictures";
      ASSERT_GE(video->data.size(), 5u);
      EXPECT_EQ(Bytes(video->data.begin(), video->data.begin() + 4), (Bytes{0, 0, 0, 1}));
      if (auto picture = decoder.decode(video->data)) {
        last = std::move(picture);
        ++pictures;
      }
    }
    ASSERT_TRUE(last);
    EXPECT_EQ(last->width, w);
    EXPECT_EQ(last->height, h);
    EXPECT_LT(luma_difference(*last, test_picture(w, h, frames - 1)), 6.0);
    EXPECT_GT(luma_difference(*last, test_picture(w, h, frames - 2)), 20.0);
    EXPECT_TRUE(rt.run(host.close()).ok());
    EXPECT_TRUE(rt.run(viewer.close()).ok());
  }
}

// The viewer's answer takes up the key-frame feedback the host's offer asked for.
TEST_F(PeerSessionTest, AnswerCarriesPliFeedback) {
  Inbox host_in, viewer_in;
  auto host = make(Role::Host, host_in);
  auto viewer = make(Role::Viewer, viewer_in);
  auto offer = rt.run(host.create_offer());
  ASSERT_TRUE(offer.ok()) << offer.error();
  EXPECT_NE(std::get<SignalPayload::Offer>(offer->value).sdp.find("a=rtcp-fb:96 nack pli"), std::string::npos)
      << std::get<SignalPayload::Offer>(offer->value).sdp;
  auto answer = signal(viewer, *offer);
  ASSERT_TRUE(answer);
  const auto& sdp = std::get<SignalPayload::Answer>(answer->value).sdp;
  EXPECT_NE(sdp.find("a=rtcp-fb:96 nack pli"), std::string::npos) << sdp;
  EXPECT_TRUE(rt.run(host.close()).ok());
  EXPECT_TRUE(rt.run(viewer.close()).ok());
}

// A key frame the viewer asks for reaches the host as a PLI on its track, and the host's
// session reports it; before the track has come, asking does nothing.
TEST_F(PeerSessionTest, KeyFrameRequestsReachTheHost) {
  Inbox host_in, viewer_in;
  auto host = make(Role::Host, host_in);
  auto viewer = make(Role::Viewer, viewer_in);
  viewer.request_key_frame();  // no track yet
  const auto ask = viewer.key_frame_requester();
  connect(host, host_in, viewer, viewer_in);
  TestEncoder encoder(320, 180);
  ASSERT_TRUE(encoder.ok());
  ASSERT_TRUE(rt.run(host.send_video_sample(encoder.encode(test_picture(320, 180, 0), true))).ok());
  ASSERT_TRUE(viewer_in.take<RtcEvent::Video>(10s)) << "the track never came";
  EXPECT_EQ(host_in.count<RtcEvent::KeyFrameWanted>(), 0u);
  ask();
  EXPECT_TRUE(host_in.take<RtcEvent::KeyFrameWanted>(20s)) << "the host heard of no key-frame request";
  EXPECT_TRUE(rt.run(host.close()).ok());
  EXPECT_TRUE(rt.run(viewer.close()).ok());
  ask();  // after the session: nothing, and no crash
}

// An offer as a standard browser sends it: H.264 with bandwidth feedback (transport-wide
// congestion control), key-frame and loss feedback, and its header extensions.
constexpr const char* kBrowserOffer =
    "v=0\r\n"
    "o=- 4611731400430051336 2 IN IP4 127.0.0.1\r\n"
    "s=-\r\n"
    "t=0 0\r\n"
    "a=group:BUNDLE 0 1\r\n"
    "a=extmap-allow-mixed\r\n"
    "a=msid-semantic: WMS\r\n"
    "m=video 9 UDP/TLS/RTP/SAVPF 96 97\r\n"
    "c=IN IP4 0.0.0.0\r\n"
    "a=rtcp:9 IN IP4 0.0.0.0\r\n"
    "a=ice-ufrag:Ab1c\r\n"
    "a=ice-pwd:aB3dEfGhIjKlMnOpQrStUvWx\r\n"
    "a=ice-options:trickle\r\n"
    "a=fingerprint:sha-256 "
    "5C:4B:2A:19:08:F7:E6:D5:C4:B3:A2:91:80:7F:6E:5D:4C:3B:2A:19:08:F7:E6:D5:C4:B3:A2:91:80:7F:6E:5D\r\n"
    "a=setup:actpass\r\n"
    "a=mid:0\r\n"
    "a=extmap:1 urn:ietf:params:rtp-hdrext:toffset\r\n"
    "a=extmap:2 http://www.webrtc.org/experiments/rtp-hdrext/abs-send-time\r\n"
    "a=extmap:3 urn:3gpp:video-orientation\r\n"
    "a=extmap:4 http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01\r\n"
    "a=extmap:9 urn:ietf:params:rtp-hdrext:sdes:mid\r\n"
    "a=sendonly\r\n"
    "a=msid:- 2f1c7a2e-5d7b-4c59-9d37-1f6e2a0b9c11\r\n"
    "a=rtcp-mux\r\n"
    "a=rtcp-rsize\r\n"
    "a=rtpmap:96 H264/90000\r\n"
    "a=rtcp-fb:96 goog-remb\r\n"
    "a=rtcp-fb:96 transport-cc\r\n"
    "a=rtcp-fb:96 ccm fir\r\n"
    "a=rtcp-fb:96 nack\r\n"
    "a=rtcp-fb:96 nack pli\r\n"
    "a=fmtp:96 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f\r\n"
    "a=rtpmap:97 rtx/90000\r\n"
    "a=fmtp:97 apt=96\r\n"
    "a=ssrc-group:FID 1111 2222\r\n"
    "a=ssrc:1111 cname:b0eGkZ3Xw9yq\r\n"
    "a=ssrc:2222 cname:b0eGkZ3Xw9yq\r\n"
    "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n"
    "c=IN IP4 0.0.0.0\r\n"
    "a=ice-ufrag:Ab1c\r\n"
    "a=ice-pwd:aB3dEfGhIjKlMnOpQrStUvWx\r\n"
    "a=ice-options:trickle\r\n"
    "a=fingerprint:sha-256 "
    "5C:4B:2A:19:08:F7:E6:D5:C4:B3:A2:91:80:7F:6E:5D:4C:3B:2A:19:08:F7:E6:D5:C4:B3:A2:91:80:7F:6E:5D\r\n"
    "a=setup:actpass\r\n"
    "a=mid:1\r\n"
    "a=sctp-port:5000\r\n"
    "a=max-message-size:262144\r\n";

// The viewer's answer to such an offer keeps the feedback and the header extensions it asked
// for that the viewer's stack can give: without the transport-wide-cc extension the sender
// gets no bandwidth feedback and stays at a low resolution.
TEST_F(PeerSessionTest, AnswerKeepsTheFeedbackAndExtensionsOfABrowserOffer) {
  Inbox viewer_in;
  auto viewer = make(Role::Viewer, viewer_in);
  auto answer = signal(viewer, SignalPayload{SignalPayload::Offer{kBrowserOffer}});
  ASSERT_TRUE(answer);
  const auto& sdp = std::get<SignalPayload::Answer>(answer->value).sdp;
  for (const char* line : {"a=rtcp-fb:96 transport-cc\r\n", "a=rtcp-fb:96 nack pli\r\n", "a=rtcp-fb:96 ccm fir\r\n",
                           "a=extmap:4 http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01\r\n",
                           "a=recvonly\r\n",
                           "a=fmtp:96 packetization-mode=1;level-asymmetry-allowed=1\r\n"}) {
    EXPECT_NE(sdp.find(line), std::string::npos) << line << " missing from\n" << sdp;
  }
  // webrtcbin writes its own "nack pli" line as well as the one taken up: harmless, the same
  // feedback twice. The fmtp carries nothing of the offerer's streams.
  EXPECT_EQ(sdp.find("a=extmap:4 "), sdp.rfind("a=extmap:4 ")) << sdp;
  EXPECT_EQ(sdp.find("cname"), std::string::npos) << sdp;
  // Extensions nothing here reads are not taken up.
  EXPECT_EQ(sdp.find("abs-send-time"), std::string::npos) << sdp;
  EXPECT_EQ(sdp.find("video-orientation"), std::string::npos) << sdp;
  EXPECT_TRUE(rt.run(viewer.close()).ok());
}

// A browser offers several H.264 formats, each with its own feedback; the viewer answers with
// one of them, and every format line of its answer (rtpmap, fmtp, rtcp-fb) must name a format
// its m-line carries: a standard offerer refuses the whole answer otherwise.
TEST_F(PeerSessionTest, AnswerNamesOnlyTheFormatsItCarries) {
  std::string offer = kBrowserOffer;
  const auto replace = [&offer](std::string_view from, std::string_view to) {
    const auto at = offer.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    offer.replace(at, from.size(), to);
  };
  replace("m=video 9 UDP/TLS/RTP/SAVPF 96 97\r\n", "m=video 9 UDP/TLS/RTP/SAVPF 96 97 102 116\r\n");
  replace("a=fmtp:97 apt=96\r\n",
          "a=fmtp:97 apt=96\r\n"
          "a=rtpmap:102 H264/90000\r\n"
          "a=rtcp-fb:102 transport-cc\r\n"
          "a=rtcp-fb:102 nack pli\r\n"
          "a=fmtp:102 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42001f\r\n"
          "a=rtpmap:116 H264/90000\r\n"
          "a=rtcp-fb:116 transport-cc\r\n"
          "a=rtcp-fb:116 nack pli\r\n"
          "a=fmtp:116 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=4d001f\r\n");
  Inbox viewer_in;
  auto viewer = make(Role::Viewer, viewer_in);
  auto answer = signal(viewer, SignalPayload{SignalPayload::Offer{offer}});
  ASSERT_TRUE(answer);
  const auto& sdp = std::get<SignalPayload::Answer>(answer->value).sdp;
  const auto mline = sdp.find("m=video ");
  ASSERT_NE(mline, std::string::npos) << sdp;
  std::istringstream formats(sdp.substr(mline, sdp.find("\r\n", mline) - mline));
  std::set<std::string> carried;
  std::string word;
  for (int i = 0; formats >> word; ++i) {
    if (i >= 3) carried.insert(word);  // m=video port proto formats...
  }
  EXPECT_FALSE(carried.empty()) << sdp;
  std::istringstream lines(sdp);
  std::string line;
  int format_lines = 0;
  while (std::getline(lines, line)) {
    for (std::string_view prefix : {"a=rtpmap:", "a=fmtp:", "a=rtcp-fb:"}) {
      if (line.rfind(prefix, 0) != 0) continue;
      const std::string pt = line.substr(prefix.size(), line.find(' ') - prefix.size());
      ++format_lines;
      EXPECT_TRUE(pt == "*" || carried.count(pt)) << line << " names a format the m-line does not carry:\n" << sdp;
    }
  }
  EXPECT_GT(format_lines, 0) << sdp;
  EXPECT_TRUE(rt.run(viewer.close()).ok());
}

TEST_F(PeerSessionTest, UnusableDescriptionsLeaveTheFlagUnset) {
  struct Case {
    const char* name;
    bool offer;
    std::string sdp;
    const char* prefix;  // the error's start; "" = the parser's message, no label
  };
  const std::vector<Case> cases = {
      {"empty answer", false, "", "invalid SDP"},
      {"garbage answer", false, "not an sdp at all", "invalid SDP"},
      {"answer without media", false, "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\n",
       "set remote answer: "},
      {"garbage offer", true, "hello", "invalid SDP"},
      {"answer the stack refuses", false,
       "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\nm=audio 9 RTP/AVP 0\r\n",
       "set remote answer: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Inbox host_in;
    auto host = make(Role::Host, host_in);
    ASSERT_TRUE(rt.run(host.create_offer()).ok());
    SignalPayload p = c.offer ? SignalPayload{SignalPayload::Offer{c.sdp}}
                              : SignalPayload{SignalPayload::Answer{c.sdp}};
    auto r = rt.run(host.handle_signal(std::move(p)));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind(c.prefix, 0), 0u) << r.error();
    EXPECT_FALSE(remote_description_set(host));
    // Candidates keep being queued.
    SignalPayload ice{SignalPayload::Ice{IceCandidate{
        "candidate:1 1 UDP 2015364095 127.0.0.9 9 typ host", "", 0}}};
    ASSERT_TRUE(rt.run(host.handle_signal(ice)).ok());
    EXPECT_EQ(pending_count(host), 1u);
    EXPECT_TRUE(rt.run(host.close()).ok());
  }
}

// Candidates that come before the remote description are kept up to a bound and the rest
// dropped; the kept ones are applied with the description.
TEST_F(PeerSessionTest, EarlyCandidatesAreCapped) {
  Inbox host_in, viewer_in;
  auto host = make(Role::Host, host_in);
  auto viewer = make(Role::Viewer, viewer_in);
  auto offer = rt.run(host.create_offer());
  ASSERT_TRUE(offer.ok()) << offer.error();
  for (std::size_t i = 0; i < kMaxEarlyCandidates + 500; ++i) {
    const std::string text = "candidate:" + std::to_string(i) + " 1 UDP 1 127.0.0.9 " +
                             std::to_string(10 + i) + " typ host";
    ASSERT_TRUE(rt.run(viewer.handle_signal(SignalPayload{SignalPayload::Ice{IceCandidate{text, "", 0}}})).ok());
  }
  EXPECT_EQ(pending_count(viewer), kMaxEarlyCandidates);
  auto answer = signal(viewer, *offer);
  ASSERT_TRUE(answer);
  EXPECT_TRUE(std::holds_alternative<SignalPayload::Answer>(answer->value));
  EXPECT_EQ(pending_count(viewer), 0u);
  EXPECT_TRUE(rt.run(host.close()).ok());
  EXPECT_TRUE(rt.run(viewer.close()).ok());
}

TEST_F(PeerSessionTest, FlushStopsAtTheFirstBadCandidate) {
  Inbox host_in, viewer_in;
  auto host = make(Role::Host, host_in);
  auto viewer = make(Role::Viewer, viewer_in);
  auto offer = rt.run(host.create_offer());
  ASSERT_TRUE(offer.ok());
  for (const char* text : {"candidate:1 1 UDP 2015364095 127.0.0.9 9 typ host",
                           "candidate:2 1 UDP 1\r\na=injected", "candidate:3 1 UDP 1 127.0.0.9 10 typ host"}) {
    ASSERT_TRUE(rt.run(viewer.handle_signal(SignalPayload{SignalPayload::Ice{IceCandidate{text, "", 0}}})).ok());
  }
  EXPECT_EQ(pending_count(viewer), 3u);
  auto r = rt.run(viewer.handle_signal(*offer));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("flush ice: ", 0), 0u) << r.error();
  // The remote offer stays applied, the rest of the queue is gone, and no answer was made.
  EXPECT_TRUE(remote_description_set(viewer));
  EXPECT_EQ(pending_count(viewer), 0u);
  GstWebRTCSessionDescription* desc = nullptr;
  g_object_get(viewer.peer_connection->webrtc(), "local-description", &desc, nullptr);
  EXPECT_EQ(desc, nullptr);
  if (desc) gst_webrtc_session_description_free(desc);

  // After the remote description, a bad candidate fails at once with its own label.
  auto bad = rt.run(viewer.handle_signal(SignalPayload{SignalPayload::Ice{IceCandidate{"typ host", "", 0}}}));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().rfind("add ice: ", 0), 0u) << bad.error();
}

// A session that is closed and dropped, or only dropped, lets go of everything: its pipeline
// is finalized, and with it every callback's clone of the events sender, so the channel closes.
// Any reference released twice on the way is a GLib critical, fatal here.
TEST_F(PeerSessionTest, DroppedSessionsReleaseTheirPipelines) {
  for (const bool close_first : {true, false}) {
    SCOPED_TRACE(close_first ? "closed, then dropped" : "dropped without a close");
    Inbox host_in, viewer_in;
    {
      auto host = make(Role::Host, host_in);
      auto viewer = make(Role::Viewer, viewer_in);
      connect(host, host_in, viewer, viewer_in);
      ASSERT_TRUE(rt.run(host.send(Bytes{7})).ok());
      ASSERT_TRUE(viewer_in.take<RtcEvent::Message>(5s));
      ASSERT_TRUE(rt.run(host.send_video_sample(Bytes{0, 0, 0, 1, 0x09, 0xf0})).ok());
      if (close_first) {
        EXPECT_TRUE(rt.run(host.close()).ok());
        EXPECT_TRUE(rt.run(viewer.close()).ok());
        // A closed peer connection answers with an error, it does not leave the caller waiting.
        auto offer = rt.run(host.create_offer(), 10s);
        ASSERT_FALSE(offer.ok());
        EXPECT_EQ(offer.error().rfind("create offer: ", 0), 0u) << offer.error();
      }
    }
    host_in.sender.reset();
    viewer_in.sender.reset();
    for (Inbox* in : {&host_in, &viewer_in}) {
      const auto until = std::chrono::steady_clock::now() + 10s;
      while (!in->closed() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(20ms);
      }
      EXPECT_TRUE(in->closed()) << "a pipeline, or a callback's events sender, was kept alive";
    }
  }
}

// The peer vanishes (every packet between the veth addresses dropped) while far more is queued
// on the data channel than the association takes: the SCTP encoder waits inside its send for
// room that never comes. The close still stops the pipeline, within its limit, and says so.
TEST_F(PeerSessionTest, CloseStopsAPipelineWhoseSctpSendWaits) {
  auto lines = std::make_shared<log::CapturedLog>();
  log::set_sink(lines);
  Inbox host_in, viewer_in;
  auto host = make(Role::Host, host_in);
  auto viewer = make(Role::Viewer, viewer_in);
  connect(host, host_in, viewer, viewer_in);
  ASSERT_EQ(std::system(ORVANEL_DROP_DIRECT_SCRIPT), 0);
  DataChannel channel;
  {
    std::lock_guard lock(host.data_channel->mutex);
    channel = host.data_channel->channel;
  }
  ASSERT_TRUE(channel);
  // Past the session's own limit on purpose (RtcSession::send would refuse beyond it): 32 MiB.
  const std::vector<std::uint8_t> chunk(64000, 0x55);
  for (int i = 0; i < 512; ++i) {
    GBytes* bytes = g_bytes_new(chunk.data(), chunk.size());
    GError* error = nullptr;
    ASSERT_TRUE(gst_webrtc_data_channel_send_data_full(channel.get(), bytes, &error));
    g_bytes_unref(bytes);
  }
  // Until the encoder has taken all it can: the amount still queued stops falling.
  guint64 queued = 0, before = ~guint64{0};
  for (const auto until = std::chrono::steady_clock::now() + 20s;
       queued != before && std::chrono::steady_clock::now() < until;) {
    before = queued;
    std::this_thread::sleep_for(200ms);
    g_object_get(channel.get(), "buffered-amount", &queued, nullptr);
  }
  ASSERT_GT(queued, 4u << 20) << "the association took everything: nothing waits in the encoder";
  channel.reset();
  EXPECT_TRUE(rt.run(host.close()).ok());
  EXPECT_EQ(lines->count("a peer connection stopped"), 1u);
  EXPECT_EQ(lines->count("did not stop within"), 0u) << "the pipeline was left stuck on its thread";
  EXPECT_TRUE(rt.run(viewer.close()).ok());
  log::set_sink(nullptr);
  ASSERT_EQ(std::system("tc qdisc del dev lo clsact"), 0);
}

TEST_F(PeerSessionTest, UnreachableCandidatesEndInFailed) {
  Inbox host_in, viewer_in;
  auto host = make(Role::Host, host_in);
  auto viewer = make(Role::Viewer, viewer_in);
  auto offer = rt.run(host.create_offer());
  ASSERT_TRUE(offer.ok());
  auto answer = signal(viewer, *offer);
  ASSERT_TRUE(answer);
  EXPECT_FALSE(signal(host, *answer));
  // Each side hears only of an address where nobody listens.
  const SignalPayload nowhere{SignalPayload::Ice{IceCandidate{
      "candidate:1 1 UDP 2015364095 127.0.0.9 9 typ host", "", 0}}};
  signal(host, nowhere);
  signal(viewer, nowhere);
  for (Inbox* in : {&host_in, &viewer_in}) {
    auto failed = in->take<RtcEvent::Failed>(30s);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->text, "ice failed");
    EXPECT_EQ(in->count<RtcEvent::Connected>(), 0u);
  }
}

}  // namespace
}  // namespace orvanel_core::rtc::testing
