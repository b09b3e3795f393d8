/*
 * Writes an address as the text of its network, then derives the wider prefixes by parsing that
 * text again.
 */
#include "source_network.hpp"

namespace orvanel_server {
namespace {

namespace ip = boost::asio::ip;

std::string prefix_of(ip::address_v6::bytes_type bytes, std::size_t bits) {
  // Clears whole bytes, so bits has to be a multiple of 8: 56 keeps the first 7 bytes.
  for (std::size_t i = bits / 8; i < bytes.size(); ++i) bytes[i] = 0;
  return ip::make_address_v6(bytes).to_string() + "/" + std::to_string(bits);
}

}  // namespace

std::string source_network(const ip::address& address) {
  if (address.is_v4()) return address.to_v4().to_string();
  const ip::address_v6 v6 = address.to_v6();
  // Tested before the prefix is cut: the first 64 bits of a mapped address are zero, so IPv4
  // clients would otherwise share "::/64".
  if (v6.is_v4_mapped()) return ip::make_address_v4(ip::v4_mapped, v6).to_string();
  return prefix_of(v6.to_bytes(), 64);
}

NetworkLevels network_levels(std::string_view network) {
  const auto slash = network.find('/');
  if (slash != std::string_view::npos) {
    boost::system::error_code ec;
    const auto v6 = ip::make_address_v6(std::string(network.substr(0, slash)), ec);
    if (!ec) return {std::string(network), prefix_of(v6.to_bytes(), 56), prefix_of(v6.to_bytes(), 48)};
  }
  // Also reached when the part before the slash is not an IPv6 address.
  return {std::string(network), std::string(network), std::string(network)};
}

}  // namespace orvanel_server
