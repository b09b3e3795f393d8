// A viewer engine under Xvfb that views session after session at the highest quality, on the
// real connection service, from a new host engine each time over the direct path. Each round's
// host is a process of its own, and it ends the session itself, is killed (SIGKILL) or stopped
// (SIGSTOP, the viewer's user then ends the session). What the viewer holds after the last
// round is close to what it held after the first: a viewed session's pipeline, decoder,
// pictures and buffers go with it, and the memory they took goes back to the system.

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "orvanel_core_test/capture/x_test_display.hpp"
#include "orvanel_core_test/engine/engine_test_support.hpp"
#include "fixture.hpp"
#include "server_process.hpp"

namespace orvanel_core::engine::testing {
namespace {

using orvanel_protocol::messages::InputEvent;
using orvanel_server_test::ServerProcess;
using E = CoreEvent;
using Clock = std::chrono::steady_clock;

const bool isolated = isolate_network(true);

// The service's WebSocket URL at `address`. Within 127.0.1.0/24 a connection also comes from
// the address it goes to, so each host registers from an address of its own: the service lets
// one network take only a few new addresses a minute.
std::string url_at(const std::string& address, std::uint16_t port) {
  return "ws://" + address + ":" + std::to_string(port) + "/ws";
}
bool own_source_addresses() { return std::system("ip route add local 127.0.1.0/24 dev lo table local") == 0; }

// A field of /proc/self/status in KiB ("VmRSS", "Threads"); -1 when missing.
long long status_field(const std::string& field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field + ":", 0) == 0) return std::stoll(line.substr(field.size() + 1));
  return -1;
}

// Hosts are started by a process forked before this one starts any thread (so forking it again
// is safe), and each runs in a process of its own: the test can kill or stop it, and what a
// host's engine holds is never counted as the viewer's.
std::atomic<bool> disconnect_asked{false};

// One host: registers, reports "<pid> ready <id>", accepts the first request, and on SIGUSR1
// ends the session with Disconnect and reports "<pid> ended".
[[noreturn]] void run_host(int report, const std::string& url) {
  ::signal(SIGUSR1, [](int) { disconnect_asked = true; });
  const auto say = [&](const std::string& what) {
    const std::string line = std::to_string(::getpid()) + " " + what + "\n";
    (void)!::write(report, line.data(), line.size());
  };
  {
    TestEngine host(test_config(url));
    const std::string id = host.registered();
    if (id.empty()) {
      say("failed not registered");
      std::_Exit(1);
    }
    say("ready " + id);
    auto incoming = host.wait_for<E::Incoming>(nullptr, 60s);
    if (!incoming) {
      say("failed no request");
      std::_Exit(1);
    }
    host.send(EngineCommand::AcceptSession{incoming->session_id});
    while (!disconnect_asked) {
      std::this_thread::sleep_for(10ms);
      host.forget();
    }
    host.send(EngineCommand::Disconnect{});
    say(host.wait_for<E::SessionEnded>(nullptr, 5s) ? "ended" : "failed no end");
  }
  std::_Exit(0);
}

