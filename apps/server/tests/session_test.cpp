// The road of a session through the real service: registration, requests, acceptance, signals,
// relay frames, the end of a session, presence and the unattended flag.

#include "fixture.hpp"

#include <filesystem>
#include <regex>
#include <thread>

namespace orvanel_server_test {
namespace {

using Ice = msg::SignalPayload::Ice;

TEST_F(ServiceTest, RegisterGivesAStableNineDigitAddress) {
  Node a = join_exact("install-a");
  ASSERT_FALSE(a.id.empty());
  EXPECT_TRUE(std::regex_match(a.id, std::regex("[1-9][0-9]{8}"))) << a.id;
  EXPECT_EQ(a.display, a.id.substr(0, 3) + " " + a.id.substr(3, 3) + " " + a.id.substr(6, 3));
  a.ws->drop();
  // The same installation gets the same address again; another one gets its own.
  Node again = join_exact("install-a");
  EXPECT_EQ(again.id, a.id);
  Node b = join_exact("install-b");
  EXPECT_NE(b.id, a.id);
  // Without an install id every connection gets a fresh address.
  Node anon1 = join_exact("");
  Node anon2 = join_exact("");
  EXPECT_TRUE(std::regex_match(anon1.id, std::regex("[1-9][0-9]{8}")));
  EXPECT_NE(anon1.id, anon2.id);
}

TEST_F(ServiceTest, AddressSurvivesARestartWithADataDirectory) {
  const std::string dir = make_temp_dir();
  start_server({"--data-dir", dir});
  std::string first;
  {
    Node a = join_exact("install-restart");
    first = a.id;
  }
  ASSERT_EQ(server_->stop(), 0);
  start_server({"--data-dir", dir});
  Node a = join_exact("install-restart");
  EXPECT_EQ(a.id, first);
  Node other = join_exact("install-other");
  EXPECT_NE(other.id, first);
  std::filesystem::remove_all(dir);
}

TEST_F(ServiceTest, SecondRegistrationOfAnInstallationReplacesTheFirst) {
  Node old_host = join_exact("install-twice", "old");
  Node viewer = join();
  const std::string sid = live_session(viewer, old_host);
  ASSERT_FALSE(sid.empty());

  Node new_host = join_exact("install-twice", "new");
  EXPECT_EQ(new_host.id, old_host.id);
  EXPECT_TRUE(old_host->wait_closed(3s));
  auto left = expect<SM::PeerLeft>(*viewer.ws);
  ASSERT_TRUE(left);
  EXPECT_EQ(left->session_id, sid);
  EXPECT_EQ(left->reason, "peer went offline");

  // The address now leads to the new connection.
  send(*viewer.ws, CM{CM::Connect{new_host.id, std::nullopt}});
  auto in = expect<SM::Incoming>(*new_host.ws);
  ASSERT_TRUE(in);
  EXPECT_NE(in->session_id, sid);
}

TEST_F(ServiceTest, ConnectToAnOfflineOrUnknownTarget) {
  Node viewer = join();
  Node gone = join();
  const std::string gone_id = gone.id;
  gone.ws->drop();
  // Wait until the service has seen it go.
  for (int i = 0; i < 100; ++i) {
    send(*viewer.ws, CM{CM::QueryPresence{{gone_id}}});
    auto p = expect<SM::Presence>(*viewer.ws);
    if (p && p->online.empty()) break;
    std::this_thread::sleep_for(20ms);
  }
  for (const std::string& target : {gone_id, std::string("000000000"), std::string("not an address")}) {
    send(*viewer.ws, CM{CM::Connect{target, std::nullopt}});
    EXPECT_NE(expect_error(*viewer.ws).find("not online"), std::string::npos) << target;
  }
}

TEST_F(ServiceTest, IncomingCarriesTheRequestAndAcceptGivesRoles) {
  Node host = join("", "host-box", true);
  Node viewer = join("", "viewer-box");
  send(*viewer.ws, CM{CM::Connect{host.id, std::string("s3cret pass")}});
  auto in = expect<SM::Incoming>(*host.ws);
  ASSERT_TRUE(in);
  EXPECT_TRUE(std::regex_match(in->session_id, std::regex("[0-9a-f]{32}"))) << in->session_id;
  EXPECT_EQ(in->from_id, viewer.id);
  EXPECT_EQ(in->from_display, viewer.display);
  EXPECT_EQ(in->hostname, "viewer-box");
  EXPECT_TRUE(in->unattended);
  EXPECT_EQ(in->password, std::optional<std::string>("s3cret pass"));
  expect_silence(*viewer.ws);

  send(*host.ws, CM{CM::Accept{in->session_id}});
  auto h = expect<SM::Accepted>(*host.ws);
  auto v = expect<SM::Accepted>(*viewer.ws);
  ASSERT_TRUE(h && v);
  EXPECT_EQ(*h, (SM::Accepted{in->session_id, viewer.id, viewer.display, msg::Role::Host, "viewer-box"}));
  EXPECT_EQ(*v, (SM::Accepted{in->session_id, host.id, host.display, msg::Role::Viewer, "host-box"}));
}

TEST_F(ServiceTest, SessionIdsDifferPerRequest) {
  Node host = join();
  Node viewer = join();
  Node other = join();
  send(*viewer.ws, CM{CM::Connect{host.id, std::nullopt}});
  send(*other.ws, CM{CM::Connect{host.id, std::nullopt}});
  auto a = expect<SM::Incoming>(*host.ws);
  auto b = expect<SM::Incoming>(*host.ws);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->session_id, b->session_id);
  EXPECT_EQ(a->password, std::nullopt);
}

TEST_F(ServiceTest, SetUnattendedIsWhatTheNextRequestCarries) {
  Node host = join("", "h", false);
  Node viewer = join();
  for (bool enabled : {true, false, true}) {
    send(*host.ws, CM{CM::SetUnattended{enabled}});
    // set_unattended has no answer: a presence round trip shows it has been taken in.
    send(*host.ws, CM{CM::QueryPresence{{}}});
    ASSERT_TRUE(expect<SM::Presence>(*host.ws));
    send(*viewer.ws, CM{CM::Connect{host.id, std::nullopt}});
    auto in = expect<SM::Incoming>(*host.ws);
    ASSERT_TRUE(in);
    EXPECT_EQ(in->unattended, enabled);
    send(*host.ws, CM{CM::Deny{in->session_id, std::nullopt}});  // answered: the next may follow
    ASSERT_TRUE(expect<SM::Denied>(*viewer.ws));
  }
  expect_silence(*host.ws);
}

TEST_F(ServiceTest, DenyReachesTheRequesterWithItsReason) {
  Node host = join();
  Node viewer = join();
  for (const std::optional<std::string>& reason : {std::optional<std::string>("busy right now"),
                                                   std::optional<std::string>()}) {
    send(*viewer.ws, CM{CM::Connect{host.id, std::nullopt}});
    auto in = expect<SM::Incoming>(*host.ws);
    ASSERT_TRUE(in);
    send(*host.ws, CM{CM::Deny{in->session_id, reason}});
    auto d = expect<SM::Denied>(*viewer.ws);
    ASSERT_TRUE(d);
    EXPECT_EQ(*d, (SM::Denied{in->session_id, reason}));
    expect_silence(*host.ws);
    // The refused session is gone: a late accept starts nothing.
    send(*host.ws, CM{CM::Accept{in->session_id}});
    expect_silence(*viewer.ws);
  }
}

TEST_F(ServiceTest, SignalsArriveUnchangedAndInOrderBothWays) {
  Node host = join();
  Node viewer = join();
  const std::string sid = live_session(viewer, host);
  ASSERT_FALSE(sid.empty());

  auto payloads = [](const std::string& side) {
    std::vector<msg::SignalPayload> p;
    p.push_back(side == "host" ? msg::SignalPayload{msg::SignalPayload::Offer{"v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\n"}}
                               : msg::SignalPayload{msg::SignalPayload::Answer{"v=0\r\nanswer é\r\n"}});
    for (std::uint16_t i = 0; i < 40; ++i)
      p.push_back(msg::SignalPayload{Ice{msg::IceCandidate{"candidate:" + side + std::to_string(i) + " 1 UDP 1 127.0.0.1 9 typ host",
                                                           i % 2 ? std::optional<std::string>("0") : std::nullopt,
                                                           i % 3 ? std::optional<std::uint16_t>(i) : std::nullopt}}});
    return p;
  };
  const auto from_host = payloads("host");
  const auto from_viewer = payloads("viewer");
  // Interleave the two directions.
  for (std::size_t i = 0; i < from_host.size(); ++i) {
    send(*host.ws, CM{CM::Signal{sid, from_host[i]}});
    send(*viewer.ws, CM{CM::Signal{sid, from_viewer[i]}});
  }
  for (std::size_t i = 0; i < from_host.size(); ++i) {
    auto at_viewer = expect<SM::Signal>(*viewer.ws);
    ASSERT_TRUE(at_viewer);
    EXPECT_EQ(*at_viewer, (SM::Signal{sid, from_host[i]})) << i;
    auto at_host = expect<SM::Signal>(*host.ws);
    ASSERT_TRUE(at_host);
    EXPECT_EQ(*at_host, (SM::Signal{sid, from_viewer[i]})) << i;
  }
}

TEST_F(ServiceTest, RelayFramesFlowFromAcceptanceAndAfterUseRelay) {
  Node host = join();
  Node viewer = join();
  const std::string sid = live_session(viewer, host);
  ASSERT_FALSE(sid.empty());

  // Before any use_relay: a frame whose data-channel send failed still gets through.
  const std::string early = relay_frame(3, sid, R"({"type":"mouse_move","x":0.5,"y":0.5})");
  ASSERT_TRUE(viewer->send_binary(early));
  auto f = host->next();
  ASSERT_TRUE(f && !f->text);
  EXPECT_EQ(f->data, early);

  // use_relay from one side moves the other side too.
  send(*viewer.ws, CM{CM::UseRelay{sid}});
  auto u = expect<SM::UseRelay>(*host.ws);
  ASSERT_TRUE(u);
  EXPECT_EQ(u->session_id, sid);
  send(*host.ws, CM{CM::UseRelay{sid}});  // already relayed: nothing more to tell
  expect_silence(*viewer.ws);

  std::string big(1 << 20, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  const std::vector<std::string> to_viewer = {relay_frame(2, sid, big), relay_frame(4, sid, R"({"width":1})"),
                                              relay_frame(5, sid, ""), relay_frame(1, sid, "\xff\xd8jpeg"),
                                              relay_frame(9, sid, "unknown kind passes")};
  const std::vector<std::string> to_host = {relay_frame(3, sid, "{}"), relay_frame(6, sid, "clip")};
  for (const auto& frame : to_viewer) ASSERT_TRUE(host->send_binary(frame));
  for (const auto& frame : to_host) ASSERT_TRUE(viewer->send_binary(frame));
  for (const auto& frame : to_viewer) {
    auto got = viewer->next();
    ASSERT_TRUE(got && !got->text);
    EXPECT_EQ(got->data, frame);
  }
  for (const auto& frame : to_host) {
    auto got = host->next();
    ASSERT_TRUE(got && !got->text);
    EXPECT_EQ(got->data, frame);
  }
}

TEST_F(ServiceTest, TheOtherSideHearsWhyASessionEnded) {
  struct Case {
    const char* name;
    bool by_host;
    bool drop_connection;
    const char* reason;
  };
  for (const Case& c : {Case{"viewer disconnects", false, false, "peer disconnected"},
                        Case{"host disconnects", true, false, "peer disconnected"},
                        Case{"viewer's connection drops", false, true, "peer went offline"},
                        Case{"host's connection drops", true, true, "peer went offline"}}) {
    SCOPED_TRACE(c.name);
    Node host = join();
    Node viewer = join();
    const std::string sid = live_session(viewer, host);
    ASSERT_FALSE(sid.empty());
    Node& leaving = c.by_host ? host : viewer;
    Node& staying = c.by_host ? viewer : host;
    if (c.drop_connection) {
      leaving->drop();
    } else {
      send(*leaving.ws, CM{CM::Disconnect{sid}});
    }
    auto left = expect<SM::PeerLeft>(*staying.ws);
    ASSERT_TRUE(left);
    EXPECT_EQ(*left, (SM::PeerLeft{sid, c.reason}));
    if (!c.drop_connection) {
      expect_silence(*leaving.ws);
      // Late messages for the ended session are dropped without a fuss on either side.
      send(*staying.ws, CM{CM::Signal{sid, msg::SignalPayload{msg::SignalPayload::Answer{"late"}}}});
      ASSERT_TRUE(staying->send_binary(relay_frame(1, sid, "late")));
      expect_silence(*staying.ws);
      expect_silence(*leaving.ws);
    }
  }
}

TEST_F(ServiceTest, PresenceListsTheOnlineAddressesAsked) {
  Node a = join();
  Node b = join();
  Node asker = join();
  send(*asker.ws, CM{CM::QueryPresence{{b.id, "000000000", a.id, asker.id}}});
  auto p = expect<SM::Presence>(*asker.ws);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->online, (std::vector<std::string>{b.id, a.id, asker.id}));
  send(*asker.ws, CM{CM::QueryPresence{{}}});
  p = expect<SM::Presence>(*asker.ws);
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->online.empty());
}

