#pragma once
// For the tests that run session after session against one engine of this process, each from
// a peer engine in a process of its own, and measure what this process holds after each: the
// service's address for each peer, the peers' starter, and this process's resident size.

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "orvanel_core_test/engine/engine_test_support.hpp"

namespace orvanel_core::engine::testing {

// The service's WebSocket URL at `address`. Within 127.0.1.0/24 a connection also comes from
// the address it goes to (a local route of its own, with no preferred source, see
// own_source_addresses), so each peer can come from an address of its own.
inline std::string url_at(const std::string& address, std::uint16_t port) {
  return "ws://" + address + ":" + std::to_string(port) + "/ws";
}
inline bool own_source_addresses() {
  return std::system("ip route add local 127.0.1.0/24 dev lo table local") == 0;
}

// A field of /proc/self/status in KiB ("VmRSS", "Threads"); -1 when missing.
inline long long status_field(const std::string& field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field + ":", 0) == 0) return std::stoll(line.substr(field.size() + 1));
  return -1;
}

// Waits (generously) until the threads a session started have ended, then the resident size.
// GStreamer's and GLib's pools may keep an idle thread or two for a while.
inline long long settled_rss_kib(long long threads_before) {
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       std::chrono::steady_clock::now() < until && status_field("Threads") > threads_before + 2;)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return status_field("VmRSS");
}

// Peers are started by a process forked before this one starts any thread (so forking it again
// is safe; construct the starter at namespace scope), and each runs in a process of its own:
// the test can kill or stop it, and what a peer's engine holds is never counted as this one's.
// start() hands a new peer process `words` words; it runs `run`, which reports lines
// ("<pid> <what>", see say) that next_report reads, and ends with std::_Exit.
class PeerStarter {
 public:
  using Run = void (*)(int report, const std::vector<std::string>& words);

  // Nothing is started unless `enabled`.
  PeerStarter(bool enabled, std::size_t words, Run run) {
    int to[2], from[2];
    if (!enabled || ::pipe(to) != 0 || ::pipe(from) != 0) return;
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(to[1]);
      ::close(from[0]);
      ::signal(SIGCHLD, SIG_IGN);  // peers are reaped by the system
      FILE* in = ::fdopen(to[0], "r");
      char line[256];
      while (std::fgets(line, sizeof line, in)) {
        std::istringstream read(line);
        std::vector<std::string> got;
        for (std::string word; got.size() < words && read >> word;) got.push_back(word);
        if (got.size() < words) continue;
        if (::fork() == 0) run(from[1], got);
      }
      std::_Exit(0);  // the test ended: it closed the pipe
    }
    ::close(to[0]);
    ::close(from[1]);
    commands_ = to[1];
    reports_ = from[0];
  }
  PeerStarter(const PeerStarter&) = delete;
  PeerStarter& operator=(const PeerStarter&) = delete;

  bool ok() const { return reports_ >= 0; }
  void start(const std::vector<std::string>& words) {
    std::string line;
    for (const auto& w : words) line += (line.empty() ? "" : " ") + w;
    line += "\n";
    (void)!::write(commands_, line.data(), line.size());
  }
  // The next report of a peer ("<pid> <what>"); empty after `limit`.
  std::string next_report(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (buffer_.find('\n') == std::string::npos) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
      pollfd pfd{reports_, POLLIN, 0};
      if (left <= 0 || ::poll(&pfd, 1, static_cast<int>(left)) <= 0) return {};
      char chunk[256];
      const ssize_t n = ::read(reports_, chunk, sizeof chunk);
      if (n <= 0) return {};
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
    const auto end = buffer_.find('\n');
    std::string line = buffer_.substr(0, end);
    buffer_.erase(0, end + 1);
    return line;
  }

  // In a peer process: reports "<pid> <what>" on `report`.
  static void say(int report, const std::string& what) {
    const std::string line = std::to_string(::getpid()) + " " + what + "\n";
    (void)!::write(report, line.data(), line.size());
  }

 private:
  int commands_ = -1;
  int reports_ = -1;
  std::string buffer_;
};

// How a round's peer leaves: it ends the session itself, is killed (SIGKILL) or is stopped
// (SIGSTOP; this side's user then ends the session).
enum class End { Normal, Killed, Stopped };

// How round `round` (from 1) ends: the first normally, then killed, stopped and normal in turn.
inline End end_of_round(int round) { return round == 1 ? End::Normal : static_cast<End>(round % 3); }

// The rounds to run: 9, or ORVANEL_SESSION_ROUNDS (2 to 250; bench/session-memory.sh runs more,
// each peer taking an address of 127.0.1.0/24).
inline int session_rounds() {
  const char* asked = std::getenv("ORVANEL_SESSION_ROUNDS");
  return asked ? std::clamp(std::atoi(asked), 2, 250) : 9;
}

// High's pictures: the whole width of the test's X screen (with-xvfb.sh's 1920x1080).
inline constexpr std::uint32_t kHighWidth = 1920;

// The pictures at High's size that `viewer` showed, up to 20 within 30 s, its events forgotten
// as they come. A round counts only once it has reached High: on a loaded machine the pictures
// before the change of quality can be twenty, and a first round that ended there would leave
// High's buffers to a later one, which then looked like growth.
inline int twenty_pictures(TestEngine& viewer) {
  int pictures = 0;
  const auto at_high = [](const CoreEvent::Frame& f) { return f.width >= kHighWidth; };
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       pictures < 20 && std::chrono::steady_clock::now() < until;) {
    if (viewer.wait_for<CoreEvent::Frame>(at_high, std::chrono::seconds(1))) ++pictures;
    viewer.forget();
  }
  return pictures;
}

// In a peer process: from SIGUSR1 on, `engine` ends its session with Disconnect, then reports
// "ended" on `report` (see PeerStarter::say). Its events are forgotten as they come meanwhile.
inline std::atomic<bool>& disconnect_asked() {
  static std::atomic<bool> asked{false};
  return asked;
}
inline void on_sigusr1_disconnect() {
  ::signal(SIGUSR1, [](int) { disconnect_asked() = true; });
}
inline void disconnect_when_asked(TestEngine& engine, int report) {
  while (!disconnect_asked()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    engine.forget();
  }
  engine.send(EngineCommand::Disconnect{});
  PeerStarter::say(report, engine.wait_for<CoreEvent::SessionEnded>(nullptr, std::chrono::seconds(5))
                               ? "ended"
                               : "failed no end");
}

// Ends the round's peer process `pid` (of `peers`) as `end` says; `own` is this side's engine,
// whose user ends the session when the peer is stopped. The caller kills a stopped peer once its
// own side has ended.
inline void end_peer(PeerStarter& peers, pid_t pid, End end, TestEngine& own) {
  switch (end) {
    case End::Normal:
      ::kill(pid, SIGUSR1);
      EXPECT_NE(peers.next_report(std::chrono::seconds(30)).find(" ended"), std::string::npos);
      break;
    case End::Killed: ::kill(pid, SIGKILL); break;
    case End::Stopped:
      ::kill(pid, SIGSTOP);
      own.send(EngineCommand::Disconnect{});
      break;
  }
}

}  // namespace orvanel_core::engine::testing
