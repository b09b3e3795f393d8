// Limits that keep one client from spoiling the service for others: connect requests counted
// per pair, per requester and per target; requests nobody answers; refusals in the log.

#include "fixture.hpp"

#include <regex>
#include <sstream>

namespace orvanel_server_test {
namespace {

using Clock = std::chrono::steady_clock;

// How many requests reached `target` and how many the requester had refused as "too many",
// after `count` connect requests from `from` to `target`, each answered before the next.
struct Outcome {
  int prompts = 0;
  int too_many = 0;
};

Outcome ask(Node& from, Node& target, int count) {
  Outcome o;
  for (int i = 0; i < count; ++i) {
    const std::string refusal = ask_answered(*from.ws, *target.ws, target.id);
    if (refusal.empty()) {
      ++o.prompts;
    } else {
      EXPECT_NE(refusal.find("too many"), std::string::npos) << refusal;
      ++o.too_many;
    }
  }
  expect_silence(*target.ws, 0ms);
  return o;
}

TEST_F(ServiceTest, AFloodingRequesterDoesNotLockOthersOutOfATarget) {
  Node target = join();
  Node flooder = join();
  Outcome flood = ask(flooder, target, 20);
  EXPECT_EQ(flood.prompts, 5);
  EXPECT_EQ(flood.too_many, 15);
  // Everyone else still reaches the target.
  std::vector<Node> others;
  for (int i = 0; i < 5; ++i) {
    others.push_back(join());
    send(*others.back().ws, CM{CM::Connect{target.id, std::nullopt}});
    auto in = expect<SM::Incoming>(*target.ws);
    ASSERT_TRUE(in) << i;
    EXPECT_EQ(in->from_id, others.back().id);
  }
}

TEST_F(ServiceTest, AFewRequestsToOfflineAddressesLeaveTheRequesterItsOthers) {
  Node target = join();
  Node typo = join();
  for (int i = 0; i < 19; ++i) {
    send(*typo.ws, CM{CM::Connect{std::to_string(100000000 + i), std::nullopt}});
    EXPECT_NE(expect_error(*typo.ws).find("not online"), std::string::npos) << i;
  }
  send(*typo.ws, CM{CM::Connect{typo.id, std::nullopt}});
  EXPECT_NE(expect_error(*typo.ws).find("own address"), std::string::npos);
  Outcome o = ask(typo, target, 5);
  EXPECT_EQ(o.prompts, 5);
  EXPECT_EQ(o.too_many, 0);
}

TEST_F(ServiceTest, ARequesterHasThirtyRequestsAMinuteAndATargetSixty) {
  // One requester asking seven computers five times each: thirty go through.
  Node busy = join();
  std::vector<Node> targets;
  int prompts = 0, refused = 0;
  for (int t = 0; t < 7; ++t) {
    targets.push_back(join());
    Outcome o = ask(busy, targets.back(), 5);
    prompts += o.prompts;
    refused += o.too_many;
  }
  EXPECT_EQ(prompts, 30);
  EXPECT_EQ(refused, 5);

  // Thirteen requesters asking one computer five times each: sixty go through.
  Node popular = join();
  prompts = refused = 0;
  std::vector<Node> askers;
  for (int r = 0; r < 13; ++r) {
    askers.push_back(join());
    Outcome o = ask(askers.back(), popular, 5);
    prompts += o.prompts;
    refused += o.too_many;
  }
  EXPECT_EQ(prompts, 60);
  EXPECT_EQ(refused, 5);
}

class ExpiryTest : public ServiceTest {
 protected:
  void SetUp() override { start_server({"--request-timeout", "1"}); }
};

TEST_F(ExpiryTest, AnUnansweredRequestEndsForBothSides) {
  Node host = join();
  Node viewer = join();
  // Timed from the send: the host may take its copy of the request late on a loaded machine,
  // but the service's second cannot begin before the request was sent.
  const auto asked = Clock::now();
  send(*viewer.ws, CM{CM::Connect{host.id, std::nullopt}});
  auto in = expect<SM::Incoming>(*host.ws);
  ASSERT_TRUE(in);
  auto denied = expect<SM::Denied>(*viewer.ws, 10s);
  ASSERT_TRUE(denied);
  EXPECT_EQ(*denied, (SM::Denied{in->session_id, std::string("timeout")}));
  EXPECT_GE(Clock::now() - asked, 900ms);
  auto left = expect<SM::PeerLeft>(*host.ws, 10s);
  ASSERT_TRUE(left);
  EXPECT_EQ(*left, (SM::PeerLeft{in->session_id, "peer disconnected"}));
  // Accepting it now starts nothing.
  send(*host.ws, CM{CM::Accept{in->session_id}});
  expect_silence(*host.ws);
  expect_silence(*viewer.ws);
}

TEST_F(ExpiryTest, AnsweredRequestsAndABusyHostsSessionStay) {
  Node host = join();
  Node viewer = join();
  const std::string sid = live_session(viewer, host);
  ASSERT_FALSE(sid.empty());
  // A third computer asks the busy host, which does not answer.
  Node asker = join();
  send(*asker.ws, CM{CM::Connect{host.id, std::nullopt}});
  auto in = expect<SM::Incoming>(*host.ws);
  ASSERT_TRUE(in);
  auto denied = expect<SM::Denied>(*asker.ws, 10s);
  ASSERT_TRUE(denied);
  EXPECT_EQ(denied->reason, std::optional<std::string>("timeout"));
  // The host hears that the request is gone, by its id, and the accepted session outlives the
  // time limit.
  auto left = expect<SM::PeerLeft>(*host.ws, 10s);
  ASSERT_TRUE(left);
  EXPECT_EQ(*left, (SM::PeerLeft{in->session_id, "peer disconnected"}));
  expect_silence(*host.ws, 1500ms);
  expect_silence(*viewer.ws, 0ms);
  send(*viewer.ws, CM{CM::Signal{sid, msg::SignalPayload{msg::SignalPayload::Answer{"still here"}}}});
  EXPECT_TRUE(expect<SM::Signal>(*host.ws));
}

// Lines of the log that contain `what`.
std::vector<std::string> log_lines(const std::string& log, const std::string& what) {
  std::vector<std::string> out;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);)
    if (line.find(what) != std::string::npos) out.push_back(line);
  return out;
}

