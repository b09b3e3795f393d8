// The host's consent prompts against a scripted connection service: one prompt answers one
// request, later requests wait their turn (a bounded few), a withdrawn request closes its prompt
// without a closed session, and every host name is cleaned before the page sees it.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "orvanel_core_test/engine/engine_test_support.hpp"
#include "orvanel_core/recents/recents_store.hpp"
#include "orvanel_core_test/engine/scripted_engine.hpp"

namespace orvanel_core::engine::testing {
namespace {

using CM = orvanel_protocol::messages::ClientMessage;
using SM = orvanel_protocol::messages::ServerMessage;
using E = CoreEvent;

const bool isolated = isolate_network();

constexpr const char* kBusy = "The other computer is answering another request. Try again in a moment.";

SM::Incoming request(const std::string& session_id, const std::string& hostname = "laptop") {
  static int n = 0;
  const std::string from = "5550000" + std::to_string(10 + (++n % 90));
  return SM::Incoming{session_id, from, from.substr(0, 3) + " " + from.substr(3, 3) + " " + from.substr(6), hostname, false, std::nullopt};
}

// The host engine on its scripted service, on `clock` and with a data directory when given.
class Host : public ScriptedEngine {
 public:
  using ScriptedEngine::ScriptedEngine;

  std::vector<std::string> shown() {
    std::vector<std::string> ids;
    for (const auto& e : engine.seen())
      if (auto* i = std::get_if<E::Incoming>(&e.value)) ids.push_back(i->session_id);
    return ids;
  }
  std::vector<std::string> accepted() {
    std::vector<std::string> ids;
    for (const auto& a : service.received<CM::Accept>()) ids.push_back(a.session_id);
    return ids;
  }
  template <class V>
  std::size_t count() {
    std::size_t n = 0;
    for (const auto& e : engine.seen()) n += std::holds_alternative<V>(e.value) ? 1 : 0;
    return n;
  }
};

#define REQUIRE_HOST(h)                                  \
  if (!isolated) {                                       \
    GTEST_SKIP() << "needs root for a private network"; \
  }                                                      \
  ASSERT_TRUE((h).registered)

// A second request under the same name while the first is shown: Accept still answers the first.
TEST(EngineConsent, AcceptAnswersTheShownRequestOnly) {
  Host h;
  REQUIRE_HOST(h);
  h.service.send(request("s-first", "Alice"));
  ASSERT_TRUE(h.engine.wait_for<E::Incoming>());
  h.service.send(request("s-stranger", "Alice"));
  ASSERT_TRUE(h.settle());
  EXPECT_EQ(h.shown(), std::vector<std::string>{"s-first"}) << "the open prompt was replaced";

  // An answer for a request no prompt shows goes nowhere.
  h.engine.send(EngineCommand::AcceptSession{"s-stranger"});
  h.engine.send(EngineCommand::DenySession{"s-stranger"});
  ASSERT_TRUE(h.settle());
  EXPECT_TRUE(h.accepted().empty());
  EXPECT_TRUE(h.service.received<CM::Deny>().empty());

  h.engine.send(EngineCommand::AcceptSession{"s-first"});
  ASSERT_TRUE(h.service.wait_for<CM::Accept>());
  // The waiting request opens its own prompt, which the next answer is for.
  auto next = h.engine.wait_for<E::Incoming>();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->session_id, "s-stranger");
  h.engine.send(EngineCommand::DenySession{"s-stranger"});
  ASSERT_TRUE(h.service.wait_for<CM::Deny>());
  ASSERT_TRUE(h.settle());
  EXPECT_EQ(h.accepted(), std::vector<std::string>{"s-first"});
  EXPECT_EQ(h.service.received<CM::Deny>(), (std::vector{CM::Deny{"s-stranger", std::nullopt}}));
}

// One open and four waiting: a further request is refused at once, the rest keep arrival order,
// and a request sent twice waits once.
TEST(EngineConsent, AtMostFourWaitInArrivalOrder) {
  Host h;
  REQUIRE_HOST(h);
  for (const char* id : {"s0", "s1", "s2", "s1", "s3", "s4", "s5"}) h.service.send(request(id));
  auto refused = h.service.wait_for<CM::Deny>();
  ASSERT_TRUE(refused);
  EXPECT_EQ(*refused, (CM::Deny{"s5", std::string(kBusy)}));
  // Each prompt opens once the one before is answered. A command and a service message reach
  // the engine by different ways, so the answer is waited for at the service, not behind a mark.
  for (const char* id : {"s0", "s1", "s2", "s3", "s4"}) {
    const auto prompt = h.engine.wait_for<E::Incoming>();
    ASSERT_TRUE(prompt);
    ASSERT_EQ(prompt->session_id, id);
    h.engine.send(EngineCommand::AcceptSession{id});
    ASSERT_TRUE(h.service.wait_for<CM::Accept>([&](const CM::Accept& a) { return a.session_id == id; }));
  }
  // Nothing opens after the last answer: the twice-sent request waited once.
  ASSERT_TRUE(h.settle());
  EXPECT_EQ(h.accepted(), (std::vector<std::string>{"s0", "s1", "s2", "s3", "s4"}));
  EXPECT_EQ(h.shown(), (std::vector<std::string>{"s0", "s1", "s2", "s3", "s4"}));
  EXPECT_EQ(h.service.received<CM::Deny>().size(), 1U);
}

// Withdrawn before an answer: the open prompt closes (never a closed session) and the next
// waiting request opens; a waiting one leaves silently; an answer to either goes nowhere.
TEST(EngineConsent, WithdrawnRequestsCloseTheirPromptOrLeaveTheQueue) {
  Host h;
  REQUIRE_HOST(h);
  const auto first = request("s-a");
  h.service.send(first);
  h.service.send(request("s-b"));
  h.service.send(request("s-c"));
  ASSERT_TRUE(h.engine.wait_for<E::Incoming>());
  h.service.send(SM::PeerLeft{"s-b", "session expired"});  // waiting
  h.service.send(SM::PeerLeft{"s-a", "peer disconnected"});  // open
  auto withdrawn = h.engine.wait_for<E::IncomingWithdrawn>();
  ASSERT_TRUE(withdrawn);
  EXPECT_EQ(*withdrawn, (E::IncomingWithdrawn{"s-a", first.from_display}));
  auto next = h.engine.wait_for<E::Incoming>();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->session_id, "s-c");
  h.engine.send(EngineCommand::AcceptSession{"s-a"});
  h.engine.send(EngineCommand::AcceptSession{"s-b"});
  ASSERT_TRUE(h.settle());
  EXPECT_TRUE(h.accepted().empty());
  EXPECT_EQ(h.count<E::SessionEnded>(), 0U);
  EXPECT_EQ(h.count<E::IncomingWithdrawn>(), 1U);

