/*
 * Runs a host engine in a child process, so that its CPU time can be read apart from the caller's.
 * start() spawns the program with two pipes: the child prints its id on one and watches the other,
 * its stdin, for the end. Destroying the HostProcess closes that pipe, which ends the loop in
 * run_host_child().
 */
#include "host_process.hpp"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "bench_engine.hpp"

extern char** environ;

namespace orvanel_bench {

namespace eng = orvanel_core::engine;
using namespace std::chrono_literals;

namespace {

// utime + stime of /proc/<pid>/stat or /proc/<pid>/task/<tid>/stat, in seconds.
double stat_cpu_s(const std::string& path) {
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The name in parentheses may itself hold spaces or ')', so fields are counted from the last
  // ')'. The first one after it is field 3; 14 and 15 are the times. With 100 ticks a second, 250
  // and 50 give 3.0 s.
  const auto paren = text.rfind(')');
  if (paren == std::string::npos) return 0;
  std::istringstream fields(text.substr(paren + 2));
  std::string f;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> f; ++i)
    if (i == 14 || i == 15) ticks += std::stod(f);
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

}  // namespace

std::optional<HostProcess> HostProcess::start(const std::string& self, const std::string& url) {
  int in_pipe[2], out_pipe[2];
  if (::pipe(in_pipe) != 0) return std::nullopt;
  if (::pipe(out_pipe) != 0) {
    ::close(in_pipe[0]);
    ::close(in_pipe[1]);
    return std::nullopt;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  // If the child kept this write end, its stdin would never report a hang-up when the parent
  // closes its own.
  posix_spawn_file_actions_addclose(&actions, in_pipe[1]);
  posix_spawn_file_actions_addclose(&actions, out_pipe[0]);
  std::string arg0 = self, arg1 = "--host-child", arg2 = url;
  char* argv[] = {arg0.data(), arg1.data(), arg2.data(), nullptr};
  HostProcess p;
  const int rc = ::posix_spawn(&p.pid_, self.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  // Set before the result is checked, so p's destructor closes it on each failure path below.
  p.to_child_ = in_pipe[1];
  if (rc != 0) {
    p.pid_ = -1;
    ::close(out_pipe[0]);
    return std::nullopt;
  }
  // "id <address>" within 20 s.
  std::string line;
  const auto until = std::chrono::steady_clock::now() + 20s;
  // A read may bring only part of the line, so pieces collect until the newline; the 200 ms poll
  // lets the deadline be noticed.
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
    pollfd pfd{out_pipe[0], POLLIN, 0};
    if (::poll(&pfd, 1, 200) <= 0) continue;
    char buf[128];
    const auto n = ::read(out_pipe[0], buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<std::size_t>(n));
  }
  ::close(out_pipe[0]);
  if (line.rfind("id ", 0) != 0 || line.find('\n') == std::string::npos) return std::nullopt;
  p.id_ = line.substr(3, line.find('\n') - 3);
  return p;
}

HostProcess::HostProcess(HostProcess&& other) noexcept
    : pid_(other.pid_), to_child_(other.to_child_), id_(std::move(other.id_)) {
  // The source must give up both, or its destructor would stop the child that now belongs to this
  // object.
  other.pid_ = -1;
  other.to_child_ = -1;
}

HostProcess::~HostProcess() {
  if (to_child_ >= 0) ::close(to_child_);
  if (pid_ <= 0) return;
  // Up to 100 tries 50 ms apart give the child about 5 s to leave by itself before it is killed
  // and reaped.
  for (int i = 0; i < 100; ++i) {
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
    std::this_thread::sleep_for(50ms);
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
}

double HostProcess::engine_cpu_s() const {
  const std::string proc = "/proc/" + std::to_string(pid_);
  // The main thread's tid equals the pid, so this subtracts the thread that runs the polling loop
  // and leaves the other threads' time.
  return stat_cpu_s(proc + "/stat") - stat_cpu_s(proc + "/task/" + std::to_string(pid_) + "/stat");
}

int run_host_child(const std::string& url) {
  BenchEngine host(url);
  auto registered = host.next_of<eng::CoreEvent::Registered>(20s);
  if (!registered) return 1;
  std::printf("id %s\n", std::get<eng::CoreEvent::Registered>(registered->event.value).id.c_str());
  // Stdout is a pipe here and so fully buffered; unflushed, the id would not reach the waiting
  // parent.
  std::fflush(stdout);
  const auto until = std::chrono::steady_clock::now() + 1h;
  while (std::chrono::steady_clock::now() < until) {
    pollfd pfd{0, POLLIN, 0};
    if (::poll(&pfd, 1, 0) > 0) break;  // the parent closed its end (or wrote: either way, done)
    auto incoming = host.next_of<eng::CoreEvent::Incoming>(20ms);
    if (incoming)
      host.send(eng::EngineCommand::AcceptSession{std::get<eng::CoreEvent::Incoming>(incoming->event.value).session_id});
  }
  return 0;
}

}  // namespace orvanel_bench