TEST_F(ServiceTest, RefusalsAreLoggedAtMostOnceASecondWithACount) {
  Node typo = join();
  const auto start = Clock::now();
  // Twenty are answered "not online", the rest refused as over that limit.
  constexpr int kAsked = 320;
  constexpr int kRefused = kAsked - 20;
  for (int i = 0; i < kAsked; ++i) send(*typo.ws, CM{CM::Connect{"100000000", std::nullopt}});
  for (int i = 0; i < kAsked; ++i) ASSERT_FALSE(expect_error(*typo.ws).empty());
  // Every refusal is counted in some line, soon.
  const std::regex counted("refused (\\d+) times in the last second");
  int total = 0;
  std::vector<std::string> lines;
  for (const auto until = Clock::now() + 10s; total < kRefused && Clock::now() < until;) {
    lines = log_lines(server_->log(), "to addresses not online over their limit");
    total = 0;
    for (const auto& line : lines) {
      std::smatch m;
      total += std::regex_search(line, m, counted) ? std::stoi(m[1]) : 1;
    }
    if (total < kRefused) typo->next(100ms);
  }
  EXPECT_EQ(total, kRefused);
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count();
  EXPECT_LE(static_cast<long>(lines.size()), seconds + 2) << server_->log();
}

}  // namespace
}  // namespace orvanel_server_test

namespace orvanel_server_test {
namespace {

TEST_F(ServiceTest, OneNetworkAddressHasABoundedShareOfConnections) {
  start_server({"--max-connections", "300", "--max-per-address", "3"});
  std::vector<Node> nodes;
  for (int i = 0; i < 3; ++i) nodes.push_back(join_exact("install-crowd-" + std::to_string(i), "box", false, "127.0.9.1"));
  for (const auto& n : nodes) ASSERT_FALSE(n.id.empty());
  std::string error;
  WsClient::Options same;
  same.source = "127.0.9.1";
  EXPECT_FALSE(WsClient::connect(server_->port(), same, &error));
  // Other addresses are served, and those already in keep their place.
  Node other = join();
  ASSERT_FALSE(other.id.empty());
  send(*other.ws, CM{CM::QueryPresence{{nodes[0].id, nodes[1].id, nodes[2].id}}});
  auto p = expect<SM::Presence>(*other.ws);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->online.size(), 3u);
  EXPECT_NE(server_->log().find("limit of 3 connections from one source network reached"), std::string::npos);
}

TEST_F(ServiceTest, OneNetworkAddressAddsTenNewInstallationsAMinute) {
  const std::string source = "127.0.9.2";
  std::vector<Node> nodes;
  for (int i = 0; i < 10; ++i) {
    nodes.push_back(join_exact("install-new-" + std::to_string(i), "box", false, source));
    ASSERT_FALSE(nodes.back().id.empty()) << i;
  }
  auto extra = open(source);
  ASSERT_TRUE(extra);
  send(*extra, CM{CM::Register{"box", "Linux", false, "install-new-10"}});
  EXPECT_NE(expect_error(*extra).find("too many new installations"), std::string::npos);
  // An installation already known comes back; other addresses are not held up.
  const std::string first = nodes[0].id;
  nodes[0].ws->drop();
  Node again = join_exact("install-new-0", "box", false, source);
  EXPECT_EQ(again.id, first);
  Node elsewhere = join_exact("install-new-10");
  EXPECT_FALSE(elsewhere.id.empty());
}

}  // namespace
}  // namespace orvanel_server_test