class HostStarter {
 public:
  HostStarter() {
    int to[2], from[2];
    if (!isolated || ::pipe(to) != 0 || ::pipe(from) != 0) return;
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(to[1]);
      ::close(from[0]);
      ::signal(SIGCHLD, SIG_IGN);  // hosts are reaped by the system
      FILE* in = ::fdopen(to[0], "r");
      char line[256];
      while (std::fgets(line, sizeof line, in)) {
        std::istringstream words(line);
        std::string url;
        if (!(words >> url)) continue;
        if (::fork() == 0) run_host(from[1], url);
      }
      std::_Exit(0);  // the test ended: it closed the pipe
    }
    ::close(to[0]);
    ::close(from[1]);
    commands_ = to[1];
    reports_ = from[0];
  }

  bool ok() const { return reports_ >= 0; }
  void start(const std::string& url) {
    const std::string line = url + "\n";
    (void)!::write(commands_, line.data(), line.size());
  }
  // The next report of a host ("<pid> <what>"); empty after `limit`.
  std::string next_report(std::chrono::milliseconds limit) {
    const auto until = Clock::now() + limit;
    while (buffer_.find('\n') == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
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

 private:
  int commands_ = -1;
  int reports_ = -1;
  std::string buffer_;
};

HostStarter hosts;

// Paints blocks of random colours over part of the screen the hosts capture, 20 times a second,
// until it goes: every picture differs from the last, as on a screen in use.
class Painter {
 public:
  Painter() {
    thread_ = std::thread([this] {
      orvanel_test::XTestDisplay display;
      ok_ = display.ok();
      std::minstd_rand random(11);
      while (ok_ && !stop_) {
        for (int block = 0; block < 24; ++block) {
          display.fill(static_cast<std::int16_t>((random() % 24) * 32), static_cast<std::int16_t>((random() % 12) * 32),
                       32, 32, static_cast<std::uint8_t>(random()), static_cast<std::uint8_t>(random()),
                       static_cast<std::uint8_t>(random()));
        }
        std::this_thread::sleep_for(50ms);
      }
    });
  }
  ~Painter() {
    stop_ = true;
    thread_.join();
  }
  bool ok() const { return ok_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<bool> ok_{true};
  std::thread thread_;
};

// Waits (generously) until the threads a session started have ended, then the resident size.
// GStreamer's and GLib's pools may keep an idle thread or two for a while.
long long settled_rss_kib(long long threads_before) {
  for (const auto until = Clock::now() + 30s; Clock::now() < until && status_field("Threads") > threads_before + 2;)
    std::this_thread::sleep_for(20ms);
  return status_field("VmRSS");
}

enum class End { Normal, Killed, Stopped };
const char* name(End end) {
  switch (end) {
    case End::Normal: return "the host ends it";
    case End::Killed: return "killed host";
    case End::Stopped: return "stopped host";
  }
  return "";
}

// One session from a host process registered at `url`, ended as `end` says.
void run_round(TestEngine& viewer, const std::string& url, End end) {
  hosts.start(url);
  const std::string ready = hosts.next_report(60s);
  const auto at = ready.find(" ready ");
  ASSERT_NE(at, std::string::npos) << "host: " << ready;
  const pid_t pid = static_cast<pid_t>(std::stol(ready));
  const std::string host_id = ready.substr(at + 7);
  viewer.forget();
  viewer.send(EngineCommand::Connect{host_id, std::nullopt});
  ASSERT_TRUE(viewer.wait_for<E::SessionStarted>(nullptr, 30s)) << "the session never started";
  ASSERT_TRUE(viewer.wait_status("Connected", 30s)) << "no direct session";
  viewer.send(EngineCommand::SendInput{InputEvent{InputEvent::SetQuality{"high"}}});
  int pictures = 0;
  for (const auto until = Clock::now() + 30s; pictures < 20 && Clock::now() < until;) {
    if (viewer.wait_for<E::Frame>(nullptr, 1s)) ++pictures;
    viewer.forget();
  }
  ASSERT_GE(pictures, 20) << "too few pictures";
  switch (end) {
    case End::Normal:
      ::kill(pid, SIGUSR1);
      EXPECT_NE(hosts.next_report(30s).find(" ended"), std::string::npos);
      break;
    case End::Killed: ::kill(pid, SIGKILL); break;
    case End::Stopped:
      ::kill(pid, SIGSTOP);
      viewer.send(EngineCommand::Disconnect{});
      break;
  }
  std::optional<E::SessionEnded> ended;
  for (const auto until = Clock::now() + 90s; !ended && Clock::now() < until; viewer.forget())
    ended = viewer.wait_for<E::SessionEnded>(nullptr, 1s);
  if (end == End::Stopped) ::kill(pid, SIGKILL);
  ASSERT_TRUE(ended) << "the viewer stayed in the session";
  viewer.forget();
}

TEST(ViewerMemory, SessionsInARowHoldLittleMoreThanTheFirst) {
  if (!isolated) GTEST_SKIP() << "needs root for a private network namespace";
  ASSERT_TRUE(hosts.ok());
  ASSERT_TRUE(own_source_addresses());
  std::string error;
  auto server = ServerProcess::start({"--listen", "0.0.0.0"}, &error);
  ASSERT_TRUE(server) << error;
  Painter painter;
  TestEngine viewer(test_config(url_at("127.0.0.1", server->port())));
  ASSERT_FALSE(viewer.registered().empty());
  ASSERT_TRUE(painter.ok()) << "no connection to the test's X server";
  const long long threads = status_field("Threads");

  // bench/session-memory.sh runs more rounds (each host takes an address of 127.0.1.0/24).
  const char* asked = std::getenv("ORVANEL_SESSION_ROUNDS");
  const int rounds = asked ? std::clamp(std::atoi(asked), 2, 250) : 9;
  long long after_first = 0;
  for (int round = 1; round <= rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const End end = round == 1 ? End::Normal : static_cast<End>(round % 3);
    ASSERT_NO_FATAL_FAILURE(run_round(viewer, url_at("127.0.1." + std::to_string(round), server->port()), end));
    const long long rss = settled_rss_kib(threads);
    std::printf("round %d (%s): %lld KiB resident, %lld threads\n", round, name(end), rss, status_field("Threads"));
    std::fflush(stdout);
    if (round == 1) after_first = rss;
  }
  const long long growth = settled_rss_kib(threads) - after_first;
  std::printf("%d sessions: %.1f MiB more than after the first\n", rounds, static_cast<double>(growth) / 1024);
  // The goal (16 MiB over 50 sessions) and its figures are in the benchmarks' README.
  EXPECT_LT(growth, 16LL << 10) << "memory grows with each session";
}

}  // namespace
}  // namespace orvanel_core::engine::testing
