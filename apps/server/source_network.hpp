#pragma once
// The network a client connects from, as the service's bounds count it: an IPv4 address, or
// the /64 an IPv6 address belongs to (what one household or one server is given). IPv4 clients
// reaching an IPv6 socket arrive as IPv4-mapped addresses and count as their IPv4 address.
//
// Usage:
//   std::string network = source_network(socket.remote_endpoint().address());
//   // "198.51.100.7", or "2001:db8:1:2::/64"

#include <boost/asio/ip/address.hpp>

#include <string>

namespace orvanel_server {

std::string source_network(const boost::asio::ip::address& address);

}  // namespace orvanel_server