TEST_F(ServiceTest, AcceptingANewSessionEndsTheOldOneForItsThirdParty) {
  Node host = join();
  Node first = join();
  Node second = join();
  const std::string old_sid = live_session(first, host);
  ASSERT_FALSE(old_sid.empty());
  const std::string new_sid = live_session(second, host);
  ASSERT_FALSE(new_sid.empty());
  auto left = expect<SM::PeerLeft>(*first.ws);
  ASSERT_TRUE(left);
  EXPECT_EQ(*left, (SM::PeerLeft{old_sid, "peer disconnected"}));
  // The old session is gone: its late goodbye must not end the host's new session.
  send(*first.ws, CM{CM::Disconnect{old_sid}});
  expect_silence(*host.ws);
  ASSERT_TRUE(second->send_binary(relay_frame(1, new_sid, "still live")));
  auto f = host->next();
  ASSERT_TRUE(f && !f->text);
}

// Every request ends at the computer asked exactly once, whatever else it has live: one whose
// requester goes away unanswered is reported by its id, and the live session goes on (for one
// that runs out of time, see ExpiryTest).
TEST_F(ServiceTest, EveryUnansweredRequestEndsAtTheHostDuringASession) {
  Node host = join();
  Node viewer = join();
  const std::string sid = live_session(viewer, host);
  ASSERT_FALSE(sid.empty());
  Node asker = join();
  send(*asker.ws, CM{CM::Connect{host.id, std::nullopt}});
  auto gone = expect<SM::Incoming>(*host.ws);
  ASSERT_TRUE(gone);
  asker->drop();
  auto left = expect<SM::PeerLeft>(*host.ws);
  ASSERT_TRUE(left);
  EXPECT_EQ(*left, (SM::PeerLeft{gone->session_id, "peer went offline"}));
  ASSERT_TRUE(viewer->send_binary(relay_frame(1, sid, "still live")));
  auto f = host->next();
  ASSERT_TRUE(f && !f->text) << "the live session ended";
}

