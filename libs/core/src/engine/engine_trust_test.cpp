// The engine against a scripted connection service, under a private Xvfb: it acts only on
// sessions it asked for, only on frames its role expects, and never on items of a session or a
// connection it has left; a handler that throws does not stop it.

#define OPENSSL_SUPPRESS_DEPRECATED  // a failing random generator, installed the old way
#include <openssl/rand.h>

#include <xcb/xcb.h>

#include <cstdlib>

#include "orvanel_core_test/engine/engine_test_support.hpp"
#include "orvanel_protocol/messages/session_meta.hpp"
#include "orvanel_core_test/engine/scripted_engine.hpp"
#include "orvanel_core_test/engine/x_pointer_test_support.hpp"

namespace orvanel_core::engine::testing {
namespace {

namespace media = orvanel_protocol::media;
using orvanel_protocol::id::format_device_id;
using orvanel_protocol::messages::InputEvent;
using orvanel_protocol::messages::Role;
using orvanel_protocol::messages::SessionMeta;
using CM = orvanel_protocol::messages::ClientMessage;
using SM = orvanel_protocol::messages::ServerMessage;
using E = CoreEvent;

const bool isolated = isolate_network();

const std::string kOther = "333333333";

using test::place_pointer;
using test::pointer_position;
using test::pointer_reaches;

// Where a mouse_move to (0.25, 0.75) lands on the 1920 x 1080 screen.
const std::pair<int, int> kMoved{480, 810};
const std::string kMoveJson = InputEvent{InputEvent::MouseMove{0.25f, 0.75f}}.serialize();

// One engine registered on its own scripted service.
using Rig = ScriptedEngine;

class EngineTrust : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!isolated) GTEST_SKIP() << "needs root for a private network namespace";
  }
};

// An `accepted` that answers nothing this computer asked for: the service is told disconnect,
// and nothing starts: no event, no offer, no capture, no input.
struct Unasked {
  const char* name;
  Role role;
  std::string session_id;
  std::string peer;
  std::function<bool(Rig&)> before;  // what this computer did first
};

void PrintTo(const Unasked& c, std::ostream* os) { *os << c.name; }

class UnaskedAcceptance : public EngineTrust, public ::testing::WithParamInterface<Unasked> {};

TEST_P(UnaskedAcceptance, IsRefusedWithDisconnectAndStartsNothing) {
  Rig rig;
  ASSERT_TRUE(rig.registered);
  const Unasked& c = GetParam();
  ASSERT_TRUE(c.before(rig));
  ASSERT_TRUE(place_pointer(100, 100)) << "the X server would not let the test place the pointer";
  const std::size_t from = rig.engine.seen().size();

  rig.service.send(rig.accepted(c.session_id, c.peer, c.role));
  rig.service.send_relay(media::KIND_INPUT, c.session_id, kMoveJson);
  ASSERT_TRUE(rig.service.wait_for<CM::Disconnect>([&](const CM::Disconnect& d) { return d.session_id == c.session_id; }));
  ASSERT_TRUE(rig.settle());
  std::this_thread::sleep_for(300ms);  // room for a capture tick that must not come

  EXPECT_TRUE(rig.since<E::SessionStarted>(from).empty());
  EXPECT_TRUE(rig.since<E::Recents>(from).empty());
  EXPECT_TRUE(rig.since<E::Status>(from).empty());
  EXPECT_TRUE(rig.since<E::Error>(from).empty());
  EXPECT_TRUE(rig.service.received<CM::Signal>().empty());
  EXPECT_TRUE(rig.service.received<CM::UseRelay>().empty());
  EXPECT_TRUE(rig.relayed(c.session_id).empty());
  EXPECT_EQ(pointer_position(), (std::pair<int, int>{100, 100}));
}

bool nothing(Rig&) { return true; }