  // A departure of something this computer neither has nor asked for changes nothing.
  h.service.send(SM::PeerLeft{"s-unknown", "peer disconnected"});
  EXPECT_TRUE(h.settle());
  EXPECT_EQ(h.count<E::SessionEnded>(), 0U);
  EXPECT_EQ(h.shown().back(), "s-c") << "the open prompt stays";
  h.engine.send(EngineCommand::AcceptSession{"s-c"});
  auto accept = h.service.wait_for<CM::Accept>();
  ASSERT_TRUE(accept);
  EXPECT_EQ(accept->session_id, "s-c");
}

// A request this computer was asked ends there as a withdrawal, whatever became of it (refused
// for a full queue, answered, already withdrawn, accepted without a prompt): never a closed
// session, never an error, and this computer's own connect request waits on untouched. Only
// while that request waits does a departure of an id never seen end it.
TEST(EngineConsent, DeparturesOfRequestsNeverTouchThisComputersOwnConnect) {
  Host h;
  REQUIRE_HOST(h);
  h.engine.send(EngineCommand::Connect{"222 333 444", std::nullopt});
  ASSERT_TRUE(h.service.wait_for<CM::Connect>());
  for (const char* id : {"s0", "s1", "s2", "s3", "s4", "s-full"}) h.service.send(request(id));
  ASSERT_TRUE(h.service.wait_for<CM::Deny>([](const CM::Deny& d) { return d.session_id == "s-full"; }));
  ASSERT_TRUE(h.settle());
  h.engine.send(EngineCommand::DenySession{"s0"});          // answered; s1 opens
  h.service.send(SM::PeerLeft{"s2", "peer disconnected"});  // withdrawn while waiting
  ASSERT_TRUE(h.settle());
  h.engine.skip_to_end();

  const std::vector<std::pair<const char*, SM>> cases = {
      {"refused for a full queue", SM::PeerLeft{"s-full", "peer went offline"}},
      {"denied by the user", SM::PeerLeft{"s0", "peer disconnected"}},
      {"withdrawn before", SM::PeerLeft{"s2", "peer disconnected"}},
      {"a denial naming a request", SM::Denied{"s-full", std::string("peer went offline")}},
      {"a denial naming an answered request", SM::Denied{"s0", std::nullopt}},
  };
  for (const auto& [name, message] : cases) {
    SCOPED_TRACE(name);
    h.service.send(message);
    ASSERT_TRUE(h.settle());
    EXPECT_EQ(h.count<E::SessionEnded>(), 0U);
    EXPECT_EQ(h.count<E::Error>(), 0U);
    EXPECT_EQ(h.shown().back(), "s1") << "the open prompt changed";
  }
  // The connect request still waits: a departure of an id never seen is its failure now.
  h.service.send(SM::PeerLeft{"s-own", "peer went offline"});
  auto ended = h.engine.wait_for<E::SessionEnded>();
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->reason, "The other computer went offline.");
  EXPECT_EQ(h.shown().back(), "s1");
  // With nothing waited on any more, the same changes nothing.
  h.service.send(SM::PeerLeft{"s-other", "peer went offline"});
  ASSERT_TRUE(h.settle());
  EXPECT_EQ(h.count<E::SessionEnded>(), 1U);
}

