#pragma once
// Command-line flags of orvanel-server.

#include "orvanel_protocol/result.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvanel_server {

struct Options {
  std::string listen = "127.0.0.1";
  std::uint16_t port = 8090;                  // 0: any free port (printed on stdout)
  std::optional<std::string> data_dir;        // none: the address map lives in memory only
  std::optional<std::string> tls_cert;        // both set: wss only
  std::optional<std::string> tls_key;
  std::size_t max_connections = 100'000;
  // Open connections from one source network: this many, or 1 % of max_connections if more.
  std::size_t max_per_address = 256;
  unsigned idle_timeout_s = 60;               // ping at half of it, close at all of it
  unsigned request_timeout_ms = 45'000;     // an unanswered connect request ends after this
  std::size_t memory_budget_mib = 1024;     // read buffers and queues of all clients together
  unsigned stall_timeout_s = 30;            // close a client that reads nothing this long
  std::size_t bookkeeping_mib = 64;         // rate-limit keys and presence ledgers together
  unsigned threads = 0;                     // I/O threads; 0: one per processor
  bool help = false;
};

// The text printed for --help.
std::string usage();

// Reads the flags (argv without the program name). Errors name the flag at fault.
orvanel::Result<Options> parse_options(const std::vector<std::string>& args);

}  // namespace orvanel_server