INSTANTIATE_TEST_SUITE_P(
    Cases, UnaskedAcceptance,
    ::testing::Values(
        Unasked{"HostNeverAsked", Role::Host, "forged", kPeer, nothing},
        Unasked{"HostAcceptedAnotherId", Role::Host, "forged", kPeer,
                [](Rig& rig) {
                  rig.service.send(SM::Incoming{"real", kPeer, format_device_id(kPeer), "h", false, std::nullopt});
                  if (!rig.engine.wait_for<E::Incoming>()) return false;
                  rig.engine.send(EngineCommand::AcceptSession{"real"});
                  return rig.service.wait_for<CM::Accept>().has_value();
                }},
        Unasked{"HostDenied", Role::Host, "asked", kPeer,
                [](Rig& rig) {
                  rig.service.send(SM::Incoming{"asked", kPeer, format_device_id(kPeer), "h", false, std::nullopt});
                  if (!rig.engine.wait_for<E::Incoming>()) return false;
                  rig.engine.send(EngineCommand::DenySession{"asked"});
                  return rig.service.wait_for<CM::Deny>().has_value();
                }},
        Unasked{"ViewerNeverAsked", Role::Viewer, "forged", kPeer, nothing},
        Unasked{"ViewerAskedAnotherPeer", Role::Viewer, "forged", kOther,
                [](Rig& rig) {
                  rig.engine.send(EngineCommand::Connect{kPeer, std::nullopt});
                  return rig.service.wait_for<CM::Connect>().has_value();
                }},
        Unasked{"ViewerCancelled", Role::Viewer, "late", kPeer,
                [](Rig& rig) {
                  rig.engine.send(EngineCommand::Connect{kPeer, std::nullopt});
                  if (!rig.service.wait_for<CM::Connect>()) return false;
                  rig.engine.send(EngineCommand::CancelConnect{});
                  return rig.settle();
                }}),
    [](const ::testing::TestParamInfo<Unasked>& param_info) { return std::string(param_info.param.name); });

// What this computer did ask for starts, by the user's accept or by unattended access, and
// takes the viewer's input; a peer_left for another session leaves it running.
TEST_F(EngineTrust, AcceptedHostSessionTakesInputAndEndsOnlyForItsOwnId) {
  Rig rig;
  ASSERT_TRUE(rig.registered);
  ASSERT_TRUE(place_pointer(100, 100)) << "the X server would not let the test place the pointer";
  ASSERT_TRUE(rig.host_session("s1"));
  ASSERT_TRUE(rig.service.wait_for<CM::Signal>([](const CM::Signal& s) { return s.session_id == "s1"; }));
  rig.service.send_relay(media::KIND_INPUT, "s1", kMoveJson);
  ASSERT_TRUE(rig.settle());
  EXPECT_TRUE(pointer_reaches(kMoved, std::chrono::seconds(10)));

  const std::size_t from = rig.engine.seen().size();
  rig.service.send(SM::PeerLeft{"s0", "peer disconnected"});
  ASSERT_TRUE(rig.settle());
  EXPECT_TRUE(rig.since<E::SessionEnded>(from).empty());
  ASSERT_TRUE(place_pointer(100, 100)) << "the X server would not let the test place the pointer";
  rig.service.send_relay(media::KIND_INPUT, "s1", kMoveJson);  // still live
  ASSERT_TRUE(rig.settle());
  EXPECT_TRUE(pointer_reaches(kMoved, std::chrono::seconds(10)));

  rig.service.send(SM::PeerLeft{"s1", "peer disconnected"});
  auto ended = rig.engine.wait_for<E::SessionEnded>();
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->reason, "The other computer disconnected.");
}

TEST_F(EngineTrust, UnattendedAcceptStartsTheSessionItAccepted) {
  Rig rig;
  ASSERT_TRUE(rig.registered);
  rig.engine.send(EngineCommand::SetUnattended{true, std::string("open sesame")});
  ASSERT_TRUE(rig.engine.wait_status("Unattended access is on"));
  rig.service.send(SM::Incoming{"auto", kPeer, format_device_id(kPeer), "h", true, std::string("open sesame")});
  ASSERT_TRUE(rig.service.wait_for<CM::Accept>([](const CM::Accept& a) { return a.session_id == "auto"; }));
  rig.service.send(rig.accepted("auto", kPeer, Role::Host));
  auto started = rig.engine.wait_for<E::SessionStarted>();
  ASSERT_TRUE(started);
  EXPECT_EQ(started->role, Role::Host);
  // The accept is used up: the same id again is refused.
  rig.service.send(rig.accepted("auto", kPeer, Role::Host));
  EXPECT_TRUE(rig.service.wait_for<CM::Disconnect>([](const CM::Disconnect& d) { return d.session_id == "auto"; }));
}

// The password typed with a Connect is recorded only for the address it was typed for.
struct PasswordCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> connects;  // target, password, in order
  std::string accepted_by;
  std::optional<std::string> recorded;
};

void PrintTo(const PasswordCase& c, std::ostream* os) { *os << c.name; }

class RecordedPassword : public EngineTrust, public ::testing::WithParamInterface<PasswordCase> {};