// One unanswered request per source network and target: a second one from that network, by any
// of its computers, is refused as busy until the first is answered; other networks and other
// targets are not held up.
TEST_F(ServiceTest, OneUnansweredRequestPerNetworkAndTarget) {
  const std::string busy = "The other computer is answering another request. Try again in a moment.";
  Node host = join();
  Node other_host = join();
  Node a = join_exact("net-a1", "box", false, "127.0.90.1");
  Node b = join_exact("net-a2", "box", false, "127.0.90.1");
  Node elsewhere = join();
  send(*a.ws, CM{CM::Connect{host.id, std::nullopt}});
  auto first = expect<SM::Incoming>(*host.ws);
  ASSERT_TRUE(first);
  for (Node* same : {&a, &b}) {
    send(*same->ws, CM{CM::Connect{host.id, std::nullopt}});
    auto refused = expect<SM::Denied>(*same->ws);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->reason, std::optional<std::string>(busy));
    EXPECT_NE(refused->session_id, first->session_id);
  }
  send(*b.ws, CM{CM::Connect{other_host.id, std::nullopt}});
  EXPECT_TRUE(expect<SM::Incoming>(*other_host.ws));
  send(*elsewhere.ws, CM{CM::Connect{host.id, std::nullopt}});
  EXPECT_TRUE(expect<SM::Incoming>(*host.ws));
  // Once the first is answered the network may ask again.
  send(*host.ws, CM{CM::Deny{first->session_id, std::nullopt}});
  ASSERT_TRUE(expect<SM::Denied>(*a.ws));
  send(*b.ws, CM{CM::Connect{host.id, std::nullopt}});
  EXPECT_TRUE(expect<SM::Incoming>(*host.ws));
  expect_silence(*b.ws);
}

