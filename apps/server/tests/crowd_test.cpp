// The service against a crowd of networks: a cap that fits the open-file limit and keeps a tenth
// for known installations, the share of a host's requests that a crowd of polling networks
// leaves to others, and bookkeeping that stays within its bound whatever the number of networks.

#include "fixture.hpp"
#include "test_scale.hpp"

#include <fstream>
#include <thread>

namespace orvanel_server_test {
namespace {

using Clock = std::chrono::steady_clock;

// The resident memory of a process, in KiB.
long rss_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// A source address of network `n` of a crowd, apart from those of next_source().
std::string crowd_source(int n) { return "127.1." + std::to_string(n / 250) + "." + std::to_string(1 + n % 250); }

class CrowdTest : public ServiceTest {
 protected:
  void SetUp() override {}

  void start_limited(int open_files, std::vector<std::string> args) {
    std::string error;
    const std::string limit = std::to_string(open_files);
    server_ = ServerProcess::start(std::move(args), &error, {"prlimit", "--nofile=" + limit + ":" + limit, "--"});
    ASSERT_TRUE(server_) << error;
  }

  // Two installations that have had an accepted session, gone offline again.
  void make_known(const std::string& a, const std::string& b) {
    Node x = join_exact(a);
    Node y = join_exact(b);
    ASSERT_FALSE(live_session(x, y).empty());
  }