TEST_P(RecordedPassword, BelongsToTheAddressItWasTypedFor) {
  Rig rig;
  ASSERT_TRUE(rig.registered);
  const PasswordCase& c = GetParam();
  for (const auto& [target, password] : c.connects) {
    const std::size_t before = rig.service.received<CM::Connect>().size();
    rig.engine.send(EngineCommand::Connect{target, password});
    ASSERT_TRUE(rig.connect_sent(before));
  }
  rig.service.send(rig.accepted("v1", c.accepted_by, Role::Viewer));
  ASSERT_TRUE(rig.engine.wait_for<E::SessionStarted>());
  auto recents = rig.engine.wait_for<E::Recents>([](const E::Recents& r) { return !r.items.empty(); });
  ASSERT_TRUE(recents);
  ASSERT_EQ(recents->items.size(), 1u);
  EXPECT_EQ(recents->items[0].id, c.accepted_by);
  EXPECT_EQ(recents->items[0].password, c.recorded);
}

INSTANTIATE_TEST_SUITE_P(Cases, RecordedPassword,
                         ::testing::Values(PasswordCase{"OnlyRequest", {{kPeer, "pwA"}}, kPeer, "pwA"},
                                           PasswordCase{"EarlierRequestAnswersLate",
                                                        {{kPeer, "pwA"}, {kOther, "pwB"}},
                                                        kPeer,
                                                        std::nullopt},
                                           PasswordCase{"LastRequestAnswers",
                                                        {{kPeer, "pwA"}, {kOther, "pwB"}},
                                                        kOther,
                                                        "pwB"}),
                         [](const ::testing::TestParamInfo<PasswordCase>& param_info) { return std::string(param_info.param.name); });

// A denial shows only while the request is still waited on.
TEST_F(EngineTrust, DenialAfterCancelShowsNothing) {
  for (const bool cancelled : {false, true}) {
    SCOPED_TRACE(cancelled ? "cancelled" : "waiting");
    Rig rig;
    ASSERT_TRUE(rig.registered);
    rig.engine.send(EngineCommand::Connect{kPeer, std::nullopt});
    ASSERT_TRUE(rig.service.wait_for<CM::Connect>());
    if (cancelled) rig.engine.send(EngineCommand::CancelConnect{});
    ASSERT_TRUE(rig.settle());
    const std::size_t from = rig.engine.seen().size();
    rig.service.send(SM::Denied{"d1", std::nullopt});
    ASSERT_TRUE(rig.settle());
    const auto errors = rig.since<E::Error>(from);
    if (cancelled) {
      EXPECT_TRUE(errors.empty());
    } else {
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_EQ(errors[0].message, "The other computer declined this session.");
    }
  }
}

// The service denies a request nobody answered with "timeout": the user reads that the other
// computer did not accept in time.
TEST_F(EngineTrust, ADenialForTimeSaysTheRequestWasNotAcceptedInTime) {
  Rig rig;
  ASSERT_TRUE(rig.registered);
  rig.engine.send(EngineCommand::Connect{kPeer, std::nullopt});
  ASSERT_TRUE(rig.service.wait_for<CM::Connect>());
  ASSERT_TRUE(rig.settle());
  const std::size_t from = rig.engine.seen().size();
  rig.service.send(SM::Denied{"d1", std::string("timeout")});
  ASSERT_TRUE(rig.settle());
  const auto errors = rig.since<E::Error>(from);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].message, "The other computer did not accept in time. They may be away, or they declined the session.");
}

// A new session replaces the live one: the old peer is told disconnect before anything of the
// new session goes out, and nothing the old capture task made is sent for the new session.
TEST_F(EngineTrust, ReplacedSessionIsDisconnectedAndLeavesNothingBehind) {
  Rig rig;
  ASSERT_TRUE(rig.registered);
  ASSERT_TRUE(rig.host_session("s1"));
  for (int round = 2; round <= 4; ++round) {
    const std::string old_id = "s" + std::to_string(round - 1);
    const std::string id = "s" + std::to_string(round);
    SCOPED_TRACE(id);
    // The old session streams before it is replaced.
    for (int i = 0; i < 1500 && rig.relayed(old_id).size() < 3; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_GE(rig.relayed(old_id).size(), 3u);
    const std::size_t from = rig.engine.seen().size();
    ASSERT_TRUE(rig.host_session(id));
    ASSERT_TRUE(rig.service.wait_for<CM::Signal>([&](const CM::Signal& s) { return s.session_id == id; }));
    EXPECT_TRUE(rig.since<E::SessionEnded>(from).empty());

    const auto sent = rig.service.all_received();
    std::optional<std::size_t> disconnect_at, offer_at;
    for (std::size_t i = 0; i < sent.size(); ++i) {
      if (auto* d = std::get_if<CM::Disconnect>(&sent[i].value); d && d->session_id == old_id && !disconnect_at)
        disconnect_at = i;
      if (auto* s = std::get_if<CM::Signal>(&sent[i].value); s && s->session_id == id && !offer_at) offer_at = i;
    }
    ASSERT_TRUE(disconnect_at && offer_at);
    EXPECT_LT(*disconnect_at, *offer_at);

    for (int i = 0; i < 1500 && rig.relayed(id).empty(); ++i) std::this_thread::sleep_for(10ms);
    const auto frames = rig.relayed(id);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames[0].first, media::KIND_META) << "a picture of the old session went out first";
  }
}

