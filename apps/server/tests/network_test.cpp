// Source networks as the service counts them: an IPv6 /64 is one network however many of its
// addresses connect, and IPv4 clients on a dual-stack socket count by their own address.
// Runs inside the private network namespace of with-netns.sh, whose loopback it gives IPv6
// addresses of its own; it never touches any other namespace.

#include "fixture.hpp"

#include <cstdlib>
#include <thread>

namespace orvanel_server_test {
namespace {

constexpr char kHousehold[] = "fd00:1:2:3::";  // one /64
constexpr char kNeighbour[] = "fd00:1:2:4::";  // the next one

class NetworkTest : public ServiceTest {
 protected:
  void SetUp() override {
    if (!std::getenv("ORVANEL_NETNS_ADDRS")) GTEST_SKIP() << "needs the namespace of scripts/with-netns.sh";
    for (const std::string prefix : {kHousehold, kNeighbour})
      for (int i = 1; i <= 12; ++i) {
        const std::string cmd = "ip -6 addr replace " + prefix + std::to_string(i) + "/128 dev lo nodad";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
      }
    // Each network may hold 10 connections (1 % of the cap).
    start_server({"--listen", "::", "--max-connections", "1000", "--max-per-address", "5"});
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
