// Clients that misbehave: messages and frames naming someone else's session, the wrong side of a
// session, malformed or oversized input, floods of requests. None of it reaches the other party,
// and the service goes on serving everyone.

#include "fixture.hpp"

namespace orvanel_server_test {
namespace {

class HostileTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    host = join("", "host", true);
    viewer = join("", "viewer");
    sid = live_session(viewer, host, std::string("correct horse"));
    ASSERT_FALSE(sid.empty());
  }

  // The session still carries signals both ways, and nothing else came in between.
  void expect_session_intact() {
    const msg::SignalPayload p{msg::SignalPayload::Answer{"probe"}};
    send(*viewer.ws, CM{CM::Signal{sid, p}});
    auto at_host = expect<SM::Signal>(*host.ws);
    ASSERT_TRUE(at_host);
    EXPECT_EQ(at_host->payload, p);
    send(*host.ws, CM{CM::Signal{sid, p}});
    auto at_viewer = expect<SM::Signal>(*viewer.ws);
    ASSERT_TRUE(at_viewer);
    EXPECT_EQ(at_viewer->payload, p);
  }

  Node host, viewer;
  std::string sid;
};

TEST_F(HostileTest, AnOutsiderCannotActOnSomeoneElsesSession) {
  Node intruder = join();
  const std::vector<std::pair<const char*, CM>> attempts = {
      {"signal", CM{CM::Signal{sid, msg::SignalPayload{msg::SignalPayload::Offer{"evil"}}}}},
      {"accept", CM{CM::Accept{sid}}},
      {"deny", CM{CM::Deny{sid, std::string("no")}}},
      {"disconnect", CM{CM::Disconnect{sid}}},
      {"use_relay", CM{CM::UseRelay{sid}}},
      {"unknown session", CM{CM::Signal{"0123456789abcdef0123456789abcdef", msg::SignalPayload{msg::SignalPayload::Offer{"x"}}}}},
  };
  for (const auto& [name, m] : attempts) {
    SCOPED_TRACE(name);
    send(*intruder.ws, m);
    EXPECT_NE(expect_error(*intruder.ws).find("not a member"), std::string::npos);
  }
  // Relay frames for the session are dropped without a word.
  ASSERT_TRUE(intruder->send_binary(relay_frame(3, sid, R"({"type":"key_down","key":"a"})")));
  ASSERT_TRUE(intruder->send_binary(relay_frame(1, sid, "fake picture")));
  expect_silence(*intruder.ws);
  expect_silence(*host.ws);
  expect_silence(*viewer.ws);
  expect_session_intact();
}

TEST_F(HostileTest, OnlyTheComputerAskedMayAnswerARequest) {
  Node host2 = join();
  send(*viewer.ws, CM{CM::Connect{host2.id, std::nullopt}});
  auto in = expect<SM::Incoming>(*host2.ws);
  ASSERT_TRUE(in);
  // The requester tries to accept (or refuse) its own request.
  send(*viewer.ws, CM{CM::Accept{in->session_id}});
  EXPECT_NE(expect_error(*viewer.ws).find("only the computer asked"), std::string::npos);
  send(*viewer.ws, CM{CM::Deny{in->session_id, std::nullopt}});
  EXPECT_NE(expect_error(*viewer.ws).find("only the computer asked"), std::string::npos);
  expect_silence(*host2.ws);
  // Frames and signals for a request that is not accepted go nowhere.
  send(*viewer.ws, CM{CM::Signal{in->session_id, msg::SignalPayload{msg::SignalPayload::Offer{"early"}}}});
  EXPECT_NE(expect_error(*viewer.ws).find("not accepted"), std::string::npos);
  ASSERT_TRUE(viewer->send_binary(relay_frame(3, in->session_id, "{}")));
  expect_silence(*host2.ws);
  // The real answer still works.
  send(*host2.ws, CM{CM::Accept{in->session_id}});
  EXPECT_TRUE(expect<SM::Accepted>(*host2.ws));
  EXPECT_TRUE(expect<SM::Accepted>(*viewer.ws));
}

