// Source networks as the service counts them: an IPv6 /64 is one network however many of its
// addresses connect, its /56 and /48 count too with larger limits, and IPv4 clients on a
// dual-stack socket count by their own address.
// Runs inside the private network namespace of with-netns.sh, whose loopback it gives IPv6
// addresses of its own; it never touches any other namespace.

#include "fixture.hpp"

#include <cstdlib>
#include <thread>

namespace orvanel_server_test {
namespace {

constexpr char kHousehold[] = "fd00:1:2:3::";  // one /64
constexpr char kNeighbour[] = "fd00:1:2:4::";  // the next one
constexpr char kElsewhere[] = "fd00:9:9:9::1";  // in another /48

class NetworkTest : public ServiceTest {
 protected:
  void SetUp() override {
    if (!std::getenv("ORVANEL_NETNS_ADDRS")) GTEST_SKIP() << "needs the namespace of scripts/with-netns.sh";
    for (const std::string prefix : {kHousehold, kNeighbour})
      for (int i = 1; i <= 12; ++i) add_address(prefix + std::to_string(i));
    // One address in each of several /64s of fd00:1:2::/48: /56s fd00:1:2:300::, :400:: and :500::.
    for (const char* net : {"300", "301", "302", "303", "304", "400", "401", "402", "500"})
      add_address(std::string("fd00:1:2:") + net + "::1");
    add_address(kElsewhere);
    // Each network may hold 10 connections (1 % of the cap).
    start_server({"--listen", "::", "--max-connections", "1000", "--max-per-address", "5"});
  }

  static void add_address(const std::string& address) {
    const std::string cmd = "ip -6 addr replace " + address + "/128 dev lo nodad";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }

  std::unique_ptr<WsClient> connect_from(const std::string& source, std::string* error) {
    WsClient::Options o;
    o.source = source;
    o.server = source.find(':') != std::string::npos ? "::1" : "127.0.0.1";
    return WsClient::connect(server_->port(), o, error);
  }