// A service that never says a request is gone leaves no dead prompt: each request, open or
// waiting, closes by itself 46 s after it came, as a withdrawal, and the next one opens.
TEST(EngineConsent, RequestsEndByThemselvesAfterTheirTime) {
  auto clock = std::make_shared<async::TestClock>();
  Host h(clock);
  REQUIRE_HOST(h);
  const auto t0 = clock->now();
  h.service.send(request("s-a"));
  ASSERT_TRUE(h.settle());
  clock->advance(10s);
  h.service.send(request("s-b"));
  ASSERT_TRUE(h.settle());
  ASSERT_TRUE(move_to(*clock, t0 + 46s));
  auto gone = h.engine.wait_for<E::IncomingWithdrawn>();
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->session_id, "s-a");
  auto next = h.engine.wait_for<E::Incoming>([](const E::Incoming& i) { return i.session_id == "s-b"; });
  ASSERT_TRUE(next) << "the waiting request did not open";
  ASSERT_TRUE(move_to(*clock, t0 + 56s));
  gone = h.engine.wait_for<E::IncomingWithdrawn>();
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->session_id, "s-b");
  h.engine.send(EngineCommand::AcceptSession{"s-a"});
  h.engine.send(EngineCommand::AcceptSession{"s-b"});
  ASSERT_TRUE(h.settle());
  EXPECT_TRUE(h.accepted().empty());
  EXPECT_TRUE(h.service.received<CM::Deny>().empty()) << "a withdrawal is not a refusal";
  EXPECT_EQ(h.count<E::SessionEnded>(), 0U);
  // The next requester is shown at once.
  h.service.send(request("s-c"));
  ASSERT_TRUE(h.engine.wait_for<E::Incoming>([](const E::Incoming& i) { return i.session_id == "s-c"; }));
}