TEST_F(HostileTest, BadTextIsAnsweredWithAnErrorAndTheConnectionStays) {
  Node sender = join();
  const std::vector<std::pair<const char*, std::string>> texts = {
      {"not JSON", "{\"type\":\"connect\",\"target_id\":"},
      {"unknown type", R"({"type":"take_over","target_id":"123456789"})"},
      {"tag in capitals", R"({"type":"Connect","target_id":"123456789","password":null})"},
      {"wrong field type", R"({"type":"connect","target_id":123456789,"password":null})"},
      {"missing field", R"({"type":"accept"})"},
      {"repeated field", R"({"type":"accept","session_id":"a","session_id":"a"})"},
      {"two values", R"({"type":"query_presence","ids":[]} {})"},
      {"not an object", R"("register")"},
      {"empty", ""},
  };
  for (const auto& [name, text] : texts) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(sender->send_text(text));
    const std::string error = expect_error(*sender.ws);
    EXPECT_EQ(error.rfind("bad message: ", 0), 0u) << error;
    // Never a list of the message types known: clients take that for an older service.
    for (const char* listed : {"expected one of", "set_unattended", "query_presence", "`register`"})
      EXPECT_EQ(error.find(listed), std::string::npos) << error;
  }
  // An unknown type is named, and only that.
  const std::vector<std::pair<std::string, std::string>> unknown = {
      {R"({"type":"take_over","target_id":"123456789"})", "`take_over`"},
      {R"({"target_id":"1","type":"Connect"})", "`Connect`"},
      {R"(["shutdown",1,2])", "`shutdown`"},
      {R"({"type":")" + std::string(500, 'x') + R"("})", "`" + std::string(64, 'x') + "...`"},
  };
  for (const auto& [text, named] : unknown) {
    ASSERT_TRUE(sender->send_text(text));
    EXPECT_EQ(expect_error(*sender.ws), "bad message: unknown message type " + named);
  }
  // Binary garbage is dropped without an answer.
  for (const std::string& junk : {std::string(), std::string("\x01"), std::string("\x01\x00\x09short", 8),
                                  std::string("\x01\x00\x02\xff\xfe", 5)})
    ASSERT_TRUE(sender->send_binary(junk));
  expect_silence(*sender.ws);
  // Still served.
  send(*sender.ws, CM{CM::QueryPresence{{host.id}}});
  auto p = expect<SM::Presence>(*sender.ws);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->online, std::vector<std::string>{host.id});
  expect_silence(*host.ws);
  expect_session_intact();
}

TEST_F(HostileTest, InvalidUtf8TextFailsOnlyThatConnection) {
  // RFC 6455 makes invalid UTF-8 in a text message a protocol error that ends the connection.
  Node sender = join();
  ASSERT_TRUE(sender->send_text("{\"type\":\"set_unattended\",\"enabled\":true,\"x\":\"\xc3\x28\"}"));
  EXPECT_TRUE(sender->wait_closed(3s));
  expect_silence(*host.ws);
  expect_session_intact();
}

TEST_F(HostileTest, OversizedInputIsRefused) {
  // A text message over the limit is answered and dropped; the connection stays.
  std::string huge = R"({"type":"query_presence","ids":[")" + std::string(300 * 1024, '1') + R"("]})";
  ASSERT_TRUE(viewer->send_text(huge));
  EXPECT_NE(expect_error(*viewer.ws).find("over the limit"), std::string::npos);
  expect_silence(*host.ws);
  expect_session_intact();
  // A relay frame over the frame limit is refused in the same way, and the connection stays.
  ASSERT_TRUE(viewer->send_binary(relay_frame(2, sid, std::string(9 * 1024 * 1024, 'x'))));
  EXPECT_NE(expect_error(*viewer.ws).find("over the limit of 8388608 bytes"), std::string::npos);
  expect_silence(*host.ws);
  expect_session_intact();
  ASSERT_TRUE(viewer->send_binary(relay_frame(3, sid, "{}")));
  auto f = host->next();
  ASSERT_TRUE(f && !f->text);
  EXPECT_NE(server_->log().find("text message over the size limit"), std::string::npos);
  EXPECT_NE(server_->log().find("relay frame over the size limit"), std::string::npos);
}

