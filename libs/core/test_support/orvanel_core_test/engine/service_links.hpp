#pragma once
// Whether what the engines sent through the service has arrived, from the kernel's tables of
// this network namespace's TCP connections. A test that moves the engines' clocks in steps
// waits on it between them, so that a step never outruns a frame still on its way.
//
//   const std::vector<std::string> vanishing{proc_net_address("127.0.0.2")};
//   viewer_clock->advance(2s);
//   ASSERT_TRUE(service_links_drained(vanishing));

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace orvanel_core::engine::testing {

// An IPv4 address as /proc/net/tcp writes it ("127.0.0.3" is "0300007F"); empty when it is not
// one.
inline std::string proc_net_address(const char* dotted) {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (std::sscanf(dotted, "%u.%u.%u.%u", &a, &b, &c, &d) != 4) return {};
  char hex[9];
  std::snprintf(hex, sizeof hex, "%02X%02X%02X%02X", d & 0xff, c & 0xff, b & 0xff, a & 0xff);
  return hex;
}

// Whether some established TCP connection of this namespace (an engine's to the service, or the
// service's to an engine) still holds bytes unsent, unacknowledged or unread ("tx_queue:rx_queue"
// in hexadecimal). Connections to or from an address of `vanishing` (whose packets vanish) are
// left out: nothing reaches them.
inline bool tcp_bytes_in_flight(const std::vector<std::string>& vanishing) {
  const auto cut = [&](const std::string& end) {
    for (const auto& address : vanishing)
      if (end.rfind(address, 0) == 0) return true;
    return false;
  };
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the names of the columns
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues;
      if (!(fields >> slot >> local >> remote >> state >> queues) || state != "01") continue;
      if (cut(local) || cut(remote)) continue;
      if (queues.find_first_not_of("0:") != std::string::npos) return true;
    }
  }
  return false;
}

// No connection has bytes on their way: what each side sent through the service has reached
// the other's engine. The kernel tells of no change, so its tables are read again each
// millisecond; false at `limit`.
inline bool service_links_drained(const std::vector<std::string>& vanishing,
                                  std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  for (const auto until = std::chrono::steady_clock::now() + limit; tcp_bytes_in_flight(vanishing);) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace orvanel_core::engine::testing