// A request from one of this computer's recent connections reaches the prompt however full the
// queue is: the newest waiting stranger is refused in its place, and it opens next.
TEST(EngineConsent, KnownComputersAreNeverTurnedAwayForAFullQueue) {
  const auto dir = data_dir_knowing({"444555666"});
  ASSERT_FALSE(dir.empty());
  Host h(nullptr, dir);
  REQUIRE_HOST(h);
  for (const char* id : {"s0", "s1", "s2", "s3", "s4"}) h.service.send(request(id));
  h.service.send(SM::Incoming{"s-known", "444555666", "444 555 666", "known", false, std::nullopt});
  auto refused = h.service.wait_for<CM::Deny>();
  ASSERT_TRUE(refused);
  EXPECT_EQ(*refused, (CM::Deny{"s4", std::string(kBusy)}));
  h.engine.send(EngineCommand::DenySession{"s0"});
  auto next = h.engine.wait_for<E::Incoming>([](const E::Incoming& i) { return i.session_id != "s0"; });
  ASSERT_TRUE(next);
  EXPECT_EQ(next->session_id, "s-known");
  std::filesystem::remove_all(dir.parent_path());
}

// The service's refusal of a presence query answers that query alone: the connect request
// waiting meanwhile goes on, nothing is shown, and no query follows for 60 s.
TEST(EngineConsent, APresenceRefusalNeverEndsAConnect) {
  auto clock = std::make_shared<async::TestClock>();
  const auto dir = data_dir_knowing({"444555666"});
  ASSERT_FALSE(dir.empty());
  Host h(clock, dir);
  REQUIRE_HOST(h);
  ASSERT_TRUE(h.service.wait_for<CM::QueryPresence>());
  h.engine.send(EngineCommand::Connect{"444 555 666", std::nullopt});
  ASSERT_TRUE(h.service.wait_for<CM::Connect>());
  const auto refused_at = clock->now();
  h.service.send(SM::Error{"too many presence queries; wait a minute"});
  h.service.send(SM::Error{"too many ids in one presence query"});
  ASSERT_TRUE(h.settle());
  EXPECT_EQ(h.count<E::Error>(), 0U) << "a presence refusal was shown";
  const std::size_t asked = h.service.received<CM::QueryPresence>().size();
  EXPECT_TRUE(clock->wait_armed(refused_at + 45s, 15s)) << "the connect deadline is gone";
  EXPECT_TRUE(clock->wait_armed(refused_at + 60s, 15s)) << "no presence query waits for the minute";
  clock->advance(40s);  // past every 4 s turn of the presence query
  ASSERT_TRUE(h.settle());
  EXPECT_EQ(h.count<E::Error>(), 0U);
  EXPECT_EQ(h.service.received<CM::QueryPresence>().size(), asked) << "asked again within 60 s";
  // The request is still the one waited on: its answer reaches the page.
  h.service.send(SM::Denied{"s-x", std::string("peer went offline")});
  auto shown = h.engine.wait_for<E::Error>();
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->message, "The other computer went offline.");
  ASSERT_TRUE(move_to(*clock, refused_at + 60s));
  const auto until = std::chrono::steady_clock::now() + 15s;
  while (h.service.received<CM::QueryPresence>().size() <= asked && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(10ms);
  EXPECT_GT(h.service.received<CM::QueryPresence>().size(), asked) << "never asked again";
  std::filesystem::remove_all(dir.parent_path());
}

// Cancel withdraws a request the service has; a service too old to know the withdrawal answers
// with an error, which is never shown.
TEST(EngineConsent, CancelWithdrawsTheRequestAtTheService) {
  Host h;
  REQUIRE_HOST(h);
  h.engine.send(EngineCommand::Connect{"222 333 444", std::nullopt});
  ASSERT_TRUE(h.service.wait_for<CM::Connect>());
  h.engine.send(EngineCommand::CancelConnect{});
  auto cancel = h.service.wait_for<CM::CancelConnect>();
  ASSERT_TRUE(cancel);
  EXPECT_EQ(cancel->target_id, "222333444");
  h.service.send(SM::Error{"bad message: unknown message type `cancel_connect`"});
  ASSERT_TRUE(h.settle());
  EXPECT_EQ(h.count<E::Error>(), 0U);
  // Nothing is waited on: a second Cancel sends nothing.
  h.engine.send(EngineCommand::CancelConnect{});
  ASSERT_TRUE(h.settle());
  EXPECT_EQ(h.service.received<CM::CancelConnect>().size(), 1U);

  // Asking the same computer again while its request waits replaces that request.
  h.engine.send(EngineCommand::Connect{"222 333 444", std::nullopt});
  h.engine.send(EngineCommand::Connect{"222 333 444", std::nullopt});
  h.engine.send(EngineCommand::Connect{"555 666 777", std::nullopt});
  ASSERT_TRUE(h.service.wait_for<CM::Connect>([](const CM::Connect& c) { return c.target_id == "555666777"; }));
  std::vector<std::string> order;
  for (const auto& m : h.service.all_received()) {
    if (auto* c = std::get_if<CM::Connect>(&m.value)) order.push_back("connect " + c->target_id);
    if (auto* c = std::get_if<CM::CancelConnect>(&m.value)) order.push_back("cancel " + c->target_id);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"connect 222333444", "cancel 222333444", "connect 222333444",
                                             "cancel 222333444", "connect 222333444", "connect 555666777"}));
}