// Frames of a kind the other side has no business sending show nothing; the kinds it does
// send are shown.
struct KindCase {
  const char* name;
  Role side;
  std::uint8_t kind;
  std::string payload;  // "" for kind 2: the host's own first H.264 unit
  bool shown;
};

void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }

class FrameKinds : public EngineTrust, public ::testing::WithParamInterface<KindCase> {};

std::string meta_json() {
  SessionMeta m{1280, 720, 1920, 1080, "h264", {{0, "screen", 1920, 1080, true}}, 0};
  return m.serialize();
}

TEST_P(FrameKinds, ShowOnlyWhatTheRoleExpects) {
  Rig rig;
  ASSERT_TRUE(rig.registered);
  const KindCase& c = GetParam();
  const std::string id = "k1";
  ASSERT_TRUE(c.side == Role::Host ? rig.host_session(id) : rig.viewer_session(id));
  std::string payload = c.payload;
  if (c.kind == media::KIND_H264) {
    for (int i = 0; i < 1500 && payload.empty(); ++i) {
      for (const auto& [kind, bytes] : rig.relayed(id))
        if (kind == media::KIND_H264 && payload.empty()) payload = bytes;
      std::this_thread::sleep_for(10ms);
    }
    ASSERT_FALSE(payload.empty());
  }
  ASSERT_TRUE(place_pointer(100, 100)) << "the X server would not let the test place the pointer";
  const std::size_t relayed_before = rig.relayed(id).size();
  const std::size_t from = rig.engine.seen().size();
  rig.service.send_relay(c.kind, id, payload);
  ASSERT_TRUE(rig.settle());

  std::size_t shown = 0;
  switch (c.kind) {
    case media::KIND_JPEG:
    case media::KIND_H264:
      shown = rig.since<E::Frame>(from).size();
      break;
    case media::KIND_META:
      shown = rig.since<E::Displays>(from).size();
      break;
    case media::KIND_CURSOR:
      shown = rig.since<E::Cursor>(from).size();
      break;
    case media::KIND_CLIPBOARD:
      shown = rig.since<E::Clipboard>(from).size();
      break;
    case media::KIND_INPUT: {
      // The host's move arrives from its input thread; on the viewer nothing may arrive.
      shown = pointer_reaches(kMoved, c.side == Role::Host ? std::chrono::milliseconds(10000)
                                                             : std::chrono::milliseconds(500))
                  ? 1
                  : 0;
      // A viewer answers no clipboard request.
      if (c.side == Role::Viewer) {
        for (const auto& f : rig.relayed(id)) shown += f.first == media::KIND_CLIPBOARD ? 1 : 0;
      }
      break;
    }
  }
  if (c.side == Role::Viewer) {
    EXPECT_EQ(rig.relayed(id).size(), relayed_before);  // no reply of any kind
  }
  EXPECT_EQ(shown > 0, c.shown);
}

const std::string kClipboardGet = InputEvent{InputEvent::ClipboardGet{}}.serialize();

INSTANTIATE_TEST_SUITE_P(
    Cases, FrameKinds,
    ::testing::Values(KindCase{"HostJpeg", Role::Host, media::KIND_JPEG, "not-a-jpeg", false},
                      KindCase{"HostH264", Role::Host, media::KIND_H264, "", false},
                      KindCase{"HostMeta", Role::Host, media::KIND_META, meta_json(), false},
                      KindCase{"HostCursor", Role::Host, media::KIND_CURSOR, R"({"x":0.5,"y":0.5})", false},
                      KindCase{"HostClipboard", Role::Host, media::KIND_CLIPBOARD, "secret", false},
                      KindCase{"HostInput", Role::Host, media::KIND_INPUT, kMoveJson, true},
                      KindCase{"ViewerMouseMove", Role::Viewer, media::KIND_INPUT, kMoveJson, false},
                      KindCase{"ViewerClipboardGet", Role::Viewer, media::KIND_INPUT, kClipboardGet, false},
                      KindCase{"ViewerJpeg", Role::Viewer, media::KIND_JPEG, "jpeg-bytes", true},
                      KindCase{"ViewerMeta", Role::Viewer, media::KIND_META, meta_json(), true},
                      KindCase{"ViewerCursor", Role::Viewer, media::KIND_CURSOR, R"({"x":0.5,"y":0.5})", true},
                      KindCase{"ViewerClipboard", Role::Viewer, media::KIND_CLIPBOARD, "text", true}),
    [](const ::testing::TestParamInfo<KindCase>& param_info) { return std::string(param_info.param.name); });

