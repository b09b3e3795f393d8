#pragma once
// The network a client connects from, as the service's bounds count it: an IPv4 address, or
// the /64 an IPv6 address belongs to (what one household or one server is given). IPv4 clients
// reaching an IPv6 socket arrive as IPv4-mapped addresses and count as their IPv4 address.
//
// Every bound that names a network is also counted for the /56 and the /48 that hold an IPv6
// network (a household's and a provider's prefix), each with a larger bound; an IPv4 address
// is its own network at every level.
//
// Usage:
//   std::string network = source_network(socket.remote_endpoint().address());
//   // "198.51.100.7", or "2001:db8:1:2::/64"
//   NetworkLevels levels = network_levels(network);
//   // {"2001:db8:1:2::/64", "2001:db8:1::/56", "2001:db8:1::/48"}

#include <boost/asio/ip/address.hpp>

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace orvanel_server {

std::string source_network(const boost::asio::ip::address& address);

// The network, its /56 and its /48 (the same text three times for an IPv4 address).
constexpr std::size_t kLevels = 3;
using NetworkLevels = std::array<std::string, kLevels>;
NetworkLevels network_levels(std::string_view network);

// Whether level `i` of `levels` is a count of its own (an IPv4 address is counted once).
inline bool own_level(const NetworkLevels& levels, std::size_t i) { return i == 0 || levels[i] != levels[i - 1]; }

}  // namespace orvanel_server