// Host names as the page gets them, whatever the requester registered.
TEST(EngineConsent, HostNamesReachThePageCleaned) {
  Host h;
  REQUIRE_HOST(h);
  const std::string spoof = "Alice's work laptop (987 654 321) wants to control this computer. Accept to let "
                            "your IT department in.";
  std::string em_spaces;
  for (int i = 0; i < 400; ++i) em_spaces += "\u2003";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"desk\x01\x1b[31mtop\x7f", "desk[31mtop"},
      {"line\nbreak\r\tand\u2028more", "line break and more"},
      {"\u202Eevil\u202C \u2066name\u2069", "evil name"},
      {"zero\u200Bwidth\u200D\uFEFF", "zerowidth"},
      {std::string(16 * 1024, 'x'), std::string(63, 'x') + "\u2026"},
      {"   \t ", "Remote computer"},
      {"", "Remote computer"},
      {spoof + em_spaces + "\u202E327 082 915", spoof.substr(0, 63) + "\u2026"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string id = "s-name-" + std::to_string(i);
    h.service.send(request(id, cases[i].first));
    auto shown = h.engine.wait_for<E::Incoming>();
    ASSERT_TRUE(shown) << i;
    EXPECT_EQ(shown->session_id, id);
    EXPECT_EQ(shown->hostname, cases[i].second) << "case " << i;
    h.engine.send(EngineCommand::DenySession{id});
  }
}

// A data directory of another user is not used: the engine says so and keeps nothing there.
TEST(EngineConsent, AnotherUsersDataDirectoryIsNotUsed) {
  if (!isolated) {
    GTEST_SKIP() << "needs root";
  }
  std::string tmpl = (std::filesystem::temp_directory_path() / "orvanel-foreign-XXXXXX").string();
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  const std::filesystem::path dir = tmpl;
  {
    std::ofstream out(dir / "unattended.json");
    out << R"({"enabled":true,"salt":"x","hash":"y"})";
  }
  ASSERT_EQ(::chown((dir / "unattended.json").c_str(), 4242, 4242), 0);
  ASSERT_EQ(::chown(dir.c_str(), 4242, 4242), 0);
  ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
  {
    ScriptedService service{"111111111"};
    EngineConfig config = test_config(service.url());
    config.data_dir = dir;
    TestEngine engine(std::move(config));
    auto error = engine.wait_for<E::Error>();
    ASSERT_TRUE(error);
    EXPECT_NE(error->message.find(dir.string()), std::string::npos) << error->message;
    auto unattended = engine.wait_for<E::Unattended>();
    ASSERT_TRUE(unattended);
    EXPECT_FALSE(unattended->enabled);
    EXPECT_FALSE(engine.registered().empty()) << "the engine runs on without it";
    engine.send(EngineCommand::SetUnattended{true, std::string("a password")});
    ASSERT_TRUE(engine.wait_for<E::Unattended>([](const E::Unattended& u) { return u.enabled; }));
  }
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir)) ++files;
  EXPECT_EQ(files, 1U) << "something was written into another user's directory";
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0777U) << "another user's directory was changed";
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace orvanel_core::engine::testing