// After a change of service, what the old service sent but the engine had not handled yet is
// dropped: the old service's request is not shown.
TEST_F(EngineTrust, ItemsOfTheOldServiceAreDroppedAfterSetServerUrl) {
  Rig rig;
  ASSERT_TRUE(rig.registered);
  ScriptedService next("444444444");
  // The session start keeps the loop busy while the old service's messages queue behind it.
  rig.service.send(SM::Incoming{"s1", kPeer, format_device_id(kPeer), "h", false, std::nullopt});
  ASSERT_TRUE(rig.engine.wait_for<E::Incoming>());
  rig.engine.send(EngineCommand::AcceptSession{"s1"});
  ASSERT_TRUE(rig.service.wait_for<CM::Accept>());
  rig.service.send(rig.accepted("s1", kPeer, Role::Host));
  for (int i = 0; i < 50; ++i) rig.service.send(SM::Presence{{"old-" + std::to_string(i)}});
  rig.service.send(SM::Incoming{"stale", kOther, format_device_id(kOther), "h", false, std::nullopt});
  std::this_thread::sleep_for(20ms);  // the old service's messages are on their way
  rig.engine.send(EngineCommand::SetServerUrl{next.url()});
  ASSERT_TRUE(rig.engine.wait_for<E::Registered>([](const E::Registered& r) { return r.id == "444444444"; }));
  ASSERT_TRUE(rig.engine.wait_status("Ready"));
  std::this_thread::sleep_for(500ms);

  // Nothing of the old service after the switch began (its "Connecting…").
  const auto& seen = rig.engine.seen();
  std::size_t switched = seen.size();
  for (std::size_t i = seen.size(); i-- > 0;) {
    if (auto* s = std::get_if<E::Status>(&seen[i].value); s && s->text == "Connecting\u2026") {
      switched = i;
      break;
    }
  }
  ASSERT_LT(switched, seen.size());
  for (std::size_t i = switched; i < seen.size(); ++i) {
    EXPECT_FALSE(std::holds_alternative<E::Incoming>(seen[i].value)) << seen[i].to_json_text();
    EXPECT_FALSE(std::holds_alternative<E::Presence>(seen[i].value)) << seen[i].to_json_text();
    EXPECT_FALSE(std::holds_alternative<E::SessionEnded>(seen[i].value)) << seen[i].to_json_text();
  }
  EXPECT_TRUE(next.received<CM::Accept>().empty());
}

// A failing random generator makes the unattended password's handler throw; the engine logs it
// and answers the next command.
RAND_METHOD failing_rand{nullptr, [](unsigned char*, int) { return 0; }, nullptr, nullptr,
                         [](unsigned char*, int) { return 0; }, [] { return 0; }};

TEST_F(EngineTrust, AThrowingHandlerLeavesTheEngineAnswering) {
  Rig rig;
  ASSERT_TRUE(rig.registered);
  const RAND_METHOD* working = RAND_get_rand_method();
  ASSERT_EQ(RAND_set_rand_method(&failing_rand), 1);
  rig.engine.send(EngineCommand::SetUnattended{true, std::string("open sesame")});
  const bool answered_while_failing = rig.settle();
  RAND_set_rand_method(working);
  ASSERT_TRUE(answered_while_failing);
  EXPECT_FALSE(rig.engine.finished());

  rig.engine.send(EngineCommand::SetUnattended{true, std::string("open sesame")});
  auto on = rig.engine.wait_for<E::Unattended>([](const E::Unattended& u) { return u.enabled; });
  ASSERT_TRUE(on);
  EXPECT_TRUE(on->has_password);
  ASSERT_TRUE(rig.service.wait_for<CM::SetUnattended>([](const CM::SetUnattended& s) { return s.enabled; }));
  EXPECT_EQ(rig.service.received<CM::SetUnattended>().size(), 1u);  // the failed attempt sent nothing
}

}  // namespace
}  // namespace orvanel_core::engine::testing