  // Registers `install` from `source`; the error text, or "" when registered.
  std::string register_error(std::unique_ptr<WsClient>& ws, const std::string& install) {
    send(*ws, CM{CM::Register{"box", "Linux", false, install}});
    auto m = next_message(*ws);
    if (!m) return "no answer";
    if (std::holds_alternative<SM::Registered>(m->value)) return {};
    if (auto* e = std::get_if<SM::Error>(&m->value)) return e->message;
    return m->serialize();
  }
};

TEST_F(CrowdTest, TheCapFitsTheOpenFileLimitAndKeepsATenthForKnownInstallations) {
  // 264 descriptors less 64 for the service's own files: a cap of 200, of which 20 are kept.
  start_limited(264, {"--max-per-address", "10"});
  EXPECT_NE(server_->log().find("connection cap 200: open-file limit 264 less 64"), std::string::npos)
      << server_->log();
  make_known("known-host", "known-viewer");

  // 18 networks of 10 registered clients fill what others may hold.
  std::vector<Node> crowd;
  for (int n = 0; n < 18; ++n)
    for (int i = 0; i < 10; ++i) {
      crowd.push_back(
          join_exact("crowd-" + std::to_string(n) + "-" + std::to_string(i), "box", false, crowd_source(n)));
      ASSERT_FALSE(crowd.back().id.empty()) << n << " " << i;
    }
  // Another network's new installation finds the service full, and so does a client that never
  // had a session...
  auto stranger = open(crowd_source(100));
  ASSERT_TRUE(stranger);
  EXPECT_EQ(register_error(stranger, "stranger"), "the service is full; try again later");
  EXPECT_TRUE(stranger->wait_closed(5s));
  // ... while installations that have had a session are served.
  Node host = join_exact("known-host", "box", false, crowd_source(101));
  ASSERT_FALSE(host.id.empty());
  Node viewer = join_exact("known-viewer", "box", false, crowd_source(102));
  ASSERT_FALSE(viewer.id.empty());
  EXPECT_FALSE(live_session(viewer, host).empty());

  // A crowd on probation is refused before it takes the tenth: four places a network at once.
  std::vector<std::unique_ptr<WsClient>> probation;
  std::string error;
  WsClient::Options from;
  from.source = crowd_source(103);
  for (int i = 0; i < 4; ++i) {
    probation.push_back(WsClient::connect(server_->port(), from, &error));
    ASSERT_TRUE(probation.back()) << i << ": " << error;
  }
  EXPECT_FALSE(WsClient::connect(server_->port(), from, &error));
  // Never more than the descriptors allow: no accept failed for want of them.
  EXPECT_EQ(server_->log().find("Too many open files"), std::string::npos) << server_->log();
}

TEST_F(CrowdTest, ACapAboveTheOpenFileLimitIsLowered) {
  start_limited(1064, {"--max-connections", "5000"});
  EXPECT_NE(
      server_->log().find("connection cap 1000: open-file limit 1064 less 64 for the service's own files is below "
                          "--max-connections 5000"),
      std::string::npos)
      << server_->log();
  start_limited(1064, {"--max-connections", "500"});
  EXPECT_NE(server_->log().find("connection cap 500 (--max-connections; open-file limit 1064)"), std::string::npos)
      << server_->log();
}

// One host that refuses every request at once, polled by `attackers` networks as fast as the
// service answers them, while a known pair and a requester of yet another network each ask once
// every 12 s. How many of their requests reached the host.
struct Reached {
  int known = 0;
  int other = 0;
  int asked = 0;
  long attacker_requests = 0;
};

TEST_F(CrowdTest, AHundredPollingNetworksLeaveAKnownPairAllAndAnotherNetworkHalfOfItsRequests) {
  start_server();
  make_known("polled-host", "friend");
  Node host = join_exact("polled-host");
  Node known = join_exact("friend");
  Node other = join_exact("stranger");
  ASSERT_FALSE(host.id.empty() || known.id.empty() || other.id.empty());
  std::vector<Node> attackers;
  for (int n = 0; n < 100; ++n) {
    attackers.push_back(join_exact("poller-" + std::to_string(n), "box", false, crowd_source(n)));
    ASSERT_FALSE(attackers.back().id.empty()) << n;
  }
  std::vector<bool> waiting(attackers.size(), false);
  Reached r;
  // Serves the host: every request refused at once; counts those of the two who ask politely.
  auto serve_host = [&] {
    while (auto f = host->next(0ms)) {
      auto m = SM::deserialize(f->data);
      ASSERT_TRUE(m) << f->data;
      if (auto* in = std::get_if<SM::Incoming>(&m->value)) {
        if (in->from_id == known.id) ++r.known;
        if (in->from_id == other.id) ++r.other;
        send(*host.ws, CM{CM::Deny{in->session_id, std::nullopt}});
      }
    }
  };
  const auto start = Clock::now();
  // Six polite requests each: at 0 s, 12 s, ... 60 s; the attack runs from before the first.
  auto next_polite = start + 2s;
  while (r.asked < 6 || Clock::now() < next_polite - 10s) {
    for (std::size_t i = 0; i < attackers.size(); ++i) {
      if (!waiting[i]) {
        send(*attackers[i].ws, CM{CM::Connect{host.id, std::nullopt}});
        waiting[i] = true;
        ++r.attacker_requests;
      }
      // Any answer (refusal, "too many", denied) ends the wait.
      while (attackers[i]->next(0ms)) waiting[i] = false;
    }
    serve_host();
    while (known->next(0ms) || other->next(0ms)) {
    }
    if (r.asked < 6 && Clock::now() >= next_polite) {
      send(*known.ws, CM{CM::Connect{host.id, std::nullopt}});
      send(*other.ws, CM{CM::Connect{host.id, std::nullopt}});
      ++r.asked;
      next_polite += 12s;
    }
    ASSERT_LT(Clock::now() - start, 150s) << "the attack did not end in time";
  }
  // The last requests' prompts.
  const auto settle = Clock::now() + 3s;
  while (Clock::now() < settle && r.known + r.other < 2 * r.asked) serve_host();
  std::printf("attackers sent %ld requests; known pair %d of %d, other network %d of %d reached the host\n",
              r.attacker_requests, r.known, r.asked, r.other, r.asked);
  EXPECT_EQ(r.known, r.asked);
  EXPECT_GE(2 * r.other, r.asked);
  EXPECT_GT(r.attacker_requests, 10'000) << "the attackers did not poll";
}

TEST_F(CrowdTest, AKnownPairIsNotHeldUpByWhatItsNetworkSpent) {
  start_server();
  make_known("office-host", "office-viewer");
  Node host = join_exact("office-host");
  const std::string office = "127.0.78.1";
  Node viewer = join_exact("office-viewer", "box", false, office);
  std::vector<Node> colleagues;
  for (int i = 0; i < 6; ++i) colleagues.push_back(join_exact("colleague-" + std::to_string(i), "box", false, office));
  // The office's five requests a minute to the host are spent by others. The host answers each
  // (the service keeps one unanswered request per network and target).
  for (int i = 0; i < 5; ++i) {
    send(*colleagues[static_cast<std::size_t>(i)].ws, CM{CM::Connect{host.id, std::nullopt}});
    auto asked = expect<SM::Incoming>(*host.ws);
    ASSERT_TRUE(asked) << i;
    send(*host.ws, CM{CM::Deny{asked->session_id, std::nullopt}});
    ASSERT_TRUE(expect<SM::Denied>(*colleagues[static_cast<std::size_t>(i)].ws)) << i;
  }
  send(*colleagues[5].ws, CM{CM::Connect{host.id, std::nullopt}});
  EXPECT_EQ(expect_error(*colleagues[5].ws), "too many connection requests; wait a minute and try again");
  send(*viewer.ws, CM{CM::Connect{host.id, std::nullopt}});
  auto in = expect<SM::Incoming>(*host.ws);
  ASSERT_TRUE(in);
  EXPECT_EQ(in->from_id, viewer.id);
  send(*host.ws, CM{CM::Deny{in->session_id, std::nullopt}});
  ASSERT_TRUE(expect<SM::Denied>(*viewer.ws));
  // So are its sixty "not online" answers a minute: every other request is refused alike.
  for (int i = 0; i < 60; ++i) {
    send(*colleagues[i % 3 + 3].ws, CM{CM::Connect{std::to_string(100000000 + i), std::nullopt}});
    EXPECT_NE(expect_error(*colleagues[i % 3 + 3].ws).find("not online"), std::string::npos) << i;
  }
  send(*colleagues[5].ws, CM{CM::Connect{host.id, std::nullopt}});
  EXPECT_EQ(expect_error(*colleagues[5].ws), "too many connection requests; wait a minute and try again");
  send(*viewer.ws, CM{CM::Connect{host.id, std::nullopt}});
  in = expect<SM::Incoming>(*host.ws);
  ASSERT_TRUE(in);
  EXPECT_EQ(in->from_id, viewer.id);
}

TEST_F(CrowdTest, PresenceOfComputersHadASessionWithCostsNoPresenceBudget) {
  start_server();
  make_known("watcher", "watched");
  Node watched = join_exact("watched");
  const std::string net = "127.0.77.1";
  Node watcher = join_exact("watcher", "box", false, net);
  Node scanner = join_exact("scanner", "box", false, net);
  // The network spends its 2,000 ids an hour.
  std::uint32_t id = 200'000'000;
  auto ask = [&](Node& n, int count) {
    std::vector<std::string> ids;
    for (int i = 0; i < count; ++i) ids.push_back(std::to_string(id++));
    send(*n.ws, CM{CM::QueryPresence{std::move(ids)}});
    return next_message(*n.ws);
  };
  for (int q = 0; q < 30; ++q) ASSERT_TRUE(ask(scanner, 64)) << q;
  for (int count : {64, 16}) {
    auto m = ask(watcher, count);
    ASSERT_TRUE(m && std::holds_alternative<SM::Presence>(m->value)) << (m ? m->serialize() : "");
  }
  auto spent = ask(watcher, 1);
  ASSERT_TRUE(spent && std::holds_alternative<SM::Error>(spent->value)) << (spent ? spent->serialize() : "");
  // The computer it had a session with is still answered, for the watcher only.
  send(*watcher.ws, CM{CM::QueryPresence{{watched.id}}});
  auto p = expect<SM::Presence>(*watcher.ws);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->online, std::vector<std::string>{watched.id});
  send(*scanner.ws, CM{CM::QueryPresence{{watched.id}}});
  EXPECT_TRUE(expect<SM::Error>(*scanner.ws));
}

TEST_F(CrowdTest, TheBookkeepingStaysWithinItsBoundWhateverTheNumberOfNetworks) {
  // The watcher waits, reading nothing, while the networks come and go: that takes a minute or
  // more on a slow build, longer than the service's ping after 30 s of silence and its close
  // after 60 s allow a client that does not answer.
  start_server({"--bookkeeping-memory", "4", "--idle-timeout", "3600"});
  Node watcher = join();
  const long before = rss_kib(server_->pid());
  ASSERT_GT(before, 0);
  // 1,500 networks, each having 1,920 distinct ids answered (unbounded: about 120 KiB each).
  std::uint32_t next_id = 100'000'000;
  for (int n = 0; n < 1500; ++n) {
    Node scanner = join_exact("scanner-" + std::to_string(n), "box", false, crowd_source(n));
    ASSERT_FALSE(scanner.id.empty()) << n;
    for (int q = 0; q < 30; ++q) {
      std::vector<std::string> ids;
      for (int i = 0; i < 64; ++i) ids.push_back(std::to_string(next_id++));
      send(*scanner.ws, CM{CM::QueryPresence{std::move(ids)}});
    }
    for (int q = 0; q < 30; ++q) ASSERT_TRUE(expect<SM::Presence>(*scanner.ws)) << n << " " << q;
  }
  const long after = rss_kib(server_->pid());
  std::printf("resident memory %ld KiB before, %ld KiB after\n", before, after);
  EXPECT_LT(after - before, orvanel_test::scaled_memory(48 * 1024));
  // Answers go on, for networks old and new.
  send(*watcher.ws, CM{CM::QueryPresence{{watcher.id}}});
  auto p = expect<SM::Presence>(*watcher.ws);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->online, std::vector<std::string>{watcher.id});
  Node late = join_exact("late", "box", false, crowd_source(1600));
  send(*late.ws, CM{CM::QueryPresence{{watcher.id}}});
  EXPECT_TRUE(expect<SM::Presence>(*late.ws));
}

}  // namespace
}  // namespace orvanel_server_test
