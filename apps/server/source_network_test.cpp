/*
 * Compares the network texts with tables of expected strings, first from addresses and then from
 * networks to their wider prefixes; the texts must match exactly, since own_level() tells levels
 * apart by comparing them.
 */
#include "source_network.hpp"

#include <gtest/gtest.h>

namespace orvanel_server {
namespace {

TEST(SourceNetwork, IPv4AsItIsIPv6ByItsSlash64) {
  const std::pair<const char*, const char*> cases[] = {
      {"198.51.100.7", "198.51.100.7"},
      {"127.0.0.1", "127.0.0.1"},
      {"::ffff:198.51.100.7", "198.51.100.7"},  // IPv4-mapped: the IPv4 client it is
      {"2001:db8:1:2::1", "2001:db8:1:2::/64"},
      {"2001:db8:1:2:ffff:ffff:ffff:ffff", "2001:db8:1:2::/64"},
      {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
      {"fd00::5", "fd00::/64"},
      {"::1", "::/64"},
      {"fe80::1%1", "fe80::/64"},  // the zone goes too
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(source_network(boost::asio::ip::make_address(in)), want) << in;
}

TEST(SourceNetwork, LevelsAreTheSlash56AndSlash48OfIPv6AndTheAddressOfIPv4) {
  struct Case {
    const char* network;
    NetworkLevels want;
  };
  // In the second case the last group is 0x01ff: the /56 keeps its upper byte, giving 100, and the
  // /48 drops the whole group.
  const Case cases[] = {
      {"2001:db8:1:2::/64", {"2001:db8:1:2::/64", "2001:db8:1::/56", "2001:db8:1::/48"}},
      {"2001:db8:1:1ff::/64", {"2001:db8:1:1ff::/64", "2001:db8:1:100::/56", "2001:db8:1::/48"}},
      {"2001:db8:ab:cdef::/64", {"2001:db8:ab:cdef::/64", "2001:db8:ab:cd00::/56", "2001:db8:ab::/48"}},
      {"198.51.100.7", {"198.51.100.7", "198.51.100.7", "198.51.100.7"}},
  };
  for (const auto& c : cases) EXPECT_EQ(network_levels(c.network), c.want) << c.network;
  // The /56 and the /48 here differ in their suffix alone, which is enough to count them
  // separately.
  EXPECT_TRUE(own_level(network_levels("2001:db8:1:2::/64"), 2));
  EXPECT_FALSE(own_level(network_levels("198.51.100.7"), 1));
}

}  // namespace
}  // namespace orvanel_server
