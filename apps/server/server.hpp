#pragma once
// The whole service: address store, hub, listener, signals and shutdown, on its I/O threads (an io_context each).

#include "options.hpp"
#include "orvanel_protocol/result.hpp"

namespace orvanel_server {

// Runs until SIGINT or SIGTERM; prints the bound URL on standard output once listening.
// Returns the process exit status.
int run_server(const Options& options);

}  // namespace orvanel_server