// The requester's Cancel ends its request: the computer asked hears it is gone, a late accept
// starts nothing, and the requester may ask again at once. Requests of others stay.
TEST_F(ServiceTest, CancelConnectWithdrawsTheRequest) {
  Node host = join();
  Node viewer = join();
  Node other = join();
  send(*other.ws, CM{CM::Connect{host.id, std::nullopt}});
  auto kept = expect<SM::Incoming>(*host.ws);
  ASSERT_TRUE(kept);
  send(*viewer.ws, CM{CM::Connect{host.id, std::nullopt}});
  auto in = expect<SM::Incoming>(*host.ws);
  ASSERT_TRUE(in);
  send(*viewer.ws, CM{CM::CancelConnect{host.id}});
  auto left = expect<SM::PeerLeft>(*host.ws);
  ASSERT_TRUE(left);
  EXPECT_EQ(left->session_id, in->session_id);
  expect_silence(*viewer.ws);
  send(*host.ws, CM{CM::Accept{in->session_id}});
  expect_silence(*host.ws);  // a session that just ended: dropped quietly
  expect_silence(*viewer.ws);
  // Nothing left to withdraw, and another address: no answer either.
  send(*viewer.ws, CM{CM::CancelConnect{host.id}});
  send(*viewer.ws, CM{CM::CancelConnect{"000000000"}});
  expect_silence(*viewer.ws);
  send(*viewer.ws, CM{CM::Connect{host.id, std::nullopt}});
  EXPECT_TRUE(expect<SM::Incoming>(*host.ws));
  send(*host.ws, CM{CM::Accept{kept->session_id}});
  EXPECT_TRUE(expect<SM::Accepted>(*other.ws)) << "another requester's request was withdrawn";
}

