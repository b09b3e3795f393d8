// What one network may ask of the service, whatever number of connections it uses: presence
// scans and blind requests stop at their budgets, a crowd from one network cannot spend a host's
// requests or fill the connection cap, and fresh addresses come a few a minute.

#include "fixture.hpp"

#include <set>

namespace orvanel_server_test {
namespace {

constexpr char kTooManyQueries[] = "too many presence queries; wait a minute";
constexpr char kTooManyRequests[] = "too many connection requests; wait a minute and try again";

// Nine-digit addresses from `first` on.
std::vector<std::string> addresses(int first, int count) {
  std::vector<std::string> v;
  for (int i = 0; i < count; ++i) v.push_back(std::to_string(first + i));
  return v;
}

// Asks for `ids`; the online ones, or the error text as the only element of `error`.
std::optional<std::vector<std::string>> presence(Node& n, std::vector<std::string> ids, std::string* error = nullptr) {
  send(*n.ws, CM{CM::QueryPresence{std::move(ids)}});
  auto m = next_message(*n.ws);
  if (!m) return std::nullopt;
  if (auto* p = std::get_if<SM::Presence>(&m->value)) return p->online;
  if (auto* e = std::get_if<SM::Error>(&m->value); e && error) *error = e->message;
  return std::nullopt;
}

TEST_F(ServiceTest, PresenceScansStopAtTheirBudgets) {
  Node host = join();
  const std::string net = "127.0.61.1";
  Node a = join_exact("scan-a", "box", false, net);
  Node b = join_exact("scan-b", "box", false, net);
  Node c = join_exact("scan-c", "box", false, net);
  std::string error;

  // More than 64 ids in one query: an error and nothing answered.
  auto ids = addresses(100000000, 64);
  ids.push_back(host.id);
  EXPECT_FALSE(presence(a, ids, &error));
  EXPECT_EQ(error, "too many ids in one presence query");
  expect_silence(*a.ws, 100ms);

  // Thirty queries a minute per connection.
  for (int i = 0; i < 30; ++i) {
    auto online = presence(c, {host.id});
    ASSERT_TRUE(online) << i;
    EXPECT_EQ(*online, std::vector<std::string>{host.id});
  }
  error.clear();
  EXPECT_FALSE(presence(c, {host.id}, &error));
  EXPECT_EQ(error, kTooManyQueries);

  // 2,000 distinct ids an hour for the whole network, whichever of its connections asks.
  // (c's one id counts: 1 + 30 * 64 + 64 = 1985.)
  for (int q = 0; q < 30; ++q) ASSERT_TRUE(presence(a, addresses(200000000 + 64 * q, 64))) << q;
  ASSERT_TRUE(presence(b, addresses(300000000, 64)));
  error.clear();
  EXPECT_FALSE(presence(b, addresses(400000000, 16), &error));  // 2,001
  EXPECT_EQ(error, kTooManyQueries);
  auto last = addresses(400000000, 15);
  last.push_back(host.id);  // known already: free
  auto online = presence(b, last);  // exactly 2,000
  ASSERT_TRUE(online);
  EXPECT_EQ(*online, std::vector<std::string>{host.id});
  EXPECT_FALSE(presence(b, addresses(500000000, 1), &error));
  // Asking again for ids asked before costs nothing; ids that are no address cost nothing.
  EXPECT_TRUE(presence(b, addresses(300000000, 64)));
  EXPECT_TRUE(presence(b, {"not an address", "12345678", "1234567890"}));

  // Another network has its budget whole.
  Node other = join();
  auto fresh = addresses(600000000, 63);
  fresh.push_back(host.id);
  online = presence(other, fresh);
  ASSERT_TRUE(online);
  EXPECT_EQ(*online, std::vector<std::string>{host.id});
  EXPECT_NE(server_->log().find("over their limit of distinct ids an hour"), std::string::npos);
}

TEST_F(ServiceTest, BlindRequestsStopAtTheirBudgets) {
  Node host = join();
  const std::string net = "127.0.62.1";
  std::vector<Node> probers;
  for (int i = 0; i < 4; ++i) probers.push_back(join_exact("blind-" + std::to_string(i), "box", false, net));
  int offline = 100000000;
  auto blind = [&](Node& n) {
    send(*n.ws, CM{CM::Connect{std::to_string(offline++), std::nullopt}});
    return expect_error(*n.ws);
  };

  // Twenty "not online" answers a minute per requester; after them every request is refused
  // alike, one to an online address too, so the refusals tell nothing.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(blind(probers[0]), "that address is not online") << i;
  EXPECT_EQ(blind(probers[0]), kTooManyRequests);
  send(*probers[0].ws, CM{CM::Connect{host.id, std::nullopt}});
  EXPECT_EQ(expect_error(*probers[0].ws), kTooManyRequests);
  expect_silence(*host.ws, 100ms);

  // Sixty a minute for the network, whichever of its connections asks.
  for (int p = 1; p < 3; ++p)
    for (int i = 0; i < 20; ++i) EXPECT_EQ(blind(probers[static_cast<std::size_t>(p)]), "that address is not online");
  EXPECT_EQ(blind(probers[3]), kTooManyRequests);
  send(*probers[3].ws, CM{CM::Connect{host.id, std::nullopt}});
  EXPECT_EQ(expect_error(*probers[3].ws), kTooManyRequests);
  expect_silence(*host.ws, 100ms);

  // Others are not held up.
  Node elsewhere = join();
  EXPECT_EQ(blind(elsewhere), "that address is not online");
  send(*elsewhere.ws, CM{CM::Connect{host.id, std::nullopt}});
  auto in = expect<SM::Incoming>(*host.ws);
  ASSERT_TRUE(in);
  EXPECT_EQ(in->from_id, elsewhere.id);
  EXPECT_NE(server_->log().find("from one source network to addresses not online over their limit"),
            std::string::npos);
}

TEST_F(ServiceTest, ACrowdFromOneNetworkLeavesOthersTheirRequests) {
  Node host = join();
  // A hundred installations, made elsewhere, all come back from one network.
  constexpr int kCrowd = 100;
  for (int i = 0; i < kCrowd; ++i) ASSERT_FALSE(join_exact("crowd-" + std::to_string(i)).id.empty()) << i;
  std::vector<Node> crowd;
  std::set<std::string> crowd_ids;
  for (int i = 0; i < kCrowd; ++i) {
    crowd.push_back(join_exact("crowd-" + std::to_string(i), "crowd", false, "127.0.63.1"));
    ASSERT_FALSE(crowd.back().id.empty()) << i;
    crowd_ids.insert(crowd.back().id);
  }
  // Each asks five times, its own per-pair share, every request answered before the next: five
  // requests in all reach the host.
  int refused = 0, from_crowd = 0, from_others = 0;
  for (Node& n : crowd) {
    for (int i = 0; i < 5; ++i) {
      const std::string refusal = ask_answered(*n.ws, *host.ws, host.id);
      if (refusal.empty()) {
        ++from_crowd;
      } else {
        EXPECT_EQ(refusal, kTooManyRequests);
        ++refused;
      }
    }
  }
  EXPECT_EQ(refused, kCrowd * 5 - 5);

  // Requesters from four other networks each ask five times, and every request reaches the host.
  std::vector<Node> others;
  for (int i = 0; i < 4; ++i) others.push_back(join());
  for (int round = 0; round < 5; ++round) {
    for (Node& n : crowd) {
      send(*n.ws, CM{CM::Connect{host.id, std::nullopt}});
      EXPECT_EQ(expect_error(*n.ws), kTooManyRequests);
    }
    for (Node& o : others) {
      const std::string refusal = ask_answered(*o.ws, *host.ws, host.id);
      EXPECT_EQ(refusal, "") << round;
      from_others += refusal.empty() ? 1 : 0;
    }
  }
  expect_silence(*host.ws);
  EXPECT_EQ(from_crowd, 5);
  EXPECT_EQ(from_others, 20);
  EXPECT_NE(server_->log().find("from one source network to one address over their limit"), std::string::npos);
}

TEST_F(ServiceTest, FortyNetworksCannotFillTheConnectionCap) {
  // Each network may hold 1 % of the cap: 10 here, more than the floor of 5.
  start_server({"--max-connections", "1000", "--max-per-address", "5"});
  std::vector<Node> crowd;
  for (int net = 0; net < 40; ++net) {
    const std::string source = "127.0.70." + std::to_string(net + 1);
    for (int i = 0; i < 10; ++i) {
      crowd.push_back(join_exact("cap-" + std::to_string(net) + "-" + std::to_string(i), "box", false, source));
      ASSERT_FALSE(crowd.back().id.empty()) << net << " " << i;
    }
    std::string error;
    WsClient::Options same;
    same.source = source;
    EXPECT_FALSE(WsClient::connect(server_->port(), same, &error)) << net;
  }
  // Clients from elsewhere still register, and those in keep their place.
  for (int i = 0; i < 5; ++i) ASSERT_FALSE(join().id.empty()) << i;
  auto online = presence(crowd.front(), {crowd.front().id, crowd.back().id});
  ASSERT_TRUE(online);
  EXPECT_EQ(online->size(), 2u);
  EXPECT_NE(server_->log().find("limit of 10 connections from one source network reached"), std::string::npos);
}

TEST_F(ServiceTest, ClientsWithoutAnInstallIdCountAsNewInstallations) {
  const std::string source = "127.0.64.1";
  std::set<std::string> ids;
  std::vector<Node> nodes;
  for (int i = 0; i < 10; ++i) {
    nodes.push_back(join_exact("", "box", false, source));
    ASSERT_FALSE(nodes.back().id.empty()) << i;
    ids.insert(nodes.back().id);
  }
  EXPECT_EQ(ids.size(), 10u);
  auto extra = open(source);
  ASSERT_TRUE(extra);
  send(*extra, CM{CM::Register{"box", "Linux", false, ""}});
  EXPECT_NE(expect_error(*extra).find("too many new installations"), std::string::npos);
  send(*extra, CM{CM::Register{"box", "Linux", false, "install-elsewhere"}});
  EXPECT_NE(expect_error(*extra).find("too many new installations"), std::string::npos);
  EXPECT_FALSE(join_exact("").id.empty());  // from another network
}

TEST_F(ServiceTest, HostNamesAreCleanedBeforeAnyoneSeesThem) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Office PC", "Office PC"},
      {"  a\tb\n\nc  ", "a b c"},
      {"evil\u202Egnp.exe", "evilgnp.exe"},  // a bidi override
      {"zero\u200Bwidth\x07", "zerowidth"},
      {std::string(8 * 1024, 'x'), std::string(63, 'x') + "\u2026"},
      {"\u202E\u200B", "Remote computer"},
  };
  Node host = join();
  std::vector<Node> viewers;  // kept: one leaving would tell the host
  for (const auto& [sent, shown] : cases) {
    SCOPED_TRACE(shown);
    viewers.push_back(join("names-" + std::to_string(viewers.size()), sent));
    Node& viewer = viewers.back();
    ASSERT_FALSE(viewer.id.empty());
    send(*viewer.ws, CM{CM::Connect{host.id, std::nullopt}});
    auto in = expect<SM::Incoming>(*host.ws);
    ASSERT_TRUE(in);
    EXPECT_EQ(in->hostname, shown);
    send(*host.ws, CM{CM::Accept{in->session_id}});
    auto a = expect<SM::Accepted>(*host.ws);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->hostname, shown);
    ASSERT_TRUE(expect<SM::Accepted>(*viewer.ws));
  }
}

}  // namespace
}  // namespace orvanel_server_test