  // Connects from `source` and registers a new installation; the address, or "" with the
  // reason in `error`.
  std::string register_from(const std::string& source, std::vector<std::unique_ptr<WsClient>>& keep,
                            std::string* error) {
    auto ws = connect_from(source, error);
    if (!ws) return {};
    send(*ws, CM{CM::Register{"box", "Linux", false, "install-" + source}});
    auto m = next_message(*ws);
    keep.push_back(std::move(ws));
    if (!m) return {};
    if (auto* r = std::get_if<SM::Registered>(&m->value)) return r->id;
    if (auto* e = std::get_if<SM::Error>(&m->value)) *error = e->message;
    return {};
  }
};

TEST_F(NetworkTest, ASlash64IsOneNetwork) {
  std::vector<std::unique_ptr<WsClient>> household;
  std::string error;
  for (int i = 1; i <= 10; ++i)
    ASSERT_FALSE(register_from(kHousehold + std::to_string(i), household, &error).empty()) << i << ": " << error;
  // Its other addresses find the network's share taken.
  for (int i = 11; i <= 12; ++i) EXPECT_FALSE(connect_from(kHousehold + std::to_string(i), &error)) << i;
  // The next /64 is another network.
  std::vector<std::unique_ptr<WsClient>> neighbour;
  ASSERT_FALSE(register_from(kNeighbour + std::string("1"), neighbour, &error).empty()) << error;
  EXPECT_NE(server_->log().find("limit of 10 connections from one source network reached"), std::string::npos);

  // Ten new installations a minute for the whole /64: with a place free again, the eleventh is
  // refused.
  household.front()->drop();
  household.erase(household.begin());
  std::unique_ptr<WsClient> eleventh;
  for (int i = 0; i < 200 && !eleventh; ++i) {
    eleventh = connect_from(kHousehold + std::string("11"), &error);
    if (!eleventh) std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(eleventh) << error;
  send(*eleventh, CM{CM::Register{"box", "Linux", false, "install-eleventh"}});
  EXPECT_NE(expect_error(*eleventh).find("too many new installations"), std::string::npos);
}

std::string in_48(const char* net) { return std::string("fd00:1:2:") + net + "::1"; }

TEST_F(NetworkTest, TheSlash56AndSlash48CountConnectionsTooEachWithALargerLimit) {
  // Ten connections a /64 (1 % of the cap), forty a /56, 160 a /48.
  std::vector<std::unique_ptr<WsClient>> kept;
  std::string error;
  for (const char* net : {"300", "301", "302", "303"}) {
    for (int i = 0; i < 10; ++i) {
      kept.push_back(connect_from(in_48(net), &error));
      ASSERT_TRUE(kept.back()) << net << " " << i << ": " << error;
    }
  }
  // A fifth /64 of the same /56 finds the /56's share taken; another /56 of the /48 does not.
  EXPECT_FALSE(connect_from(in_48("304"), &error));
  EXPECT_TRUE(connect_from(in_48("400"), &error)) << error;
  EXPECT_NE(server_->log().find("limit of 40 connections from one /56 reached"), std::string::npos) << server_->log();
}

TEST_F(NetworkTest, NewInstallationsCountAtTheSlash56AndSlash48) {
  // Ten a minute a /64, thirty a /56, sixty a /48. Each level's allowance comes back evenly over
  // the minute (a /56 gets one registration back every 2 s, a /48 one a second), so a machine
  // slow enough to take seconds here may see a few more get in: never more than the time gave.
  const auto start = std::chrono::steady_clock::now();
  const auto seconds = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
  std::vector<std::unique_ptr<WsClient>> kept;
  std::string error;
  int n = 0;
  auto fill = [&](const char* net, int count) {
    for (int i = 0; i < count; ++i) {
      auto ws = connect_from(in_48(net), &error);
      ASSERT_TRUE(ws) << net << ": " << error;
      send(*ws, CM{CM::Register{"box", "Linux", false, "level-" + std::to_string(++n)}});
      ASSERT_TRUE(expect<SM::Registered>(*ws)) << net << " " << i;
      kept.push_back(std::move(ws));
    }
  };
  // Registers from `net` until one is refused (its reason in `why`): how many got in before it.
  auto until_refused = [&](const char* net, std::string* why) {
    int got = 0;
    for (; got < 10; ++got) {
      auto ws = connect_from(in_48(net), &error);
      if (!ws) {
        *why = "no connection: " + error;
        break;
      }
      send(*ws, CM{CM::Register{"box", "Linux", false, "level-" + std::to_string(++n)}});
      auto m = next_message(*ws);
      if (!m) break;
      if (auto* e = std::get_if<SM::Error>(&m->value)) {
        *why = e->message;
        break;
      }
      kept.push_back(std::move(ws));
    }
    return got;
  };
  std::string why;
  for (const char* net : {"300", "301", "302"}) fill(net, 10);
  const int more_in_56 = until_refused("303", &why);
  EXPECT_NE(why.find("too many new installations"), std::string::npos) << why;
  EXPECT_LE(more_in_56, static_cast<int>(seconds() / 2)) << "the /56 let in more than thirty a minute";
  for (const char* net : {"400", "401", "402"}) fill(net, 10);
  why.clear();
  const int more_in_48 = until_refused("500", &why);
  EXPECT_NE(why.find("too many new installations"), std::string::npos) << why;
  EXPECT_LE(more_in_56 + more_in_48, static_cast<int>(seconds())) << "the /48 let in more than sixty a minute";
  const std::string log = server_->log();
  EXPECT_NE(log.find("registrations of new addresses from one /56 over their limit a minute"), std::string::npos);
  EXPECT_NE(log.find("registrations of new addresses from one /48 over their limit a minute"), std::string::npos);
  // Another /48 is not held up.
  kept.clear();
  EXPECT_FALSE(register_from(kElsewhere, kept, &error).empty()) << error;
}

TEST_F(NetworkTest, IPv4ClientsOfADualStackServiceCountByTheirOwnAddress) {
  std::vector<std::unique_ptr<WsClient>> kept;
  std::string error;
  for (const std::string source : {"127.0.0.5", "127.0.0.6"}) {
    for (int i = 0; i < 10; ++i) {
      auto ws = connect_from(source, &error);
      ASSERT_TRUE(ws) << source << " " << i << ": " << error;
      kept.push_back(std::move(ws));
    }
    EXPECT_FALSE(connect_from(source, &error)) << source;
  }
  // They and the IPv6 networks do not share a count either.
  ASSERT_FALSE(register_from(kHousehold + std::string("1"), kept, &error).empty()) << error;
}

}  // namespace
}  // namespace orvanel_server_test