TEST_F(HostileTest, AFloodOfRequestsIsCutToAFewAMinute) {
  Node target = join();
  Node flooder = join();
  // One request waits for its answer at a time; the rest are refused as busy at once.
  for (int i = 0; i < 20; ++i) send(*flooder.ws, CM{CM::Connect{target.id, std::string("guess") + std::to_string(i)}});
  for (int i = 0; i < 19; ++i) {
    auto refused = expect<SM::Denied>(*flooder.ws);
    ASSERT_TRUE(refused) << i;
    EXPECT_NE(refused->reason.value_or("").find("answering another request"), std::string::npos) << i;
  }
  expect_silence(*flooder.ws);
  int prompts = 0;
  std::string first;
  while (auto f = target->next(300ms)) {
    auto m = SM::deserialize(f->data);
    if (auto* in = m ? std::get_if<SM::Incoming>(&m->value) : nullptr) first = in->session_id;
    ++prompts;
  }
  EXPECT_EQ(prompts, 1);
  // Answered one by one, they are cut to a few a minute.
  send(*target.ws, CM{CM::Deny{first, std::nullopt}});
  ASSERT_TRUE(expect<SM::Denied>(*flooder.ws));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(ask_answered(*flooder.ws, *target.ws, target.id), "") << i;
  EXPECT_NE(ask_answered(*flooder.ws, *target.ws, target.id).find("too many"), std::string::npos);
  // The flooder is held back, not the others: the target stays reachable, and so does the rest
  // of the service.
  Node other = join();
  send(*other.ws, CM{CM::Connect{target.id, std::nullopt}});
  EXPECT_TRUE(expect<SM::Incoming>(*target.ws));
  send(*other.ws, CM{CM::Connect{host.id, std::nullopt}});
  EXPECT_TRUE(expect<SM::Incoming>(*host.ws));
  EXPECT_NE(server_->log().find("connect requests from one address to another over their limit"), std::string::npos);
}

TEST_F(HostileTest, NothingHappensBeforeRegistration) {
  auto stranger = open();
  ASSERT_TRUE(stranger);
  const std::vector<CM> attempts = {CM{CM::Connect{host.id, std::nullopt}}, CM{CM::SetUnattended{true}},
                                    CM{CM::Accept{sid}},  CM{CM::Signal{sid, msg::SignalPayload{msg::SignalPayload::Offer{"x"}}}},
                                    CM{CM::UseRelay{sid}}, CM{CM::Disconnect{sid}}, CM{CM::QueryPresence{{host.id}}}};
  for (const CM& m : attempts) {
    send(*stranger, m);
    EXPECT_NE(expect_error(*stranger).find("not registered"), std::string::npos) << m.serialize();
  }
  expect_silence(*host.ws);
  expect_session_intact();
  // Before registering, a connection may send only small text messages; anything else closes it.
  for (const auto& [text, data] : std::vector<std::pair<bool, std::string>>{
           {false, relay_frame(3, sid, "{}")}, {true, std::string(17 * 1024, ' ') + "{}"}}) {
    SCOPED_TRACE(text ? "large text" : "relay frame");
    auto other = open();
    ASSERT_TRUE(other);
    ASSERT_TRUE(text ? other->send_text(data) : other->send_binary(data));
    EXPECT_NE(expect_error(*other).find("register first"), std::string::npos);
    EXPECT_TRUE(other->wait_closed(5s));
  }
  expect_silence(*host.ws, 0ms);
  // Registering twice on one connection is refused; the first address stays.
  send(*viewer.ws, CM{CM::Register{"again", "Linux", false, "another-install"}});
  EXPECT_NE(expect_error(*viewer.ws).find("already registered"), std::string::npos);
  expect_session_intact();
}

TEST_F(HostileTest, SecretsStayOutOfTheLog) {
  // The session of SetUp carried a password; add a relay payload and an install id.
  ASSERT_TRUE(viewer->send_binary(relay_frame(6, sid, "RELAY-PAYLOAD-MARKER")));
  ASSERT_TRUE(host->next());
  Node n = join_exact("INSTALL-ID-MARKER");
  send(*n.ws, CM{CM::Connect{host.id, std::string("PASSWORD-MARKER")}});
  ASSERT_TRUE(expect<SM::Incoming>(*host.ws));
  send(*n.ws, CM{CM::Connect{"000000000", std::string("PASSWORD-MARKER-2")}});
  expect_error(*n.ws);
  ASSERT_EQ(server_->stop(), 0);
  const std::string log = server_->log();
  EXPECT_NE(log.find("registered as"), std::string::npos);  // the log is there at all
  for (const char* secret : {"correct horse", "RELAY-PAYLOAD-MARKER", "INSTALL-ID-MARKER", "PASSWORD-MARKER"})
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

}  // namespace
}  // namespace orvanel_server_test