TEST_F(ServiceTest, SlowViewerLosesOldMediaButNoMessage) {
  Node host = join();
  Node viewer = join();
  const std::string sid = live_session(viewer, host);
  ASSERT_FALSE(sid.empty());
  // A viewer that reads nothing for a while: the host sends 64 MiB of pictures, then a message.
  Node slow = std::move(viewer);
  const std::string picture_payload(1 << 20, 'p');
  constexpr int kPictures = 64;
  for (int i = 0; i < kPictures; ++i) {
    std::string payload = picture_payload;
    payload.replace(0, 8, std::to_string(10000000 + i));
    ASSERT_TRUE(host->send_binary(relay_frame(1, sid, payload)));
  }
  send(*host.ws, CM{CM::Signal{sid, msg::SignalPayload{msg::SignalPayload::Answer{"after the pictures"}}}});
  // The viewer wakes up: the message arrives, after fewer pictures than were sent, in order.
  int pictures = 0;
  int last = -1;
  bool got_signal = false;
  while (!got_signal) {
    auto f = slow->next(5s);
    ASSERT_TRUE(f) << "the message never came";
    if (f->text) {
      auto m = SM::deserialize(f->data);
      ASSERT_TRUE(m);
      ASSERT_TRUE(std::holds_alternative<SM::Signal>(m->value));
      got_signal = true;
      continue;
    }
    auto frame = orvanel_protocol::media::unpack_relay(orvanel_protocol::media::as_bytes(f->data));
    ASSERT_TRUE(frame);
    const int n = std::stoi(std::string(orvanel_protocol::media::as_text(frame->payload).substr(0, 8))) - 10000000;
    EXPECT_GT(n, last);
    last = n;
    ++pictures;
  }
  EXPECT_LT(pictures, kPictures);
  EXPECT_EQ(last, kPictures - 1);  // the newest picture is kept
  EXPECT_NE(server_->log().find("relay media frames dropped"), std::string::npos);
}

}  // namespace
}  // namespace orvanel_server_test
