// live_bench: two real engines in a live session through the real orvanel-server, inside a
// private network namespace, with the host capturing a private X server whose picture carries
// a clock stamp painted by this program. See bench/README.md.
//
//   scripts/with-netns.sh scripts/with-xvfb.sh build/bench/live/live_bench [options]
//     --sessions N           start-up rounds on the direct path (default 20, at most 100)
//     --relayed-sessions N   start-up rounds on the relayed path (default 3, at most 20)
//     --first-after MS       pause between registering and the first session (default 0, at most 10000)
//     --seconds S            measuring time per preset (default 10, at most 120)
//     --no-startup / --no-stream
//     --still / --still-clock  only a session on a still screen (or one with a clock changing
//                            once a second): the host's CPU; nothing is painted

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "figures.hpp"
#include "host_process.hpp"
#include "server_process.hpp"
#include "stamp.hpp"

int main(int argc, char** argv) {
  using namespace orvanel_bench;
  if (argc == 5 && std::strcmp(argv[1], "--startup-child") == 0) {
    const int rc = run_startup_child(argv[2], std::clamp(std::atoi(argv[3]), 1, 10),
                                     std::chrono::milliseconds(std::clamp(std::atoi(argv[4]), 0, 10000)));
    std::fflush(stdout);
    std::_Exit(rc);  // the engines run on detached threads; leave without waiting for them
  }
  if (argc == 3 && std::strcmp(argv[1], "--host-child") == 0) {
    const int rc = run_host_child(argv[2]);
    std::fflush(stdout);
    std::_Exit(rc);
  }

  int sessions = 20, relayed_sessions = 3, first_after_ms = 0;
  double seconds = 10;
  bool startup = true, stream = true;
  int still = 0;  // 1: a still screen, 2: with a clock
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool has_value = i + 1 < argc;
    if (a == "--sessions" && has_value) sessions = std::clamp(std::atoi(argv[++i]), 0, 100);
    else if (a == "--relayed-sessions" && has_value) relayed_sessions = std::clamp(std::atoi(argv[++i]), 0, 20);
    else if (a == "--first-after" && has_value) first_after_ms = std::clamp(std::atoi(argv[++i]), 0, 10000);
    else if (a == "--seconds" && has_value) seconds = std::clamp(std::atof(argv[++i]), 1.0, 120.0);
    else if (a == "--no-startup") startup = false;
    else if (a == "--no-stream") stream = false;
    else if (a == "--still") still = 1;
    else if (a == "--still-clock") still = 2;
    else {
      std::fprintf(stderr, "live_bench: unknown option %s\n", a.c_str());
      return 2;
    }
  }
  // The relayed path is made by taking the veth pair down: only ever in a namespace of our own.
  if (!std::getenv("ORVANEL_NETNS_ADDRS") || !std::getenv("DISPLAY")) {
    std::fprintf(stderr, "live_bench: run it as scripts/with-netns.sh scripts/with-xvfb.sh %s\n", argv[0]);
    return 2;
  }
  std::string error;
  if (still) {
    auto server = orvanel_server_test::ServerProcess::start({}, &error);
    if (!server) {
      std::fprintf(stderr, "live_bench: %s\n", error.c_str());
      return 1;
    }
    const int status = run_still(std::filesystem::read_symlink("/proc/self/exe").string(), server->url(), seconds,
                                 still == 2);
    std::fflush(stdout);
    server.reset();
    std::_Exit(status);
  }
  StampPainter painter(Clock::now());
  if (!painter.ok()) {
    std::fprintf(stderr, "live_bench: no X server\n");
    return 1;
  }
  auto server = orvanel_server_test::ServerProcess::start({}, &error);
  if (!server) {
    std::fprintf(stderr, "live_bench: %s\n", error.c_str());
    return 1;
  }
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  int status = 0;
  const std::chrono::milliseconds first_after(first_after_ms);
  if (startup && sessions > 0) status |= run_startup(self, server->url(), sessions, true, first_after);
  if (startup && relayed_sessions > 0)
    status |= run_startup(self, server->url(), relayed_sessions, false, first_after);
  if (stream) {
    status |= run_stream(self, server->url(), true, seconds, painter);
    status |= run_stream(self, server->url(), false, seconds, painter);
  }
  std::fflush(stdout);
  // The engines run on detached threads; leave without waiting for them, but end the service
  // first: _Exit runs no destructors.
  server.reset();
  std::_Exit(status);
}
